// A native owner's strong reference: the object's memory stays while any TStrongObjectPtr holds
// it, without touching its root-set flag. It may still become garbage (invalid). Game thread.
#pragma once
#include "UObject/Object.h"
#include "UObject/WeakObjectPtr.h"
#include <utility>

namespace StrongObjectRefs
{
void Add(UObject* Object);
void Release(UObject* Object);
} // namespace StrongObjectRefs

template <class T> class TStrongObjectPtr
{
public:
    TStrongObjectPtr() = default;
    explicit TStrongObjectPtr(T* InObject) { Reset(InObject); }
    TStrongObjectPtr(const TStrongObjectPtr& Other) { Reset(Other.Get()); }
    TStrongObjectPtr(TStrongObjectPtr&& Other) noexcept : Object(std::exchange(Other.Object, nullptr)) {}
    TStrongObjectPtr& operator=(const TStrongObjectPtr& Other)
    {
        if (this != &Other)
        {
            Reset(Other.Get());
        }
        return *this;
    }
    TStrongObjectPtr& operator=(TStrongObjectPtr&& Other) noexcept
    {
        if (this != &Other)
        {
            Reset();
            Object = std::exchange(Other.Object, nullptr);
        }
        return *this;
    }
    ~TStrongObjectPtr() { Reset(); }

    void Reset(T* NewObject = nullptr)
    {
        if (NewObject)
        {
            StrongObjectRefs::Add(NewObject);
        }
        if (Object)
        {
            StrongObjectRefs::Release(Object);
        }
        Object = NewObject;
    }
    T* Get() const { return Object; }
    T* operator->() const { return Object; }
    explicit operator bool() const { return Object != nullptr; }

private:
    T* Object = nullptr;
};
