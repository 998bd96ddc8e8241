// Static meshes from mesh records and from model files.
#include "LoaderBPFunctionLibrary.h"
#include "MeshBuildTasks.h"
#include "MeshInfoToDynamicMesh.h"
#include "MeshRebuildCounter.h"
#include "MeshSceneConversion.h"
#include "RuntimeMeshLoaderSetting.h"
#include "SceneToStaticMesh.h"

#include "Components/StaticMeshComponent.h"
#include "DynamicMesh/DynamicMesh3.h"
#include "DynamicMeshToMeshDescription.h"
#include "Engine/StaticMesh.h"
#include "Logging/LogMacros.h"
#include "MeshDescription.h"
#include "MeshDescriptionBuilder.h"
#include "StaticMeshAttributes.h"
#include "StaticMeshResources.h"
#include "ThreadingBase.h"

#include <assimp/cimport.h>
#include <assimp/scene.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace
{
using FClock = std::chrono::high_resolution_clock;

double MillisecondsSince(FClock::time_point Start)
{
    return std::chrono::duration<double, std::milli>(FClock::now() - Start).count();
}

// The build options every static-mesh build of the module uses.
FBuildMeshDescriptionsParams MakeBuildParams()
{
    FBuildMeshDescriptionsParams Params;
    Params.bMarkPackageDirty = true;
    Params.bUseHashAsGuid = false;
    Params.bBuildSimpleCollision = true;
    Params.bCommitMeshDescription = true;
    Params.bFastBuild = true;
    Params.bAllowCpuAccess = false;
    return Params;
}

bool QualifiesForDistanceField(const UStaticMesh& Mesh)
{
    const URuntimeMeshLoaderSetting* Setting = GetRuntimeMeshLoaderSetting();
    if (!Setting || !Setting->bEnableGlobalBuildDistanceFieldFilter)
    {
        return false;
    }
    const FBox Box = Mesh.GetBoundingBox();
    const FVector Size = Box.Max - Box.Min;
    const double Diagonal = std::sqrt(Size.X * Size.X + Size.Y * Size.Y + Size.Z * Size.Z);
    return Diagonal > static_cast<double>(Setting->BuildDistanceFieldMinSize);
}

// Queues a distance-field build, or counts the mesh's job as finished at once. True when queued.
bool DecideDistanceField(UStaticMesh* Mesh, bool bForceSkipDistanceField)
{
    IMeshBuildTasks& Tasks = GetMeshBuildTasks();
    if (Mesh && !bForceSkipDistanceField && QualifiesForDistanceField(*Mesh))
    {
        Tasks.QueueMeshDistanceFieldBuild(Mesh, 0);
        return true;
    }
    if (UWorld* World = Mesh ? Mesh->GetWorld() : nullptr)
    {
        Tasks.DoneJob(World);
    }
    return false;
}

int32 GroupOfTriangle(const std::vector<int32>& TriangleGroups, size_t Triangle)
{
    if (Triangle < TriangleGroups.size())
    {
        return TriangleGroups[Triangle];
    }
    return TriangleGroups.empty() ? 0 : TriangleGroups.back();
}

struct FImportedSceneDeleter
{
    void operator()(const aiScene* Scene) const { aiReleaseImport(Scene); }
};
using FImportedScene = std::unique_ptr<const aiScene, FImportedSceneDeleter>;
} // namespace

