/*
 * Starts real shell children and forked copies of the test, then compares what the process, job,
 * liveness and named-event classes report with what the kernel says. Shell fills the launch
 * parameters, and RunToEnd launches, drains the output and only then waits for the exit code. The
 * job tests launch or attach a process, end the job by a call, by destruction or by the death of
 * its owner, and then look for survivors through exit codes, process groups and pidfds.
 * StartEscapingChild learns the ids of background processes from the child's output, so its script
 * must let go of the pipe before it settles down to sleep.
 */
#include "HAL/PlatformProcessChild.h"
#include "HAL/PlatformProcessNamedEvent.h"

#include "ChildProcess.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <semaphore.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace
{
// The second "sh" is the child's argv[0]. Arguments appended after Script become $0, $1 and so on
// inside it. A null Job asks for a direct launch.
FPlatformChildProcessParams Shell(const FString& Script, std::shared_ptr<FPlatformProcessJob> Job = nullptr)
{
    FPlatformChildProcessParams Params;
    Params.Program = "/bin/sh";
    Params.Arguments = {"sh", "-c", Script};
    Params.Job = Job;
    return Params;
}

struct FRun
{
    FString Output;
    uint32 ExitCode = 0;
};

// The output is drained before Wait because a child that fills the pipe blocks in its write and
// would never exit. A failed launch is recorded as a test failure and gives an empty run whose
// ExitCode is 0, so that code alone does not prove the child ran.
FRun RunToEnd(const FPlatformChildProcessParams& Params, size_t KeepLast = 65536)
{
    FString Error;
    std::unique_ptr<FPlatformChildProcess> Child = FPlatformChildProcess::Launch(Params, Error);
    EXPECT_TRUE(Child) << Error;
    if (!Child)
        return {};
    FRun Run;
    Run.Output = Child->ReadOutputUntilClosed(KeepLast);
    Run.ExitCode = Child->Wait();
    return Run;
}

// Waits until no process of the group is left (zombies included), without sleeping.
bool GroupEndsWithin(pid_t Group, int TimeoutMs)
{
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
    // Signal 0 sends nothing and only checks for existence, and the negative id addresses the
    // whole group. Only ESRCH means that no member is left; an error such as EPERM still means
    // someone is there, so the loop goes on.
    while (::kill(-Group, 0) == 0 || errno != ESRCH)
    {
        if (std::chrono::steady_clock::now() > Deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}

// Waits for a process that is not our child to disappear, without sleeping.
bool EndsWithin(pid_t Pid, int TimeoutMs)
{
    // waitpid works only for our own children, whereas a pidfd can be opened for other processes
    // and becomes readable when the process terminates, even before it is reaped.
    const int PidFd = static_cast<int>(::syscall(SYS_pidfd_open, Pid, 0));
    // ESRCH means the process is already gone and reaped; any other error counts as not ended.
    if (PidFd < 0)
        return errno == ESRCH;
    pollfd Wait = {PidFd, POLLIN, 0};
    // poll gives 1 when the process has ended and 0 on timeout, so a TimeoutMs of 0 simply asks
    // whether it has ended by now.
    const bool bEnded = ::poll(&Wait, 1, TimeoutMs) == 1;
    ::close(PidFd);
    return bEnded;
}
} // namespace

// Children of a job are started by its watcher; both roads must give the same child.
class PlatformProcessChildRoad : public ::testing::TestWithParam<bool>
{
protected:
    // The fixture is built anew for each test, so each gets its own job, or null for the direct
    // road.
    std::shared_ptr<FPlatformProcessJob> Job = GetParam() ? std::make_shared<FPlatformProcessJob>() : nullptr;
};

INSTANTIATE_TEST_SUITE_P(DirectAndInJob, PlatformProcessChildRoad, ::testing::Bool());

TEST_P(PlatformProcessChildRoad, PassesArgumentsFolderAndOnlyTheStandardDescriptors)
{
    // A descriptor the parent forgot to mark close-on-exec must still not reach the child.
    const int Leaky = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(Leaky, 0);
    const std::filesystem::path Folder = std::filesystem::temp_directory_path();
    // $$ stays the id of the main shell even inside the pipeline, so ls lists the shell's
    // descriptors and not its own, which would include the folder being read. tr joins the lines
    // into "0 1 2 ", and readlink's "/dev/null" follows directly.
    FPlatformChildProcessParams Params = Shell("echo \"$0|$1|$(pwd)\"; ls /proc/$$/fd | tr '\\n' ' '; "
                                               "readlink /proc/$$/fd/0; echo err >&2",
                                               Job);
    // "first" becomes $0 and "two words" becomes $1; the space shows that arguments arrive
    // unsplit.
    Params.Arguments.push_back("first");
    Params.Arguments.push_back("two words");
    Params.WorkingDirectory = Folder.string();
    const FRun Run = RunToEnd(Params);
    ::close(Leaky);
    EXPECT_EQ(Run.ExitCode, 0u);
    // The folder is resolved first because pwd prints the physical path when the temporary folder
    // is reached through a symbolic link. The final "err" shows that standard error ends up in the
    // same output.
    EXPECT_EQ(Run.Output,
              "first|two words|" + std::filesystem::canonical(Folder).string() + "\n0 1 2 /dev/null\nerr\n");
}

TEST_P(PlatformProcessChildRoad, ExitCodesAndSignals)
{
    struct FCase
    {
        const char* Script;
        uint32 ExitCode;
    };
    // A death by signal is reported as 128 plus the signal number, so SIGKILL gives 137 and
    // SIGTERM gives 143. 255 is the largest code an exit status can carry.
    const FCase Cases[] = {{"exit 0", 0},
                           {"exit 3", 3},
                           {"exit 255", 255},
                           {"kill -9 $$", 128 + 9},
                           {"kill -TERM $$", 128 + 15}};
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Script);
        EXPECT_EQ(RunToEnd(Shell(Case.Script, Job)).ExitCode, Case.ExitCode);
    }
}

