/*
 * Lets one copy of the program run per runtime folder, using an flock on a file to decide who is
 * first and a socket to tell that copy about later ones. Start takes the lock; the winner binds
 * the socket and runs a listener thread, while a loser sends the activation message, raises the
 * other window and returns false. The listener counts valid messages under RequestMutex, where
 * waiting threads can see them. Stop wakes and joins the listener before it closes the
 * descriptors, and gives up the lock last.
 */
#include "VelmoraSingleInstanceGuard.h"

#include "ActivationSocket.h"
#include "HeadlessInstanceWindowActivator.h"
#include "InstanceWindowSelection.h"
#include "VelmoraSingleInstanceLog.h"

#include "HAL/PlatformProcess.h"
#include "HAL/PlatformRuntimeFolder.h"
#include "HAL/RunnableThread.h"
#include "Misc/CommandLine.h"
#include "Misc/Parse.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace
{
constexpr const char* LockFileName = "Velmora.Interactive.SingleInstance";
constexpr const char* SocketFileName = "Velmora.Interactive.Activate";
// With 50 ms between attempts, a second copy tries for about 2 seconds to deliver its message, and
// Stop spends about 1 second at most on wake-up connections.
constexpr int32 SendAttempts = 40;
constexpr int32 WakeAttempts = 20;
constexpr auto AttemptSpacing = std::chrono::milliseconds(50);
constexpr int32 PipeRetryMs = 250;
// How long a connected peer may take to deliver its message before the listener moves on.
constexpr int32 ClientReadTimeoutMs = 250;

// Resetting to -1 makes a repeated call harmless and lets Stop run after a Start that opened only
// some of the descriptors.
void CloseIfOpen(int32& Descriptor)
{
    if (Descriptor >= 0)
    {
        ::close(Descriptor);
        Descriptor = -1;
    }
}
} // namespace

FVelmoraSingleInstanceGuard::FVelmoraSingleInstanceGuard(FVelmoraSingleInstanceSettings InSettings)
    : Settings(std::move(InSettings))
{
}

FVelmoraSingleInstanceGuard::~FVelmoraSingleInstanceGuard()
{
    Stop();
}

// Any one of these switches is enough. A bypassed copy takes no lock and opens no socket, so a
// later normal copy still becomes the first one.
bool FVelmoraSingleInstanceGuard::IsBypassedByCommandLine(std::string_view CommandLine)
{
    return FParse::Param(CommandLine, "MRQInstance") || FParse::Param(CommandLine, "Unattended") ||
           FParse::Param(CommandLine, "AllowMultipleInstances") ||
           FParse::Param(CommandLine, "NoSingleInstance");
}

