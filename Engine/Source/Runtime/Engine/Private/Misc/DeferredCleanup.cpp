/*
 * Delays the deletion of objects that the render thread may still be using. BeginCleanup takes
 * ownership of an object and queues it with a render fence, and a ticker then runs
 * ProcessPendingCleanupObjects to delete the entries whose fence has passed.
 * FlushPendingCleanupObjects empties the queue at once after waiting for the render thread.
 */
#include "Misc/DeferredCleanup.h"

#include "Containers/Ticker.h"
#include "RenderingThread.h"

#include <memory>
#include <vector>

namespace
{
struct FPendingCleanup
{
    std::unique_ptr<FDeferredCleanupInterface> Object;
    FRenderCommandFence Fence;
    uint64 Frame = 0;
};

struct FCleanupState
{
    std::vector<FPendingCleanup> Pending;
    uint64 Frame = 0;
    FTSTicker::FDelegateHandle Ticker;
};

FCleanupState& State()
{
    static FCleanupState Instance;
    return Instance;
}
} // namespace

void BeginCleanup(FDeferredCleanupInterface* CleanupObject)
{
    if (!CleanupObject)
    {
        return;
    }
    FCleanupState& Current = State();
    if (!Current.Ticker.IsValid())
    {
        Current.Ticker = FTSTicker::GetCoreTicker().AddTicker("DeferredCleanup", 0.0f,
                                                              [](float)
                                                              {
                                                                  ProcessPendingCleanupObjects();
                                                                  // Returning true keeps the ticker registered for the
                                                                  // next tick.
                                                                  return true;
                                                              });
    }
    FPendingCleanup Entry;
    Entry.Object.reset(CleanupObject);
    // The fence goes in after the render commands already queued, so its completion means those
    // commands have run.
    Entry.Fence.BeginFence();
    Entry.Frame = Current.Frame;
    Current.Pending.push_back(std::move(Entry));
}

int32 ProcessPendingCleanupObjects()
{
    FCleanupState& Current = State();
    const uint64 ThisFrame = Current.Frame++;
    int32 Deleted = 0;
    std::erase_if(Current.Pending,
                  [&](const FPendingCleanup& Entry)
                  {
                      // An entry also waits for a later pass than the one it was queued before:
                      // queued while Frame is 5, it is skipped by pass 5 and can go from pass 6
                      // on.
                      const bool bDue = Entry.Frame < ThisFrame && Entry.Fence.IsFenceComplete();
                      Deleted += bDue ? 1 : 0;
                      return bDue;
                  });
    return Deleted;
}

void FlushPendingCleanupObjects()
{
    // This must come before the clear, which deletes objects without looking at their fences.
    FlushRenderingCommands();
    State().Pending.clear();
}

int32 GetNumPendingCleanupObjects()
{
    return static_cast<int32>(State().Pending.size());
}
