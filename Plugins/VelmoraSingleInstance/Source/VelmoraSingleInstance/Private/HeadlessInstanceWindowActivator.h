// The headless window layer's side of instance activation. Without a display each running program
// counts as one visible, unowned top-level window whose id is its process id; activation calls are
// recorded so that a test (or a log reader) can see what a second copy asked for. Game thread.
#pragma once
#include "InstanceWindowActivator.h"
#include <mutex>
#include <vector>

enum class EInstanceWindowOperation
{
    Restore,
    Show,
    BringToTop,
    SetForeground,
    FlashTray
};

struct FInstanceActivationRequest
{
    EInstanceWindowOperation Operation = EInstanceWindowOperation::BringToTop;
    uint64 WindowId = 0;
};

const char* ToString(EInstanceWindowOperation Operation);

class FHeadlessInstanceWindowActivator : public IInstanceWindowActivator
{
public:
    // The processes listed under /proc, lowest id first.
    std::vector<FInstanceWindowInfo> EnumerateTopLevelWindows() override;
    // Reads /proc/<pid>/exe; processes of other users cannot be read and are refused.
    bool QueryProcessImagePath(uint32 ProcessId, FString& OutPath) override;

    bool IsWindow(uint64 WindowId) override;
    bool IsMinimized(uint64) override { return false; }
    bool IsVisible(uint64) override { return true; }
    void RestoreWindow(uint64 WindowId) override { Record(EInstanceWindowOperation::Restore, WindowId); }
    void ShowWindow(uint64 WindowId) override { Record(EInstanceWindowOperation::Show, WindowId); }
    void BringWindowToTop(uint64 WindowId) override
    {
        Record(EInstanceWindowOperation::BringToTop, WindowId);
    }
    // Nothing holds the foreground without a display, so the change is always granted.
    bool SetForegroundWindow(uint64 WindowId) override;
    void FlashWindowTray(uint64 WindowId, uint32) override
    {
        Record(EInstanceWindowOperation::FlashTray, WindowId);
    }

    std::vector<FInstanceActivationRequest> GetRecordedRequests() const;

private:
    void Record(EInstanceWindowOperation Operation, uint64 WindowId);

    mutable std::mutex Mutex;
    std::vector<FInstanceActivationRequest> Requests;
};
