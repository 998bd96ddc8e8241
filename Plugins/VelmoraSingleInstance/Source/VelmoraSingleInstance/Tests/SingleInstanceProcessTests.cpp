// Copies of the guard in processes of their own. One test holds every scenario that starts the
// helper: a second copy finds the first by its executable's name, so two of these tests running side
// by side could see each other's helpers.
#include "ActivationSocket.h"
#include "SingleInstanceTestSupport.h"
#include "VelmoraSingleInstanceGuard.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace
{
constexpr int WaitMs = 10000;

// One helper process with its standard input on a pipe and its output and log merged on another.
class FTestCopy
{
public:
    explicit FTestCopy(const std::vector<std::string>& Arguments)
    {
        int Input[2], Output[2];
        if (::pipe2(Input, O_CLOEXEC) != 0 || ::pipe2(Output, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t Actions;
        posix_spawn_file_actions_init(&Actions);
        posix_spawn_file_actions_adddup2(&Actions, Input[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&Actions, Output[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&Actions, Output[1], STDERR_FILENO);
        std::vector<std::string> Storage = {VELMORA_SINGLE_INSTANCE_TEST_COPY};
        Storage.insert(Storage.end(), Arguments.begin(), Arguments.end());
        std::vector<char*> Argv;
        for (std::string& Argument : Storage)
            Argv.push_back(Argument.data());
        Argv.push_back(nullptr);
        if (posix_spawn(&Pid, Argv[0], &Actions, nullptr, Argv.data(), environ) != 0)
            Pid = -1;
        posix_spawn_file_actions_destroy(&Actions);
        ::close(Input[0]);
        ::close(Output[1]);
        InputFd = Input[1];
        OutputFd = Output[0];
        if (Pid > 0)
            PidFd = static_cast<int>(::syscall(SYS_pidfd_open, Pid, 0));
    }
    ~FTestCopy()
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
    FTestCopy(const FTestCopy&) = delete;
    FTestCopy& operator=(const FTestCopy&) = delete;

    bool IsRunning() const { return Pid > 0 && PidFd >= 0; }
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

private:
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
    bool bReaped = false;
    std::string Output;
};

bool PathExists(const std::string& Path)
{
    struct stat Info;
    return ::lstat(Path.c_str(), &Info) == 0;
}

bool ExitedCleanly(int Status)
{
    return Status != -1 && WIFEXITED(Status) && WEXITSTATUS(Status) == 0;
}
} // namespace

TEST(SingleInstanceProcesses, SecondCopyActivatesTheFirstAndAKilledCopyBlocksNoLaterStart)
{
    FInstanceTestFolder Folder;
    {
        SCOPED_TRACE("a second copy activates the first and asks to exit");
        FTestCopy First({"first", Folder.Path()});
        ASSERT_TRUE(First.IsRunning());
        ASSERT_TRUE(First.WaitForText("READY listening=1", WaitMs)) << First.GetOutput();

        FTestCopy Second({"second", Folder.Path()});
        ASSERT_TRUE(Second.IsRunning());
        EXPECT_TRUE(ExitedCleanly(Second.WaitForExit(WaitMs))) << Second.GetOutput();
        const std::string Window = std::to_string(First.GetPid());
        EXPECT_NE(Second.GetOutput().find("An interactive Velmora instance is already running."),
                  std::string::npos);
        EXPECT_NE(Second.GetOutput().find("ACTIVATE BringToTop " + Window + "\n"), std::string::npos)
            << Second.GetOutput();
        EXPECT_NE(Second.GetOutput().find("ACTIVATE SetForeground " + Window + "\n"), std::string::npos);
        EXPECT_NE(Second.GetOutput().find("EXIT_REQUESTED 1"), std::string::npos);
        EXPECT_TRUE(First.WaitForText("Received an activation request.", WaitMs)) << First.GetOutput();

        FTestCopy Bypassed({"second", Folder.Path(), "-NoSingleInstance"});
        EXPECT_TRUE(ExitedCleanly(Bypassed.WaitForExit(WaitMs))) << Bypassed.GetOutput();
        EXPECT_NE(Bypassed.GetOutput().find("EXIT_REQUESTED 0"), std::string::npos) << Bypassed.GetOutput();
        EXPECT_EQ(Bypassed.GetOutput().find("ACTIVATE"), std::string::npos);

        First.CloseInput();
        EXPECT_TRUE(ExitedCleanly(First.WaitForExit(WaitMs))) << First.GetOutput();
        EXPECT_NE(First.GetOutput().find("STOPPED"), std::string::npos);
        EXPECT_FALSE(PathExists(Folder.SocketPath()));
    }
    {
        SCOPED_TRACE("a first copy killed outright blocks no later start");
        FTestCopy Killed({"first", Folder.Path()});
        ASSERT_TRUE(Killed.WaitForText("READY listening=1", WaitMs)) << Killed.GetOutput();
        Killed.Kill();
        const int Status = Killed.WaitForExit(WaitMs);
        ASSERT_TRUE(Status != -1 && WIFSIGNALED(Status));
        ASSERT_TRUE(PathExists(Folder.SocketPath())) << "the killed copy leaves its socket file behind";

        FVelmoraSingleInstanceSettings Settings;
        Settings.RuntimeFolder = Folder.Path();
        FVelmoraSingleInstanceGuard Next(Settings);
        ASSERT_TRUE(Next.Start()) << "the kernel released the dead copy's lock";
        EXPECT_TRUE(Next.IsListening());

        FTestCopy Second({"second", Folder.Path()});
        EXPECT_TRUE(ExitedCleanly(Second.WaitForExit(WaitMs))) << Second.GetOutput();
        EXPECT_NE(Second.GetOutput().find("EXIT_REQUESTED 1"), std::string::npos) << Second.GetOutput();
        EXPECT_TRUE(Next.WaitForActivationRequests(1, WaitMs)) << "the stale socket was replaced\n"
                                                               << Second.GetOutput();
        Next.Stop();
    }
}
