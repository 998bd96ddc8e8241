/*
 * Flattens the render data of placed mesh components into raw meshes in the space of a root
 * transform, and makes a static mesh object from the result's materials. GatherComponentMeshes
 * works out every placement of a component and has AddLOD append it to each level.
 * ConvertComponentsToStaticMesh checks the package name, gathers, and creates the package and mesh
 * only if some level has usable geometry. Face material indices are positions in one list shared
 * by all levels, so a component's offset must be taken before its own slots are appended.
 */
#include "ComponentsToStaticMesh.h"

#include "MeshUtilities2Module.h"

#include "Components/InstancedStaticMeshComponent.h"
#include "Components/StaticMeshComponent.h"
#include "Engine/StaticMesh.h"
#include "Math/Matrix.h"
#include "Misc/PackageName.h"
#include "StaticMeshResources.h"
#include "UObject/ObjectGlobals.h"
#include "UObject/Package.h"

#include <algorithm>

namespace
{
FVector3f ToFloat(const FVector4& V)
{
    return FVector3f(static_cast<float>(V.X), static_cast<float>(V.Y), static_cast<float>(V.Z));
}

// TransformVector leaves out the translation, as a direction needs. The result is normalised again
// because the matrix may scale, and the zero vector used for missing tangents stays zero.
FVector3f TransformDirection(const FMatrix& Matrix, const FVector3f& V)
{
    return ToFloat(Matrix.TransformVector(FVector(V))).GetSafeNormal();
}

// Adds one placement of a level's render data to a raw mesh.
void AddLOD(const FStaticMeshLODResources& LOD, const FMatrix& ToRoot, int32 MaterialOffset, FRawMesh& Mesh,
            FGatheredComponentMeshes::FChannels& Channels)
{
    const FPositionVertexBuffer& Positions = LOD.VertexBuffers.PositionVertexBuffer;
    const FStaticMeshVertexBuffer& Tangents = LOD.VertexBuffers.StaticMeshVertexBuffer;
    const FColorVertexBuffer& Colors = LOD.VertexBuffers.ColorVertexBuffer;
    const uint32 NumVertices = Positions.GetNumVertices();
    const bool bHasTangents = Tangents.GetNumVertices() == NumVertices;
    // Without the NumVertices test an empty level would match an empty colour buffer, 0 == 0, and
    // be marked as supplying colours.
    const bool bHasColors = NumVertices > 0 && Colors.GetNumVertices() == NumVertices;
    const uint32 NumTexCoords =
        bHasTangents ? std::min<uint32>(Tangents.GetNumTexCoords(), MAX_MESH_TEXTURE_COORDS) : 0u;
    // Normals go through the inverse transpose so they stay perpendicular under non-uniform scale.
    const FMatrix NormalMatrix = ToRoot.Inverse().GetTransposed();

    // Taken before the append, because the indices of this level count from its own first vertex.
    // If the mesh already holds 24 positions, local index 5 becomes 29.
    const uint32 FirstPosition = static_cast<uint32>(Mesh.VertexPositions.size());
    for (uint32 V = 0; V < NumVertices; ++V)
        Mesh.VertexPositions.push_back(
            ToFloat(ToRoot.TransformPosition(FVector(Positions.VertexPosition(V)))));
    const int32 NumIndices = LOD.IndexBuffer.GetNumIndices();
    for (const FStaticMeshSection& Section : LOD.Sections)
    {
        for (uint32 T = 0; T < Section.NumTriangles; ++T)
        {
            const int64 First = static_cast<int64>(Section.FirstIndex) + 3 * static_cast<int64>(T);
            // A section may claim more triangles than the index buffer holds. Later triangles lie
            // further on still, so the rest of the section is dropped.
            if (First + 3 > NumIndices)
                break;
            uint32 Corners[3];
            bool bInRange = true;
            for (int32 K = 0; K < 3; ++K)
            {
                Corners[K] = LOD.IndexBuffer.GetIndex(static_cast<uint32>(First + K));
                bInRange = bInRange && Corners[K] < NumVertices;
            }
            // All three corners are checked before any wedge is added. A bad triangle therefore
            // vanishes whole, and the wedge arrays keep three entries for each entry in
            // FaceMaterialIndices.
            if (!bInRange)
                continue;
            for (uint32 V : Corners)
            {
                Mesh.WedgeIndices.push_back(FirstPosition + V);
                const FVector3f X = bHasTangents ? Tangents.VertexTangentX(V) : FVector3f(0.0f, 0.0f, 0.0f);
                const FVector3f Y = bHasTangents ? Tangents.VertexTangentY(V) : FVector3f(0.0f, 0.0f, 0.0f);
                const FVector3f Z = bHasTangents ? Tangents.VertexTangentZ(V) : FVector3f(0.0f, 0.0f, 0.0f);
                Mesh.WedgeTangentX.push_back(TransformDirection(ToRoot, X));
                Mesh.WedgeTangentY.push_back(TransformDirection(ToRoot, Y));
                Mesh.WedgeTangentZ.push_back(TransformDirection(NormalMatrix, Z));
                // White and zero coordinates stand in for missing data, so the wedge arrays stay
                // equally long when components with and without a channel are mixed.
                // GatherComponentMeshes clears a channel that nobody supplied.
                Mesh.WedgeColors.push_back(bHasColors ? Colors.VertexColor(V) : FColor(255, 255, 255, 255));
                for (uint32 Channel = 0; Channel < MAX_MESH_TEXTURE_COORDS; ++Channel)
                    Mesh.WedgeTexCoords[Channel].push_back(
                        Channel < NumTexCoords ? Tangents.GetVertexUV(V, Channel) : FVector2f(0.0f, 0.0f));
            }
            Mesh.FaceMaterialIndices.push_back(Section.MaterialIndex + MaterialOffset);
        }
    }
    Channels.bColors = Channels.bColors || bHasColors;
    for (uint32 Channel = 0; Channel < NumTexCoords; ++Channel)
        Channels.bTexCoords[Channel] = true;
}

// A non-null result has at least one level. The caller relies on this when it computes
// LODResources.size() - 1, which would wrap round for an empty list.
const FStaticMeshRenderData* RenderDataOf(const UPrimitiveComponent* Component)
{
    const UStaticMeshComponent* MeshComponent = Cast<UStaticMeshComponent>(Component);
    const UStaticMesh* Mesh = MeshComponent ? MeshComponent->GetStaticMesh() : nullptr;
    const FStaticMeshRenderData* RenderData = Mesh ? Mesh->GetRenderData() : nullptr;
    return RenderData && !RenderData->LODResources.empty() ? RenderData : nullptr;
}
} // namespace

