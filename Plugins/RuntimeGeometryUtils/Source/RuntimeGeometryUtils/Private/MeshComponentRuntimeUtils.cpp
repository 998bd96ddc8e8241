/*
 * Turns a dynamic mesh into data that a procedural component or a static mesh asset can render.
 * The procedural path gives every triangle corner its own vertex, so neighbouring triangles can
 * differ in normal and UV at a shared position. The static path goes through a mesh description,
 * stopping builds that read the old render data before the rebuild and queueing a distance-field
 * build after it. Both paths do nothing for a null target.
 */
#include "MeshComponentRuntimeUtils.h"

#include "Components/ProceduralMeshComponent.h"
#include "DynamicMesh/DynamicMesh3.h"
#include "DynamicMeshToMeshDescription.h"
#include "Engine/StaticMesh.h"
#include "MeshBuildQueues.h"
#include "MeshDescription.h"
#include "MeshNormals.h"
#include "StaticMeshAttributes.h"

#include <vector>

namespace
{
// While null, the real engine calls are used; a test can replace either one on its own.
RuntimeGeometryUtilsTestHooks::FCancelFn GCancelBuilds = nullptr;
RuntimeGeometryUtilsTestHooks::FQueueFn GQueueBuild = nullptr;
} // namespace

namespace RuntimeGeometryUtilsTestHooks
{
void SetMeshBuildCallsForTests(FCancelFn Cancel, FQueueFn Queue)
{
    GCancelBuilds = Cancel;
    GQueueBuild = Queue;
}
} // namespace RuntimeGeometryUtilsTestHooks

void CopyDynamicMeshToProceduralMesh(UProceduralMeshComponent* Component, const FDynamicMesh3& Mesh,
                                     bool bUseFaceNormals, bool bInitializeUV0,
                                     bool bInitializePerVertexColors, bool bCreateCollision)
{
    if (!Component)
    {
        return;
    }
    Component->ClearAllMeshSections();
    const size_t NumCorners = 3 * static_cast<size_t>(Mesh.TriangleCount());
    std::vector<FVector> Vertices;
    std::vector<int32> Triangles;
    std::vector<FVector> Normals;
    std::vector<FVector2D> UV0;
    std::vector<FLinearColor> Colors;
    Vertices.reserve(NumCorners);
    Triangles.reserve(NumCorners);
    Normals.reserve(NumCorners);

    const FDynamicMeshAttributeSet* Attributes = Mesh.Attributes();
    std::vector<FVector> VertexNormals;
    const FDynamicMeshNormalOverlay* NormalOverlay = nullptr;
    // With face normals requested, both sources stay empty and the corner loop falls through to
    // FaceNormal. Otherwise a mesh without attributes gets computed vertex normals, and one with
    // attributes uses its normal overlay.
    if (!Attributes && !bUseFaceNormals)
    {
        VertexNormals = FMeshNormals::ComputeWeightedVertexNormals(Mesh);
    }
    else if (Attributes && !bUseFaceNormals)
    {
        NormalOverlay = Attributes->PrimaryNormals();
    }
    const FDynamicMeshUVOverlay* UVOverlay = Attributes && bInitializeUV0 ? Attributes->PrimaryUV() : nullptr;
    const bool bColors = bInitializePerVertexColors && Mesh.HasVertexColors();

    // Counts triangles written, which can differ from TriangleID because ids may have gaps. With
    // ids 0 and 2, the second triangle still gets indices 3, 4 and 5.
    int32 Emitted = 0;
    for (int32 TriangleID : Mesh.TriangleIndicesItr())
    {
        const FIndex3i Tri = Mesh.GetTriangle(TriangleID);
        const FVector FaceNormal = Mesh.GetTriNormal(TriangleID);
        const FIndex3i NormalTri =
            NormalOverlay ? NormalOverlay->GetTriangle(TriangleID) : FIndex3i::Invalid();
        const FIndex3i UVTri = UVOverlay ? UVOverlay->GetTriangle(TriangleID) : FIndex3i::Invalid();
        for (int32 Corner = 0; Corner < 3; ++Corner)
        {
            Vertices.push_back(Mesh.GetVertex(Tri[Corner]));
            // VertexNormals is indexed by mesh vertex, the overlay by its own element ids. A
            // triangle with no overlay elements has a negative A and takes its face normal, so
            // Normals gains exactly one entry per corner.
            if (!VertexNormals.empty())
                Normals.push_back(VertexNormals[static_cast<size_t>(Tri[Corner])]);
            else if (NormalTri.A >= 0)
                Normals.push_back(FVector(NormalOverlay->GetElement(NormalTri[Corner])));
            else
                Normals.push_back(FaceNormal);
            // If the first triangle has no UVs and the second does, Vertices holds 4 entries at
            // the second's first corner: the resize adds 3 zeros and the push makes 4.
            if (UVTri.A >= 0)
            {
                const FVector2f UV = UVOverlay->GetElement(UVTri[Corner]);
                // Entries of triangles without UVs are left at zero, keeping the list aligned.
                UV0.resize(Vertices.size() - 1, FVector2D(0.0, 0.0));
                UV0.push_back(FVector2D(UV.X, UV.Y));
            }
            if (bColors)
            {
                const FVector3f Color = Mesh.GetVertexColor(Tri[Corner]);
                Colors.push_back(FLinearColor(Color.X, Color.Y, Color.Z, 1.0f));
            }
            Triangles.push_back(3 * Emitted + Corner);
        }
        ++Emitted;
    }
    static const std::vector<FVector2D> NoUVs;
    static const std::vector<FProcMeshTangent> NoTangents;
    Component->CreateMeshSection_LinearColor(0, Vertices, Triangles, Normals, UV0, NoUVs, NoUVs, NoUVs,
                                             Colors, NoTangents, bCreateCollision, false);
}

void CopyDynamicMeshToStaticMesh(UStaticMesh* StaticMesh, const FDynamicMesh3& Mesh)
{
    if (!StaticMesh)
    {
        return;
    }
    FMeshDescription Description;
    // The attributes must be registered before the conversion writes into them.
    FStaticMeshAttributes(Description).Register();
    FDynamicMeshToMeshDescription::Convert(&Mesh, Description, false);

    // A running distance-field or card build reads LOD 0: it must stop before the render data it reads is
    // replaced, not after.
    (GCancelBuilds ? GCancelBuilds : &CancelMeshBuildTasks)(StaticMesh);

    FBuildMeshDescriptionsParams Params;
    Params.bMarkPackageDirty = true;
    Params.bUseHashAsGuid = false;
    Params.bBuildSimpleCollision = false;
    Params.bCommitMeshDescription = true;
    Params.bFastBuild = true;
    // The collision cook reads LOD 0's CPU copies of positions and indices, so they are kept.
    Params.bAllowCpuAccess = true;
    StaticMesh->BuildFromMeshDescriptions({&Description}, Params, true);

    // Queued after the rebuild so that the distance field is made from the new LOD 0. The retry
    // count starts at zero on each call.
    uint8 RetryCount = 0;
    (GQueueBuild ? GQueueBuild : &QueueMeshDistanceFieldBuild)(StaticMesh, RetryCount);
}
