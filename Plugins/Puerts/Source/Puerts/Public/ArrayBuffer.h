// Byte buffers exchanged with script in one reflected call. FArrayBuffer views the bytes of a
// script ArrayBuffer or typed array without copying them; FArrayBufferValue carries bytes that
// script receives as a new ArrayBuffer. Game thread, like every reflected call.
#pragma once
#include "CoreTypes.h"
#include "UObject/PropertyTraits.h"
#include <memory>
#include <vector>

// A view into script memory, valid only while the reflected call that received it runs (script
// cannot run meanwhile, so helpers of the call may read it too); nothing may keep the pointer
// beyond the call. Script null, undefined, an empty or a detached buffer give Data null and
// Length 0.
struct FArrayBuffer
{
    const void* Data = nullptr;
    int64 Length = 0;
};
VELMORA_DECLARE_STRUCT(FArrayBuffer);

// Bytes for script. Copies share the bytes, so a result crosses reflection without being copied;
// the bridge hands the bytes to the script ArrayBuffer whole when it holds the last share and
// copies them otherwise, so script writes never reach another native copy.
struct FArrayBufferValue
{
    FArrayBufferValue() = default;
    // A copy of Bytes.
    explicit FArrayBufferValue(const std::vector<uint8>& Bytes);
    // Size bytes left unset, for a producer that sizes its result once and fills it in place
    // through GetMutableData before handing it on. An empty value for Size 0 or below.
    static FArrayBufferValue MakeUninitialized(int64 Size);

    const uint8* GetData() const { return Bytes.get(); }
    uint8* GetMutableData() { return Bytes.get(); }
    int64 Num() const { return Size; }
    bool IsEmpty() const { return Size == 0; }

    // Null for an empty value.
    std::shared_ptr<uint8[]> Bytes;
    int64 Size = 0;
};
VELMORA_DECLARE_STRUCT(FArrayBufferValue);
