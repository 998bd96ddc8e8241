// Tells the collision queries' per-world bounds hierarchy that some component's bounds changed;
// the next query of a world rebuilds it. Game thread.
#pragma once
#include "CoreTypes.h"

namespace CollisionBroadphase
{
void NotifyBoundsChanged();
uint64 GetBoundsGeneration();
} // namespace CollisionBroadphase
