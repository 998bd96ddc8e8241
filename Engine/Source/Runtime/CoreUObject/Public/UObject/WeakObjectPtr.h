// Weak object references: an object-array index plus that slot's serial number, so an object
// destroyed (or its slot reused by a newer object) reads as null. Game thread.
#pragma once
#include "CoreTypes.h"
#include "Delegates/WeakBindingTraits.h"
#include "UObject/Object.h"
#include <type_traits>

class FWeakObjectPtr
{
public:
    FWeakObjectPtr() = default;
    FWeakObjectPtr(const UObject* Object) { *this = Object; }
    FWeakObjectPtr& operator=(const UObject* Object);

    // The object while it is alive and not garbage, else null.
    UObject* Get() const;
    bool IsValid() const { return Get() != nullptr; }
    // Was set to an object that is gone now.
    bool IsStale() const { return SerialNumber != 0 && Get() == nullptr; }
    void Reset()
    {
        ObjectIndex = INDEX_NONE;
        SerialNumber = 0;
    }
    bool operator==(const FWeakObjectPtr& Other) const
    {
        return ObjectIndex == Other.ObjectIndex && SerialNumber == Other.SerialNumber;
    }

private:
    int32 ObjectIndex = INDEX_NONE;
    int32 SerialNumber = 0;
};

template <class T> class TWeakObjectPtr
{
public:
    TWeakObjectPtr() = default;
    TWeakObjectPtr(const T* Object) : Weak(static_cast<const UObject*>(Object)) {}
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    TWeakObjectPtr(const TWeakObjectPtr<U>& Other) : Weak(Other.GetWeak())
    {
    }
    TWeakObjectPtr& operator=(const T* Object)
    {
        Weak = static_cast<const UObject*>(Object);
        return *this;
    }

    T* Get() const { return static_cast<T*>(Weak.Get()); }
    T* operator->() const { return Get(); }
    T& operator*() const { return *Get(); }
    bool IsValid() const { return Weak.IsValid(); }
    bool IsStale() const { return Weak.IsStale(); }
    explicit operator bool() const { return IsValid(); }
    void Reset() { Weak.Reset(); }
    bool operator==(const TWeakObjectPtr& Other) const { return Weak == Other.Weak; }
    const FWeakObjectPtr& GetWeak() const { return Weak; }

private:
    FWeakObjectPtr Weak;
};

// Lets Core's delegates bind objects weakly (CreateUObject, CreateWeakLambda, AddUObject): the
// binding ends when the object is destroyed or marked as garbage. Pinning happens on the game
// thread, where no collection can run during the call.
template <class T> struct TWeakBindingTraits<T*, std::enable_if_t<std::is_convertible_v<T*, const UObject*>>>
{
    static TWeakObjectPtr<std::remove_cv_t<T>> MakeWeak(T* const& Object) { return Object; }
    static T* Pin(const TWeakObjectPtr<std::remove_cv_t<T>>& Weak) { return Weak.Get(); }
    static T* GetRaw(T* Pinned) { return Pinned; }
    static const void* GetAddress(T* const& Object) { return Object; }
};
