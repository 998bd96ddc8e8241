/*
 * Hands out and recycles object slots. Add prefers a freed slot and otherwise extends the array,
 * allocating a chunk when the index enters a new one. Writes are ordered so that a reader on
 * another thread never pairs a new object with an old serial number.
 */
#include "UObject/ObjectArray.h"

#include "CoreUObjectLog.h"

FObjectArray::~FObjectArray()
{
    for (std::atomic<FObjectSlot*>& Chunk : Chunks)
    {
        delete[] Chunk.load();
    }
}

int32 FObjectArray::Add(UObject* Object)
{
    int32 Index;
    if (!FreeSlots.empty())
    {
        Index = FreeSlots.back();
        FreeSlots.pop_back();
    }
    else
    {
        Index = NumSlots.load(std::memory_order_relaxed);
        // Index 70000 falls in chunk 1 at offset 4464, as a chunk holds 65536 slots.
        const int32 Chunk = Index / ChunkSize;
        if (Chunk >= MaxChunks)
        {
            UE_LOG(LogUObject, Fatal, "The object array is full (%d objects)", Index);
        }
        if (!Chunks[static_cast<size_t>(Chunk)].load(std::memory_order_relaxed))
        {
            Chunks[static_cast<size_t>(Chunk)].store(new FObjectSlot[ChunkSize], std::memory_order_release);
        }
        // The count is published after the chunk, so a reader that sees the new count also finds
        // the chunk allocated.
        NumSlots.store(Index + 1, std::memory_order_release);
    }
    FObjectSlot& Slot = (*this)[Index];
    Slot.StrongRefs = 0;
    // The serial is stored before the object is released, so whoever sees the object also sees its
    // serial.
    Slot.SerialNumber.store(NextSerialNumber, std::memory_order_relaxed);
    Slot.Object.store(Object, std::memory_order_release);
    // Wraps to 1, not 0, because 0 marks a freed slot.
    NextSerialNumber = NextSerialNumber == INT32_MAX ? 1 : NextSerialNumber + 1;
    return Index;
}

void FObjectArray::Free(int32 Index)
{
    FObjectSlot& Slot = (*this)[Index];
    // Serial first: a reader that still sees the object then fails the serial check.
    Slot.SerialNumber.store(0, std::memory_order_release);
    Slot.Object.store(nullptr, std::memory_order_release);
    Slot.StrongRefs = 0;
    FreeSlots.push_back(Index);
}
