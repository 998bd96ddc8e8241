/*
 * Drives the generator with a fake worker whose plan file decides whether it obeys the cancel
 * event, sleeps through it or succeeds. The tests that interrupt a run first wait for the worker's
 * record, so that the cancel, stop or kill meets a live child. Results come back through a
 * callback on the generation thread, which clears the busy flag only afterwards; a test that needs
 * an idle generator has to wait for both. The kill test leaves the generator out and calls
 * RunQMAIGeneration on a state of its own, to set the flags by hand.
 */
#include "QMAIGenerator.h"

#include "QMAITestLayout.h"

#include "HAL/PlatformProcessChild.h"
#include "HAL/PlatformProcessNamedEvent.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <future>
#include <system_error>
#include <thread>

namespace fs = std::filesystem;

namespace
{
struct FGeneratorRun
{
    // Declared first because the constructor body writes the photo into its folder.
    FQMAITestLayout Layout;
    QMAIGenerationRequest Request;

    FGeneratorRun()
    {
        Request.MaterialType = "other";
        Request.SourcePath = WriteTestPng(Layout.Root() / "photo.png", 8);
    }
    void Configure(FQMAIGenerator& Generator) const
    {
        Generator.Configure(Layout.RunnerPath(), Layout.LibraryPath(), Layout.OnnxRuntimePath(),
                            Layout.OpenCVPath(), Layout.CacheRoot());
    }
    // The fake worker's pid, once it has written its record.
    pid_t WaitForWorkerStart() const
    {
        const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < Deadline)
        {
            const std::string Record = Layout.ReadRecord();
            const size_t At = Record.find("\npid=");
            // The worker writes the fds line after the pid line, so once both are there the pid is
            // complete and not cut off in the middle. The 5 skips the characters of "\npid=".
            // After 20 s without a full record the result is 0, which callers treat as a failure.
            if (At != std::string::npos && Record.find("\nfds=") != std::string::npos)
                return static_cast<pid_t>(std::stol(Record.substr(At + 5)));
            std::this_thread::yield();
        }
        return 0;
    }
};

// Fails the first thread start the way the system does when it has no thread to give, then starts
// real threads, so one generator shows both the refusal and the recovery.
class FRefusingGenerator : public FQMAIGenerator
{
public:
    bool bRefuseNext = true;

protected:
    std::thread StartThread(std::function<void()> Body) override
    {
        if (bRefuseNext)
        {
            // Cleared before the throw, since nothing after it runs.
            bRefuseNext = false;
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        }
        return FQMAIGenerator::StartThread(std::move(Body));
    }
};
} // namespace

