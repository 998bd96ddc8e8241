// UBlueprintFunctionLibrary: base of classes that only hold static functions for scripts. Nothing
// makes instances of them but the class default.
#pragma once
#include "UObject/Object.h"

class UBlueprintFunctionLibrary : public UObject
{
    VELMORA_CLASS(UBlueprintFunctionLibrary, UObject)
};
