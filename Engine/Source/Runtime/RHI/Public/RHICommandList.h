// The immediate command list with the types its commands take. Commands execute on the CPU as they are
// recorded, so a copy, clear, fence write or query end has taken effect when the call returns; flushes
// and idle waits only count, for tests and diagnostics. Rendering thread (or the game thread while no
// rendering thread runs).
#pragma once
#include "Math/Color.h"
#include "Rendering/RHICommandListImmediate.h"
#include "RHIDefinitions.h"
#include "RHIResources.h"
