#include "LoaderBPFunctionLibrary.h"

#include "MeshSceneConversion.h"
#include "ModelFileGuards.h"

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
// Reads with a fresh importer, which releases the scene when it goes, under the address-space
// guard. Declared counts that cannot fit, a failed read and import exceptions the importer lets
// through (out of memory) count as a failed read, never as a half-filled result; a read without
// triangles is refused too, so nothing is built from it.
template <typename TRead>
FReturnedData ReadIntoMeshInfos(const FString& Source, uint64 InputBytes, const FString& ImpossibleCounts,
                                TRead&& Read)
{
    if (!ImpossibleCounts.empty())
    {
        LogModelReadFailure(Source, ImpossibleCounts);
        return FReturnedData();
    }
    FReturnedData Result;
    try
    {
        Assimp::Importer Importer;
        const aiScene* Scene = nullptr;
        {
            const FImportAddressSpaceGuard Guard(InputBytes);
            Scene = Read(Importer);
        }
        if (!Scene)
        {
            LogModelReadFailure(Source, FString(Importer.GetErrorString()));
            return FReturnedData();
        }
        SceneToMeshInfos(Scene, Result);
    }
    catch (const std::exception& Error)
    {
        LogModelReadFailure(Source, FString(Error.what()));
        return FReturnedData();
    }
    if (CountTriangles(Result) == 0)
    {
        LogModelWithoutTriangles(Source);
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
        .Function("MeshInfoConverStaticMesh",
                  static_cast<bool (*)(FReturnedData&, UStaticMesh*, bool)>(
                      &ULoaderBPFunctionLibrary::MeshInfoConverStaticMesh),
                  {"Data", "StaticMesh", "bForceSkipDistanceField"}, Callable)
        .Default("bForceSkipDistanceField", "false");
    Class.Function(
        "ImportMeshByPath",
        static_cast<void (*)(FString, UStaticMesh*, bool)>(&ULoaderBPFunctionLibrary::ImportMeshByPath),
        {"Path", "MeshOut", "bForceSkipDistanceField"}, Callable);
    Class.Function("SaveStaticMeshDF", &ULoaderBPFunctionLibrary::SaveStaticMeshDF, {"StaticMesh", "InPath"},
                   Callable);
    Class.Function("LoadStaticMeshDF", &ULoaderBPFunctionLibrary::LoadStaticMeshDF, {"StaticMesh", "InPath"},
                   Callable);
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
    const FString Source = FinalPath.empty() ? filepath : FinalPath;
    return ReadIntoMeshInfos(Source, ModelFileSize(FinalPath), FindImpossibleDeclaredCountsInFile(FinalPath),
                             [&](Assimp::Importer& Importer)
                             { return Importer.ReadFile(FinalPath, MeshImportPostProcessFlags); });
}

FReturnedData ULoaderBPFunctionLibrary::LoadMeshFromString(const FString& Data)
{
    // An empty hint lets the importer tell the format from the content; empty text is the
    // importer's to refuse.
    return ReadIntoMeshInfos(
        "model text", Data.size(), FindImpossibleDeclaredCounts(Data, Data.size(), ""),
        [&](Assimp::Importer& Importer)
        { return Importer.ReadFileFromMemory(Data.data(), Data.size(), MeshImportPostProcessFlags, ""); });
}