TEST_P(PlatformProcessChildRoad, LaunchFailuresCarryTheChildErrno)
{
    FString Error;
    FPlatformChildProcessParams Missing = Shell("exit 0", Job);
    Missing.Program = "/nonexistent/program";
    EXPECT_FALSE(FPlatformChildProcess::Launch(Missing, Error));
    // The working directory and the program are different steps of a launch, yet both report
    // through the same text, here with ENOENT.
    EXPECT_EQ(Error, "CreateProcess " + std::to_string(ENOENT));

    FPlatformChildProcessParams BadFolder = Shell("exit 0", Job);
    BadFolder.WorkingDirectory = "/nonexistent/folder";
    EXPECT_FALSE(FPlatformChildProcess::Launch(BadFolder, Error));
    EXPECT_EQ(Error, "CreateProcess " + std::to_string(ENOENT));

    FPlatformChildProcessParams NotExecutable = Shell("exit 0", Job);
    // /dev/null exists but is not a regular file, so executing it fails with EACCES even for root.
    NotExecutable.Program = "/dev/null";
    EXPECT_FALSE(FPlatformChildProcess::Launch(NotExecutable, Error));
    EXPECT_EQ(Error, "CreateProcess " + std::to_string(EACCES));
}

TEST(PlatformProcessChild, KeepsTheLastBytesOfALongOutput)
{
    // 100 KiB of filler, then the line that matters.
    const FRun Run = RunToEnd(Shell("head -c 102400 /dev/zero | tr '\\0' x; printf '\\nLAST 0 \\n'"), 65536);
    EXPECT_EQ(Run.ExitCode, 0u);
    // The child writes 102400 + 9 = 102409 bytes, and the first 36873 are dropped. What stays is
    // 65527 filler bytes and the 9-byte tail.
    ASSERT_EQ(Run.Output.size(), 65536u);
    EXPECT_EQ(Run.Output.substr(Run.Output.size() - 9), "\nLAST 0 \n");
    EXPECT_EQ(Run.Output.find_first_not_of('x'), Run.Output.size() - 9);
}

