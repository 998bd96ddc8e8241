#include "HAL/PlatformProcessChild.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
// The child's side of the error pipe after its descriptors are rearranged.
constexpr int ChildErrorFd = 3;

void CloseIfOpen(int& Fd)
{
    if (Fd >= 0)
        ::close(Fd);
    Fd = -1;
}

// Between fork and exec only async-signal-safe calls are allowed: the parent may hold any lock.
[[noreturn]] void RunChild(int OutputWrite, int ErrorWrite, pid_t ParentPid, bool bDeathSignal,
                           const char* Program, char* const* Argv, const char* WorkingDirectory)
{
    auto Fail = [](int Fd)
    {
        const int Error = errno;
        ssize_t Ignored = ::write(Fd, &Error, sizeof(Error));
        (void)Ignored;
        ::_exit(127);
    };
    if (bDeathSignal)
    {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The parent thread may have ended before the death signal was armed.
        if (::getppid() != ParentPid)
            ::_exit(127);
    }
    // Lift both pipe ends above the standard descriptors before dup2 overwrites any of them.
    const int Output = ::fcntl(OutputWrite, F_DUPFD_CLOEXEC, 10);
    const int Error = ::fcntl(ErrorWrite, F_DUPFD_CLOEXEC, 10);
    if (Output < 0 || Error < 0)
        Fail(ErrorWrite);
    const int Null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (Null < 0 || ::dup2(Null, STDIN_FILENO) < 0 || ::dup2(Output, STDOUT_FILENO) < 0 ||
        ::dup2(Output, STDERR_FILENO) < 0 || ::dup3(Error, ChildErrorFd, O_CLOEXEC) < 0)
        Fail(Error);
    if (::syscall(SYS_close_range, ChildErrorFd + 1, ~0U, 0) != 0)
    {
        for (int Fd = ChildErrorFd + 1; Fd < 65536; ++Fd)
            ::close(Fd);
    }
    if (WorkingDirectory[0] != '\0' && ::chdir(WorkingDirectory) != 0)
        Fail(ChildErrorFd);
    ::execv(Program, Argv);
    Fail(ChildErrorFd);
    ::_exit(127);
}
} // namespace

std::unique_ptr<FPlatformChildProcess>
FPlatformChildProcess::Launch(const FPlatformChildProcessParams& Params, FString& OutError)
{
    int OutputPipe[2] = {-1, -1};
    int ErrorPipe[2] = {-1, -1};
    if (::pipe2(OutputPipe, O_CLOEXEC) != 0 || ::pipe2(ErrorPipe, O_CLOEXEC) != 0)
    {
        OutError = "CreatePipe " + std::to_string(errno);
        CloseIfOpen(OutputPipe[0]);
        CloseIfOpen(OutputPipe[1]);
        return nullptr;
    }
    if (Params.Job)
        return LaunchInJob(Params, OutputPipe, ErrorPipe, OutError);
    // Everything the child touches is prepared before fork.
    std::vector<FString> ArgStorage = Params.Arguments;
    if (ArgStorage.empty())
        ArgStorage.push_back(Params.Program);
    std::vector<char*> Argv;
    for (FString& Argument : ArgStorage)
        Argv.push_back(Argument.data());
    Argv.push_back(nullptr);
    const pid_t ParentPid = ::getpid();

    const pid_t Pid = ::fork();
    if (Pid == 0)
        RunChild(OutputPipe[1], ErrorPipe[1], ParentPid, Params.bKillWhenParentThreadEnds,
                 Params.Program.c_str(), Argv.data(), Params.WorkingDirectory.c_str());
    const int ForkError = errno;
    CloseIfOpen(OutputPipe[1]);
    CloseIfOpen(ErrorPipe[1]);
    if (Pid < 0)
    {
        OutError = "CreateProcess " + std::to_string(ForkError);
        CloseIfOpen(OutputPipe[0]);
        CloseIfOpen(ErrorPipe[0]);
        return nullptr;
    }
    int ChildErrno = 0;
    ssize_t Read;
    do
        Read = ::read(ErrorPipe[0], &ChildErrno, sizeof(ChildErrno));
    while (Read < 0 && errno == EINTR);
    CloseIfOpen(ErrorPipe[0]);
    if (Read == static_cast<ssize_t>(sizeof(ChildErrno)))
    {
        int Status = 0;
        while (::waitpid(Pid, &Status, 0) < 0 && errno == EINTR)
        {
        }
        CloseIfOpen(OutputPipe[0]);
        OutError = "CreateProcess " + std::to_string(ChildErrno);
        return nullptr;
    }
    return std::unique_ptr<FPlatformChildProcess>(new FPlatformChildProcess(Pid, OutputPipe[0], -1));
}

