/*
 * Drives the guard through its whole life inside one process, then the socket functions beneath
 * it. Several guards on one temporary folder stand in for several copies: flock conflicts between
 * separate opens of a file even within a process, so the second guard really is refused. Start
 * takes the lock and opens the socket, a later guard sends its message to the first one's listener
 * thread, and Stop or the destructor undoes it. Activations arrive on that other thread, so tests
 * wait for a count before they check it.
 */
#include "VelmoraSingleInstanceGuard.h"

#include "ActivationSocket.h"
#include "SingleInstanceTestSupport.h"
#include "VelmoraSingleInstanceLog.h"
#include "VelmoraSingleInstanceModule.h"

#include "HAL/PlatformMisc.h"
#include "HAL/PlatformProcess.h"
#include "Logging/LogCapture.h"

#include "FinishWithin.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace
{
// An upper bound for waits that should end much sooner; a passing run does not spend this time.
constexpr uint32 WaitMs = 5000;

// Guards given settings for the same Folder compete for the same lock and socket. Folder must
// outlive them, since its path is where both files live.
FVelmoraSingleInstanceSettings SettingsFor(const FInstanceTestFolder& Folder,
                                           std::shared_ptr<IInstanceWindowActivator> Activator = nullptr)
{
    FVelmoraSingleInstanceSettings Settings;
    Settings.RuntimeFolder = Folder.Path();
    Settings.WindowActivator = std::move(Activator);
    return Settings;
}

// Uses lstat, so a symbolic link counts as present even when its target is gone.
bool PathExists(const std::string& Path)
{
    struct stat Info;
    return ::lstat(Path.c_str(), &Info) == 0;
}

// A window of another process that runs this test program, as the fake window system lists it.
std::shared_ptr<FFakeInstanceWindowActivator> FakeWithRunningCopy(uint64 WindowId)
{
    // The process id is this one plus 1, so the window is not skipped as our own, while the file
    // name equals this program's. The folder differs on purpose, because only the file name takes
    // part in the match.
    FFakeWindow Window;
    Window.Info = {WindowId, FPlatformProcess::GetCurrentProcessId() + 1, true, false};
    Window.ImagePath = "/elsewhere/" + FPlatformProcess::ExecutableName(false);
    return std::make_shared<FFakeInstanceWindowActivator>(std::vector<FFakeWindow>{Window});
}

} // namespace

TEST(VelmoraSingleInstanceGuard, BypassSwitchesTable)
{
    struct FCase
    {
        const char* CommandLine;
        bool bBypassed;
    };
    // A switch needs a leading - or /, matches without regard to case and must match in full:
    // -NoSingleInstanceX and -NoSingle both fail. Text inside quotes belongs to its argument, so
    // the -Unattended within the quoted path does not count.
    const FCase Cases[] = {
        {"", false},
        {"-MRQInstance", true},
        {"-Unattended", true},
        {"-AllowMultipleInstances", true},
        {"-NoSingleInstance", true},
        {"/NoSingleInstance", true},
        {"-nosingleinstance", true},
        {"Samples/DemoProject -log -Unattended", true},
        {"NoSingleInstance", false},
        {"-NoSingleInstanceX", false},
        {"-NoSingle", false},
        {"-Path=\"a -Unattended\"", false},
        {"-log -windowed", false},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.CommandLine);
        EXPECT_EQ(FVelmoraSingleInstanceGuard::IsBypassedByCommandLine(Case.CommandLine), Case.bBypassed);
    }
}

TEST(VelmoraSingleInstanceGuard, BypassedCopyNeverTouchesTheLock)
{
    FInstanceTestFolder Folder;
    FVelmoraSingleInstanceGuard First(SettingsFor(Folder));
    ASSERT_TRUE(First.Start());

    // The fake offers a window that would match, so the empty call list below shows that the
    // bypass skipped activation and not that the search found nothing.
    auto Windows = FakeWithRunningCopy(7);
    FScopedCommandLine CommandLine("-AllowMultipleInstances");
    // The level is process-wide state: it is raised just around Start so that a Verbose line can
    // reach the capture, then put back for the other tests.
    ELogVerbosity Previous = LogVelmoraSingleInstance.GetVerbosity();
    LogVelmoraSingleInstance.SetVerbosity(ELogVerbosity::Verbose);
    FScopedLogCapture Log;
    FVelmoraSingleInstanceGuard Bypassed(SettingsFor(Folder, Windows));
    EXPECT_TRUE(Bypassed.Start());
    LogVelmoraSingleInstance.SetVerbosity(Previous);
    EXPECT_TRUE(Log.Contains("Single-instance guard bypassed by build or command line."));
    EXPECT_FALSE(Bypassed.IsGuardActive());
    // An empty name shows that Start returned before it worked out a lock path.
    EXPECT_TRUE(Bypassed.GetMutexName().empty());
    EXPECT_TRUE(Windows->GetCalls().empty());
    First.Stop();
}

