/*
 * Checks the threading layer: the life cycle of a runnable thread, thread names as the OS sees
 * them, the notion of a game thread, and the recursive lock. The life cycle tests hand a recording
 * runnable to FRunnableThread::Create, end the thread by waiting, killing or deleting, and then
 * compare the recorded hook calls. The runnable must outlive its thread, so each test declares it
 * first. Results written by another thread are read only after that thread was waited for or
 * joined, or through a mutex.
 */
#include "HAL/CriticalSection.h"
#include "HAL/Event.h"
#include "HAL/Runnable.h"
#include "HAL/RunnableThread.h"
#include "Misc/ScopeLock.h"
#include "ThreadingBase.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
// Logs each hook as it is called and notes what Run sees of its own thread. Set bInitResult and
// bWaitForStop before creating the thread, because nothing guards them afterwards.
class FRecordingRunnable : public FRunnable
{
public:
    bool bInitResult = true;
    bool bWaitForStop = false;
    std::vector<std::string> Calls;
    // Guards Calls alone. The other fields Run fills in have no lock, so read them only once the
    // thread has finished.
    std::mutex CallsMutex;
    std::string OsThreadName;
    bool bRunOnGameThread = true;
    pid_t RunThreadId = 0;
    // Manual reset keeps the event signalled, so a Stop that arrives before Run starts waiting
    // still releases it.
    FEventRef StopEvent{EEventMode::ManualReset};

    bool Init() override
    {
        Record("Init");
        return bInitResult;
    }
    uint32 Run() override
    {
        Record("Run");
        char Name[32] = {};
        pthread_getname_np(pthread_self(), Name, sizeof(Name));
        OsThreadName = Name;
        bRunOnGameThread = IsInGameThread();
        RunThreadId = gettid();
        // The wait is bounded to ten seconds, so a Stop that never comes shows up as a slow or
        // failed test rather than a hang.
        if (bWaitForStop)
            StopEvent->Wait(10000);
        return 0;
    }
    void Stop() override
    {
        Record("Stop");
        StopEvent->Trigger();
    }
    void Exit() override { Record("Exit"); }

    // Returns a copy made under the lock, so the caller can inspect it while hooks may still be
    // appending.
    std::vector<std::string> GetCalls()
    {
        std::lock_guard Lock(CallsMutex);
        return Calls;
    }

private:
    void Record(const char* Call)
    {
        std::lock_guard Lock(CallsMutex);
        Calls.emplace_back(Call);
    }
};
} // namespace

TEST(RunnableThread, RunsTheHooksInOrderOnANamedThread)
{
    FRecordingRunnable Runnable;
    std::unique_ptr<FRunnableThread> Thread(
        FRunnableThread::Create(&Runnable, "VelmoraSingleInstance", 0, TPri_BelowNormal));
    ASSERT_NE(Thread, nullptr);
    // Makes the unguarded fields written by Run ready to read below.
    Thread->WaitForCompletion();
    // Stop is absent because the runnable ended by itself and nobody asked it to.
    EXPECT_EQ(Runnable.GetCalls(), (std::vector<std::string>{"Init", "Run", "Exit"}));
    EXPECT_EQ(Thread->GetThreadName(), "VelmoraSingleInstance");
    // The OS keeps 15 bytes of the name.
    EXPECT_EQ(Runnable.OsThreadName, "VelmoraSingleIn");
    EXPECT_FALSE(Runnable.bRunOnGameThread);
    EXPECT_EQ(Thread->GetThreadID(), static_cast<uint32>(Runnable.RunThreadId));
    // Guards against a GetThreadID that reports the caller's id instead of the new thread's.
    EXPECT_NE(Thread->GetThreadID(), static_cast<uint32>(gettid()));
}

TEST(RunnableThread, KillStopsTheRunnableAndWaits)
{
    FRecordingRunnable Runnable;
    Runnable.bWaitForStop = true;
    std::unique_ptr<FRunnableThread> Thread(
        FRunnableThread::Create(&Runnable, "RenderExportMemReserve", 64 * 1024));
    ASSERT_NE(Thread, nullptr);
    EXPECT_TRUE(Thread->Kill(true));
    const std::vector<std::string> Calls = Runnable.GetCalls();
    // The four calls are Init, Run, Stop and Exit. Stop may be recorded before or after Run,
    // depending on how soon the new thread gets there, so only the two ends are compared.
    ASSERT_EQ(Calls.size(), 4u);
    EXPECT_EQ(Calls.front(), "Init");
    EXPECT_EQ(Calls.back(), "Exit");
}

