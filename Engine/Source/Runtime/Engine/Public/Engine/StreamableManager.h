// FStreamableManager: loads objects by soft path, synchronously or in the background. An
// asynchronous load reads the package file on a task worker and builds the object on the game
// thread in a later frame (objects are made only there), then runs the completion delegate.
// Game thread.
#pragma once
#include "Containers/Ticker.h"
#include "CoreTypes.h"
#include "Delegates/DelegateCombinations.h"
#include "UObject/SoftObjectPath.h"
#include <memory>
#include <vector>

class UObject;

DECLARE_DELEGATE(FStreamableDelegate);

// One request: complete once its object was built (or could not be); the delegate runs once.
class FStreamableHandle
{
public:
    bool HasLoadCompleted() const { return bCompleted; }
    bool WasCanceled() const { return bCanceled; }
    // Drops the delegate; the load still finishes.
    void CancelHandle();
    // The object, once completed; null when the load failed.
    UObject* GetLoadedAsset() const;
    const FSoftObjectPath& GetTarget() const { return Target; }

private:
    friend class FStreamableManager;
    struct FRead;
    FSoftObjectPath Target;
    FStreamableDelegate Delegate;
    std::shared_ptr<FRead> Read;
    bool bCompleted = false;
    bool bCanceled = false;
};

class FStreamableManager
{
public:
    FStreamableManager();
    ~FStreamableManager();
    FStreamableManager(const FStreamableManager&) = delete;
    FStreamableManager& operator=(const FStreamableManager&) = delete;

    // Null for an empty path. Priority orders nothing here (one worker read per request);
    // bManageActiveHandle keeps the handle in the manager until completion; bStartStalled is
    // not offered and loads at once.
    std::shared_ptr<FStreamableHandle>
    RequestAsyncLoad(const FSoftObjectPath& TargetToStream,
                     FStreamableDelegate DelegateToCall = FStreamableDelegate(), int32 Priority = 0,
                     bool bManageActiveHandle = false, bool bStartStalled = false);
    // The object in memory, or loaded now; null when it cannot be.
    UObject* LoadSynchronous(const FSoftObjectPath& Target, bool bManageActiveHandle = false);
    int32 GetNumPendingLoads() const { return static_cast<int32>(Pending.size()); }

private:
    bool Tick(float DeltaTime);
    std::vector<std::shared_ptr<FStreamableHandle>> Pending;
    FTSTicker::FDelegateHandle TickHandle;
};