TEST(VelmoraSingleInstanceGuard, FirstCopyTakesTheLockAndListens)
{
    FInstanceTestFolder Folder;
    FScopedLogCapture Log;
    FVelmoraSingleInstanceGuard Guard(SettingsFor(Folder));
    ASSERT_TRUE(Guard.Start());
    EXPECT_TRUE(Log.Contains("Interactive Velmora single-instance guard started."));
    EXPECT_TRUE(Guard.IsGuardActive());
    EXPECT_TRUE(Guard.IsListening());
    EXPECT_EQ(Guard.GetMutexName(), Folder.LockPath());
    EXPECT_EQ(Guard.GetPipeName(), Folder.SocketPath());

    // The lock is really held: another open description of the file cannot take it.
    const int Other = ::open(Folder.LockPath().c_str(), O_RDWR | O_CLOEXEC);
    // A flock belongs to the open file description, so this new open competes with the guard's own
    // although both are in one process. Duplicating the guard's descriptor would share its lock
    // and prove nothing.
    ASSERT_GE(Other, 0);
    EXPECT_NE(::flock(Other, LOCK_EX | LOCK_NB), 0);
    ::close(Other);

    // A successful connect says nothing about the listener having read the message, so the count
    // is awaited on the next line.
    EXPECT_TRUE(ConnectToActivationSocket(Folder.SocketPath(), true));
    EXPECT_TRUE(Guard.WaitForActivationRequests(1, WaitMs));
    Guard.Stop();
}

// Runs the second copy through the module, which turns a false Start into an engine exit request.
// The first guard must count one message and the fake must see the window raised.
TEST(VelmoraSingleInstanceGuard, SecondCopyActivatesTheFirstAndAsksToExit)
{
    FInstanceTestFolder Folder;
    FVelmoraSingleInstanceGuard First(SettingsFor(Folder));
    ASSERT_TRUE(First.Start());

    auto Windows = FakeWithRunningCopy(7);
    // The exit request is global to the process; it is cleared before the check, so that an
    // earlier test cannot satisfy it, and again afterwards, so that later tests do not inherit it.
    ResetEngineExitRequest();
    FScopedLogCapture Log;
    {
        FVelmoraSingleInstanceModule Second(SettingsFor(Folder, Windows));
        Second.StartupModule();
        EXPECT_TRUE(IsEngineExitRequested());
        EXPECT_FALSE(Second.GetGuard().IsListening());
        Second.ShutdownModule();
    }
    ResetEngineExitRequest();
    EXPECT_TRUE(Log.Contains("An interactive Velmora instance is already running."));
    EXPECT_TRUE(First.WaitForActivationRequests(1, WaitMs));
    EXPECT_EQ(Windows->GetCalls(), (std::vector<std::string>{"BringToTop 7", "SetForeground 7"}));

    // The second copy let go of its descriptor only: the first still holds the lock.
    FVelmoraSingleInstanceGuard Third(SettingsFor(Folder, FakeWithRunningCopy(8)));
    // Had the second copy's shutdown released the lock, this Start would succeed. The count adds
    // up over the first guard's life, so this third copy's message brings it from 1 to 2.
    EXPECT_FALSE(Third.Start());
    EXPECT_TRUE(First.WaitForActivationRequests(2, WaitMs));
    First.Stop();
}

