// The RHI module's log category and the device-wide accounting its resources and commands update.
#pragma once
#include "CoreTypes.h"
#include "Logging/LogMacros.h"

DECLARE_LOG_CATEGORY_EXTERN(LogRHI, Log, All);

namespace Velmora::RHI
{
enum class EMemoryKind : uint8
{
    Texture,
    Buffer
};

// Reserves Bytes against the budget; false (with an error logged naming the resource) when they would
// exceed it. Any thread.
bool TryReserveVideoMemory(EMemoryKind Kind, uint64 Bytes, const FString& ResourceName);
void ReleaseVideoMemory(EMemoryKind Kind, uint64 Bytes);

void CountSubmit();
void CountGPUIdleWait();
} // namespace Velmora::RHI
