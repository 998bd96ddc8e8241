// Runs a body once for every index in [0, Num) on the task workers and the calling thread, and
// returns when all have run. Any thread; bodies must not depend on their order.
#pragma once
#include "CoreTypes.h"
#include "Templates/Function.h"
#include <type_traits>

enum class EParallelForFlags : uint32
{
    None = 0,
    ForceSingleThread = 1 << 0,
    // Items differ in cost: hand them out one batch of the minimum size at a time.
    Unbalanced = 1 << 1,
    // Same workers here; kept so call sites state their intent.
    BackgroundPriority = 1 << 2
};

constexpr EParallelForFlags operator|(EParallelForFlags A, EParallelForFlags B)
{
    return static_cast<EParallelForFlags>(static_cast<uint32>(A) | static_cast<uint32>(B));
}
constexpr bool EnumHasAnyFlags(EParallelForFlags Flags, EParallelForFlags Contains)
{
    return (static_cast<uint32>(Flags) & static_cast<uint32>(Contains)) != 0;
}

// DebugName labels the loop in profiles. MinBatchSize (at least 1) is the fewest indices one
// thread takes at a time.
void ParallelFor(const char* DebugName, int32 Num, int32 MinBatchSize, const TFunction<void(int32)>& Body,
                 EParallelForFlags Flags = EParallelForFlags::None);
void ParallelFor(int32 Num, const TFunction<void(int32)>& Body, EParallelForFlags Flags);
void ParallelFor(int32 Num, const TFunction<void(int32)>& Body, bool bForceSingleThread = false);