TEST(PlatformProcessJob, TerminateKillsTheWholeGroup)
{
    auto Job = std::make_shared<FPlatformProcessJob>();
    FString Error;
    // The grandchild keeps the output pipe open, so reading ends only when the group is gone.
    std::unique_ptr<FPlatformChildProcess> Child =
        FPlatformChildProcess::Launch(Shell("sleep 60 & echo started; wait", Job), Error);
    ASSERT_TRUE(Child) << Error;
    EXPECT_EQ(Job->NumAttached(), 1);
    const pid_t Group = Child->GetPid();
    // The child leads a group of its own, so its pid doubles as the group id and a signal to that
    // group does not reach the test.
    EXPECT_EQ(::getpgid(Group), Group);
    // The count covers the attached shell, not the sleep it started in the background.
    EXPECT_EQ(Job->Terminate(), 1);
    // Returns only once the grandchild, which holds the pipe too, is gone.
    Child->ReadOutputUntilClosed(65536);
    EXPECT_EQ(Child->Wait(), 128u + SIGKILL);
    EXPECT_EQ(Job->NumAttached(), 0);
    // Killed members linger as zombies until they are reaped, and those still count.
    EXPECT_TRUE(GroupEndsWithin(Group, 10000));
}

TEST(PlatformProcessJob, ClosingTheJobKillsWhatIsAttached)
{
    FString Error;
    std::unique_ptr<FPlatformChildProcess> Child;
    {
        // Leaving this block drops the test's reference to the job while Child lives on. The kill
        // expected below therefore also needs Child not to keep the job alive.
        auto Job = std::make_shared<FPlatformProcessJob>();
        Child = FPlatformChildProcess::Launch(Shell("sleep 60", Job), Error);
        ASSERT_TRUE(Child) << Error;
    }
    EXPECT_EQ(Child->Wait(), 128u + SIGKILL);
}

namespace
{
// A child that starts one background process in its group and one in a session of its own, prints
// both ids and then waits; the background pair keeps no descriptor of the output pipe.
const char* EscapingScript =
    "sleep 971 >/dev/null 2>&1 & echo $!; setsid sleep 972 >/dev/null 2>&1 & echo $!; "
    "exec sleep 600 >/dev/null 2>&1";

// Returns the child's pid, then the sleep in its group, then the one in its own session, or
// nothing if the launch fails. The final exec keeps the shell's pid, so the first id stays valid.
// setsid forks only when it leads a group, which a background job of a non-interactive shell does
// not, so $! really names the second sleep.
std::vector<pid_t> StartEscapingChild(const std::shared_ptr<FPlatformProcessJob>& Job,
                                      std::unique_ptr<FPlatformChildProcess>& OutChild)
{
    FString Error;
    OutChild = FPlatformChildProcess::Launch(Shell(EscapingScript, Job), Error);
    std::vector<pid_t> Pids;
    if (!OutChild)
        return Pids;
    Pids.push_back(OutChild->GetPid());
    const FString Output = OutChild->ReadOutputUntilClosed(4096);
    size_t Start = 0;
    // Each turn takes the text up to the next newline: for "12\n34\n" it cuts at 2, continues at 3
    // and cuts again at 5. Text without a closing newline is ignored.
    for (size_t End; (End = Output.find('\n', Start)) != FString::npos; Start = End + 1)
        Pids.push_back(static_cast<pid_t>(std::stoi(Output.substr(Start, End - Start))));
    return Pids;
}
} // namespace

TEST(PlatformProcessJob, EndsWhatItsChildrenStartedEvenInOtherSessions)
{
    for (const bool bTerminate : {true, false})
    {
        SCOPED_TRACE(bTerminate ? "Terminate" : "close");
        auto Job = std::make_shared<FPlatformProcessJob>();
        std::unique_ptr<FPlatformChildProcess> Child;
        const std::vector<pid_t> Pids = StartEscapingChild(Job, Child);
        ASSERT_EQ(Pids.size(), 3u);
        // All three must be running now, or the later check would pass without the job having done
        // anything.
        for (const pid_t Pid : Pids)
            EXPECT_FALSE(EndsWithin(Pid, 0)) << Pid;
        if (bTerminate)
            EXPECT_EQ(Job->Terminate(), 1);
        else
            Job.reset();
        // The background processes are not children of the test, hence the pidfd wait. It does not
        // reap Child either, so the exit code is still there for Wait.
        for (const pid_t Pid : Pids)
            EXPECT_TRUE(EndsWithin(Pid, 10000)) << Pid;
        EXPECT_EQ(Child->Wait(), 128u + SIGKILL);
    }
}

