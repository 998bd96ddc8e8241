// Copies of the guard in processes of their own. One test holds every scenario that starts the
// helper: a second copy finds the first by its executable's name, so two of these tests running side
// by side could see each other's helpers.
#include "ActivationSocket.h"
#include "SingleInstanceTestSupport.h"
#include "VelmoraSingleInstanceGuard.h"

#include "TestProcess.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>

namespace
{
// Roomier than a wait within one process, since it also covers starting the helper.
constexpr int WaitMs = 10000;

// One helper process with its standard input on a pipe and its output and log merged on another.
class FTestCopy : public FTestProcess
{
public:
    explicit FTestCopy(const std::vector<std::string>& Arguments)
        : FTestProcess(VELMORA_SINGLE_INSTANCE_TEST_COPY, Arguments, {}, true)
    {
    }
    bool IsRunning() const { return IsStarted(); }
};

bool PathExists(const std::string& Path)
{
    struct stat Info;
    return ::lstat(Path.c_str(), &Info) == 0;
}

// WaitForExit gives -1 when it has no status to report, so that is ruled out before the wait
// macros read the value. Death by a signal is not a clean exit either.
bool ExitedCleanly(int Status)
{
    return Status != -1 && WIFEXITED(Status) && WEXITSTATUS(Status) == 0;
}
} // namespace

// The first block covers a normal pair and an orderly end, the second a first copy that dies
// without any clean-up. Both use the same folder, so the second block also starts from what the
// first left behind.
TEST(SingleInstanceProcesses, SecondCopyActivatesTheFirstAndAKilledCopyBlocksNoLaterStart)
{
    FInstanceTestFolder Folder;
    {
        SCOPED_TRACE("a second copy activates the first and asks to exit");
        FTestCopy First({"first", Folder.Path()});
        ASSERT_TRUE(First.IsRunning());
        // The second helper may start only after this line appears; otherwise the two would race
        // for the lock and their roles could be swapped.
        ASSERT_TRUE(First.WaitForText("READY listening=1", WaitMs)) << First.GetOutput();

        FTestCopy Second({"second", Folder.Path()});
        ASSERT_TRUE(Second.IsRunning());
        EXPECT_TRUE(ExitedCleanly(Second.WaitForExit(WaitMs))) << Second.GetOutput();
        // The expected window number is the first helper's process id, which ties the activation
        // to that very process.
        const std::string Window = std::to_string(First.GetPid());
        EXPECT_NE(Second.GetOutput().find("An interactive Velmora instance is already running."),
                  std::string::npos);
        // The trailing line break closes the number, so that window 123 is not found inside 1234.
        EXPECT_NE(Second.GetOutput().find("ACTIVATE BringToTop " + Window + "\n"), std::string::npos)
            << Second.GetOutput();
        EXPECT_NE(Second.GetOutput().find("ACTIVATE SetForeground " + Window + "\n"), std::string::npos);
        EXPECT_NE(Second.GetOutput().find("EXIT_REQUESTED 1"), std::string::npos);
        // The first copy logs this from its listener thread, possibly after the second has exited,
        // so the text is awaited.
        EXPECT_TRUE(First.WaitForText("Received an activation request.", WaitMs)) << First.GetOutput();

        // Runs while the first copy still holds the lock, so only the switch can explain why no
        // exit is requested.
        FTestCopy Bypassed({"second", Folder.Path(), "-NoSingleInstance"});
        EXPECT_TRUE(ExitedCleanly(Bypassed.WaitForExit(WaitMs))) << Bypassed.GetOutput();
        EXPECT_NE(Bypassed.GetOutput().find("EXIT_REQUESTED 0"), std::string::npos) << Bypassed.GetOutput();
        EXPECT_EQ(Bypassed.GetOutput().find("ACTIVATE"), std::string::npos);

        // The helper reads its input until end of file, so closing the pipe is the signal that
        // leads it to shut its module down and print STOPPED.
        First.CloseInput();
        EXPECT_TRUE(ExitedCleanly(First.WaitForExit(WaitMs))) << First.GetOutput();
        EXPECT_NE(First.GetOutput().find("STOPPED"), std::string::npos);
        EXPECT_FALSE(PathExists(Folder.SocketPath()));
    }
    {
        SCOPED_TRACE("a first copy killed outright blocks no later start");
        FTestCopy Killed({"first", Folder.Path()});
        ASSERT_TRUE(Killed.WaitForText("READY listening=1", WaitMs)) << Killed.GetOutput();
        // Stop never runs in the killed copy: the kernel drops its flock along with its
        // descriptors, but nothing unlinks the socket file.
        Killed.Kill();
        const int Status = Killed.WaitForExit(WaitMs);
        ASSERT_TRUE(Status != -1 && WIFSIGNALED(Status));
        ASSERT_TRUE(PathExists(Folder.SocketPath())) << "the killed copy leaves its socket file behind";

        FVelmoraSingleInstanceSettings Settings;
        Settings.RuntimeFolder = Folder.Path();
        // This guard lives in the test process, so the helper started next meets a first copy with
        // a different process behind it. Only the exit request and the message count are checked,
        // not a window activation.
        FVelmoraSingleInstanceGuard Next(Settings);
        ASSERT_TRUE(Next.Start()) << "the kernel released the dead copy's lock";
        EXPECT_TRUE(Next.IsListening());

        FTestCopy Second({"second", Folder.Path()});
        EXPECT_TRUE(ExitedCleanly(Second.WaitForExit(WaitMs))) << Second.GetOutput();
        EXPECT_NE(Second.GetOutput().find("EXIT_REQUESTED 1"), std::string::npos) << Second.GetOutput();
        // The message can arrive only if Start bound a new socket at the path the dead copy had
        // left.
        EXPECT_TRUE(Next.WaitForActivationRequests(1, WaitMs)) << "the stale socket was replaced\n"
                                                               << Second.GetOutput();
        Next.Stop();
    }
}
