// The ids of one element kind of a mesh description and the attributes stored per element. Ids are slots:
// an id can be created at a chosen value, leaving lower slots free, and a plain create takes the lowest free
// slot. Iteration visits the created ids in ascending order. Single-threaded, like the description.
#pragma once
#include "CoreTypes.h"
#include "MeshAttributeArray.h"
#include <iterator>
#include <set>
#include <vector>

class FMeshDescription;

template <typename ElementIDType> class TMeshElementArray
{
public:
    class FIterator
    {
    public:
        using value_type = ElementIDType;
        using difference_type = std::ptrdiff_t;

        FIterator() = default;
        FIterator(const TMeshElementArray* InArray, int32 InIndex) : Array(InArray), Index(InIndex)
        {
            SkipFree();
        }
        ElementIDType operator*() const { return ElementIDType(Index); }
        FIterator& operator++()
        {
            ++Index;
            SkipFree();
            return *this;
        }
        FIterator operator++(int)
        {
            FIterator Previous = *this;
            ++*this;
            return Previous;
        }
        bool operator==(const FIterator& Other) const { return Index == Other.Index; }

    private:
        void SkipFree()
        {
            while (Index < Array->GetArraySize() && !Array->Allocated[static_cast<size_t>(Index)])
            {
                ++Index;
            }
        }
        const TMeshElementArray* Array = nullptr;
        int32 Index = 0;
    };

    // Created elements.
    int32 Num() const { return NumAllocated; }
    // Slots, free ones included: the largest id + 1. Attribute arrays have this many entries.
    int32 GetArraySize() const { return static_cast<int32>(Allocated.size()); }
    bool IsValid(ElementIDType ID) const
    {
        return ID.GetValue() >= 0 && ID.GetValue() < GetArraySize() &&
               Allocated[static_cast<size_t>(ID.GetValue())];
    }
    FIterator begin() const { return FIterator(this, 0); }
    FIterator end() const { return FIterator(this, GetArraySize()); }
    std::vector<ElementIDType> GetElementIDs() const { return std::vector<ElementIDType>(begin(), end()); }

    TAttributesSet<ElementIDType>& GetAttributes() { return Attributes; }
    const TAttributesSet<ElementIDType>& GetAttributes() const { return Attributes; }

private:
    friend class FMeshDescription;

    ElementIDType Add()
    {
        if (!FreeSlots.empty())
        {
            const int32 Slot = *FreeSlots.begin();
            FreeSlots.erase(FreeSlots.begin());
            Allocated[static_cast<size_t>(Slot)] = 1;
            ++NumAllocated;
            return ElementIDType(Slot);
        }
        Allocated.push_back(1);
        ++NumAllocated;
        Attributes.SetNumElements(GetArraySize());
        return ElementIDType(GetArraySize() - 1);
    }
    // False when the id is negative or already created.
    bool Insert(ElementIDType ID)
    {
        const int32 Slot = ID.GetValue();
        if (Slot < 0 || IsValid(ID))
        {
            return false;
        }
        for (int32 Free = GetArraySize(); Free < Slot; ++Free)
        {
            FreeSlots.insert(Free);
        }
        if (Slot >= GetArraySize())
        {
            Allocated.resize(static_cast<size_t>(Slot) + 1, 0);
            Attributes.SetNumElements(GetArraySize());
        }
        FreeSlots.erase(Slot);
        Allocated[static_cast<size_t>(Slot)] = 1;
        ++NumAllocated;
        return true;
    }
    void Reserve(int32 Additional)
    {
        if (Additional <= 0)
        {
            return;
        }
        const int32 Total = GetArraySize() + Additional;
        Allocated.reserve(static_cast<size_t>(Total));
        Attributes.Reserve(Total);
    }

    std::vector<uint8> Allocated;
    std::set<int32> FreeSlots;
    int32 NumAllocated = 0;
    TAttributesSet<ElementIDType> Attributes;
};