// A failed connection must not change the verdict: the held lock alone decides that another copy
// exists. Start still raises the window and returns false, and the log tells that the message was
// not delivered.
TEST(VelmoraSingleInstanceGuard, SecondCopyWhoseFirstIsNotListeningYetGivesUpAndStillExits)
{
    FInstanceTestFolder Folder;
    // A first copy still in its start-up: it holds the lock but has no socket yet.
    const int Held = ::open(Folder.LockPath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(Held, 0);
    // The lock is taken by hand, without a guard, so there is no listener and no socket file for
    // the second copy to reach.
    ASSERT_EQ(::flock(Held, LOCK_EX | LOCK_NB), 0);

    auto Windows = FakeWithRunningCopy(7);
    FScopedLogCapture Log;
    FVelmoraSingleInstanceGuard Second(SettingsFor(Folder, Windows));
    EXPECT_FALSE(Second.Start());
    EXPECT_TRUE(Log.Contains("Unable to connect to the existing Velmora instance activation pipe."));
    EXPECT_EQ(Windows->GetCalls(), (std::vector<std::string>{"BringToTop 7", "SetForeground 7"}));
    ::close(Held);
}

TEST(VelmoraSingleInstanceGuard, ShutDownStopsTheListenerAndReleasesTheLock)
{
    FInstanceTestFolder Folder;
    FVelmoraSingleInstanceGuard Guard(SettingsFor(Folder));
    ASSERT_TRUE(Guard.Start());
    ASSERT_TRUE(ConnectToActivationSocket(Folder.SocketPath(), true));
    ASSERT_TRUE(Guard.WaitForActivationRequests(1, WaitMs)); // the listener is up and idle again

    // A peer that connects and never writes must not keep the listener from stopping.
    const int Silent = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un Address{};
    Address.sun_family = AF_UNIX;
    std::snprintf(Address.sun_path, sizeof(Address.sun_path), "%s", Folder.SocketPath().c_str());
    // The connect completes once the kernel queues it, whether or not the listener has accepted it
    // yet. Stop therefore has to cope with a peer waiting in the queue or one already being read.
    ASSERT_EQ(::connect(Silent, reinterpret_cast<const sockaddr*>(&Address), sizeof(Address)), 0);

    // A listener stuck reading from the silent peer would keep Stop waiting for its thread, so the
    // call runs under a time limit.
    FinishWithin(WaitMs, "Stop with a silent peer connected", [&] { Guard.Stop(); });
    ::close(Silent);
    EXPECT_FALSE(Guard.IsListening());
    EXPECT_FALSE(Guard.IsGuardActive());
    EXPECT_FALSE(PathExists(Folder.SocketPath()));
    // Stop is called again later by the destructor as well, so a repeat must return at once and
    // not wait for a thread that has ended.
    FinishWithin(WaitMs, "a second Stop", [&] { Guard.Stop(); });

    // A new guard on the same folder can become active only if the lock was really released; the
    // flags of the stopped guard alone would not prove that.
    FVelmoraSingleInstanceGuard Next(SettingsFor(Folder));
    EXPECT_TRUE(Next.Start());
    EXPECT_TRUE(Next.IsListening());
    FinishWithin(WaitMs, "Stop", [&] { Next.Stop(); });
}

TEST(VelmoraSingleInstanceGuard, DestroyingAStartedGuardStopsIt)
{
    FInstanceTestFolder Folder;
    // Held by pointer so that the destructor runs at a chosen point, under the time limit and
    // before the checks that follow.
    auto Guard = std::make_unique<FVelmoraSingleInstanceGuard>(SettingsFor(Folder));
    ASSERT_TRUE(Guard->Start());
    FinishWithin(WaitMs, "destroying a started guard", [&] { Guard.reset(); });
    EXPECT_FALSE(PathExists(Folder.SocketPath()));
    FVelmoraSingleInstanceGuard Next(SettingsFor(Folder));
    EXPECT_TRUE(Next.Start());
    EXPECT_TRUE(Next.IsListening());
    Next.Stop();
}

TEST(VelmoraSingleInstanceGuard, RuntimeFolderOpenToOthersGetsAPrivateFolderOfItsOwn)
{
    // A runtime folder of mode 0755 (or a shared one) once left the program running unguarded,
    // so that two interactive copies could run side by side.
    FInstanceTestFolder Folder;
    // Covers a folder others can read, one the group can write and a world-writable one with the
    // sticky bit, as /tmp has. Each differs from the private 0700 that the guard uses directly.
    for (const mode_t Mode : {mode_t{0755}, mode_t{0770}, mode_t{01777}})
    {
        SCOPED_TRACE(Mode);
        // The mode is written in decimal, which still gives each round its own folder: 0755
        // becomes open493, 0770 open504 and 01777 open1023.
        const std::string Open = Folder.Path() + "/open" + std::to_string(Mode);
        ASSERT_EQ(::mkdir(Open.c_str(), 0700), 0);
        // mkdir filters its mode through the process umask, which could strip the very bits under
        // test. chmod sets them exactly.
        ASSERT_EQ(::chmod(Open.c_str(), Mode), 0);
        FVelmoraSingleInstanceSettings Settings;
        Settings.RuntimeFolder = Open;
        FVelmoraSingleInstanceGuard First(Settings);
        {
            FScopedLogCapture Log;
            EXPECT_TRUE(First.Start());
            for (const auto& Line : Log.GetLines())
            {
                // Falling back to the private subfolder is an ordinary start, so no warning may be
                // logged.
                EXPECT_NE(Line.Verbosity, ELogVerbosity::Warning) << Line.Text;
            }
        }
        EXPECT_TRUE(First.IsGuardActive());
        EXPECT_TRUE(First.IsListening());
        const std::string Own = Open + "/velmora-" + std::to_string(::geteuid());
        struct stat Info;
        // lstat does not follow links, so a symbolic link in place of the subfolder would fail the
        // directory check below.
        ASSERT_EQ(::lstat(Own.c_str(), &Info), 0);
        EXPECT_TRUE(S_ISDIR(Info.st_mode));
        EXPECT_EQ(Info.st_mode & 0777, 0700u);
        EXPECT_TRUE(PathExists(Own + "/Velmora.Interactive.SingleInstance"));
        // Together with the check above this pins the lock to the private subfolder, with nothing
        // left where other users can reach it.
        EXPECT_FALSE(PathExists(Open + "/Velmora.Interactive.SingleInstance"));

        // A second copy with the same folder finds the lock and is asked to exit.
        FVelmoraSingleInstanceGuard Second(Settings);
        EXPECT_FALSE(Second.Start());
        EXPECT_TRUE(First.WaitForActivationRequests(1, WaitMs));
        First.Stop();
    }
}

// When no folder can be used the guard stands aside: Start returns true, nothing is locked or
// listening, and a single warning gives the system's reason.
TEST(VelmoraSingleInstanceGuard, UnusableFolderIsNamedWithItsErrorAndTheProgramRuns)
{
    FInstanceTestFolder Folder;
    const std::string Link = Folder.Path() + "/link";
    const std::string Private = Folder.Path() + "/private";
    ASSERT_EQ(::mkdir(Private.c_str(), 0700), 0);
    // The link leads to a folder that would be accepted if named directly, so the refusal can come
    // only from the link itself.
    ASSERT_EQ(::symlink(Private.c_str(), Link.c_str()), 0);
    const std::string Missing = Folder.Path() + "/missing";
    const std::string File = Folder.Path() + "/file";
    ::close(::open(File.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
    // An open folder whose private subfolder was opened up to others is no longer trusted.
    const std::string Shared = Folder.Path() + "/shared";
    const std::string Opened = Shared + "/velmora-" + std::to_string(::geteuid());
    ASSERT_EQ(::mkdir(Shared.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(Shared.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(Opened.c_str(), 0700), 0);
    // Existing permissions are not repaired: the subfolder stays at 0777 and the case below
    // expects EACCES for it.
    ASSERT_EQ(::chmod(Opened.c_str(), 0777), 0);

    struct FCase
    {
        std::string Candidate;
        std::string Reason; // the error text the warning must name
    };
    // The link and the plain file both report ENOTDIR, since neither is itself a directory; the
    // absent folder reports ENOENT. The texts come from strerror, so they follow the C library in
    // use.
    const FCase Cases[] = {
        {Link, std::strerror(ENOTDIR)},
        {Missing, std::strerror(ENOENT)},
        {File, std::strerror(ENOTDIR)},
        {Shared, std::strerror(EACCES)},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Candidate);
        FScopedLogCapture Log;
        FVelmoraSingleInstanceSettings Settings;
        Settings.RuntimeFolder = Case.Candidate;
        FVelmoraSingleInstanceGuard Guard(Settings);
        EXPECT_TRUE(Guard.Start());
        EXPECT_FALSE(Guard.IsGuardActive());
        EXPECT_FALSE(Guard.IsListening());
        // Fatal on a mismatch, because the lines below index the first entry.
        ASSERT_EQ(Log.GetLines().size(), 1u);
        EXPECT_EQ(Log.GetLines()[0].Verbosity, ELogVerbosity::Warning);
        const std::string Text = Log.GetLines()[0].Text;
        // rfind with position 0 can match only at the start, so this is a prefix test. The number
        // after "(errno " is left open.
        EXPECT_EQ(
            Text.rfind("Unable to create the single-instance mutex. The application will continue without "
                       "the guard. Error: " +
                           Case.Reason + " (errno ",
                       0),
            0u)
            << Text;
        EXPECT_EQ(Text.find("Win32"), std::string::npos);
    }
    EXPECT_FALSE(PathExists(Private + "/Velmora.Interactive.SingleInstance")) << "no lock behind a link";
    EXPECT_FALSE(PathExists(Opened + "/Velmora.Interactive.SingleInstance"));
}

TEST(ActivationSocket, AcceptsOnlyTheExactMessage)
{
    struct FCase
    {
        const char* Name;
        std::vector<uint8> Bytes;
        bool bWrite;
        bool bAccepted;
    };
    // The one accepted form is the four bytes 1, 0, 0, 0. SOCK_SEQPACKET keeps message borders, so
    // three bytes arrive as a short message, and five must be refused although their first four
    // are right.
    const FCase Cases[] = {
        {"little-endian 1", {1, 0, 0, 0}, true, true},
        {"value 2", {2, 0, 0, 0}, true, false},
        {"big-endian 1", {0, 0, 0, 1}, true, false},
        {"three bytes", {1, 0, 0}, true, false},
        {"five bytes", {1, 0, 0, 0, 0}, true, false},
        {"a long message", std::vector<uint8>(64, 1), true, false},
        {"an empty message", {}, true, false},
        {"nothing written before the time-out", {}, false, false},
    };
    const int StopEvent = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    ASSERT_GE(StopEvent, 0);
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        int Pair[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, Pair), 0);
        // Without a send the peer stays open and silent, which is different from the empty
        // message, where a record of length 0 is delivered.
        if (Case.bWrite)
        {
            ASSERT_EQ(::send(Pair[0], Case.Bytes.data(), Case.Bytes.size(), 0),
                      static_cast<ssize_t>(Case.Bytes.size()));
        }
        // The stop event is never signalled here, so the silent case can end only by the 20 ms
        // time-out. The other rows have their message queued before the call.
        EXPECT_EQ(ReceiveActivationMessage(Pair[1], StopEvent, 20), Case.bAccepted);
        ::close(Pair[0]);
        ::close(Pair[1]);
    }
    ::close(StopEvent);
}

TEST(ActivationSocket, StopEventEndsTheWaitForASilentPeer)
{
    const int StopEvent = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    int Pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, Pair), 0);
    // The 60000 ms limit is far beyond the 5000 ms this test waits, so a result in time can come
    // only from the stop event.
    std::future<bool> Received =
        std::async(std::launch::async, [&] { return ReceiveActivationMessage(Pair[1], StopEvent, 60000); });
    // An eventfd takes writes of exactly eight bytes. It stays readable until read, so the test
    // holds whether the write comes before or after the receiver starts to wait.
    const uint64 One = 1;
    ASSERT_EQ(::write(StopEvent, &One, sizeof(One)), static_cast<ssize_t>(sizeof(One)));
    ASSERT_EQ(Received.wait_for(std::chrono::milliseconds(WaitMs)), std::future_status::ready);
    EXPECT_FALSE(Received.get());
    ::close(Pair[0]);
    ::close(Pair[1]);
    ::close(StopEvent);
}

