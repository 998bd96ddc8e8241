/*
 * Stores a block of bytes behind a shared mutex that Lock and LockReadOnly leave held until
 * Unlock, so each lock call needs a matching Unlock.
 */
#include "Serialization/BulkData.h"

#include "Misc/AssertionMacros.h"

FByteBulkData::FByteBulkData(const FByteBulkData& Other)
{
    std::shared_lock Guard(Other.Mutex);
    Bytes = Other.Bytes;
    Flags = Other.Flags;
}

FByteBulkData& FByteBulkData::operator=(const FByteBulkData& Other)
{
    if (this != &Other)
    {
        std::vector<uint8> Copy;
        uint32 OtherFlags;
        {
            std::shared_lock Guard(Other.Mutex);
            Copy = Other.Bytes;
            OtherFlags = Other.Flags;
        }
        // The source's lock is released before this one is taken, so two threads assigning a to b
        // and b to a cannot deadlock.
        std::unique_lock Guard(Mutex);
        Bytes = std::move(Copy);
        Flags = OtherFlags;
    }
    return *this;
}

const void* FByteBulkData::LockReadOnly() const
{
    Mutex.lock_shared();
    LockState = 1;
    return Bytes.data();
}

void* FByteBulkData::Lock(uint32 LockFlags)
{
    if (LockFlags == LOCK_READ_ONLY)
    {
        return const_cast<void*>(LockReadOnly());
    }
    Mutex.lock();
    LockState = 2;
    return Bytes.data();
}

void FByteBulkData::Unlock() const
{
    check(LockState != 0);
    if (LockState == 2)
    {
        // Reset while the mutex is still held, so the next thread to lock cannot have its state
        // overwritten.
        LockState = 0;
        Mutex.unlock();
    }
    else
    {
        Mutex.unlock_shared();
        // Other readers may still hold the lock; the state only says some lock was taken.
    }
}

// Needs the write lock. Growing may move the storage, so use the returned pointer and not the one
// from Lock.
void* FByteBulkData::Realloc(int64 NumBytes)
{
    check(LockState == 2 && NumBytes >= 0);
    Bytes.resize(static_cast<size_t>(NumBytes));
    return Bytes.data();
}
