// The live environments of the process, pumped by the frame loop. Game thread.
#pragma once
#include "CoreTypes.h"

namespace puerts
{
class FJsEnvRegistry
{
public:
    // Once per frame: runs each live environment's due event-loop work (timers, I/O callbacks)
    // and its queued microtasks, in creation order, without waiting.
    static void TickAll();
    // Environments alive now (torn-down ones excluded).
    static int32 Num();
};
} // namespace puerts
