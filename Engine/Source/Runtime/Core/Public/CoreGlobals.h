// Process-wide engine counters that every module may read.
#pragma once
#include "CoreTypes.h"
#include <atomic>

// Frames the engine loop has completed; advanced once per frame by the loop, read from any thread.
extern std::atomic<uint64> GFrameCounter;