// False means only that another copy holds the lock and this one should exit. Every failure of the
// guard itself returns true, so a broken runtime folder or a missing listener does not keep the
// program from starting.
bool FVelmoraSingleInstanceGuard::Start()
{
    if (IsBypassedByCommandLine(FCommandLine::Get()))
    {
        UE_LOG(LogVelmoraSingleInstance, Verbose, "Single-instance guard bypassed by build or command line.");
        return true;
    }

    bGuardActive = true;
    FString Folder;
    int32 Error = 0;
    if (FPlatformRuntimeFolder::Resolve(Settings.RuntimeFolder, Folder, Error))
    {
        MutexName = Folder + "/" + LockFileName;
        PipeName = Folder + "/" + SocketFileName;
        // O_NOFOLLOW: the lock file is ours to create, never a link to somewhere else.
        MutexHandle = ::open(MutexName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (MutexHandle < 0)
        {
            Error = errno;
        }
    }
    // Starts as a failure, so an unresolved folder or a lock file that did not open reaches the
    // warning below with its own error still in Error.
    int LockResult = -1;
    if (MutexHandle >= 0)
    {
        // The kernel drops a flock with the last descriptor, so a killed copy never leaves it held.
        do
        {
            // LOCK_NB returns at once with EWOULDBLOCK when another copy holds the lock; only a
            // call interrupted by a signal is repeated.
            LockResult = ::flock(MutexHandle, LOCK_EX | LOCK_NB);
        } while (LockResult != 0 && errno == EINTR);
        Error = LockResult == 0 ? 0 : errno;
    }
    const bool bAlreadyRunning = LockResult != 0 && Error == EWOULDBLOCK;
    if (LockResult != 0 && !bAlreadyRunning)
    {
        const FString Where = Folder.empty() ? Settings.RuntimeFolder : Folder;
        UE_LOG(LogVelmoraSingleInstance, Warning,
               "Unable to create the single-instance mutex. The application will continue without the guard. "
               "Error: %s (errno %d) in the runtime folder \"%s\"",
               std::strerror(Error), static_cast<int>(Error), Where.c_str());
        CloseIfOpen(MutexHandle);
        bGuardActive = false;
        return true;
    }

    if (bAlreadyRunning)
    {
        UE_LOG(LogVelmoraSingleInstance, Log, "An interactive Velmora instance is already running.");
        bool bSent = false;
        // The first copy takes the lock before it binds its socket, so a copy started in between
        // finds nothing to connect to yet and has to retry.
        for (int32 Attempt = 0; Attempt < SendAttempts && !bSent; ++Attempt)
        {
            bSent = ConnectToActivationSocket(PipeName, true);
            if (!bSent)
            {
                std::this_thread::sleep_for(AttemptSpacing);
            }
        }
        if (!bSent)
        {
            UE_LOG(LogVelmoraSingleInstance, Warning,
                   "Unable to connect to the existing Velmora instance activation pipe.");
        }
        // Runs even when no message was delivered, since the window search does not depend on the
        // socket.
        ActivateRunningInstanceWindow();
        // This closes only this copy's own open of the file; the lock belongs to the other copy's
        // open and stays held.
        CloseIfOpen(MutexHandle);
        return false;
    }

    // Nothing reads this event back, so once Stop writes to it, it stays readable and ends every
    // later wait, whether in Run, in WaitForStopEvent or during a client's read.
    StopEvent = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (StopEvent < 0)
    {
        UE_LOG(
            LogVelmoraSingleInstance, Warning,
            "Unable to create the single-instance listener stop event. The application will continue without "
            "IPC.");
        // The lock is still held here, so later copies are turned away although none of their
        // messages can arrive.
        return true;
    }

    bListening = true;
    // Bound before Start returns, so a copy started right after this one finds the socket at once;
    // the listener retries when this fails.
    CreateListenSocket();
    // Set before the thread exists; set afterwards, it could overwrite the false that a quickly
    // finished listener has already stored.
    bListenerRunning.store(true);
    ListenerThread = FRunnableThread::Create(this, "VelmoraSingleInstance", 0, TPri_Normal, 0);
    if (ListenerThread == nullptr)
    {
        bListenerRunning.store(false);
        UE_LOG(LogVelmoraSingleInstance, Warning, "Unable to start the activation listener thread.");
    }
    UE_LOG(LogVelmoraSingleInstance, Log, "Interactive Velmora single-instance guard started.");
    return true;
}

void FVelmoraSingleInstanceGuard::ActivateRunningInstanceWindow()
{
    std::shared_ptr<IInstanceWindowActivator> Windows = Settings.WindowActivator;
    if (!Windows)
    {
        Windows = std::make_shared<FHeadlessInstanceWindowActivator>();
    }
    const std::optional<uint64> Window = FindRunningInstanceWindow(
        *Windows, FPlatformProcess::ExecutableName(false), FPlatformProcess::GetCurrentProcessId());
    if (Window)
    {
        BringInstanceWindowForward(*Windows, *Window);
    }
}

uint32 FVelmoraSingleInstanceGuard::Run()
{
    while (bStopRequested.load() == 0)
    {
        if (ListenSocket < 0 && !CreateListenSocket())
        {
            // Pauses between bind attempts instead of spinning, yet returns early when a stop is
            // signalled.
            WaitForStopEvent(PipeRetryMs);
            continue;
        }

        pollfd Waits[2] = {{ListenSocket, POLLIN, 0}, {StopEvent, POLLIN, 0}};
        // Waits without a time limit, so only a connection, the stop event or a signal wakes the
        // thread.
        if (::poll(Waits, 2, -1) < 0)
        {
            continue; // EINTR
        }
        if (Waits[1].revents != 0 || bStopRequested.load() != 0)
        {
            break;
        }
        if ((Waits[0].revents & POLLIN) == 0)
        {
            continue;
        }
        int32 Client = ::accept4(ListenSocket, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (Client < 0)
        {
            continue;
        }
        // A connection accepted during shut-down is closed unread; the one Stop makes to wake the
        // thread carries no message.
        if (bStopRequested.load() == 0)
        {
            HandleClient(Client);
        }
        CloseIfOpen(Client);
    }
    bListenerRunning.store(false);
    return 0;
}

bool FVelmoraSingleInstanceGuard::CreateListenSocket()
{
    int32 Error = 0;
    ListenSocket = CreateActivationListener(PipeName, Error);
    if (ListenSocket < 0)
    {
        UE_LOG(LogVelmoraSingleInstance, Warning,
               "Unable to create the activation pipe. Error: %s (errno %d)", std::strerror(Error),
               static_cast<int>(Error));
        return false;
    }
    return true;
}

void FVelmoraSingleInstanceGuard::HandleClient(int32 ClientSocket)
{
    if (!ReceiveActivationMessage(ClientSocket, StopEvent, ClientReadTimeoutMs))
    {
        return;
    }
    UE_LOG(LogVelmoraSingleInstance, Verbose, "Received an activation request.");
    {
        // The count changes under the mutex that waiters hold while testing it, so an increment
        // cannot slip in between their test and their sleep and leave the notification unheard.
        std::lock_guard Lock(RequestMutex);
        ++ActivationRequestCount;
    }
    RequestArrived.notify_all();
}

bool FVelmoraSingleInstanceGuard::WaitForStopEvent(int32 TimeoutMs) const
{
    pollfd Wait = {StopEvent, POLLIN, 0};
    return ::poll(&Wait, 1, TimeoutMs) > 0;
}

void FVelmoraSingleInstanceGuard::Stop()
{
    // The exchange lets only the first call through, so an explicit stop followed by the
    // destructor tears down once.
    if (bShutDown.exchange(1) != 0)
    {
        return;
    }
    if (bListening)
    {
        // The flag is raised before the event is written, so a listener woken by the event already
        // sees the request.
        bStopRequested.exchange(1);
        if (StopEvent >= 0)
        {
            // An eventfd accepts writes of 8 bytes, hence the 64-bit value.
            const uint64 One = 1;
            [[maybe_unused]] const ssize_t Written = ::write(StopEvent, &One, sizeof(One));
        }
        if (!PipeName.empty())
        {
            // A listener that has already left needs no wake-up; waiting out the attempts would only
            // delay the exit.
            for (int32 Attempt = 0; Attempt < WakeAttempts && bListenerRunning.load(); ++Attempt)
            {
                if (ConnectToActivationSocket(PipeName, false))
                {
                    break;
                }
                std::this_thread::sleep_for(AttemptSpacing);
            }
        }
        if (ListenerThread != nullptr)
        {
            // The thread must be gone before the descriptors below are closed, because it polls
            // them and their numbers could be reused by another open.
            ListenerThread->WaitForCompletion();
            delete ListenerThread;
            ListenerThread = nullptr;
        }
        if (ListenSocket >= 0)
        {
            // Still under the lock: nobody else can have bound this name since.
            ::unlink(PipeName.c_str());
            CloseIfOpen(ListenSocket);
        }
    }
    CloseIfOpen(StopEvent);
    // Released after the socket file is gone, so a copy that gets the lock from here on binds a
    // new file that this one no longer removes.
    CloseIfOpen(MutexHandle);
    bGuardActive = false;
    bListening = false;
}

uint32 FVelmoraSingleInstanceGuard::GetActivationRequestCount() const
{
    std::lock_guard Lock(RequestMutex);
    return ActivationRequestCount;
}

bool FVelmoraSingleInstanceGuard::WaitForActivationRequests(uint32 Count, uint32 TimeoutMs) const
{
    std::unique_lock Lock(RequestMutex);
    // The total is never reset, so Count is measured from construction, not from this call. The
    // predicate is tested first and after each wake-up: a count already reached returns true at
    // once, and a timeout returns false if it is still short.
    return RequestArrived.wait_for(Lock, std::chrono::milliseconds(TimeoutMs),
                                   [&] { return ActivationRequestCount >= Count; });
}
