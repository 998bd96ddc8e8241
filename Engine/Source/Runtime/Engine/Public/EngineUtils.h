// Walking the actors of a world's active levels. Actors spawned during a walk are not visited;
// actors destroyed (or being destroyed) before the walk reaches them are skipped. Game thread.
#pragma once
#include "GameFramework/Actor.h"
#include "UObject/WeakObjectPtr.h"
#include <vector>

class UWorld;

class FActorIterator
{
public:
    // Positioned on the first live actor of Class (or a subclass) in World; at the end for a null
    // world.
    explicit FActorIterator(const UWorld* World, const UClass* InClass = AActor::StaticClass());

    explicit operator bool() const { return Current != nullptr; }
    AActor* operator*() const { return Current; }
    AActor* operator->() const { return Current; }
    FActorIterator& operator++()
    {
        Advance();
        return *this;
    }

private:
    void Advance();

    const UClass* Class;
    std::vector<TWeakObjectPtr<AActor>> Actors;
    size_t Next = 0;
    AActor* Current = nullptr;
};

template <class T> class TActorIterator
{
public:
    explicit TActorIterator(const UWorld* World) : Inner(World, T::StaticClass()) {}
    explicit operator bool() const { return static_cast<bool>(Inner); }
    T* operator*() const { return static_cast<T*>(*Inner); }
    T* operator->() const { return static_cast<T*>(*Inner); }
    TActorIterator& operator++()
    {
        ++Inner;
        return *this;
    }

private:
    FActorIterator Inner;
};
