// A payload of bytes kept beside an object's other data, reached through a lock so the side that
// reads it and the side that replaces it never overlap. Any thread, under the lock.
#pragma once
#include "CoreTypes.h"
#include <mutex>
#include <shared_mutex>
#include <vector>

enum EBulkDataLockFlags : uint32
{
    LOCK_READ_ONLY = 1,
    LOCK_READ_WRITE = 2,
};

// Keeps the payload out of line when the owner is stored.
inline constexpr uint32 BULKDATA_Force_NOT_InlinePayload = 0x400;

class FByteBulkData
{
public:
    FByteBulkData() = default;
    FByteBulkData(const FByteBulkData& Other);
    FByteBulkData& operator=(const FByteBulkData& Other);

    // Read locks may be held by several threads at once, a write lock by one alone. Returns the
    // payload, which stays valid until Unlock.
    const void* LockReadOnly() const;
    void* Lock(uint32 LockFlags);
    void Unlock() const;
    // Resizes the payload while write-locked; returns it.
    void* Realloc(int64 NumBytes);

    int64 GetBulkDataSize() const { return static_cast<int64>(Bytes.size()); }
    uint32 GetBulkDataFlags() const { return Flags; }
    void SetBulkDataFlags(uint32 InFlags) { Flags |= InFlags; }
    void ClearBulkDataFlags(uint32 InFlags) { Flags &= ~InFlags; }
    bool IsLocked() const { return LockState != 0; }

private:
    std::vector<uint8> Bytes;
    uint32 Flags = 0;
    mutable std::shared_mutex Mutex;
    // 0 unlocked, 1 read, 2 write.
    mutable uint32 LockState = 0;
};
