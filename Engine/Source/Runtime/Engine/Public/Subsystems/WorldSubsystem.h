// Bases of the subsystems made once per world when it is created; the tickable kind is ticked by
// its world after the actors. Game thread.
#pragma once
#include "Subsystems/Subsystem.h"

class UWorld;

class UWorldSubsystem : public USubsystem
{
    VELMORA_CLASS(UWorldSubsystem, USubsystem)

    UWorld* GetWorld() const override;
    // Runs once the world has begun play.
    virtual void OnWorldBeginPlay([[maybe_unused]] UWorld& InWorld) {}
};

class UTickableWorldSubsystem : public UWorldSubsystem
{
    VELMORA_CLASS(UTickableWorldSubsystem, UWorldSubsystem)

    virtual void Tick(float DeltaTime) = 0;
    // Ticked only while initialised and this returns true.
    virtual bool IsTickable() const { return true; }
};
