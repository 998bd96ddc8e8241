/*
 * Registers the map build data class with reflection, without properties or functions.
 */
#include "Engine/MapBuildDataRegistry.h"

#include "UObject/ReflectionBuilder.h"

VELMORA_REGISTER_CLASS(UMapBuildDataRegistry, "Engine") {}
