// Costs of Core's task system, queues and rendering thread that frame-time work depends on.
#include "Async/ParallelFor.h"
#include "Async/TaskGraphInterfaces.h"
#include "Containers/Queue.h"
#include "RenderingThread.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

namespace
{
// One item per output row, as the panorama resampler uses it; each row does a fixed amount of work.
void BM_ParallelForRows(benchmark::State& State)
{
    // The task system has to be up before the first ParallelFor; starting it here keeps that cost
    // out of the timed loop.
    FTaskGraphInterface::Startup();
    const int32 Rows = static_cast<int32>(State.range(0));
    // Sized in advance so that each row writes only its own element and the workers need no lock.
    std::vector<double> Out(static_cast<size_t>(Rows));
    for (auto _ : State)
    {
        ParallelFor("ParallelFor Task", Rows, 1,
                    [&](int32 Row)
                    {
                        double Sum = 0.0;
                        for (int Sample = 0; Sample < 256; ++Sample)
                            Sum += std::sqrt(static_cast<double>(Row * 256 + Sample));
                        Out[static_cast<size_t>(Row)] = Sum;
                    });
        benchmark::DoNotOptimize(Out.data());
    }
    State.SetItemsProcessed(State.iterations() * Rows);
}
// Runs with 1, 8, 64, 512 and 4096 rows, from pure call overhead to plenty of work to share.
BENCHMARK(BM_ParallelForRows)->RangeMultiplier(8)->Range(1, 4096)->UseRealTime();

void BM_MpscQueueFourProducers(benchmark::State& State)
{
    constexpr int Producers = 4;
    const int PerProducer = static_cast<int>(State.range(0));
    for (auto _ : State)
    {
        // Each iteration starts with a new, empty queue. Creating and joining the threads is part
        // of the measured time.
        TQueue<int, EQueueMode::Mpsc> Queue;
        std::vector<std::thread> Threads;
        for (int Producer = 0; Producer < Producers; ++Producer)
            Threads.emplace_back(
                [&]
                {
                    for (int Index = 0; Index < PerProducer; ++Index)
                        Queue.Enqueue(Index);
                });
        int Received = 0;
        int Item;
        // This thread is the sole consumer. It counts items, 4 x 65,536 = 262,144, because an
        // empty queue may only mean that the producers are behind.
        while (Received < Producers * PerProducer)
            Received += Queue.Dequeue(Item) ? 1 : 0;
        // Join before the vector goes out of scope: destroying a joinable std::thread terminates
        // the program.
        for (std::thread& Thread : Threads)
            Thread.join();
    }
    State.SetItemsProcessed(State.iterations() * Producers * PerProducer);
}
BENCHMARK(BM_MpscQueueFourProducers)->Arg(1 << 16)->UseRealTime();

// Enqueue a batch of small commands and flush: the game thread's cost of one blocking round trip.
void BM_RenderCommandsAndFlush(benchmark::State& State)
{
    StartRenderingThread();
    const int Commands = static_cast<int>(State.range(0));
    std::atomic<int> Ran{0};
    for (auto _ : State)
    {
        for (int Index = 0; Index < Commands; ++Index)
            ENQUEUE_RENDER_COMMAND(BenchCommand)([&Ran] { Ran.fetch_add(1, std::memory_order_relaxed); });
        // Waits for the commands queued above, so the round trip is timed and none piles up for
        // the next iteration.
        FlushRenderingCommands();
    }
    // Stopped before Ran is read and goes out of scope, since the commands hold a reference to it.
    StopRenderingThread();
    benchmark::DoNotOptimize(Ran.load());
    State.SetItemsProcessed(State.iterations() * Commands);
}
BENCHMARK(BM_RenderCommandsAndFlush)->Arg(1)->Arg(64)->UseRealTime();
} // namespace

BENCHMARK_MAIN();
