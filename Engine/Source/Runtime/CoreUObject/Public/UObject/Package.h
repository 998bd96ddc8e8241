// UPackage: the outermost object of a path, "/Script/<Module>" for reflection records.
#pragma once
#include "UObject/Object.h"

class UPackage : public UObject
{
    VELMORA_CLASS(UPackage, UObject)
};

// The package of a module's reflection records, made on first request.
UPackage* FindOrCreateScriptPackage(const FString& ModuleName);

// The package of that long name ("/Game/Folder/Name"), found or made (public, not rooted: it lives
// while something references it). Null, nothing made, for a name that is not a valid long package
// name. Game thread.
UPackage* CreatePackage(const FString& LongPackageName);