int32 MeshInfoToDynamicMesh(const FMeshInfo2& Info, FDynamicMesh3& OutMesh)
{
    OutMesh.ReserveVertices(OutMesh.VertexCount() + static_cast<int32>(Info.Vertices.size()));
    for (const FVector& Position : Info.Vertices)
    {
        OutMesh.AppendVertex(Position);
    }
    OutMesh.EnableVertexColors(FVector3f(0, 0, 0));
    const size_t NumColored = std::min(Info.VertexColors.size(), Info.Vertices.size());
    for (size_t Vertex = 0; Vertex < NumColored; ++Vertex)
    {
        OutMesh.SetVertexColor(static_cast<int32>(Vertex), Info.VertexColors[Vertex]);
    }

    OutMesh.EnableAttributes();
    FDynamicMeshAttributeSet& Attributes = *OutMesh.Attributes();
    // Normal layers 1 and 2 hold tangent frames. Made before any layer is referenced: adding
    // layers moves them.
    Attributes.SetNumNormalLayers(3);
    FDynamicMeshNormalOverlay& Normals = *Attributes.PrimaryNormals();
    Normals.ReserveElements(Normals.ElementCount() + static_cast<int32>(Info.Normals.size()));
    for (const FVector3f& Normal : Info.Normals)
    {
        Normals.AppendElement(Normal);
    }
    FDynamicMeshUVOverlay& UVs = *Attributes.PrimaryUV();
    UVs.ReserveElements(UVs.ElementCount() + static_cast<int32>(Info.UV0.size()));
    for (const FVector2D& UV : Info.UV0)
    {
        UVs.AppendElement(FVector2f(static_cast<float>(UV.X), static_cast<float>(UV.Y)));
    }
    // Tangent elements are kept for later tools; no triangle of the tangent layer is set.
    FDynamicMeshNormalOverlay& Tangents = *Attributes.GetNormalLayer(1);
    Tangents.ReserveElements(Tangents.ElementCount() + static_cast<int32>(Info.Tangents.size()));
    for (const FVector3f& Tangent : Info.Tangents)
    {
        Tangents.AppendElement(Tangent);
    }
    OutMesh.EnableTriangleGroups(0);
    Attributes.EnableMaterialID();
    FDynamicMeshMaterialAttribute& MaterialIDs = *Attributes.GetMaterialID();

    int32 Dropped = 0;
    const size_t NumTriangles = Info.Triangles.size() / 3;
    // After the layers and material ids are on, so they are covered too.
    OutMesh.ReserveTriangles(OutMesh.TriangleCount() + static_cast<int32>(NumTriangles));
    for (size_t Triangle = 0; Triangle < NumTriangles; ++Triangle)
    {
        const FIndex3i Corners(Info.Triangles[3 * Triangle], Info.Triangles[3 * Triangle + 1],
                               Info.Triangles[3 * Triangle + 2]);
        const int32 Group = GroupOfTriangle(Info.TriangleGroups, Triangle);
        const int32 NewTriangle = OutMesh.AppendTriangle(Corners, Group);
        if (NewTriangle < 0)
        {
            ++Dropped;
            continue;
        }
        MaterialIDs.SetValue(NewTriangle, Group);
        // Elements are per vertex, so each corner takes the element of its own vertex; a corner
        // without one leaves the layer's triangle unset and the build fills it in.
        Normals.SetTriangle(NewTriangle, Corners);
        UVs.SetTriangle(NewTriangle, Corners);
    }
    return Dropped;
}

