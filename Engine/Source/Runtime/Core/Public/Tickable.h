// Objects ticked once per frame by the engine loop after the world. Construction registers an
// object and destruction unregisters it; both are safe while a tick pass runs. Game thread.
#pragma once
#include "CoreTypes.h"

enum class ETickableTickType : uint8
{
    // Ticked while IsTickable returns true.
    Conditional,
    Always,
    Never
};

class FTickableGameObject
{
public:
    FTickableGameObject();
    FTickableGameObject(const FTickableGameObject&);
    FTickableGameObject& operator=(const FTickableGameObject&) { return *this; }
    virtual ~FTickableGameObject();

    virtual void Tick(float DeltaTime) = 0;
    virtual bool IsTickable() const { return true; }
    virtual bool IsTickableWhenPaused() const { return false; }
    virtual ETickableTickType GetTickableTickType() const { return ETickableTickType::Conditional; }

    // Ticks every registered object that wants a tick now. Objects created during the pass first
    // tick in the next one; objects destroyed during the pass are not ticked after their destruction.
    static void TickObjects(float DeltaSeconds, bool bIsPaused);
};
