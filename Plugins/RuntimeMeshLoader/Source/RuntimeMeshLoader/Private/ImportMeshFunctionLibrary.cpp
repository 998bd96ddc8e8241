/*
 * Turns a model file on disk into a static mesh that scripts can request at run time. The path is
 * checked, the file is imported into a scene, the scene is flattened into FTempData records, and
 * those records become one FMeshDescription from which the mesh is built. The scene is released
 * once its records are filled, so the later steps work from the records alone. Each failure on the
 * way is logged and ends in a null result, before any mesh object is created.
 */
#include "ImportMeshFunctionLibrary.h"

#include "MeshSceneConversion.h"
#include "ModelFileGuards.h"
#include "StaticMeshBuildSteps.h"

#include "Engine/StaticMesh.h"
#include "Logging/LogMacros.h"
#include "Materials/Material.h"
#include "MeshDescription.h"
#include "StaticMeshAttributes.h"
#include "UObject/ObjectGlobals.h"
#include "UObject/Package.h"
#include "UObject/ReflectionBuilder.h"

#include <assimp/cimport.h>
#include <assimp/scene.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <set>
#include <string>

// Parameter names follow the order of the C++ signature, and the default is attached by name, so a
// renamed parameter has to change in both calls.
VELMORA_REGISTER_CLASS(UImportMeshFunctionLibrary, "RuntimeMeshLoader")
{
    constexpr EFunctionFlags Callable = EFunctionFlags::Public | EFunctionFlags::ScriptCallable;
    Class
        .Function("LoadMeshToStaticMesh", &UImportMeshFunctionLibrary::LoadMeshToStaticMesh,
                  {"WorldContextObject", "filepath", "bForceSkipDistanceField"}, Callable)
        .Default("bForceSkipDistanceField", "false");
}

