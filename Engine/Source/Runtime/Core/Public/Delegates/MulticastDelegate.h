// Multicast delegates: TMulticastDelegate<void(Args...)> calls every bound target on Broadcast.
// Broadcast runs over a snapshot of the bindings: a binding added by a handler is first called on the
// next Broadcast; a binding removed by a handler (itself or another) is not called again, even later in
// the same Broadcast. Not thread-safe: use one delegate from one thread at a time.
#pragma once
#include "Delegates/Delegate.h"
#include <algorithm>
#include <memory>
#include <vector>

template <typename Signature> class TMulticastDelegate;

template <typename... Args> class TMulticastDelegate<void(Args...)>
{
public:
    using FDelegate = TDelegate<void(Args...)>;

    TMulticastDelegate() = default;
    TMulticastDelegate(const TMulticastDelegate& Other) { CopyFrom(Other); }
    TMulticastDelegate& operator=(const TMulticastDelegate& Other);
    TMulticastDelegate(TMulticastDelegate&&) noexcept = default;
    TMulticastDelegate& operator=(TMulticastDelegate&&) noexcept = default;
    ~TMulticastDelegate() { Clear(); }

    // Returns an invalid handle, and adds nothing, for an unbound delegate.
    FDelegateHandle Add(const FDelegate& Delegate);
    template <typename F> FDelegateHandle AddLambda(F&& Functor)
    {
        return Add(FDelegate::CreateLambda(std::forward<F>(Functor)));
    }
    FDelegateHandle AddStatic(void (*Function)(Args...)) { return Add(FDelegate::CreateStatic(Function)); }
    template <typename T, typename M> FDelegateHandle AddRaw(T* Object, M Method)
    {
        return Add(FDelegate::CreateRaw(Object, Method));
    }
    template <typename T, typename M> FDelegateHandle AddSP(const std::shared_ptr<T>& Object, M Method)
    {
        return Add(FDelegate::CreateSP(Object, Method));
    }
    template <typename TObject, typename F> FDelegateHandle AddWeakLambda(const TObject& Object, F&& Functor)
    {
        return Add(FDelegate::CreateWeakLambda(Object, std::forward<F>(Functor)));
    }
    template <typename T, typename M> FDelegateHandle AddUObject(T* Object, M Method)
    {
        return Add(FDelegate::CreateUObject(Object, Method));
    }

    // Returns whether a binding with that handle was removed.
    bool Remove(FDelegateHandle Handle);
    // Removes every binding whose target object is Object; returns how many.
    int32 RemoveAll(const void* Object);
    void Clear();

    // True when at least one binding has a live target.
    bool IsBound() const;
    void Broadcast(Args... Arguments) const;

private:
    struct FEntry
    {
        FDelegateHandle Handle;
        FDelegate Delegate;
        bool bRemoved = false;
    };
    void CopyFrom(const TMulticastDelegate& Other);

    // Shared with running broadcasts, which see bRemoved when a handler removes an entry.
    mutable std::vector<std::shared_ptr<FEntry>> Entries;
};

template <typename... Args>
TMulticastDelegate<void(Args...)>&
TMulticastDelegate<void(Args...)>::operator=(const TMulticastDelegate& Other)
{
    if (this != &Other)
    {
        Clear();
        CopyFrom(Other);
    }
    return *this;
}

template <typename... Args> void TMulticastDelegate<void(Args...)>::CopyFrom(const TMulticastDelegate& Other)
{
    for (const std::shared_ptr<FEntry>& Entry : Other.Entries)
    {
        Entries.push_back(std::make_shared<FEntry>(FEntry{Entry->Handle, Entry->Delegate, false}));
    }
}

template <typename... Args> FDelegateHandle TMulticastDelegate<void(Args...)>::Add(const FDelegate& Delegate)
{
    if (!Delegate.IsBound())
    {
        return FDelegateHandle();
    }
    FDelegateHandle Handle(FDelegateHandle::GenerateNewHandle);
    Entries.push_back(std::make_shared<FEntry>(FEntry{Handle, Delegate, false}));
    return Handle;
}

template <typename... Args> bool TMulticastDelegate<void(Args...)>::Remove(FDelegateHandle Handle)
{
    if (!Handle.IsValid())
    {
        return false;
    }
    for (auto It = Entries.begin(); It != Entries.end(); ++It)
    {
        if ((*It)->Handle == Handle)
        {
            (*It)->bRemoved = true;
            Entries.erase(It);
            return true;
        }
    }
    return false;
}

template <typename... Args> int32 TMulticastDelegate<void(Args...)>::RemoveAll(const void* Object)
{
    int32 Removed = 0;
    std::erase_if(Entries,
                  [&](const std::shared_ptr<FEntry>& Entry)
                  {
                      if (!Entry->Delegate.IsBoundToObject(Object))
                      {
                          return false;
                      }
                      Entry->bRemoved = true;
                      ++Removed;
                      return true;
                  });
    return Removed;
}

template <typename... Args> void TMulticastDelegate<void(Args...)>::Clear()
{
    for (const std::shared_ptr<FEntry>& Entry : Entries)
    {
        Entry->bRemoved = true;
    }
    Entries.clear();
}

template <typename... Args> bool TMulticastDelegate<void(Args...)>::IsBound() const
{
    return std::any_of(Entries.begin(), Entries.end(),
                       [](const std::shared_ptr<FEntry>& Entry) { return Entry->Delegate.IsBound(); });
}

template <typename... Args> void TMulticastDelegate<void(Args...)>::Broadcast(Args... Arguments) const
{
    const std::vector<std::shared_ptr<FEntry>> Snapshot = Entries;
    for (const std::shared_ptr<FEntry>& Entry : Snapshot)
    {
        if (!Entry->bRemoved)
        {
            Entry->Delegate.ExecuteIfBound(Arguments...);
        }
    }
    // Weak bindings whose targets died will never run again.
    std::erase_if(Entries,
                  [](const std::shared_ptr<FEntry>& Entry)
                  {
                      if (Entry->Delegate.IsBound())
                      {
                          return false;
                      }
                      Entry->bRemoved = true;
                      return true;
                  });
}
