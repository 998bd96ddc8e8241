/*
 * Returns the package with a given long name, creating it on first request, or null when the name
 * is not valid.
 */
#include "UObject/Package.h"

#include "Misc/PackageName.h"
#include "UObject/ObjectGlobals.h"

UPackage* CreatePackage(const FString& LongPackageName)
{
    if (!FPackageName::IsValidLongPackageName(LongPackageName))
    {
        return nullptr;
    }
    if (UPackage* Existing = FindObject<UPackage>(nullptr, LongPackageName))
    {
        return Existing;
    }
    return NewObject<UPackage>(nullptr, LongPackageName, RF_Public);
}