// A socket file outlives the process that bound it and would make a later bind fail with
// EADDRINUSE. The listener may clear away such a leftover, but a path naming something else must
// be reported and left in place.
TEST(ActivationSocket, ListenerReplacesAStaleSocketButNoOtherFile)
{
    FInstanceTestFolder Folder;
    int32 Error = 0;
    const int32 Stale = CreateActivationListener(Folder.SocketPath(), Error);
    ASSERT_GE(Stale, 0);
    ::close(Stale); // a dead copy's socket file stays behind
    // The file is there but nobody listens behind it, so the connection is refused. This confirms
    // the leftover is stale before it is replaced.
    EXPECT_FALSE(ConnectToActivationSocket(Folder.SocketPath(), false));

    const int32 Fresh = CreateActivationListener(Folder.SocketPath(), Error);
    ASSERT_GE(Fresh, 0) << Error;
    EXPECT_TRUE(ConnectToActivationSocket(Folder.SocketPath(), false));
    ::close(Fresh);

    const std::string Regular = Folder.Path() + "/regular";
    ::close(::open(Regular.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
    EXPECT_EQ(CreateActivationListener(Regular, Error), -1);
    EXPECT_EQ(Error, EEXIST);
    EXPECT_TRUE(PathExists(Regular));

    // A Unix socket address holds a path of about a hundred bytes (108 on Linux), so a
    // 200-character file name cannot fit. It has to fail with an error and not bind a shortened
    // path.
    EXPECT_EQ(CreateActivationListener(Folder.Path() + "/" + std::string(200, 'x'), Error), -1);
    EXPECT_EQ(Error, ENAMETOOLONG);
}
