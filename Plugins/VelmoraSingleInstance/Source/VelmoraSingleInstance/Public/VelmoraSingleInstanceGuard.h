// Keeps one interactive copy of the program per user: the first copy holds a lock file and listens on
// an activation socket beside it; a later copy sends the 4-byte activation message, brings the first
// copy's window forward and is told to exit. Start and Stop run on the game thread; the listener runs
// on its own thread "VelmoraSingleInstance".
#pragma once
#include "CoreTypes.h"
#include "HAL/Runnable.h"
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string_view>

class FRunnableThread;
class IInstanceWindowActivator;

struct FVelmoraSingleInstanceSettings
{
    // Folder for the lock file and the socket; empty uses $XDG_RUNTIME_DIR, or /tmp/velmora-<uid>
    // (created 0700) when that is unset. The folder must be the user's own and closed to others.
    FString RuntimeFolder;
    // Window lookup and activation for a second copy; null uses the headless window layer.
    std::shared_ptr<IInstanceWindowActivator> WindowActivator;
};

class FVelmoraSingleInstanceGuard : public FRunnable
{
public:
    explicit FVelmoraSingleInstanceGuard(FVelmoraSingleInstanceSettings InSettings = {});
    ~FVelmoraSingleInstanceGuard() override;
    FVelmoraSingleInstanceGuard(const FVelmoraSingleInstanceGuard&) = delete;
    FVelmoraSingleInstanceGuard& operator=(const FVelmoraSingleInstanceGuard&) = delete;

    // Game thread. True lets the program go on starting; false means another copy is running and
    // this one must exit now (it has already sent the activation message and raised the window).
    bool Start();
    // Game thread. Ends the listener and releases the lock; runs once, later calls return at once.
    void Stop() override;

    // True when the command line carries a switch that turns the guard off. Any thread.
    static bool IsBypassedByCommandLine(std::string_view CommandLine);

    bool IsGuardActive() const { return bGuardActive; }
    bool IsListening() const { return bListening; }
    const FString& GetMutexName() const { return MutexName; } // the lock file
    const FString& GetPipeName() const { return PipeName; }   // the activation socket
    // Any thread. Well-formed activation messages the listener accepted so far, and a wait for them.
    uint32 GetActivationRequestCount() const;
    bool WaitForActivationRequests(uint32 Count, uint32 TimeoutMs) const;

protected:
    bool Init() override { return true; }
    uint32 Run() override;
    void Exit() override {}

private:
    bool CreateListenSocket();
    void HandleClient(int32 ClientSocket);
    bool WaitForStopEvent(int32 TimeoutMs) const;
    void ActivateRunningInstanceWindow();

    FString MutexName;
    FString PipeName;
    int32 MutexHandle = -1; // the flock-held lock file
    int32 StopEvent = -1;   // eventfd
    FRunnableThread* ListenerThread = nullptr;
    std::atomic<int32> bStopRequested{0};
    bool bGuardActive = false;
    bool bListening = false;
    std::atomic<int32> bShutDown{0};

    FVelmoraSingleInstanceSettings Settings;
    // Bound by Start or, after a failure, by the listener; closed and unlinked by Stop once the
    // listener has ended.
    int32 ListenSocket = -1;
    std::atomic<bool> bListenerRunning{false};

    mutable std::mutex RequestMutex;
    mutable std::condition_variable RequestArrived;
    uint32 ActivationRequestCount = 0;
};
