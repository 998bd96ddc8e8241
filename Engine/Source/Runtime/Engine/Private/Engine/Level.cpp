/*
 * Exposes a level's owning world and actor list to reflection, both as read-only properties.
 */
#include "Engine/Level.h"

#include "Engine/World.h"
#include "GameFramework/Actor.h"
#include "UObject/ReflectionBuilder.h"

VELMORA_REGISTER_CLASS(ULevel, "Engine")
{
    Class.Property("OwningWorld", &ULevel::OwningWorld, EPropertyFlags::ReadOnly)
        .Property("Actors", &ULevel::Actors, EPropertyFlags::ReadOnly);
}
