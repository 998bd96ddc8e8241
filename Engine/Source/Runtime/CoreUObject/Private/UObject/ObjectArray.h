// The object array: one slot per live object, in chunks that never move, so a weak pointer can
// be resolved from another thread (the renderer executes weak bindings) while the game thread
// adds objects. Slots are written on the game thread only.
#pragma once
#include "CoreTypes.h"
#include <array>
#include <atomic>
#include <memory>
#include <vector>

class UObject;

struct FObjectSlot
{
    std::atomic<UObject*> Object{nullptr};
    // Changes with every occupant, so a weak pointer never matches a later object in the slot.
    std::atomic<int32> SerialNumber{0};
    int32 StrongRefs = 0;
};

class FObjectArray
{
public:
    static constexpr int32 ChunkSize = 1 << 16;
    static constexpr int32 MaxChunks = 1 << 11; // 134 million objects

    FObjectArray() = default;
    ~FObjectArray();
    FObjectArray(const FObjectArray&) = delete;
    FObjectArray& operator=(const FObjectArray&) = delete;

    // Slots handed out so far (free ones included). Any thread.
    int32 Num() const { return NumSlots.load(std::memory_order_acquire); }
    // Index must be below Num(). Any thread for reading the atomics.
    FObjectSlot& operator[](int32 Index) const
    {
        return Chunks[static_cast<size_t>(Index / ChunkSize)].load(
            std::memory_order_acquire)[Index % ChunkSize];
    }
    // Game thread: a slot for Object, reusing freed ones first.
    int32 Add(UObject* Object);
    // Game thread.
    void Free(int32 Index);

private:
    std::array<std::atomic<FObjectSlot*>, MaxChunks> Chunks{};
    std::atomic<int32> NumSlots{0};
    std::vector<int32> FreeSlots;
    int32 NextSerialNumber = 1;
};