// A forked copy of this test owns the job and is killed with SIGKILL, so no destructor runs: the
// watcher sees its socket end and ends the whole tree.
TEST(PlatformProcessJob, EndsEverythingWhenItsOwnerIsKilled)
{
    int Report[2];
    // Close-on-exec keeps the pipe out of the programs the owner starts. A write end left open
    // there could keep the read below from seeing the end of the pipe if no ids were written.
    ASSERT_EQ(::pipe2(Report, O_CLOEXEC), 0);
    const pid_t Owner = ::fork();
    ASSERT_GE(Owner, 0);
    if (Owner == 0)
    {
        auto Job = std::make_shared<FPlatformProcessJob>();
        std::unique_ptr<FPlatformChildProcess> Child;
        const std::vector<pid_t> Pids = StartEscapingChild(Job, Child);
        // Three ids fit in one atomic pipe write, so a single read gets them all. If the launch
        // failed fewer bytes arrive, and the parent's size check reports it.
        const ssize_t Ignored = ::write(Report[1], Pids.data(), Pids.size() * sizeof(pid_t));
        (void)Ignored;
        ::raise(SIGKILL);
    }
    ::close(Report[1]);
    pid_t Pids[3] = {};
    ASSERT_EQ(::read(Report[0], Pids, sizeof(Pids)), static_cast<ssize_t>(sizeof(Pids)));
    ::close(Report[0]);
    int Status = 0;
    ASSERT_EQ(::waitpid(Owner, &Status, 0), Owner);
    ASSERT_TRUE(WIFSIGNALED(Status));
    for (const pid_t Pid : Pids)
        EXPECT_TRUE(EndsWithin(Pid, 10000)) << Pid;
}

TEST(PlatformProcessJob, AttachRefusesIdsThatNameNoProcess)
{
    // Once killed and reaped, this process leaves behind an id that names nothing.
    FChildProcess Gone;
    ASSERT_TRUE(Gone.IsValid());
    const int GonePid = Gone.GetPid();
    ::kill(GonePid, SIGKILL);
    ASSERT_TRUE(Gone.ReapKilled());
    FPlatformProcessJob Job;
    // To kill, 0 means the caller's own group and -5 means group 5, so accepting such ids could
    // hit processes that were never meant.
    for (const pid_t Id : {0, -5, GonePid})
    {
        SCOPED_TRACE(Id);
        EXPECT_FALSE(Job.AttachProcess(Id));
    }
    EXPECT_EQ(Job.NumAttached(), 0);
}

TEST(PlatformProcessJob, AnAttachedProcessEndsWithTheJobOrItsOwner)
{
    {
        FChildProcess Child;
        ASSERT_TRUE(Child.IsValid());
        auto Job = std::make_unique<FPlatformProcessJob>();
        ASSERT_TRUE(Job->AttachProcess(Child.GetPid()));
        EXPECT_EQ(Job->NumAttached(), 1);
        EXPECT_FALSE(Child.HasEnded(0));
        Job.reset();
        EXPECT_TRUE(Child.HasEnded(10000));
        EXPECT_TRUE(Child.ReapKilled());
    }
    {
        // This child is started before the fork, so it is a sibling of the owner and stays the
        // test's to reap.
        FChildProcess Child;
        ASSERT_TRUE(Child.IsValid());
        const pid_t Owner = ::fork();
        ASSERT_GE(Owner, 0);
        if (Owner == 0)
        {
            // Releasing the pointer and leaving through _exit skips the destructors of the job and
            // of the copied Child. Only the end of the owning process is left to end the job; the
            // exit code reports whether attaching worked.
            auto Job = std::make_unique<FPlatformProcessJob>();
            const bool bAttached = Job->AttachProcess(Child.GetPid());
            (void)Job.release();
            ::_exit(bAttached ? 0 : 1);
        }
        int OwnerStatus = 0;
        ASSERT_EQ(::waitpid(Owner, &OwnerStatus, 0), Owner);
        ASSERT_TRUE(WIFEXITED(OwnerStatus) && WEXITSTATUS(OwnerStatus) == 0) << "the copy attached the child";
        EXPECT_TRUE(Child.HasEnded(10000));
        EXPECT_TRUE(Child.ReapKilled());
    }
}

TEST(PlatformProcessChild, DiesWithTheThreadThatStartedIt)
{
    pid_t Pid = -1;
    std::unique_ptr<FPlatformChildProcess> Child;
    std::thread(
        [&]
        {
            FString Error;
            Child = FPlatformChildProcess::Launch(Shell("sleep 60"), Error);
            if (Child)
                Pid = Child->GetPid();
        })
        .join();
    // The join comes first, so Pid and Child can be read without a lock.
    ASSERT_GT(Pid, 0);
    // Left alone, sleep would end with 0. A thread that launches a child must therefore live as
    // long as the child is needed.
    EXPECT_EQ(Child->Wait(), 128u + SIGKILL);
}

