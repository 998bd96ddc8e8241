/*
 * Registers the input component class for reflection without exposing any members.
 */
#include "Components/InputComponent.h"

#include "UObject/ReflectionBuilder.h"

VELMORA_REGISTER_CLASS(UInputComponent, "Engine") {}