void GatherComponentMeshes(const std::vector<UPrimitiveComponent*>& Components,
                           const FTransform& RootTransform, FGatheredComponentMeshes& Out)
{
    Out = FGatheredComponentMeshes();
    const FMatrix WorldToRoot = RootTransform.ToMatrixWithScale().Inverse();
    size_t NumLODs = 0;
    // A first pass finds the deepest component, since the output levels must exist before the main
    // pass appends to them.
    for (const UPrimitiveComponent* Component : Components)
        if (const FStaticMeshRenderData* RenderData = RenderDataOf(Component))
            NumLODs = std::max(NumLODs, RenderData->LODResources.size());
    Out.LODs.resize(NumLODs);
    Out.Channels.resize(NumLODs);

    for (UPrimitiveComponent* Component : Components)
    {
        const FStaticMeshRenderData* RenderData = RenderDataOf(Component);
        if (!RenderData)
            continue;
        std::vector<FMatrix> Placements;
        const FTransform& ComponentToWorld = Component->GetComponentTransform();
        if (const UInstancedStaticMeshComponent* Instanced = Cast<UInstancedStaticMeshComponent>(Component))
        {
            // An instanced component without instances yields no placements and so no triangles,
            // but its materials are still appended below.
            for (int32 Instance = 0; Instance < Instanced->GetInstanceCount(); ++Instance)
            {
                FTransform InstanceToWorld;
                Instanced->GetInstanceTransform(Instance, InstanceToWorld, true);
                // The factors apply from left to right: instance to world, then world to root.
                Placements.push_back(InstanceToWorld.ToMatrixWithScale() * WorldToRoot);
            }
        }
        else
        {
            Placements.push_back(ComponentToWorld.ToMatrixWithScale() * WorldToRoot);
        }
        // If earlier components brought 2 slots, section material 1 of this one becomes index 3.
        // The same offset serves all levels and instances, as the slots are appended once.
        const int32 MaterialOffset = static_cast<int32>(Out.Materials.size());
        for (size_t Level = 0; Level < NumLODs; ++Level)
        {
            // With four output levels, a component that has two contributes its levels 0, 1, 1, 1,
            // so it does not disappear from the coarser ones.
            const FStaticMeshLODResources& LOD =
                RenderData->LODResources[std::min(Level, RenderData->LODResources.size() - 1)];
            for (const FMatrix& ToRoot : Placements)
                AddLOD(LOD, ToRoot, MaterialOffset, Out.LODs[Level], Out.Channels[Level]);
        }
        for (int32 Slot = 0; Slot < Component->GetNumMaterials(); ++Slot)
            Out.Materials.push_back(Component->GetMaterial(Slot));
    }

    for (size_t Level = 0; Level < NumLODs; ++Level)
    {
        // Safe to do only after the last component, because a later one may supply a channel for
        // which earlier ones pushed fillers.
        if (!Out.Channels[Level].bColors)
            Out.LODs[Level].WedgeColors.clear();
        for (int32 Channel = 0; Channel < MAX_MESH_TEXTURE_COORDS; ++Channel)
            if (!Out.Channels[Level].bTexCoords[static_cast<size_t>(Channel)])
                Out.LODs[Level].WedgeTexCoords[static_cast<size_t>(Channel)].clear();
    }
}

UStaticMesh*
FMeshUtilities2Module::ConvertComponentsToStaticMesh(const std::vector<UPrimitiveComponent*>& Components,
                                                     const FTransform& RootTransform,
                                                     const FString& PackageName)
{
    if (PackageName.empty())
        return nullptr;
    const FString MeshName = FPackageName::GetLongPackageAssetName(PackageName);
    if (MeshName.empty() || !FPackageName::IsValidLongPackageName(PackageName))
        return nullptr;

    FGatheredComponentMeshes Gathered;
    GatherComponentMeshes(Components, RootTransform, Gathered);
    const bool bAnyGeometry = std::any_of(Gathered.LODs.begin(), Gathered.LODs.end(),
                                          [](const FRawMesh& LOD) { return LOD.IsValidOrFixable(); });
    // Checked before CreatePackage, so an input without geometry leaves no empty package behind.
    if (!bAnyGeometry)
        return nullptr;

    UPackage* Package = CreatePackage(PackageName);
    if (!Package)
        return nullptr;
    UStaticMesh* Mesh = NewObject<UStaticMesh>(Package, MeshName, RF_Public | RF_Standalone);
    Mesh->InitResources();
    // Slot N holds Gathered.Materials[N], repeats included, which is the numbering the gathered
    // face indices use.
    std::vector<FStaticMaterial> Materials(Gathered.Materials.size());
    for (size_t Slot = 0; Slot < Materials.size(); ++Slot)
        Materials[Slot].MaterialInterface = Gathered.Materials[Slot];
    Mesh->SetStaticMaterials(std::move(Materials));
    return Mesh;
}
