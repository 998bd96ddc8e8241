// How a delegate holds a target weakly. Specialise TWeakBindingTraits<T> for a handle type T (a pointer
// or smart pointer) to let delegates bind to it without keeping it alive:
//   static W MakeWeak(const T& Object);       // a copyable weak reference
//   static P Pin(const W& Weak);              // null/false when the target is gone; keeps it alive while
//   held static auto* GetRaw(const P& Pinned);     // the object to call static const void* GetAddress(const
//   T& Object); // identity for RemoveAll
// The shared_ptr and weak_ptr cases are built in; the object model adds its own objects.
#pragma once
#include <memory>

template <typename T, typename Enable = void> struct TWeakBindingTraits;

template <typename T> struct TWeakBindingTraits<std::shared_ptr<T>>
{
    static std::weak_ptr<T> MakeWeak(const std::shared_ptr<T>& Object) { return Object; }
    static std::shared_ptr<T> Pin(const std::weak_ptr<T>& Weak) { return Weak.lock(); }
    static T* GetRaw(const std::shared_ptr<T>& Pinned) { return Pinned.get(); }
    static const void* GetAddress(const std::shared_ptr<T>& Object) { return Object.get(); }
};

template <typename T> struct TWeakBindingTraits<std::weak_ptr<T>>
{
    static std::weak_ptr<T> MakeWeak(const std::weak_ptr<T>& Object) { return Object; }
    static std::shared_ptr<T> Pin(const std::weak_ptr<T>& Weak) { return Weak.lock(); }
    static T* GetRaw(const std::shared_ptr<T>& Pinned) { return Pinned.get(); }
    static const void* GetAddress(const std::weak_ptr<T>& Object) { return Object.lock().get(); }
};
