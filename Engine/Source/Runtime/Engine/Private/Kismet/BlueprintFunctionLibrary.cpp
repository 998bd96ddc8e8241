/*
 * Registers UBlueprintFunctionLibrary with the reflection system, adding no properties or
 * functions.
 */
#include "Kismet/BlueprintFunctionLibrary.h"

#include "UObject/ReflectionBuilder.h"

VELMORA_REGISTER_CLASS(UBlueprintFunctionLibrary, "Engine") {}
