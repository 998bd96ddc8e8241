/*
 * Defines the global frame counter, atomic so threads can share it.
 */
#include "CoreGlobals.h"

std::atomic<uint64> GFrameCounter{0};
