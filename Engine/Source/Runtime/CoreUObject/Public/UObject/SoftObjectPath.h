// FSoftObjectPath: an object named by its path ("/Game/Dir/Name.Name"), resolved on demand
// without keeping the object alive. Game thread.
#pragma once
#include "CoreTypes.h"

class UObject;

class FSoftObjectPath
{
public:
    FSoftObjectPath() = default;
    // Takes "/Game/Dir/Name.Name", the class-quoted form, or a package path "/Game/Dir/Name",
    // which names the object of the same name inside it.
    FSoftObjectPath(const FString& Path);

    const FString& ToString() const { return AssetPath; }
    bool IsNull() const { return AssetPath.empty(); }
    bool IsValid() const { return !AssetPath.empty(); }
    // The object when it is in memory (registered or live) and not garbage; never loads.
    UObject* ResolveObject() const;
    // Loads it when it is not in memory; null when it cannot be.
    UObject* TryLoad() const;

    bool operator==(const FSoftObjectPath&) const = default;

private:
    FString AssetPath;
};
