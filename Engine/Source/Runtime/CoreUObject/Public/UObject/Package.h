// UPackage: the outermost object of a path, "/Script/<Module>" for reflection records.
#pragma once
#include "UObject/Object.h"

class UPackage : public UObject
{
    VELMORA_CLASS(UPackage, UObject)
};

// The package of a module's reflection records, made on first request.
UPackage* FindOrCreateScriptPackage(const FString& ModuleName);
