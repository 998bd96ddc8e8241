#include "OCCProcessJob.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
int PidFdOpen(pid_t Pid)
{
    return static_cast<int>(::syscall(SYS_pidfd_open, Pid, 0));
}

int PidFdSendSignal(int PidFd, int Signal)
{
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, PidFd, Signal, nullptr, 0));
}

// Closes every inherited descriptor except the two the watcher needs, so it does not keep the
// program's files, sockets or locks open.
void CloseAllBut(int KeepA, int KeepB)
{
    const unsigned int Low = static_cast<unsigned int>(std::min(KeepA, KeepB));
    const unsigned int High = static_cast<unsigned int>(std::max(KeepA, KeepB));
    if (Low > 0)
    {
        ::close_range(0, Low - 1, 0);
    }
    if (High > Low + 1)
    {
        ::close_range(Low + 1, High - 1, 0);
    }
    ::close_range(High + 1, ~0U, 0);
}

// Runs in the forked watcher: only async-signal-safe calls.
[[noreturn]] void RunWatcher(int ProcessFd, int LifelineReadFd)
{
    CloseAllBut(ProcessFd, LifelineReadFd);
    char Byte = 0;
    while (true)
    {
        const ssize_t Read = ::read(LifelineReadFd, &Byte, 1);
        if (Read == 0 || (Read < 0 && errno != EINTR))
        {
            break;
        }
    }
    PidFdSendSignal(ProcessFd, SIGKILL);
    ::_exit(0);
}
} // namespace

std::unique_ptr<FOCCProcessJob> FOCCProcessJob::Attach(int32 ProcessId)
{
    if (ProcessId <= 0)
    {
        return nullptr;
    }
    const int ProcessFd = PidFdOpen(static_cast<pid_t>(ProcessId));
    if (ProcessFd < 0)
    {
        return nullptr;
    }
    // Signal 0 checks that we are allowed to kill it, as opening it for termination would.
    int Lifeline[2] = {-1, -1};
    if (PidFdSendSignal(ProcessFd, 0) != 0 || ::pipe2(Lifeline, O_CLOEXEC) != 0)
    {
        ::close(ProcessFd);
        return nullptr;
    }
    const pid_t WatcherPid = ::fork();
    if (WatcherPid == 0)
    {
        RunWatcher(ProcessFd, Lifeline[0]);
    }
    ::close(Lifeline[0]);
    if (WatcherPid < 0)
    {
        ::close(Lifeline[1]);
        ::close(ProcessFd);
        return nullptr;
    }
    return std::unique_ptr<FOCCProcessJob>(new FOCCProcessJob(ProcessId, ProcessFd, Lifeline[1], WatcherPid));
}

FOCCProcessJob::FOCCProcessJob(int32 InProcessId, int InProcessFd, int InLifelineFd, pid_t InWatcherPid)
    : ProcessId(InProcessId), ProcessFd(InProcessFd), LifelineFd(InLifelineFd), WatcherPid(InWatcherPid)
{
}

FOCCProcessJob::~FOCCProcessJob()
{
    // Killed here as well, so the process is gone when the job is, not only once the watcher runs.
    PidFdSendSignal(ProcessFd, SIGKILL);
    ::close(LifelineFd);
    while (::waitpid(WatcherPid, nullptr, 0) < 0 && errno == EINTR)
    {
    }
    ::close(ProcessFd);
}
