#include "LoaderBPFunctionLibrary.h"

#include "MeshSceneConversion.h"

#include "Components/StaticMeshComponent.h"
#include "Engine/StaticMesh.h"

#include "Logging/LogMacros.h"
#include "Misc/Paths.h"
#include "UObject/ReflectionBuilder.h"

#include <assimp/Importer.hpp>
#include <assimp/scene.h>

#include <exception>

namespace
{
// Reads with a fresh importer, which releases the scene when it goes. Import exceptions the
// importer lets through (out of memory) count as a failed read, never as a half-filled result.
template <typename TRead> FReturnedData ReadIntoMeshInfos(TRead&& Read)
{
    FReturnedData Result;
    try
    {
        Assimp::Importer Importer;
        const aiScene* Scene = Read(Importer);
        if (!Scene)
        {
            UE_LOG(LogTemp, Warning, "Runtime Mesh Loader: Read mesh file failure.\n");
            return FReturnedData();
        }
        SceneToMeshInfos(Scene, Result);
    }
    catch (const std::exception&)
    {
        UE_LOG(LogTemp, Warning, "Runtime Mesh Loader: Read mesh file failure.\n");
        return FReturnedData();
    }
    return Result;
}
} // namespace

VELMORA_REGISTER_CLASS(ULoaderBPFunctionLibrary, "RuntimeMeshLoader")
{
    constexpr EFunctionFlags Callable = EFunctionFlags::Public | EFunctionFlags::ScriptCallable;
    Class.Function("LoadMesh", &ULoaderBPFunctionLibrary::LoadMesh, {"filepath", "type"}, Callable)
        .Default("type", "Absolute");
    Class.Function("LoadMeshFromString", &ULoaderBPFunctionLibrary::LoadMeshFromString, {"Data"}, Callable);
    Class
        .Function("MeshInfoConverStaticMesh", &ULoaderBPFunctionLibrary::MeshInfoConverStaticMesh,
                  {"Data", "StaticMesh", "bForceSkipDistanceField"}, Callable)
        .Default("bForceSkipDistanceField", "false");
    Class.Function(
        "ImportMeshByPath",
        static_cast<void (*)(FString, UStaticMesh*, bool)>(&ULoaderBPFunctionLibrary::ImportMeshByPath),
        {"Path", "MeshOut", "bForceSkipDistanceField"}, Callable);
    Class.Function("MarkRenderStateDirty", &ULoaderBPFunctionLibrary::MarkRenderStateDirty, {"StaticMesh"},
                   Callable);
}

FReturnedData ULoaderBPFunctionLibrary::LoadMesh(FString filepath, EPathType type)
{
    if (filepath.empty())
    {
        UE_LOG(LogTemp, Warning, "Runtime Mesh Loader: filepath is empty.\n");
        return FReturnedData();
    }
    // FString is UTF-8, which is what the importer takes, so non-ASCII folders survive.
    FString FinalPath;
    switch (type)
    {
    case EPathType::Absolute:
        FinalPath = filepath;
        break;
    case EPathType::Relative:
        FinalPath = FPaths::Combine(FPaths::ProjectContentDir(), filepath);
        break;
    }
    return ReadIntoMeshInfos([&](Assimp::Importer& Importer)
                             { return Importer.ReadFile(FinalPath, MeshImportPostProcessFlags); });
}

FReturnedData ULoaderBPFunctionLibrary::LoadMeshFromString(const FString& Data)
{
    // An empty hint lets the importer tell the format from the content; empty text is the
    // importer's to refuse.
    return ReadIntoMeshInfos(
        [&](Assimp::Importer& Importer)
        { return Importer.ReadFileFromMemory(Data.data(), Data.size(), MeshImportPostProcessFlags, ""); });
}
