/*
 * Guards a byte buffer with a single lock state: a second lock is refused until Unlock, and
 * resizing needs the read-write lock.
 */
#include "Engine/TexturePlatformData.h"

void* FByteBulkData::Lock(uint32 LockFlags)
{
    if (LockStatus != 0 || (LockFlags != LOCK_READ_ONLY && LockFlags != LOCK_READ_WRITE))
    {
        return nullptr;
    }
    LockStatus = LockFlags;
    // Null here means an empty buffer, but the lock is held and still needs Unlock.
    return Data.empty() ? nullptr : Data.data();
}

const void* FByteBulkData::LockReadOnly() const
{
    if (LockStatus != 0)
    {
        return nullptr;
    }
    LockStatus = LOCK_READ_ONLY;
    return Data.empty() ? nullptr : Data.data();
}

void FByteBulkData::Unlock() const
{
    LockStatus = 0;
}

void* FByteBulkData::Realloc(int64 NumBytes)
{
    if (LockStatus != LOCK_READ_WRITE || NumBytes < 0)
    {
        return nullptr;
    }
    Data.resize(static_cast<size_t>(NumBytes));
    return Data.empty() ? nullptr : Data.data();
}
