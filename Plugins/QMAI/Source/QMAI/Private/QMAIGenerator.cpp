/*
 * Runs generations one at a time on a background thread and handles cancelling and shutdown.
 * Submit marks the state busy and starts a thread that generates, delivers the result, clears busy
 * and wakes waiters. RequestCancel and Stop reach the running generation through the shared
 * FQMAIGeneratorState. The thread holds its own reference to that state and does not use the
 * generator object, so it can outlive it.
 */
#include "QMAIGenerator.h"
#include "HAL/RunnableThread.h"

#include "HAL/PlatformProcessChild.h"
#include "HAL/PlatformProcessNamedEvent.h"

#include <chrono>
#include <system_error>

namespace
{
// The caller must hold the mutex: it keeps CancelEvent from being cleared and destroyed between
// the test and Set.
void SignalCancelLocked(FQMAIGeneratorState& State)
{
    State.bCancelRequested.exchange(true);
    if (State.CancelEvent)
        State.CancelEvent->Set();
}

// Waits on the condition until busy clears; false when the wait ran out. A wait too long for the
// clock waits without limit.
bool WaitUntilIdle(FQMAIGeneratorState& State, std::unique_lock<std::mutex>& Lock, int64 WaitMs)
{
    using Clock = std::chrono::steady_clock;
    const auto Now = Clock::now();
    const int64 MaxMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - Now).count();
    if (WaitMs >= MaxMs)
    {
        State.Condition.wait(Lock, [&State] { return !State.bBusy; });
        return true;
    }
    // A negative wait counts as 0, which tests busy once and returns.
    return State.Condition.wait_until(Lock, Now + std::chrono::milliseconds(WaitMs < 0 ? 0 : WaitMs),
                                      [&State] { return !State.bBusy; });
}
} // namespace

FQMAIGenerator::FQMAIGenerator() : State(std::make_shared<FQMAIGeneratorState>()) {}

// Does not cancel a running generation; it detaches the thread and leaves it to finish. Owners who
// want it ended call Stop first.
FQMAIGenerator::~FQMAIGenerator()
{
    std::unique_lock Lock(State->Mutex);
    if (!Worker.joinable())
        return;
    if (State->bBusy)
    {
        Worker.detach();
        return;
    }
    Lock.unlock();
    Worker.join();
}

void FQMAIGenerator::Configure(const FString& Runner, const FString& Library, const FString& OnnxRuntime,
                               const FString& OpenCV, const FString& CacheRoot)
{
    std::lock_guard Lock(State->Mutex);
    State->RunnerPath = Runner;
    State->LibraryPath = Library;
    State->OnnxRuntimePath = OnnxRuntime;
    State->OpenCVPath = OpenCV;
    State->CacheRoot = CacheRoot;
}

std::thread FQMAIGenerator::StartThread(std::function<void()> Body)
{
    return StartNamedThread("QMAIGeneration", std::move(Body));
}

// Returns false while busy or after Stop. OnComplete runs on the worker thread with the mutex free
// but busy still set, so a Submit from inside the callback is refused.
bool FQMAIGenerator::Submit(QMAIGenerationRequest Request, FQMAICompletion OnComplete)
{
    std::lock_guard Lock(State->Mutex);
    if (State->bBusy || State->bStopping)
        return false;
    // The previous thread cleared busy before it ended; it no longer needs the mutex.
    if (Worker.joinable())
        Worker.join();
    State->bBusy = true;
    // A cancel requested while idle is dropped here and does not affect the new run.
    State->bCancelRequested.exchange(false);
    std::shared_ptr<FQMAIGeneratorState> Shared = State;
    try
    {
        Worker = StartThread(
            [Shared, Request = std::move(Request), OnComplete = std::move(OnComplete)]() mutable
            {
                QMAIWorkerResult Result = RunQMAIGeneration(*Shared, Request);
                bool bDeliver = false;
                {
                    std::lock_guard Inner(Shared->Mutex);
                    // Once Stop has begun, results are no longer delivered, unless this check had
                    // already passed.
                    bDeliver = !Shared->bStopping && OnComplete != nullptr;
                }
                if (bDeliver)
                    OnComplete(std::move(Result));
                {
                    std::lock_guard Inner(Shared->Mutex);
                    Shared->bBusy = false;
                }
                Shared->Condition.notify_all();
            });
    }
    catch (const std::system_error&)
    {
        // Without this, busy would stay set and every later request would be refused.
        State->bBusy = false;
        return false;
    }
    return true;
}

void FQMAIGenerator::RequestCancel()
{
    std::lock_guard Lock(State->Mutex);
    SignalCancelLocked(*State);
}

bool FQMAIGenerator::IsBusy() const
{
    std::lock_guard Lock(State->Mutex);
    return State->bBusy;
}

// Stops in two stages: request a cancel and wait up to WaitMs, then terminate the job and wait up
// to 3 seconds more. bStopping stays set, so later submissions are refused.
EQMAIStopResult FQMAIGenerator::Stop(int64 WaitMs)
{
    std::unique_lock Lock(State->Mutex);
    State->bStopping = true;
    const bool bWasBusy = State->bBusy;
    SignalCancelLocked(*State);
    if (WaitUntilIdle(*State, Lock, WaitMs))
    {
        Lock.unlock();
        if (Worker.joinable())
            Worker.join();
        return bWasBusy ? EQMAIStopResult::Finished : EQMAIStopResult::Idle;
    }
    // Set before the job is terminated, so the worker reports the dead runner as cancelled, not
    // crashed.
    State->bKilled = true;
    if (State->Job)
        State->Job->Terminate();
    if (WaitUntilIdle(*State, Lock, 3000))
    {
        Lock.unlock();
        if (Worker.joinable())
            Worker.join();
        return EQMAIStopResult::Killed;
    }
    // The thread holds its own reference to the state and ends on its own.
    Worker.detach();
    return EQMAIStopResult::TimedOut;
}
