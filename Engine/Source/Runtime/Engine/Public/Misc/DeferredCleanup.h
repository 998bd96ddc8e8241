// Frees render data the renderer may still read: an object handed to BeginCleanup is deleted on a
// later frame, once the rendering thread has run every command enqueued before the hand-over.
// Game thread.
#pragma once
#include "CoreTypes.h"

class FDeferredCleanupInterface
{
public:
    virtual ~FDeferredCleanupInterface() = default;
};

// Takes ownership; null does nothing.
void BeginCleanup(FDeferredCleanupInterface* CleanupObject);

// Deletes the objects handed over before the current frame whose fence has completed; the core
// ticker calls it once per frame. Returns how many it deleted.
int32 ProcessPendingCleanupObjects();
// Waits for the rendering thread and deletes every object handed over so far (shut-down, tests).
void FlushPendingCleanupObjects();
int32 GetNumPendingCleanupObjects();
