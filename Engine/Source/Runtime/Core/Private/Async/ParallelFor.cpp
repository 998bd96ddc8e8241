/*
 * Runs a loop body once for each index below Num, spread over the calling thread and task graph
 * helpers, and returns when all of them are done. Small or single-threaded loops run in order on
 * the caller. Otherwise the threads share a context and claim batches from an atomic counter until
 * none are left. The caller claims batches too, then waits until the count of finished indexes
 * reaches Num.
 */
#include "Async/ParallelFor.h"

#include "Async/TaskGraphInterfaces.h"
#include "HAL/Event.h"

#include <algorithm>
#include <atomic>
#include <memory>

namespace
{
// Shared with the helper tasks, which may start after the loop has finished; they touch Body only
// after claiming an index, and the caller waits for every claimed index, so Body outlives its use.
struct FParallelForContext
{
    const TFunction<void(int32)>* Body = nullptr;
    int64 Num = 0;
    int64 BatchSize = 1;
    // Goes past Num, since each thread adds a batch once more before it sees the end; 64 bits keep
    // that from overflowing for an int32 Num.
    std::atomic<int64> NextIndex{0};
    std::atomic<int64> DoneCount{0};
    FEvent Finished{true};
};

void RunBatches(FParallelForContext& Context)
{
    for (;;)
    {
        // The atomic add gives each batch to exactly one thread. A helper that starts late gets a
        // Start at or beyond Num and leaves without touching Body.
        const int64 Start = Context.NextIndex.fetch_add(Context.BatchSize);
        if (Start >= Context.Num)
            return;
        // The last batch may be shorter: Num 10 with batches of 4 gives 0-3, 4-7 and 8-9.
        const int64 End = std::min(Start + Context.BatchSize, Context.Num);
        for (int64 Index = Start; Index < End; ++Index)
            (*Context.Body)(static_cast<int32>(Index));
        const int64 Count = End - Start;
        // fetch_add returns the old value, so the sum equals Num for one thread only, the one that
        // finishes last.
        if (Context.DoneCount.fetch_add(Count) + Count == Context.Num)
            Context.Finished.Trigger();
    }
}
} // namespace

// Unless the loop runs on the caller alone, Body is called from several threads at once and in no
// fixed order, so it must guard what it shares.
void ParallelFor(const char* /*DebugName*/, int32 Num, int32 MinBatchSize, const TFunction<void(int32)>& Body,
                 EParallelForFlags Flags)
{
    if (Num <= 0)
        return;
    // A zero or negative minimum counts as 1, which also keeps the divisor below from being zero.
    const int64 MinBatch = std::max(1, MinBatchSize);
    if (Num == 1 || EnumHasAnyFlags(Flags, EParallelForFlags::ForceSingleThread) || Num <= MinBatch)
    {
        for (int32 Index = 0; Index < Num; ++Index)
            Body(Index);
        return;
    }

    const int64 Workers = FTaskGraphInterface::GetNumWorkerThreads();
    auto Context = std::make_shared<FParallelForContext>();
    Context->Body = &Body;
    Context->Num = Num;
    // Balanced loops take several batches per thread so a slow thread does not hold up the rest.
    Context->BatchSize = EnumHasAnyFlags(Flags, EParallelForFlags::Unbalanced)
                             ? MinBatch
                             : std::max(MinBatch, Num / ((Workers + 1) * 4));
    // Rounded up. For example, 1000 indexes, 7 workers and a minimum of 1 give a batch size of
    // 1000 / 32 = 31 and so 33 batches, the last with 8 indexes.
    const int64 Batches = (Context->Num + Context->BatchSize - 1) / Context->BatchSize;
    // One batch is left for the caller, so a helper is not started for work that cannot exist.
    const int64 Helpers = std::min(Workers, Batches - 1);
    const ENamedThreads::Type Thread = EnumHasAnyFlags(Flags, EParallelForFlags::BackgroundPriority)
                                           ? ENamedThreads::AnyBackgroundThreadNormalTask
                                           : ENamedThreads::AnyHiPriThreadNormalTask;
    for (int64 Helper = 0; Helper < Helpers; ++Helper)
        AsyncTask(Thread, [Context] { RunBatches(*Context); });
    // As the caller works through the batches itself, the loop completes even if no helper gets to
    // run.
    RunBatches(*Context);
    Context->Finished.Wait();
}

void ParallelFor(int32 Num, const TFunction<void(int32)>& Body, EParallelForFlags Flags)
{
    ParallelFor("ParallelFor", Num, 1, Body, Flags);
}

void ParallelFor(int32 Num, const TFunction<void(int32)>& Body, bool bForceSingleThread)
{
    ParallelFor("ParallelFor", Num, 1, Body,
                bForceSingleThread ? EParallelForFlags::ForceSingleThread : EParallelForFlags::None);
}