bool ULoaderBPFunctionLibrary::MeshInfoConverStaticMesh(FReturnedData& Data, UStaticMesh* StaticMesh,
                                                        bool bForceSkipDistanceField)
{
    const uint64 Rebuild = TakeNextMeshRebuildNumber();
    const FClock::time_point Start = FClock::now();
    IMeshBuildTasks& Tasks = GetMeshBuildTasks();
    const bool bDiagnostics = Tasks.IsMeshBuildDiagnosticsEnabled();
    const FString MeshName = StaticMesh ? StaticMesh->GetPathName() : FString("None");
    if (bDiagnostics)
    {
        int64 NumVertices = 0;
        int64 NumIndices = 0;
        for (const FMeshInfo2& Info : Data.MeshInfos)
        {
            NumVertices += static_cast<int64>(Info.Vertices.size());
            NumIndices += static_cast<int64>(Info.Triangles.size());
        }
        const void* OldRenderData = StaticMesh ? StaticMesh->GetRenderData() : nullptr;
        UE_LOG(LogStaticMesh, Log,
               "[MeshBuild] event=RebuildBegin diag=1 rebuild=%llu mesh=%s oldRenderData=%p parts=%d "
               "vertices=%lld indices=%lld forceSkipDF=%d gameThread=%d",
               Rebuild, MeshName, OldRenderData, static_cast<int32>(Data.MeshInfos.size()), NumVertices,
               NumIndices, bForceSkipDistanceField ? 1 : 0, IsInGameThread() ? 1 : 0);
    }
    if (StaticMesh)
    {
        // No old distance-field or card result may land on the new geometry.
        Tasks.CancelMeshBuildTasks(StaticMesh);
    }
    if (bDiagnostics)
    {
        UE_LOG(LogStaticMesh, Log,
               "[MeshBuild] event=RebuildCancelComplete rebuild=%llu mesh=%s elapsedMs=%.2f", Rebuild,
               MeshName, MillisecondsSince(Start));
    }
    if (!StaticMesh)
    {
        return false;
    }

    std::vector<FMeshDescription> Descriptions(Data.MeshInfos.size());
    for (size_t Record = 0; Record < Data.MeshInfos.size(); ++Record)
    {
        FStaticMeshAttributes(Descriptions[Record]).Register();
        FDynamicMesh3 DynamicMesh;
        const int32 Dropped = MeshInfoToDynamicMesh(Data.MeshInfos[Record], DynamicMesh);
        if (Dropped > 0)
        {
            UE_LOG(LogTemp, Warning,
                   "Runtime Mesh Loader: mesh record %d: %d triangles dropped (bad indices).",
                   static_cast<int32>(Record), Dropped);
        }
        FDynamicMeshToMeshDescription::Convert(&DynamicMesh, Descriptions[Record], true);
        std::vector<FStaticMaterial>& Slots = StaticMesh->GetStaticMaterials();
        while (static_cast<int32>(Slots.size()) < DynamicMesh.MaxGroupID())
        {
            FStaticMaterial Slot;
            Slot.UVChannelData = FMeshUVChannelInfo(1.f);
            Slots.push_back(Slot);
        }
    }

    StaticMesh->bAllowCPUAccess = true;
    if (bDiagnostics)
    {
        UE_LOG(LogStaticMesh, Log, "[MeshBuild] event=StaticMeshBuildBegin rebuild=%llu mesh=%s", Rebuild,
               MeshName);
    }
    std::vector<const FMeshDescription*> DescriptionPointers;
    DescriptionPointers.reserve(Descriptions.size());
    for (const FMeshDescription& Description : Descriptions)
    {
        DescriptionPointers.push_back(&Description);
    }
    StaticMesh->BuildFromMeshDescriptions(DescriptionPointers, MakeBuildParams(), true);
    if (bDiagnostics)
    {
        UE_LOG(LogStaticMesh, Log,
               "[MeshBuild] event=StaticMeshBuildEnd rebuild=%llu mesh=%s newRenderData=%p", Rebuild,
               MeshName, static_cast<const void*>(StaticMesh->GetRenderData()));
    }
    if (FStaticMeshRenderData* RenderData = StaticMesh->GetRenderData();
        RenderData && !RenderData->LODResources.empty())
    {
        std::vector<FStaticMeshSection>& Sections = RenderData->LODResources[0].Sections;
        for (size_t Section = 1; Section < Sections.size(); ++Section)
        {
            Sections[Section].MaterialIndex = static_cast<int32>(Section);
        }
    }

    const bool bQueued = DecideDistanceField(StaticMesh, bForceSkipDistanceField);
    if (bDiagnostics)
    {
        UE_LOG(LogStaticMesh, Log,
               "[MeshBuild] event=RebuildGeometryReady rebuild=%llu mesh=%s buildDF=%d elapsedMs=%.2f",
               Rebuild, MeshName, bQueued ? 1 : 0, MillisecondsSince(Start));
    }
    return bQueued;
}

