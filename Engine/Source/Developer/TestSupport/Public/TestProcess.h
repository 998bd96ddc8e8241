// A program in a process of its own for tests, with its output (log lines included) read back.
// The destructor kills and reaps a process that is still running.
// It spawns on its own rather than through Core's FPlatformChildProcess: the tests need what that
// one does not give - extra environment entries, a standard input they can close, reading output
// as it comes with a time limit, waiting with a time limit, and killing the child while it runs.
#pragma once
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

class FTestProcess
{
public:
    // Arguments follow the program's path; Environment adds or replaces "NAME=value" entries.
    // Standard input is /dev/null, or with bInputPipe a pipe that stays open until CloseInput.
    FTestProcess(const std::string& Program, const std::vector<std::string>& Arguments,
                 const std::vector<std::string>& Environment, bool bInputPipe = false)
    {
        int Input[2] = {-1, -1};
        int Output[2];
        if ((bInputPipe && ::pipe2(Input, O_CLOEXEC) != 0) || ::pipe2(Output, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t Actions;
        posix_spawn_file_actions_init(&Actions);
        if (bInputPipe)
            posix_spawn_file_actions_adddup2(&Actions, Input[0], STDIN_FILENO);
        else
            posix_spawn_file_actions_addopen(&Actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&Actions, Output[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&Actions, Output[1], STDERR_FILENO);
        std::vector<std::string> ArgStorage = {Program};
        ArgStorage.insert(ArgStorage.end(), Arguments.begin(), Arguments.end());
        std::vector<std::string> EnvStorage = Environment;
        for (char** Entry = environ; *Entry; ++Entry)
        {
            const std::string Text = *Entry;
            bool bReplaced = false;
            for (const std::string& Added : Environment)
                bReplaced |= Text.compare(0, Added.find('=') + 1, Added, 0, Added.find('=') + 1) == 0;
            if (!bReplaced)
                EnvStorage.push_back(Text);
        }
        std::vector<char*> Argv = Pointers(ArgStorage);
        std::vector<char*> Envp = Pointers(EnvStorage);
        if (::posix_spawn(&Pid, Argv[0], &Actions, nullptr, Argv.data(), Envp.data()) != 0)
            Pid = -1;
        posix_spawn_file_actions_destroy(&Actions);
        if (bInputPipe)
        {
            ::close(Input[0]);
            InputFd = Input[1];
        }
        ::close(Output[1]);
        OutputFd = Output[0];
        if (Pid > 0)
            PidFd = static_cast<int>(::syscall(SYS_pidfd_open, Pid, 0));
    }
    ~FTestProcess()
    {
        if (Pid > 0 && !bReaped)
        {
            ::kill(Pid, SIGKILL);
            ::waitpid(Pid, nullptr, 0);
        }
        for (int Fd : {InputFd, OutputFd, PidFd})
            if (Fd >= 0)
                ::close(Fd);
    }
    FTestProcess(const FTestProcess&) = delete;
    FTestProcess& operator=(const FTestProcess&) = delete;

    bool IsStarted() const { return Pid > 0 && PidFd >= 0 && OutputFd >= 0; }
    pid_t GetPid() const { return Pid; }
    const std::string& GetOutput() const { return Output; }

    // Reads output until Text shows up, the output ends or the time is over.
    bool WaitForText(const std::string& Text, int TimeoutMs)
    {
        const auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
        while (Output.find(Text) == std::string::npos)
        {
            const auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(
                Deadline - std::chrono::steady_clock::now());
            pollfd Wait = {OutputFd, POLLIN, 0};
            if (Left.count() <= 0 || ::poll(&Wait, 1, static_cast<int>(Left.count())) <= 0 || !ReadSome())
                return Output.find(Text) != std::string::npos;
        }
        return true;
    }
    void CloseInput()
    {
        ::close(InputFd);
        InputFd = -1;
    }
    void Kill() { ::kill(Pid, SIGKILL); }
    // The exit status as waitpid gives it, or -1 when the process did not end in time.
    int WaitForExit(int TimeoutMs)
    {
        pollfd Wait = {PidFd, POLLIN, 0};
        if (::poll(&Wait, 1, TimeoutMs) <= 0)
            return -1;
        int Status = 0;
        ::waitpid(Pid, &Status, 0);
        bReaped = true;
        while (ReadSome())
        {
        }
        return Status;
    }
    // The exit code, or -1 when the process did not end normally within the time.
    int WaitForExitCode(int TimeoutMs)
    {
        const int Status = WaitForExit(TimeoutMs);
        return Status != -1 && WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
    }

private:
    static std::vector<char*> Pointers(std::vector<std::string>& Strings)
    {
        std::vector<char*> Result;
        for (std::string& Text : Strings)
            Result.push_back(Text.data());
        Result.push_back(nullptr);
        return Result;
    }
    bool ReadSome()
    {
        char Buffer[4096];
        const ssize_t Count = ::read(OutputFd, Buffer, sizeof(Buffer));
        if (Count <= 0)
            return false;
        Output.append(Buffer, static_cast<size_t>(Count));
        return true;
    }

    pid_t Pid = -1;
    int PidFd = -1;
    int InputFd = -1;
    int OutputFd = -1;
    std::string Output;
    bool bReaped = false;
};
