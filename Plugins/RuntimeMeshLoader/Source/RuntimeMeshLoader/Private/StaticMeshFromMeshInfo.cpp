// Static meshes from mesh records and from model files.
#include "LoaderBPFunctionLibrary.h"
#include "MeshBuildTasks.h"
#include "MeshInfoToDynamicMesh.h"
#include "MeshRebuildCounter.h"
#include "MeshSceneConversion.h"
#include "ModelFileGuards.h"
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
#include "StaticMeshBuildSteps.h"
#include "StaticMeshResources.h"
#include "ThreadingBase.h"

#include <assimp/cimport.h>
#include <assimp/scene.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <exception>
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

template <typename TVector> bool IsFiniteVector(const TVector& V)
{
    return std::isfinite(V.X) && std::isfinite(V.Y) && std::isfinite(V.Z);
}

int32 GroupOfTriangle(const std::vector<int32>& TriangleGroups, size_t Triangle)
{
    if (Triangle < TriangleGroups.size())
    {
        return TriangleGroups[Triangle];
    }
    return TriangleGroups.empty() ? 0 : TriangleGroups.back();
}

void WarnDroppedTriangles(int32 RecordNumber, int32 BadIndices, int32 NonFinite)
{
    if (BadIndices > 0)
    {
        UE_LOG(LogTemp, Warning, "Runtime Mesh Loader: mesh record %d: %d triangles dropped (bad indices).",
               RecordNumber, BadIndices);
    }
    if (NonFinite > 0)
    {
        UE_LOG(LogTemp, Warning,
               "Runtime Mesh Loader: mesh record %d: %d triangles dropped (non-finite positions).",
               RecordNumber, NonFinite);
    }
}

// Appends the triangle on new vertices at its corners' positions (and colours), so no edge of the
// mesh gets a third triangle. The triangle's attribute corners stay those of its original vertices.
int32 AppendWithOwnCorners(FDynamicMesh3& Mesh, const FIndex3i& Corners, int32 Group)
{
    FIndex3i Copies;
    for (int32 Corner = 0; Corner < 3; ++Corner)
    {
        Copies[Corner] = Mesh.AppendVertex(Mesh.GetVertex(Corners[Corner]));
        if (Mesh.HasVertexColors())
        {
            Mesh.SetVertexColor(Copies[Corner], Mesh.GetVertexColor(Corners[Corner]));
        }
    }
    return Mesh.AppendTriangle(Copies, Group);
}

struct FImportedSceneDeleter
{
    void operator()(const aiScene* Scene) const { aiReleaseImport(Scene); }
};
using FImportedScene = std::unique_ptr<const aiScene, FImportedSceneDeleter>;
} // namespace