// Expects an empty description. Material indices serve directly as polygon group IDs, and the
// vertices of all records share one description.
void UImportMeshFunctionLibrary::TempDataToMeshDescription(const FTempData& Data,
                                                           FMeshDescription& Description)
{
    FStaticMeshAttributes Attributes(Description);
    Attributes.Register();
    // One channel for each of UV0 to UV3, set up before the corner loop writes to channels 0 to 3.
    Attributes.GetVertexInstanceUVs().SetNumChannels(4);

    // Several records may share a material, but a group ID can be created only once; the set lets
    // just the first record with an index through. Records with materials 0, 2 and 0 give groups 0
    // and 2, gaps included.
    std::set<int32> Groups;
    for (const FMeshData& Record : Data.meshInfo)
    {
        if (Record.MaterialIndex >= 0 && Groups.insert(Record.MaterialIndex).second)
        {
            const FPolygonGroupID Group(Record.MaterialIndex);
            Description.CreatePolygonGroupWithID(Group);
            // The slot name is the index as text, so group 2 is named "2".
            Attributes.GetPolygonGroupMaterialSlotNames().Set(Group, std::to_string(Record.MaterialIndex));
        }
    }

    size_t NumPositions = 0;
    size_t NumCorners = 0;
    for (const FMeshData& Record : Data.meshInfo)
    {
        NumPositions += Record.Vertices.size();
        NumCorners += Record.Triangles.size();
    }
    // Room for the whole model at once: 12 corners reserve 12 instances, 4 polygons and 8 edges.
    // Dropped triangles only leave some of it unused.
    Description.ReserveNewVertices(static_cast<int32>(NumPositions));
    Description.ReserveNewVertexInstances(static_cast<int32>(NumCorners));
    Description.ReserveNewPolygons(static_cast<int32>(NumCorners / 3));
    Description.ReserveNewEdges(static_cast<int32>(NumCorners * 2 / 3));

    const auto Positions = Attributes.GetVertexPositions();
    const auto Normals = Attributes.GetVertexInstanceNormals();
    const auto Tangents = Attributes.GetVertexInstanceTangents();
    const auto BinormalSigns = Attributes.GetVertexInstanceBinormalSigns();
    const auto Colors = Attributes.GetVertexInstanceColors();
    const auto UVs = Attributes.GetVertexInstanceUVs();
    for (size_t RecordIndex = 0; RecordIndex < Data.meshInfo.size(); ++RecordIndex)
    {
        const FMeshData& Record = Data.meshInfo[RecordIndex];
        const int32 RecordNumber = static_cast<int32>(RecordIndex);
        // Triangle entries count from the start of their own record, while the description numbers
        // vertices across all records; this list maps one to the other.
        std::vector<FVertexID> Vertices;
        Vertices.reserve(Record.Vertices.size());
        for (const FVector& Position : Record.Vertices)
        {
            const FVertexID Vertex = Description.CreateVertex();
            Positions.Set(Vertex, FVector3f(Position));
            Vertices.push_back(Vertex);
        }
        // Kept parallel to Record.Triangles, with a placeholder for a bad entry, so corner 3 * t
        // still begins triangle t.
        std::vector<FVertexInstanceID> Corners;
        Corners.reserve(Record.Triangles.size());
        for (const int32 VertexIndex : Record.Triangles)
        {
            // An entry naming no vertex of the record has no instance; its triangle is skipped.
            if (VertexIndex < 0 || VertexIndex >= static_cast<int32>(Vertices.size()))
            {
                Corners.push_back(FVertexInstanceID::Invalid);
                continue;
            }
            // Each corner gets an instance of its own, even where triangles share a vertex, so
            // attributes are set per corner while the position stays shared.
            const FVertexInstanceID Instance = Description.CreateVertexInstance(Vertices[VertexIndex]);
            Corners.push_back(Instance);
            const size_t V = static_cast<size_t>(VertexIndex);
            if (V < Record.Tangents.size())
            {
                Tangents.Set(Instance, FVector3f(Record.Tangents[V].TangentX));
                if (V < Record.Normals.size())
                    Normals.Set(Instance, FVector3f(Record.Normals[V]));
                BinormalSigns.Set(Instance, Record.Tangents[V].bFlipTangentY ? -1.0f : 1.0f);
            }
            Colors.Set(Instance, FLinearColor(1.0f, 1.0f, 1.0f, 1.0f));
            const std::vector<FVector2D>* Sets[4] = {&Record.UV0, &Record.UV1, &Record.UV2, &Record.UV3};
            for (int32 Channel = 0; Channel < 4; ++Channel)
            {
                // A set shorter than the vertex list, or an empty one, leaves that channel of the
                // corner at its initial value.
                if (V < Sets[Channel]->size())
                    UVs.Set(Instance, Channel, FVector2f((*Sets[Channel])[V]));
            }
        }
        // Without a material index there is no polygon group to put triangles in, so the record
        // contributes vertices and instances but no polygons.
        if (Record.MaterialIndex < 0)
            continue;
        int32 BadIndices = 0;
        // Only complete triples are taken: with 7 corners, triangles 0 and 1 are read and the last
        // corner is ignored.
        for (size_t Triangle = 0; 3 * Triangle + 2 < Corners.size(); ++Triangle)
        {
            // (a, c, b), as the other roads take record triangles: the walk's turn leaves the
            // importer's winding inside out, and this puts the front on the side the file's face
            // looks at.
            const FVertexInstanceID Triple[3] = {Corners[3 * Triangle], Corners[3 * Triangle + 2],
                                                 Corners[3 * Triangle + 1]};
            // Repeated vertices are looked for in the raw entries, because the instances differ
            // even when they share a vertex. Entries 0, 1, 1 give three distinct instances but a
            // triangle without area, which is dropped.
            const int32* Entries = &Record.Triangles[3 * Triangle];
            if (Triple[0] == FVertexInstanceID::Invalid || Triple[1] == FVertexInstanceID::Invalid ||
                Triple[2] == FVertexInstanceID::Invalid || Entries[0] == Entries[1] ||
                Entries[1] == Entries[2] || Entries[2] == Entries[0])
            {
                ++BadIndices;
                continue;
            }
            Description.CreatePolygon(FPolygonGroupID(Record.MaterialIndex), Triple);
        }
        WarnMeshRecordDroppedTriangles(RecordNumber, BadIndices, 0);
    }
}