TEST(PlatformProcessLiveness, RunningEndedZombieAndInvalidIds)
{
    EXPECT_TRUE(FPlatformProcessLiveness::IsProcessAlive(static_cast<uint32>(::getpid())));
    // An ordinary user may not signal process 1, so a refusal for lack of permission must still
    // count as alive.
    EXPECT_TRUE(FPlatformProcessLiveness::IsProcessAlive(1));
    EXPECT_FALSE(FPlatformProcessLiveness::IsProcessAlive(0));
    // As a signed pid this value turns negative and 0xFFFFFFFF becomes -1, which kill reads as a
    // group or as every process, so both must be refused beforehand.
    EXPECT_FALSE(FPlatformProcessLiveness::IsProcessAlive(static_cast<uint32>(INT_MAX) + 1u));
    EXPECT_FALSE(FPlatformProcessLiveness::IsProcessAlive(0xFFFFFFFFu));

    FString Error;
    std::unique_ptr<FPlatformChildProcess> Child = FPlatformChildProcess::Launch(Shell("exit 0"), Error);
    ASSERT_TRUE(Child) << Error;
    const pid_t Pid = Child->GetPid();
    // Wait for the exit without reaping: the child is then a zombie.
    siginfo_t Info{};
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(Pid), &Info, WEXITED | WNOWAIT), 0);
    // A zombie still answers signal 0, so liveness needs more than that check. WNOWAIT left the
    // child unreaped for the Wait below.
    EXPECT_FALSE(FPlatformProcessLiveness::IsProcessAlive(static_cast<uint32>(Pid)));
    Child->Wait();
    EXPECT_FALSE(FPlatformProcessLiveness::IsProcessAlive(static_cast<uint32>(Pid)));
    EXPECT_TRUE(EndsWithin(Pid, 1000));
}

TEST(PlatformNamedEvent, CreateSetFindAndRemove)
{
    // The process id keeps test runs side by side apart, and the Unlink below clears what a killed
    // run with the same id may have left.
    const FString Prefix = "/VelmoraCoreTest_" + std::to_string(::getpid()) + "_";
    const FString Name = Prefix + "1";
    FPlatformNamedEvent::Unlink(Name);
    int32 Errno = 0;
    std::unique_ptr<FPlatformNamedEvent> Event = FPlatformNamedEvent::Create(Name, Errno);
    ASSERT_TRUE(Event) << Errno;
    EXPECT_FALSE(Event->IsSet());

    // Creating is exclusive: a taken name gives null and EEXIST instead of a second handle to the
    // same event.
    std::unique_ptr<FPlatformNamedEvent> Second = FPlatformNamedEvent::Create(Name, Errno);
    EXPECT_FALSE(Second);
    EXPECT_EQ(Errno, EEXIST);
    EXPECT_EQ(FPlatformNamedEvent::FindByPrefix(Prefix), std::vector<FString>{Name});

    // Another opener sees the event set and, giving back what it takes, leaves it set.
    sem_t* Opened = ::sem_open(Name.c_str(), 0);
    ASSERT_NE(Opened, SEM_FAILED);
    EXPECT_NE(::sem_trywait(Opened), 0);
    // Setting twice must leave the count at 1; otherwise a single take would not empty the
    // semaphore.
    Event->Set();
    Event->Set();
    int Value = 0;
    ::sem_getvalue(Opened, &Value);
    EXPECT_EQ(Value, 1);
    ASSERT_EQ(::sem_trywait(Opened), 0);
    ::sem_post(Opened);
    EXPECT_TRUE(Event->IsSet());

    // Destroying the event removes its name, so Unlink finds nothing. The handle in Opened stays
    // usable until it is closed.
    Event.reset();
    EXPECT_TRUE(FPlatformNamedEvent::FindByPrefix(Prefix).empty());
    EXPECT_FALSE(FPlatformNamedEvent::Unlink(Name));
    ::sem_close(Opened);
    EXPECT_TRUE(FPlatformNamedEvent::FindByPrefix("no-slash").empty());
}
