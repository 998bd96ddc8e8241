// CPU pixels of a texture: mips with lockable bulk bytes. Game thread.
#pragma once
#include "CoreTypes.h"
#include "PixelConversion.h"
#include <vector>

enum EBulkDataLockFlags : uint32
{
    LOCK_READ_ONLY = 1,
    LOCK_READ_WRITE = 2,
};

// Keeps the payload out of line when its owner is stored.
inline constexpr uint32 BULKDATA_Force_NOT_InlinePayload = 0x400;

// The bytes of one mip. Lock hands them out until Unlock; only one lock at a time.
class FByteBulkData
{
public:
    // The bytes, or null when already locked or when there are none.
    void* Lock(uint32 LockFlags);
    const void* LockReadOnly() const;
    void Unlock() const;
    bool IsLocked() const { return LockStatus != 0; }
    // Resizes to NumBytes (new bytes zero) while locked for writing; null otherwise or for a
    // negative size.
    void* Realloc(int64 NumBytes);
    int64 GetBulkDataSize() const { return static_cast<int64>(Data.size()); }
    // Storage flags (BULKDATA_*), kept with the bytes.
    uint32 GetBulkDataFlags() const { return Flags; }
    void SetBulkDataFlags(uint32 InFlags) { Flags |= InFlags; }
    void ClearBulkDataFlags(uint32 InFlags) { Flags &= ~InFlags; }

private:
    std::vector<uint8> Data;
    mutable uint32 LockStatus = 0;
    uint32 Flags = 0;
};

struct FTexture2DMipMap
{
    int32 SizeX = 0;
    int32 SizeY = 0;
    FByteBulkData BulkData;
};

struct FTexturePlatformData
{
    int32 SizeX = 0;
    int32 SizeY = 0;
    EPixelFormat PixelFormat = PF_Unknown;
    std::vector<FTexture2DMipMap> Mips;
};
