// USubsystemBlueprintLibrary: script access to the subsystems of a context object's world and game
// instance, by class. Game thread.
#pragma once
#include "CoreTypes.h"
#include "Kismet/BlueprintFunctionLibrary.h"

class UClass;
class UGameInstanceSubsystem;
class UWorldSubsystem;

class USubsystemBlueprintLibrary : public UBlueprintFunctionLibrary
{
    VELMORA_CLASS(USubsystemBlueprintLibrary, UBlueprintFunctionLibrary)

    // The subsystem of Class in the world of ContextObject; null without a world, for a class that is
    // not a world subsystem, or when the world has none of it.
    static UWorldSubsystem* GetWorldSubsystem(UObject* ContextObject, UClass* Class);
    // The same for the game instance of ContextObject's world (or ContextObject itself when it is
    // one).
    static UGameInstanceSubsystem* GetGameInstanceSubsystem(UObject* ContextObject, UClass* Class);
};
