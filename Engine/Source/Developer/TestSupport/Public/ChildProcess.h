// A child process that only waits to be killed, for tests of processes tied to the program.
#pragma once
#include <csignal>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

class FChildProcess
{
public:
    FChildProcess()
    {
        char Program[] = "/bin/sleep";
        char Seconds[] = "600";
        char* Argv[] = {Program, Seconds, nullptr};
        if (::posix_spawn(&Pid, Program, nullptr, nullptr, Argv, environ) != 0)
        {
            Pid = -1;
        }
        PidFd = Pid > 0 ? static_cast<int>(::syscall(SYS_pidfd_open, Pid, 0)) : -1;
    }
    ~FChildProcess()
    {
        if (Pid > 0 && !bReaped)
        {
            ::kill(Pid, SIGKILL);
            ::waitpid(Pid, nullptr, 0);
        }
        if (PidFd >= 0)
        {
            ::close(PidFd);
        }
    }
    FChildProcess(const FChildProcess&) = delete;
    FChildProcess& operator=(const FChildProcess&) = delete;

    int GetPid() const { return Pid; }
    bool IsValid() const { return Pid > 0 && PidFd >= 0; }
    // True once the process has ended; waits up to TimeoutMs for it.
    bool HasEnded(int TimeoutMs) const
    {
        pollfd Poll{PidFd, POLLIN, 0};
        return ::poll(&Poll, 1, TimeoutMs) == 1;
    }
    // Reaps an ended process; true when a SIGKILL ended it.
    bool ReapKilled()
    {
        int Status = 0;
        if (::waitpid(Pid, &Status, 0) != Pid)
        {
            return false;
        }
        bReaped = true;
        return WIFSIGNALED(Status) && WTERMSIG(Status) == SIGKILL;
    }

private:
    pid_t Pid = -1;
    int PidFd = -1;
    bool bReaped = false;
};
