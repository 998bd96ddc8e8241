/*
 * Exposes subsystem lookup to scripts as static functions taking a context object and a class.
 * Both check the class against the expected subsystem base, find the world or game instance behind
 * the context, and let that owner do the lookup. Failure at any step yields null.
 */
#include "Subsystems/SubsystemBlueprintLibrary.h"

#include "Engine/Engine.h"
#include "Engine/GameInstance.h"
#include "Engine/World.h"
#include "Subsystems/GameInstanceSubsystem.h"
#include "Subsystems/WorldSubsystem.h"
#include "UObject/Class.h"
#include "UObject/ReflectionBuilder.h"

VELMORA_REGISTER_CLASS(USubsystemBlueprintLibrary, "Engine")
{
    constexpr EFunctionFlags Flags =
        EFunctionFlags::Public | EFunctionFlags::Static | EFunctionFlags::ScriptCallable;
    Class.Function("GetWorldSubsystem", &USubsystemBlueprintLibrary::GetWorldSubsystem,
                   {"ContextObject", "Class"}, Flags);
    Class.Function("GetGameInstanceSubsystem", &USubsystemBlueprintLibrary::GetGameInstanceSubsystem,
                   {"ContextObject", "Class"}, Flags);
}

namespace
{
UWorld* WorldOf(const UObject* ContextObject)
{
    // Null when there is no context or the engine does not exist yet, so callers need only test
    // the result.
    return ContextObject && GEngine ? GEngine->GetWorldFromContextObject(ContextObject) : nullptr;
}
} // namespace

UWorldSubsystem* USubsystemBlueprintLibrary::GetWorldSubsystem(UObject* ContextObject, UClass* Class)
{
    UWorld* World = WorldOf(ContextObject);
    if (!World || !Class || !Class->IsChildOf(UWorldSubsystem::StaticClass()))
    {
        return nullptr;
    }
    return World->GetSubsystemBase(Class);
}

UGameInstanceSubsystem* USubsystemBlueprintLibrary::GetGameInstanceSubsystem(UObject* ContextObject,
                                                                             UClass* Class)
{
    // The class arrives from script as a plain UClass, so its base is checked at run time.
    if (!Class || !Class->IsChildOf(UGameInstanceSubsystem::StaticClass()))
    {
        return nullptr;
    }
    // A game instance passed as context is used directly, which works without a world; any other
    // object goes through its world.
    UGameInstance* Instance = Cast<UGameInstance>(ContextObject);
    if (!Instance)
    {
        UWorld* World = WorldOf(ContextObject);
        Instance = World ? World->GetGameInstance() : nullptr;
    }
    return Instance ? Instance->GetSubsystemBase(Class) : nullptr;
}