void SceneToStaticMesh(const aiScene* Scene, UStaticMesh* MeshOut, bool bForceSkipDistanceField,
                       FReturnedData& OutData)
{
    OutData = FReturnedData();
    if (!Scene)
    {
        return;
    }
    SceneToMeshInfos(Scene, OutData);
    if (!MeshOut)
    {
        return;
    }
    // As the record rebuild does: no old background result may land on the new geometry.
    GetMeshBuildTasks().CancelMeshBuildTasks(MeshOut);

    FMeshDescription Description;
    FStaticMeshAttributes(Description).Register();
    FMeshDescriptionBuilder Builder;
    Builder.SetMeshDescription(&Description);
    Builder.EnablePolyGroups();
    Builder.SetNumUVLayers(1);

    std::vector<std::pair<FPolygonGroupID, int32>> GroupMaterials;
    const unsigned int NumMeshes = Scene->mMeshes ? Scene->mNumMeshes : 0;
    std::vector<FVertexInstanceID> Instances;
    for (unsigned int MeshIndex = 0; MeshIndex < NumMeshes; ++MeshIndex)
    {
        const aiMesh* Mesh = Scene->mMeshes[MeshIndex];
        const FMeshInfo2& Record = OutData.MeshInfos[MeshIndex];
        const unsigned int NumVertices = Mesh && Mesh->mVertices ? Mesh->mNumVertices : 0;
        // A mesh no node uses has no positions in its record: it keeps its group and slot, so
        // sections still line up with scene meshes, but gets no geometry.
        const bool bHasPositions = Mesh && Record.Vertices.size() >= NumVertices;
        if (Mesh && !bHasPositions)
        {
            UE_LOG(LogTemp, Warning,
                   "Runtime Mesh Loader: mesh %d is used by no node; its geometry is skipped.",
                   static_cast<int32>(MeshIndex));
        }
        Instances.clear();
        if (bHasPositions)
        {
            const bool bNormals = Mesh->HasNormals() && Record.Normals.size() >= NumVertices;
            const bool bUVs = Mesh->HasTextureCoords(0);
            Description.ReserveNewVertices(static_cast<int32>(NumVertices));
            Description.ReserveNewVertexInstances(static_cast<int32>(NumVertices));
            Instances.reserve(NumVertices);
            for (unsigned int Vertex = 0; Vertex < NumVertices; ++Vertex)
            {
                const FVertexInstanceID Instance =
                    Builder.AppendInstance(Builder.AppendVertex(Record.Vertices[Vertex]));
                Instances.push_back(Instance);
                if (bNormals)
                {
                    Builder.SetInstanceNormal(Instance, Record.Normals[Vertex]);
                }
                else
                {
                    UE_LOG(LogTemp, Warning, "Normals not found consider generating them with assimp");
                }
                if (bUVs)
                {
                    const aiVector3D& UV = Mesh->mTextureCoords[0][Vertex];
                    Builder.SetInstanceUV(Instance, FVector2D(UV.x, UV.y), 0);
                }
            }
        }
        const FPolygonGroupID Group = Builder.AppendPolygonGroup(std::to_string(MeshIndex));
        if (bHasPositions && Mesh->mFaces)
        {
            Description.ReserveNewTriangles(static_cast<int32>(Mesh->mNumFaces));
            Description.ReserveNewPolygons(static_cast<int32>(Mesh->mNumFaces));
            // About vertices + faces on a connected surface of low genus (Euler), at most three per face.
            Description.ReserveNewEdges(static_cast<int32>(
                std::min<uint64>(uint64(NumVertices) + Mesh->mNumFaces,
                                 std::min<uint64>(3 * uint64(Mesh->mNumFaces), INT32_MAX))));
            for (unsigned int FaceIndex = 0; FaceIndex < Mesh->mNumFaces; ++FaceIndex)
            {
                const aiFace& Face = Mesh->mFaces[FaceIndex];
                if (Face.mNumIndices <= 2 || !Face.mIndices || Face.mIndices[0] >= NumVertices ||
                    Face.mIndices[1] >= NumVertices || Face.mIndices[2] >= NumVertices)
                {
                    continue;
                }
                Builder.AppendTriangle(Instances[Face.mIndices[0]], Instances[Face.mIndices[1]],
                                       Instances[Face.mIndices[2]], Group);
            }
        }
        MeshOut->GetStaticMaterials().push_back(FStaticMaterial());
        GroupMaterials.emplace_back(Group, Mesh ? static_cast<int32>(Mesh->mMaterialIndex) : 0);
    }

    MeshOut->bAllowCPUAccess = true;
    MeshOut->BuildFromMeshDescriptions({&Description}, MakeBuildParams(), false);
    if (FStaticMeshRenderData* RenderData = MeshOut->GetRenderData();
        RenderData && !RenderData->LODResources.empty())
    {
        std::vector<FStaticMeshSection>& Sections = RenderData->LODResources[0].Sections;
        for (size_t Section = 0; Section < Sections.size(); ++Section)
        {
            for (const auto& [Group, MaterialIndex] : GroupMaterials)
            {
                if (Group.GetValue() == static_cast<int32>(Section))
                {
                    Sections[Section].MaterialIndex = MaterialIndex;
                }
            }
        }
    }
    DecideDistanceField(MeshOut, bForceSkipDistanceField);
}

void ULoaderBPFunctionLibrary::ImportMeshByPath(const FString& Path, UStaticMesh* MeshOut,
                                                bool bForceSkipDistanceField, FReturnedData& OutData)
{
    OutData = FReturnedData();
    // FString is UTF-8 already, which is what the importer takes. The scene is released when
    // this returns.
    const FImportedScene Scene(aiImportFile(Path.c_str(), MeshImportPostProcessFlags));
    if (!Scene)
    {
        UE_LOG(LogTemp, Warning, "Runtime Mesh Loader: Read mesh file failure.\n");
        return;
    }
    SceneToStaticMesh(Scene.get(), MeshOut, bForceSkipDistanceField, OutData);
}

void ULoaderBPFunctionLibrary::ImportMeshByPath(FString Path, UStaticMesh* MeshOut,
                                                bool bForceSkipDistanceField)
{
    FReturnedData Ignored;
    ImportMeshByPath(Path, MeshOut, bForceSkipDistanceField, Ignored);
}

void ULoaderBPFunctionLibrary::MarkRenderStateDirty(UStaticMeshComponent* StaticMesh)
{
    if (StaticMesh)
    {
        StaticMesh->MarkRenderStateDirty();
    }
}
