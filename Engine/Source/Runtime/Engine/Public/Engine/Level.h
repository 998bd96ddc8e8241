// ULevel: the actors of one world, in spawn order. The world's persistent level holds them all.
// Game thread.
#pragma once
#include "CoreTypes.h"
#include "UObject/Object.h"
#include <vector>

class AActor;
class UWorld;

class ULevel : public UObject
{
    VELMORA_CLASS(ULevel, UObject)

    UWorld* OwningWorld = nullptr;
    // Destroyed actors leave this list at once; the collector then frees them.
    std::vector<AActor*> Actors;
};
