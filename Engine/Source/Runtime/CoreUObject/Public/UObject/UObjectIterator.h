// Walking live objects of a class. Objects made during the walk may or may not be visited;
// objects destroyed during it are not (collections do not run inside a walk). Game thread.
#pragma once
#include "UObject/Class.h"
#include "UObject/Object.h"

namespace ObjectArrayAccess
{
int32 Num();
UObject* At(int32 Index); // null for a free slot
} // namespace ObjectArrayAccess

class FObjectIterator
{
public:
    // Visits objects of Class (or subclasses when bIncludeDerived) carrying none of the
    // exclusion flags. Objects waiting for destruction are never visited.
    explicit FObjectIterator(const UClass* InClass = UObject::StaticClass(), bool bInIncludeDerived = true,
                             EObjectFlags InExclusionFlags = RF_ClassDefaultObject,
                             EInternalObjectFlags InInternalExclusionFlags = EInternalObjectFlags::Garbage);

    explicit operator bool() const { return Current != nullptr; }
    UObject* operator*() const { return Current; }
    UObject* operator->() const { return Current; }
    FObjectIterator& operator++()
    {
        Advance();
        return *this;
    }

private:
    void Advance();

    const UClass* Class;
    bool bIncludeDerived;
    EObjectFlags ExclusionFlags;
    EInternalObjectFlags InternalExclusionFlags;
    int32 Index = -1;
    UObject* Current = nullptr;
};

// Live objects of T and its subclasses, class defaults and garbage skipped.
template <class T> class TObjectIterator
{
public:
    TObjectIterator() : Inner(T::StaticClass()) {}
    explicit operator bool() const { return static_cast<bool>(Inner); }
    T* operator*() const { return static_cast<T*>(*Inner); }
    T* operator->() const { return static_cast<T*>(*Inner); }
    TObjectIterator& operator++()
    {
        ++Inner;
        return *this;
    }

private:
    FObjectIterator Inner;
};
