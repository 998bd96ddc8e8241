/*
 * Registers the FKey struct with its KeyName property, and the input event values under their text
 * names, for reflection.
 */
#include "InputCoreTypes.h"

#include "UObject/ReflectionBuilder.h"

VELMORA_REGISTER_STRUCT(FKey, "InputCore")
{
    Struct.Property("KeyName", &FKey::KeyName);
}

VELMORA_REGISTER_ENUM(EInputEvent, "InputCore")
{
    Enum.Value("IE_Pressed", IE_Pressed)
        .Value("IE_Released", IE_Released)
        .Value("IE_Repeat", IE_Repeat)
        .Value("IE_DoubleClick", IE_DoubleClick)
        .Value("IE_Axis", IE_Axis);
}