int32 MeshInfoToDynamicMesh(const FMeshInfo2& Info, FDynamicMesh3& OutMesh, int32* OutNonFiniteDropped)
{
    // Records from scripts are not checked anywhere else: a triangle on a non-finite position is
    // dropped and the position itself replaced by a finite one, so bounds stay finite.
    std::vector<uint8> NonFinite;
    FVector FinitePosition = FVector::ZeroVector;
    bool bFoundFinite = false;
    for (size_t Vertex = 0; Vertex < Info.Vertices.size(); ++Vertex)
    {
        if (!IsFiniteVector(Info.Vertices[Vertex]))
        {
            if (NonFinite.empty())
            {
                NonFinite.resize(Info.Vertices.size(), 0);
            }
            NonFinite[Vertex] = 1;
        }
        else if (!bFoundFinite)
        {
            FinitePosition = Info.Vertices[Vertex];
            bFoundFinite = true;
        }
    }
    OutMesh.ReserveVertices(OutMesh.VertexCount() + static_cast<int32>(Info.Vertices.size()));
    for (size_t Vertex = 0; Vertex < Info.Vertices.size(); ++Vertex)
    {
        OutMesh.AppendVertex(!NonFinite.empty() && NonFinite[Vertex] ? FinitePosition
                                                                     : Info.Vertices[Vertex]);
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
        // A zero normal counts as missing, and the build recomputes it.
        Normals.AppendElement(IsFiniteVector(Normal) ? Normal : FVector3f(0, 0, 0));
    }
    FDynamicMeshUVOverlay& UVs = *Attributes.PrimaryUV();
    UVs.ReserveElements(UVs.ElementCount() + static_cast<int32>(Info.UV0.size()));
    for (const FVector2D& UV : Info.UV0)
    {
        const FVector2f Narrow(static_cast<float>(UV.X), static_cast<float>(UV.Y));
        UVs.AppendElement(std::isfinite(Narrow.X) && std::isfinite(Narrow.Y) ? Narrow : FVector2f(0, 0));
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
    int32 NonFiniteDropped = 0;
    const size_t NumTriangles = Info.Triangles.size() / 3;
    const size_t NumVertices = Info.Vertices.size();
    // After the layers and material ids are on, so they are covered too.
    OutMesh.ReserveTriangles(OutMesh.TriangleCount() + static_cast<int32>(NumTriangles));
    for (size_t Triangle = 0; Triangle < NumTriangles; ++Triangle)
    {
        // Records hold the importer's winding, which its mirror into left-handed space leaves
        // inside out; the mesh takes the corners as (a, c, b), so that (b - a) x (c - a) points to
        // the side the file's face looks at, the renderer's front.
        const FIndex3i Corners(Info.Triangles[3 * Triangle], Info.Triangles[3 * Triangle + 2],
                               Info.Triangles[3 * Triangle + 1]);
        if (!NonFinite.empty())
        {
            const auto Bad = [&](int32 Index)
            { return Index >= 0 && static_cast<size_t>(Index) < NumVertices && NonFinite[Index]; };
            if (Bad(Corners.A) || Bad(Corners.B) || Bad(Corners.C))
            {
                ++NonFiniteDropped;
                continue;
            }
        }
        const int32 Group = GroupOfTriangle(Info.TriangleGroups, Triangle);
        int32 NewTriangle = OutMesh.AppendTriangle(Corners, Group);
        if (NewTriangle == FDynamicMesh3::NonManifoldID)
        {
            // A third triangle on an edge (fins, parts touching along an edge) is still a visible
            // face of the file, as the other roads keep it: it gets its own copies of its corners.
            NewTriangle = AppendWithOwnCorners(OutMesh, Corners, Group);
        }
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
    if (OutNonFiniteDropped)
    {
        *OutNonFiniteDropped = NonFiniteDropped;
    }
    return Dropped;
}

bool ULoaderBPFunctionLibrary::MeshInfoConverStaticMesh(FReturnedData& Data, UStaticMesh* StaticMesh,
                                                        bool bForceSkipDistanceField)
{
    return MeshInfoConverStaticMesh(Data, StaticMesh, bForceSkipDistanceField, 0);
}

bool ULoaderBPFunctionLibrary::MeshInfoConverStaticMesh(FReturnedData& Data, UStaticMesh* StaticMesh,
                                                        bool bForceSkipDistanceField, int32 FirstRecordNumber)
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
        int32 NonFiniteDropped = 0;
        const int32 Dropped = MeshInfoToDynamicMesh(Data.MeshInfos[Record], DynamicMesh, &NonFiniteDropped);
        const int32 RecordNumber = FirstRecordNumber + static_cast<int32>(Record);
        WarnDroppedTriangles(RecordNumber, Dropped, NonFiniteDropped);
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

bool SceneToStaticMesh(const aiScene* Scene, UStaticMesh* MeshOut, bool bForceSkipDistanceField,
                       FReturnedData& OutData)
{
    OutData = FReturnedData();
    if (!Scene)
    {
        return false;
    }
    SceneToMeshInfos(Scene, OutData);
    if (CountTriangles(OutData) == 0)
    {
        // Nothing to show: an already built mesh keeps what it shows.
        OutData = FReturnedData();
        return false;
    }
    if (!MeshOut)
    {
        return true;
    }
    // As the record rebuild does: no old background result may land on the new geometry.
    GetMeshBuildTasks().CancelMeshBuildTasks(MeshOut);

    FMeshDescription Description;
    FStaticMeshAttributes(Description).Register();
    FMeshDescriptionBuilder Builder;
    Builder.SetMeshDescription(&Description);
    Builder.EnablePolyGroups();
    Builder.SetNumUVLayers(1);

    // Material slots follow the file's materials: slot m is material m, and each section (one per
    // scene mesh) draws with the slot of its mesh's material.
    const unsigned int NumMeshes = Scene->mMeshes ? Scene->mNumMeshes : 0;
    int32 NumSlots = static_cast<int32>(Scene->mNumMaterials);
    std::vector<int32> SectionMaterials(NumMeshes, 0);
    for (unsigned int MeshIndex = 0; MeshIndex < NumMeshes; ++MeshIndex)
    {
        if (const aiMesh* Mesh = Scene->mMeshes[MeshIndex])
        {
            SectionMaterials[MeshIndex] = static_cast<int32>(Mesh->mMaterialIndex);
            NumSlots = std::max(NumSlots, SectionMaterials[MeshIndex] + 1);
        }
    }
    std::vector<FVertexInstanceID> Instances;
    for (unsigned int MeshIndex = 0; MeshIndex < NumMeshes; ++MeshIndex)
    {
        const aiMesh* Mesh = Scene->mMeshes[MeshIndex];
        const FMeshInfo2& Record = OutData.MeshInfos[MeshIndex];
        const size_t NumVertices = Record.Vertices.size();
        if (Mesh && Mesh->mNumVertices > 0 && NumVertices == 0)
        {
            UE_LOG(LogTemp, Warning,
                   "Runtime Mesh Loader: mesh %d is used by no node; its geometry is skipped.",
                   static_cast<int32>(MeshIndex));
        }
        Instances.clear();
        if (NumVertices > 0)
        {
            // The records carry every copy of the mesh, with its node transformation, winding and
            // texture orientation, so both roads build the same geometry.
            const bool bNormals = Mesh->HasNormals() && Record.Normals.size() >= NumVertices;
            const bool bUVs = Record.UV0.size() >= NumVertices;
            if (!bNormals)
            {
                UE_LOG(LogTemp, Warning, "Normals not found consider generating them with assimp");
            }
            Description.ReserveNewVertices(static_cast<int32>(NumVertices));
            Description.ReserveNewVertexInstances(static_cast<int32>(NumVertices));
            Instances.reserve(NumVertices);
            for (size_t Vertex = 0; Vertex < NumVertices; ++Vertex)
            {
                const FVertexInstanceID Instance =
                    Builder.AppendInstance(Builder.AppendVertex(Record.Vertices[Vertex]));
                Instances.push_back(Instance);
                if (bNormals)
                {
                    Builder.SetInstanceNormal(Instance, Record.Normals[Vertex]);
                }
                if (bUVs)
                {
                    Builder.SetInstanceUV(Instance, Record.UV0[Vertex], 0);
                }
            }
        }
        const FPolygonGroupID Group = Builder.AppendPolygonGroup(std::to_string(MeshIndex));
        const size_t NumTriangles = NumVertices > 0 ? Record.Triangles.size() / 3 : 0;
        if (NumTriangles > 0)
        {
            Description.ReserveNewTriangles(static_cast<int32>(NumTriangles));
            Description.ReserveNewPolygons(static_cast<int32>(NumTriangles));
            // About vertices + faces on a connected surface of low genus (Euler), at most three per face.
            Description.ReserveNewEdges(static_cast<int32>(std::min<uint64>(
                uint64(NumVertices) + NumTriangles, std::min<uint64>(3 * uint64(NumTriangles), INT32_MAX))));
            int32 Dropped = 0;
            for (size_t Triangle = 0; Triangle < NumTriangles; ++Triangle)
            {
                const int32* Corners = &Record.Triangles[3 * Triangle];
                // The walk keeps only indices of the record's own vertices; a triangle that repeats
                // a corner is refused by the description.
                // (a, c, b), as the record build takes them: the faces front the side the file's
                // face looks at.
                const FTriangleID NewTriangle = Builder.AppendTriangle(
                    Instances[Corners[0]], Instances[Corners[2]], Instances[Corners[1]], Group);
                if (NewTriangle == FTriangleID::Invalid)
                {
                    ++Dropped;
                }
            }
            WarnDroppedTriangles(static_cast<int32>(MeshIndex), Dropped, 0);
        }
    }
    std::vector<FStaticMaterial>& Slots = MeshOut->GetStaticMaterials();
    while (static_cast<int32>(Slots.size()) < NumSlots)
    {
        Slots.push_back(FStaticMaterial());
    }

    MeshOut->bAllowCPUAccess = true;
    MeshOut->BuildFromMeshDescriptions({&Description}, MakeBuildParams(), false);
    if (FStaticMeshRenderData* RenderData = MeshOut->GetRenderData();
        RenderData && !RenderData->LODResources.empty())
    {
        // Polygon group k is scene mesh k, and the build makes section k of it.
        std::vector<FStaticMeshSection>& Sections = RenderData->LODResources[0].Sections;
        for (size_t Section = 0; Section < Sections.size() && Section < SectionMaterials.size(); ++Section)
        {
            Sections[Section].MaterialIndex = SectionMaterials[Section];
        }
    }
    DecideDistanceField(MeshOut, bForceSkipDistanceField);
    return true;
}

void ULoaderBPFunctionLibrary::ImportMeshByPath(const FString& Path, UStaticMesh* MeshOut,
                                                bool bForceSkipDistanceField, FReturnedData& OutData)
{
    OutData = FReturnedData();
    if (const FString Impossible = FindImpossibleDeclaredCountsInFile(Path); !Impossible.empty())
    {
        LogModelReadFailure(Path, Impossible);
        return;
    }
    try
    {
        // FString is UTF-8 already, which is what the importer takes. The scene is released when
        // this returns.
        FImportedScene Scene;
        {
            const FImportAddressSpaceGuard Guard(ModelFileSize(Path));
            Scene.reset(aiImportFile(Path.c_str(), MeshImportPostProcessFlags));
        }
        if (!Scene)
        {
            LogModelReadFailure(Path, FString(aiGetErrorString()));
            return;
        }
        if (!SceneToStaticMesh(Scene.get(), MeshOut, bForceSkipDistanceField, OutData))
        {
            LogModelWithoutTriangles(Path);
        }
    }
    catch (const std::exception& Error)
    {
        OutData = FReturnedData();
        LogModelReadFailure(Path, FString(Error.what()));
    }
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

FBuildMeshDescriptionsParams MakeMeshBuildParams()
{
    return MakeBuildParams();
}

bool DecideMeshDistanceField(UStaticMesh* Mesh, bool bForceSkipDistanceField)
{
    return DecideDistanceField(Mesh, bForceSkipDistanceField);
}

void WarnMeshRecordDroppedTriangles(int32 RecordNumber, int32 BadIndices, int32 NonFinite)
{
    WarnDroppedTriangles(RecordNumber, BadIndices, NonFinite);
}
