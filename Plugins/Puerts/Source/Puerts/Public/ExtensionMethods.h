// UExtensionMethods: base of the script kit's extension-method classes, whose static functions
// take the extended object as their first parameter. Scripts call them through the class like
// any other reflected static function.
#pragma once
#include "UObject/Object.h"

class UExtensionMethods : public UObject
{
    VELMORA_CLASS(UExtensionMethods, UObject)
};