TEST(RunnableThread, FailedInitSkipsRunAndExit)
{
    FRecordingRunnable Runnable;
    Runnable.bInitResult = false;
    std::unique_ptr<FRunnableThread> Thread(FRunnableThread::Create(&Runnable, "InitFails"));
    // A failed Init still yields a thread object; the failure shows only in the hooks that were
    // not called.
    ASSERT_NE(Thread, nullptr);
    Thread->WaitForCompletion();
    EXPECT_EQ(Runnable.GetCalls(), (std::vector<std::string>{"Init"}));
}

TEST(RunnableThread, DeletingTheThreadStopsAndJoins)
{
    FRecordingRunnable Runnable;
    Runnable.bWaitForStop = true;
    delete FRunnableThread::Create(&Runnable, "Deleted");
    // Exit being last shows that the delete waited for the thread. Without that wait, Runnable
    // could be destroyed while its hooks still run.
    EXPECT_EQ(Runnable.GetCalls().back(), "Exit");
}

TEST(RunnableThread, NullRunnableGivesNoThread)
{
    EXPECT_EQ(FRunnableThread::Create(nullptr, "Nothing"), nullptr);
}

TEST(RunnableThread, NameIsCutOnACharacterBoundary)
{
    // 14 ASCII bytes and a 3-byte character: the character would straddle the 15-byte limit.
    FRecordingRunnable Runnable;
    std::unique_ptr<FRunnableThread> Thread(FRunnableThread::Create(&Runnable, "ABCDEFGHIJKLMN\xE7\xBA\xB9"));
    ASSERT_NE(Thread, nullptr);
    Thread->WaitForCompletion();
    // The name has 17 bytes. A plain cut at 15 would leave the lone lead byte 0xE7, so the whole
    // character goes and 14 bytes remain.
    EXPECT_EQ(Runnable.OsThreadName, "ABCDEFGHIJKLMN");
}

// What the kernel shows for a thread: its task's comm in procfs.
std::string KernelThreadName()
{
    std::string Name;
    // The path uses the caller's own thread id, so this must run on the thread whose name is
    // wanted. If the file cannot be opened, the result is empty.
    const std::string Path = "/proc/self/task/" + std::to_string(::gettid()) + "/comm";
    if (FILE* File = std::fopen(Path.c_str(), "r"))
    {
        char Buffer[64] = {};
        if (std::fgets(Buffer, sizeof(Buffer), File))
            Name = Buffer;
        std::fclose(File);
    }
    // The kernel ends comm with a newline, which is not part of the name.
    if (!Name.empty() && Name.back() == '\n')
        Name.pop_back();
    return Name;
}

TEST(NamedThread, TheKernelSeesEachThreadsName)
{
    // Kernel is the expected name after the 15-byte limit: "ImageWriteQueueWorker" has 21 bytes
    // and loses its last six.
    struct FCase
    {
        const char* Name;
        const char* Kernel;
    };
    const FCase Cases[] = {{"HttpManager", "HttpManager"},
                           {"ImageWriteQueueWorker", "ImageWriteQueue"},
                           {"ABCDEFGHIJKLMN\xE7\xBA\xB9", "ABCDEFGHIJKLMN"}};
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        std::string Seen;
        // The join must come before Seen is read, since the lambda writes to it by reference from
        // the other thread.
        StartNamedThread(Case.Name, [&Seen] { Seen = KernelThreadName(); }).join();
        EXPECT_EQ(Seen, Case.Kernel);
    }
}

TEST(GameThread, IsTheLoadingThreadUntilMoved)
{
    EXPECT_TRUE(IsInGameThread());
    bool bOther = true;
    std::thread([&] { bOther = IsInGameThread(); }).join();
    EXPECT_FALSE(bOther);

    bool bMoved = false;
    std::thread(
        [&]
        {
            // The role belongs to one thread at a time: claiming it here takes it from the test
            // thread, as the checks after the join show.
            SetCurrentThreadAsGameThread();
            bMoved = IsInGameThread();
        })
        .join();
    EXPECT_TRUE(bMoved);
    EXPECT_FALSE(IsInGameThread());
    // Takes the role back, so later tests in the same process find their own thread in it again.
    SetCurrentThreadAsGameThread();
    EXPECT_TRUE(IsInGameThread());
}

TEST(CriticalSection, OwnerMayRelockAndOthersAreShutOut)
{
    FCriticalSection Lock;
    FScopeLock Outer(&Lock);
    {
        FScopeLock Inner(&Lock); // recursive on the owning thread
        bool bOtherGotIt = true;
        // The attempt needs another thread, because on the owning thread TryLock would succeed
        // through recursion.
        std::thread([&] { bOtherGotIt = Lock.TryLock(); }).join();
        EXPECT_FALSE(bOtherGotIt);
    }
    // Still held by Outer after the inner scope released its level.
    bool bOtherGotIt = true;
    std::thread([&] { bOtherGotIt = Lock.TryLock(); }).join();
    EXPECT_FALSE(bOtherGotIt);
}
