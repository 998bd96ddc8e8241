// Package files (".uasset") of this engine: a small binary frame holding a JSON header that names
// the asset's class, name and properties, followed by binary payloads the header points into.
// Textures (mip 0 pixels), materials and material instances (parameters), and static meshes
// (LOD 0 vertices, indices, sections) are read. Game thread, except ReadPackageFile (any thread).
#pragma once
#include "CoreTypes.h"
#include <map>
#include <vector>

class UClass;
class UObject;

namespace AssetPackage
{
// "VUAS", then version 1, the header's byte length (little-endian u32 each), the header, payloads.
inline constexpr uint8 Magic[4] = {'V', 'U', 'A', 'S'};
inline constexpr uint32 Version = 1;

// "/Game/Dir/Name.Name" or "/Game/Dir/Name" to <project>/Content/Dir/Name.uasset. Empty for other
// roots and for paths with "." or ".." folders, which could leave the content folder.
FString ObjectPathToFilename(const FString& ObjectPath);
// Reads the whole file through the current platform-file layer.
bool ReadPackageFile(const FString& Filename, std::vector<uint8>& OutBytes);
// Builds the object a package holds and registers it under ObjectPath. Null (with a log line) for
// a damaged package, an unknown class, a missing payload, or a class that is not Class.
UObject* LoadFromBytes(const UClass* Class, const FString& ObjectPath, const std::vector<uint8>& Bytes);
// StaticLoadObject's loader: reads FileName, or the file ObjectPath maps to.
UObject* LoadPackage(const UClass* Class, const FString& ObjectPath, const FString& FileName);
} // namespace AssetPackage

// Writes a package: the class, properties as JSON text of one object, and named payloads.
class FAssetPackageWriter
{
public:
    FAssetPackageWriter(FString InClassName, FString InObjectName);
    // PropertiesJson is a JSON object ("{...}").
    void SetPropertiesJson(FString InPropertiesJson) { PropertiesJson = std::move(InPropertiesJson); }
    void AddPayload(const FString& Name, std::vector<uint8> Bytes);
    std::vector<uint8> Build() const;
    // Through a temporary file moved into place when complete.
    bool Save(const FString& Filename) const;

private:
    FString ClassName;
    FString ObjectName;
    FString PropertiesJson = "{}";
    std::map<FString, std::vector<uint8>> Payloads;
};
