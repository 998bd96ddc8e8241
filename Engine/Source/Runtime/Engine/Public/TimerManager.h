// FTimerManager: callbacks a world runs during its tick. Owned by its world. Game thread.
#pragma once
#include "CoreTypes.h"
#include "Templates/Function.h"
#include <vector>

class FTimerManager
{
public:
    // Runs Callback once, during the world's next tick (never during the current one).
    void SetTimerForNextTick(TFunction<void()> Callback);
    // Runs the callbacks set before this call; ones they set wait for the next tick.
    void Tick(float DeltaTime);
    int32 GetNumPendingTimers() const { return static_cast<int32>(Pending.size()); }
    // Drops pending callbacks unrun; the world's cleanup calls it.
    void ClearAllTimers() { Pending.clear(); }

private:
    std::vector<TFunction<void()>> Pending;
};
