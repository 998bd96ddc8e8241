/*
 * Registers the game mode class with reflection, adding no properties or functions.
 */
#include "VelmoraGameModeBase.h"

#include "UObject/ReflectionBuilder.h"

VELMORA_REGISTER_CLASS(AVelmoraGameModeBase, "Velmora") {}
