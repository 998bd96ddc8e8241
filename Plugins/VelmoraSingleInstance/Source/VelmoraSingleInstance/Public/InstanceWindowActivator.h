// What the single-instance guard needs of the window system to bring the running copy forward: the
// top-level windows, the executable behind a window's process, and the activation calls.
// Called on the game thread during module start-up.
#pragma once
#include "CoreTypes.h"
#include <vector>

struct FInstanceWindowInfo
{
    uint64 WindowId = 0;
    uint32 ProcessId = 0; // 0 when the window's process is unknown
    bool bVisible = false;
    bool bHasOwner = false;
};

class IInstanceWindowActivator
{
public:
    virtual ~IInstanceWindowActivator() = default;

    // Top-level windows, front to back.
    virtual std::vector<FInstanceWindowInfo> EnumerateTopLevelWindows() = 0;
    // The full path of the process's executable; false when the process cannot be opened or queried.
    virtual bool QueryProcessImagePath(uint32 ProcessId, FString& OutPath) = 0;

    virtual bool IsWindow(uint64 WindowId) = 0;
    virtual bool IsMinimized(uint64 WindowId) = 0;
    virtual bool IsVisible(uint64 WindowId) = 0;
    virtual void RestoreWindow(uint64 WindowId) = 0;
    virtual void ShowWindow(uint64 WindowId) = 0;
    virtual void BringWindowToTop(uint64 WindowId) = 0;
    // False when the system refuses to change the foreground window.
    virtual bool SetForegroundWindow(uint64 WindowId) = 0;
    virtual void FlashWindowTray(uint64 WindowId, uint32 Count) = 0;
};