TEST(QMAIGenerator, SubmitWhileBusyRefusesAndCancelEndsTheRun)
{
    FGeneratorRun Run;
    Run.Layout.WritePlan("wait_cancel 20000\n");
    FQMAIGenerator Generator;
    Run.Configure(Generator);
    std::promise<QMAIWorkerResult> Done;
    ASSERT_TRUE(Generator.Submit(Run.Request,
                                 [&Done](QMAIWorkerResult Result) { Done.set_value(std::move(Result)); }));
    EXPECT_TRUE(Generator.IsBusy());
    bool bSecondCalled = false;
    // The refused callback must stay uncalled; the flag is read only after the first run has
    // ended, so a late call would show too.
    EXPECT_FALSE(Generator.Submit(Run.Request, [&bSecondCalled](QMAIWorkerResult) { bSecondCalled = true; }));
    ASSERT_TRUE(Run.WaitForWorkerStart());
    Generator.RequestCancel();
    std::future<QMAIWorkerResult> Future = Done.get_future();
    ASSERT_EQ(Future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    const QMAIWorkerResult Result = Future.get();
    EXPECT_EQ(Result.Code, 7);
    EXPECT_EQ(Result.Detail, "已取消");
    EXPECT_EQ(Result.Message, "已取消");
    EXPECT_FALSE(bSecondCalled);
    // The completion runs before the thread clears busy; a stop right away could still see the run.
    for (int32 Wait = 0; Wait < 500 && Generator.IsBusy(); ++Wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Idle and not Finished, because the run was over before the stop began.
    EXPECT_EQ(Generator.Stop(5000), EQMAIStopResult::Idle);
    // A cancelled run leaves neither a work folder nor a numbered run under its key.
    EXPECT_TRUE(FQMAITestLayout::List(fs::path(Run.Layout.CacheRoot()) / Result.Key).empty());
}

TEST(QMAIGenerator, StopResults)
{
    struct FCase
    {
        const char* Name;
        const char* Plan; // null: nothing submitted
        // 200 ms runs out long before the 20 s sleep does, which forces the kill; 10000 ms leaves
        // a worker that obeys the cancel ample time to end.
        int64 WaitMs;
        EQMAIStopResult Expected;
    };
    const FCase Cases[] = {
        {"idle", nullptr, 1000, EQMAIStopResult::Idle},
        {"finishes on cancel", "wait_cancel 20000\n", 10000, EQMAIStopResult::Finished},
        {"ignores cancel, killed", "sleep 20000\n", 200, EQMAIStopResult::Killed},
        // The job ends what the worker started in a session of its own, which held the output open.
        {"a process that left the group is killed too", "escape 20000\nsleep 20000\n", 200,
         EQMAIStopResult::Killed},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        FGeneratorRun Run;
        FQMAIGenerator Generator;
        Run.Configure(Generator);
        bool bCalled = false;
        pid_t Worker = 0;
        if (Case.Plan)
        {
            Run.Layout.WritePlan(Case.Plan);
            ASSERT_TRUE(Generator.Submit(Run.Request, [&bCalled](QMAIWorkerResult) { bCalled = true; }));
            Worker = Run.WaitForWorkerStart();
            ASSERT_GT(Worker, 0);
        }
        // A reference of its own, through which the job can be examined after the stop.
        const std::shared_ptr<FQMAIGeneratorState> State = Generator.GetState();
        EXPECT_EQ(Generator.Stop(Case.WaitMs), Case.Expected);
        // Results that arrive during a stop are dropped, and nothing can start afterwards.
        EXPECT_FALSE(bCalled);
        EXPECT_FALSE(Generator.Submit(Run.Request, nullptr));
        if (Case.Expected == EQMAIStopResult::Killed)
        {
            EXPECT_EQ(State->Job->NumAttached(), 0);
            // Killed members stay zombies until reaped, and those still count as the group.
            const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            // Signal 0 to a negative id sends nothing and only asks whether that process group
            // still has members; ESRCH means none. The worker's pid serves as the group id. A
            // process that left with setsid is in another group, so this loop says nothing about
            // it.
            while ((::kill(-Worker, 0) == 0 || errno != ESRCH) && std::chrono::steady_clock::now() < Deadline)
                std::this_thread::yield();
            // Reset so that the check below sees only what the last kill reports.
            errno = 0;
            EXPECT_NE(::kill(-Worker, 0), 0);
            EXPECT_EQ(errno, ESRCH);
        }
    }
}

TEST(QMAIGenerator, KilledChildReportsShutdown)
{
    FGeneratorRun Run;
    // The doubled backslashes reach the worker as "\n" and become line feeds there, while the
    // single one ends the directive. The worker thus reports success before it sleeps, and the
    // test shows that a kill outranks a success line already printed.
    Run.Layout.WritePlan("print \\nQMAI_RESULT 0 \\n\nsleep 20000\n");
    FQMAIGeneratorState State;
    Run.Layout.Configure(State);
    // Declared after State on purpose: the future of std::async waits for its thread when
    // destroyed, so an early return from a failed assertion cannot pull the state away from the
    // run.
    std::future<QMAIWorkerResult> Result =
        std::async(std::launch::async, [&] { return RunQMAIGeneration(State, Run.Request); });
    ASSERT_TRUE(Run.WaitForWorkerStart());
    {
        std::lock_guard Lock(State.Mutex);
        // Set before the job is terminated. The other way round, the run could see its child die
        // while the flag is still false and take it for an ordinary failure.
        State.bKilled = true;
    }
    EXPECT_EQ(State.Job->Terminate(), 1);
    ASSERT_EQ(Result.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    const QMAIWorkerResult Value = Result.get();
    // The code is the same as for a cancellation; only the detail tells the two apart.
    EXPECT_EQ(Value.Code, 7);
    EXPECT_EQ(Value.Detail, "已结束子进程");
    EXPECT_TRUE(FQMAITestLayout::List(fs::path(Run.Layout.CacheRoot()) / Value.Key).empty());
}

TEST(QMAIGenerator, RefusedThreadClearsBusy)
{
    FGeneratorRun Run;
    Run.Layout.WritePlan(FQMAITestLayout::SuccessPlan());
    FRefusingGenerator Generator;
    Run.Configure(Generator);
    EXPECT_FALSE(Generator.Submit(Run.Request, nullptr));
    EXPECT_FALSE(Generator.IsBusy());
    std::promise<int32> Code;
    // Accepted only if the refused start gave the busy flag back.
    ASSERT_TRUE(
        Generator.Submit(Run.Request, [&Code](QMAIWorkerResult Result) { Code.set_value(Result.Code); }));
    std::future<int32> Future = Code.get_future();
    ASSERT_EQ(Future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(Future.get(), 0);
    // The completion runs before the thread clears busy; a stop right away could still see the run.
    for (int32 Wait = 0; Wait < 500 && Generator.IsBusy(); ++Wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(Generator.IsBusy());
    EXPECT_EQ(Generator.Stop(5000), EQMAIStopResult::Idle);
}

TEST(QMAIGenerator, DestroyedWhileBusyLeavesTheRunToItsThread)
{
    FGeneratorRun Run;
    Run.Layout.WritePlan("wait_cancel 20000\n");
    std::shared_ptr<FQMAIGeneratorState> State;
    // Lives outside the inner block, like Run, because the callback writes to it after the
    // generator is gone.
    bool bCalled = false;
    {
        FQMAIGenerator Generator;
        Run.Configure(Generator);
        ASSERT_TRUE(Generator.Submit(Run.Request, [&bCalled](QMAIWorkerResult) { bCalled = true; }));
        ASSERT_GT(Run.WaitForWorkerStart(), 0);
        State = Generator.GetState();
    }
    // The detached thread still holds the state; a cancellation through it ends the run.
    std::unique_lock Lock(State->Mutex);
    EXPECT_TRUE(State->bBusy);
    State->bCancelRequested = true;
    // The event belongs to the launch in progress and is null outside it. Holding the mutex keeps
    // it from going away between the test and Set.
    if (State->CancelEvent)
        State->CancelEvent->Set();
    // The wait releases the mutex, without which the generation thread could not clear the flag;
    // the predicate also covers spurious wake-ups.
    EXPECT_TRUE(
        State->Condition.wait_for(Lock, std::chrono::seconds(20), [&State] { return !State->bBusy; }));
    // The callback comes before the busy flag is cleared, so its write is done by the time the
    // wait succeeds.
    EXPECT_TRUE(bCalled) << "no stop was requested, so the result is still delivered";
}
