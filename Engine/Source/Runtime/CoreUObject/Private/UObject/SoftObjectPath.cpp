/*
 * Normalises asset paths and turns them into objects: ResolveObject looks up registered assets,
 * then live objects that are not garbage, while TryLoad goes through StaticLoadObject. An empty
 * path gives null in both.
 */
#include "UObject/SoftObjectPath.h"

#include "UObject/Object.h"
#include "UObject/ObjectGlobals.h"

FSoftObjectPath::FSoftObjectPath(const FString& Path)
{
    FString Stripped = Path;
    const size_t Quote = Stripped.find('\'');
    if (Quote != FString::npos && Stripped.size() > Quote + 1 && Stripped.back() == '\'')
        Stripped = Stripped.substr(Quote + 1, Stripped.size() - Quote - 2);
    // Adds the object name when the last element has none: Class'/Game/Meshes/Chair' is stripped
    // to /Game/Meshes/Chair and becomes /Game/Meshes/Chair.Chair.
    const size_t Slash = Stripped.rfind('/');
    if (!Stripped.empty() && Stripped[0] == '/' && Slash != FString::npos &&
        Stripped.find('.', Slash) == FString::npos && Slash + 1 < Stripped.size())
        Stripped += "." + Stripped.substr(Slash + 1);
    AssetPath = Stripped;
}

UObject* FSoftObjectPath::ResolveObject() const
{
    if (AssetPath.empty())
        return nullptr;
    if (UObject* Asset = FindRegisteredAsset(AssetPath))
        return Asset;
    UObject* Live = StaticFindObject(UObject::StaticClass(), nullptr, AssetPath);
    return Live && !Live->IsGarbage() ? Live : nullptr;
}

UObject* FSoftObjectPath::TryLoad() const
{
    if (AssetPath.empty())
        return nullptr;
    return StaticLoadObject(UObject::StaticClass(), nullptr, AssetPath);
}