// The job's watcher forks the child, so the watcher reaps it and passes the wait status back
// through a pipe of the child's own.
std::unique_ptr<FPlatformChildProcess>
FPlatformChildProcess::LaunchInJob(const FPlatformChildProcessParams& Params, int (&OutputPipe)[2],
                                   int (&StatusPipe)[2], FString& OutError)
{
    const pid_t Pid = Params.Job->Spawn(Params, OutputPipe[1], StatusPipe[1]);
    CloseIfOpen(OutputPipe[1]);
    CloseIfOpen(StatusPipe[1]);
    if (Pid < 0)
    {
        OutError = "CreateProcess " + std::to_string(-Pid);
        CloseIfOpen(OutputPipe[0]);
        CloseIfOpen(StatusPipe[0]);
        return nullptr;
    }
    return std::unique_ptr<FPlatformChildProcess>(
        new FPlatformChildProcess(Pid, OutputPipe[0], StatusPipe[0]));
}

FPlatformChildProcess::FPlatformChildProcess(pid_t InPid, int InOutputFd, int InStatusFd)
    : Pid(InPid), OutputFd(InOutputFd), StatusFd(InStatusFd)
{
}

FPlatformChildProcess::~FPlatformChildProcess()
{
    CloseIfOpen(OutputFd);
    CloseIfOpen(StatusFd);
}

FString FPlatformChildProcess::ReadOutputUntilClosed(size_t KeepLastBytes)
{
    FString Output;
    if (OutputFd < 0)
        return Output;
    char Buffer[4096];
    for (;;)
    {
        const ssize_t Count = ::read(OutputFd, Buffer, sizeof(Buffer));
        if (Count < 0 && errno == EINTR)
            continue;
        if (Count <= 0)
            break;
        Output.append(Buffer, static_cast<size_t>(Count));
        // Trim in large steps so a chatty child costs amortised linear time.
        if (Output.size() > 2 * KeepLastBytes + sizeof(Buffer))
            Output.erase(0, Output.size() - KeepLastBytes);
    }
    if (Output.size() > KeepLastBytes)
        Output.erase(0, Output.size() - KeepLastBytes);
    CloseIfOpen(OutputFd);
    return Output;
}

uint32 FPlatformChildProcess::Wait()
{
    if (bReaped)
        return ExitCode;
    int Status = 0;
    bool bGotStatus = false;
    if (StatusFd >= 0)
    {
        ssize_t Read;
        do
            Read = ::read(StatusFd, &Status, sizeof(Status));
        while (Read < 0 && errno == EINTR);
        bGotStatus = Read == static_cast<ssize_t>(sizeof(Status));
        CloseIfOpen(StatusFd);
    }
    else
    {
        pid_t Result;
        do
            Result = ::waitpid(Pid, &Status, 0);
        while (Result < 0 && errno == EINTR);
        bGotStatus = Result == Pid;
    }
    bReaped = true;
    if (bGotStatus && WIFEXITED(Status))
        ExitCode = static_cast<uint32>(WEXITSTATUS(Status));
    else if (bGotStatus && WIFSIGNALED(Status))
        ExitCode = 128u + static_cast<uint32>(WTERMSIG(Status));
    else
        ExitCode = 0xFFFFFFFFu;
    return ExitCode;
}

bool FPlatformProcessLiveness::IsProcessAlive(uint32 ProcessId)
{
    // kill() reads 0 and negative ids as process groups; neither is a single process.
    if (ProcessId == 0 || ProcessId > static_cast<uint32>(INT_MAX))
        return false;
    const pid_t Pid = static_cast<pid_t>(ProcessId);
    if (::kill(Pid, 0) != 0)
        return errno == EPERM;
    // Read with plain calls: a process reaped between kill() and the read makes read() fail with
    // ESRCH, which the standard streams turn into an exception.
    std::string Text;
    const int Fd = ::open(("/proc/" + std::to_string(Pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (Fd < 0)
        return ::kill(Pid, 0) == 0;
    char Buffer[512];
    ssize_t Read = 0;
    while ((Read = ::read(Fd, Buffer, sizeof(Buffer))) > 0)
        Text.append(Buffer, static_cast<size_t>(Read));
    ::close(Fd);
    if (Read < 0)
        return ::kill(Pid, 0) == 0;
    // The command name may hold spaces and parentheses; the state follows the last ')'.
    const size_t Close = Text.rfind(')');
    if (Close == std::string::npos || Close + 2 >= Text.size())
        return true;
    const char StateChar = Text[Close + 2];
    return StateChar != 'Z' && StateChar != 'X';
}
