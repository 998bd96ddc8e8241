/*
 * Registers UExtensionMethods for reflection under "Puerts", with an empty registration body.
 */
#include "ExtensionMethods.h"

#include "UObject/ReflectionBuilder.h"

VELMORA_REGISTER_CLASS(UExtensionMethods, "Puerts") {}
