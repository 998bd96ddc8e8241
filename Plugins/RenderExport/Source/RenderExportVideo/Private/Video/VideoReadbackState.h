// The read-back of one video session, shared between the game thread and its render commands.
#pragma once
#include "CaptureRuntime.h"

#include "RenderingThread.h"

#include <atomic>
#include <vector>

// Shared with the render commands of one session. A render command writes its results before it
// clears bCommandPending; the game thread reads them only while it is clear.
struct FVideoReadbackState
{
    FTileReadbackSlot Slot;
    bool bReadbackArmed = false;
    std::vector<uint8> Pixels;
    FRenderCommandFence CommandFence;
    std::atomic<uint8> bCommandPending{0};
    std::atomic<uint8> bFinished{0};
    std::atomic<uint8> bAbort{0};
    std::atomic<uint8> bReadbackDone{0};
    std::atomic<uint8> bReadbackSucceeded{0};
    bool bCommandFenceBegun = false;
};
