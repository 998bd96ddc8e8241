// Long package names ("/Game/Folder/Name"): a root and at least one more path element, the last
// of which names the package's main asset. Any thread.
#pragma once
#include "CoreTypes.h"

struct FPackageName
{
    // Starts with '/', has a root and a name, no empty element, and no character that object
    // paths or file names give a meaning to ('.', ':', '\\', quotes, whitespace and the like).
    static bool IsValidLongPackageName(const FString& LongPackageName);
    // The part after the last '/': "/Game/Meshes/Chair" -> "Chair"; empty for "/Game/Meshes/".
    static FString GetLongPackageAssetName(const FString& LongPackageName);
};
