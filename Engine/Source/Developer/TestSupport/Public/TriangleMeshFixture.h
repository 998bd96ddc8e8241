// Static meshes made straight from triangles, for tests of collision and move proxies. Needs the
// Engine module. Game thread.
#pragma once
#include "Engine/StaticMesh.h"
#include "PhysicsEngine/BodySetup.h"
#include "StaticMeshResources.h"

#include "Math/Vector.h"
#include "UObject/ObjectGlobals.h"

#include <memory>
#include <vector>

namespace TestSupport
{
// A mesh whose LOD 0 holds Positions and Indices (CPU copies kept unless told otherwise), with a
// body setup; bCook cooks its triangles at once.
inline UStaticMesh* MakeTriangleStaticMesh(const std::vector<FVector3f>& Positions,
                                           const std::vector<uint32>& Indices, bool bCook = true,
                                           bool bCPUCopies = true)
{
    UStaticMesh* Mesh = NewObject<UStaticMesh>();
    auto RenderData = std::make_unique<FStaticMeshRenderData>();
    FStaticMeshLODResources& LOD = RenderData->LODResources.emplace_back();
    LOD.VertexBuffers.PositionVertexBuffer.Init(Positions, bCPUCopies);
    LOD.VertexBuffers.StaticMeshVertexBuffer.Init(static_cast<uint32>(Positions.size()), 1);
    LOD.IndexBuffer.SetIndices(Indices, EIndexBufferStride::Force32Bit);
    LOD.IndexBuffer.SetNeedsCPUAccess(bCPUCopies);
    FStaticMeshSection& Section = LOD.Sections.emplace_back();
    Section.NumTriangles = static_cast<uint32>(Indices.size() / 3);
    Section.MaxVertexIndex = Positions.empty() ? 0 : static_cast<uint32>(Positions.size() - 1);
    RenderData->ComputeBoundsFromLOD0();
    Mesh->SetRenderData(std::move(RenderData));
    Mesh->bAllowCPUAccess = bCPUCopies;
    UBodySetup* Setup = Mesh->CreateBodySetup();
    if (bCook)
    {
        Setup->CreatePhysicsMeshes();
    }
    return Mesh;
}

// Twelve triangles of the box Min..Max.
inline void AppendBoxTriangles(const FVector3f& Min, const FVector3f& Max, std::vector<FVector3f>& Positions,
                               std::vector<uint32>& Indices)
{
    const uint32 Base = static_cast<uint32>(Positions.size());
    for (int32 I = 0; I < 8; ++I)
    {
        Positions.emplace_back((I & 1) ? Max.X : Min.X, (I & 2) ? Max.Y : Min.Y, (I & 4) ? Max.Z : Min.Z);
    }
    const uint32 Faces[6][4] = {{0, 2, 6, 4}, {1, 5, 7, 3}, {0, 4, 5, 1},
                                {2, 3, 7, 6}, {0, 1, 3, 2}, {4, 6, 7, 5}};
    for (const auto& Face : Faces)
    {
        Indices.insert(Indices.end(), {Base + Face[0], Base + Face[1], Base + Face[2], Base + Face[0],
                                       Base + Face[2], Base + Face[3]});
    }
}
} // namespace TestSupport