// The path goes to the importer as given, with no content folder put in front. The result is null
// on failure; otherwise it is a new mesh with a default material in each slot added here.
UStaticMesh* UImportMeshFunctionLibrary::LoadMeshToStaticMesh(UObject* WorldContextObject, FString filepath,
                                                              bool bForceSkipDistanceField)
{
    if (filepath.empty())
    {
        UE_LOG(LogTemp, Warning, "Runtime Mesh Loader: filepath is empty.\n");
        return nullptr;
    }
    // The guards of the other roads: declared counts that cannot fit are refused before the
    // importer sees them, the import may not grow the address space without bound, and an
    // exception it lets through (out of memory) is a failed read, never a dead process.
    if (const FString Impossible = FindImpossibleDeclaredCountsInFile(filepath); !Impossible.empty())
    {
        LogModelReadFailure(filepath, Impossible);
        return nullptr;
    }
    // Declared outside the try block because the records are still needed after the scene is gone.
    FTempData Data;
    try
    {
        // Released however the walk ends, an exception included.
        const auto Release = [](const aiScene* Imported) { aiReleaseImport(Imported); };
        std::unique_ptr<const aiScene, decltype(Release)> Scene(nullptr, Release);
        {
            // The inner braces end the guard right after the import, so its limit does not apply
            // to the conversion below.
            const FImportAddressSpaceGuard Guard(ModelFileSize(filepath));
            Scene.reset(aiImportFile(filepath.c_str(), MeshImportPostProcessFlags));
        }
        if (!Scene)
        {
            LogModelReadFailure(filepath, FString(aiGetErrorString()));
            return nullptr;
        }
        // Inside the try block as well, since filling the records allocates and can throw; partly
        // filled records are then abandoned with the return.
        SceneToTempData(Scene.get(), Data);
    }
    catch (const std::exception& Error)
    {
        LogModelReadFailure(filepath, FString(Error.what()));
        return nullptr;
    }
    // The conversion leaves bSuccess unset when the scene has no meshes. A scene with meshes but
    // no usable triangle passes here and is caught by the polygon count below.
    if (!Data.bSuccess)
    {
        UE_LOG(LogTemp, Warning, "Runtime Mesh Loader: FReturnedData is not success.\n");
        LogModelWithoutTriangles(filepath);
        return nullptr;
    }
    FMeshDescription Description;
    TempDataToMeshDescription(Data, Description);
    if (Description.Polygons().Num() == 0)
    {
        // Points and lines only, or no node using the meshes.
        LogModelWithoutTriangles(filepath);
        return nullptr;
    }

    // The context becomes the owner of the mesh; without one, the transient package takes that
    // place.
    UObject* Outer = WorldContextObject ? WorldContextObject : static_cast<UObject*>(GetTransientPackage());
    UStaticMesh* Mesh = NewObject<UStaticMesh>(Outer, FString(), RF_Public | RF_Standalone);
    Mesh->InitResources();
    // Clamped before the cast, as a negative count would turn into a huge size_t.
    std::vector<UMaterialInterface*> Materials(static_cast<size_t>(std::max(Data.MatNum, 0)),
                                               UMaterial::GetDefaultMaterial(MD_Surface));
    // Set ahead of the build so that the build already sees the flag.
    Mesh->bAllowCPUAccess = true;
    Mesh->BuildFromMeshDescriptions({&Description}, MakeMeshBuildParams(), true);
    // A reference to the mesh's own list, so the entries appended below land in the mesh. With
    // MatNum 3, three slots are added, all holding the default surface material.
    std::vector<FStaticMaterial>& Slots = Mesh->GetStaticMaterials();
    for (UMaterialInterface* Material : Materials)
    {
        FStaticMaterial Slot;
        Slot.MaterialInterface = Material;
        Slots.push_back(Slot);
    }
    // Without a context the mesh has no world, so the decision reports no job.
    DecideMeshDistanceField(Mesh, bForceSkipDistanceField);
    return Mesh;
}
