// What the renderer draws for a primitive component beyond its translated mesh: a scene proxy the
// component makes (CreateSceneProxy) and the renderer bridge owns. Each frame the bridge asks the
// proxies that are relevant to a view for their dynamic mesh elements through a collector; the
// elements of the foreground group are drawn unlit over the frame. Proxies are made and asked on the
// game thread here; their output travels to the rendering thread with the view.
#pragma once
#include "CoreTypes.h"
#include "Engine/EngineTypes.h"
#include "Math/BoxSphereBounds.h"
#include "Math/Color.h"
#include "Math/Matrix.h"
#include "Math/Vector.h"
#include "Math/Vector2D.h"
#include "RHIDefinitions.h"
#include <algorithm>
#include <vector>

class FMaterialRenderProxy;
class FMeshElementCollector;
class FSceneView;
class FSceneViewFamily;
class UMaterialInterface;
class UPrimitiveComponent;

// How a proxy takes part in a view.
struct FPrimitiveViewRelevance
{
    bool bDrawRelevance = false;
    bool bDynamicRelevance = false;
    bool bStaticRelevance = false;
    bool bShadowRelevance = false;
    bool bRenderInMainPass = true;
    bool bOpaque = false;
    bool bMasked = false;
    bool bTranslucency = false;
};

// What a material brings to a view's relevance.
struct FMaterialRelevance
{
    bool bOpaque = true;
    bool bMasked = false;
    bool bTranslucency = false;

    void SetPrimitiveViewRelevance(FPrimitiveViewRelevance& OutRelevance) const
    {
        OutRelevance.bOpaque = bOpaque;
        OutRelevance.bMasked = bMasked;
        OutRelevance.bTranslucency = bTranslucency;
    }
};
// The relevance of Material (opaque for null or an unknown blend).
FMaterialRelevance GetMaterialRelevance(const UMaterialInterface* Material,
                                        ERHIFeatureLevel::Type FeatureLevel);

// One vertex of a dynamic mesh, in the proxy's local frame.
struct FDynamicMeshVertex
{
    FVector3f Position = FVector3f(0, 0, 0);
    FVector2f TextureCoordinate[1] = {FVector2f(0, 0)};
    FVector3f TangentX = FVector3f(1, 0, 0);
    FVector3f TangentZ = FVector3f(0, 0, 1);
    FColor Color = FColor(255, 255, 255, 255);

    FDynamicMeshVertex() = default;
    FDynamicMeshVertex(const FVector3f& InPosition, const FVector2f& InTexCoord, const FColor& InColor)
        : Position(InPosition), TextureCoordinate{InTexCoord}, Color(InColor)
    {
    }
    void SetTangents(const FVector3f& InTangentX, const FVector3f& /*InTangentY*/,
                     const FVector3f& InTangentZ)
    {
        TangentX = InTangentX;
        TangentZ = InTangentZ;
    }
};

// One mesh a proxy hands to a view: vertices in the local frame, a triangle list, the transform to
// the world and how it is drawn.
struct FMeshBatch
{
    std::vector<FDynamicMeshVertex> Vertices;
    std::vector<uint32> Indices;
    FMatrix LocalToWorld = FMatrix::Identity;
    const FMaterialRenderProxy* MaterialRenderProxy = nullptr;
    ESceneDepthPriorityGroup DepthPriorityGroup = SDPG_World;
    bool bDisableBackfaceCulling = false;
    bool bReceivesDecals = true;

    int32 GetNumPrimitives() const { return static_cast<int32>(Indices.size() / 3); }
};

// Records the meshes each view of a frame receives.
class FMeshElementCollector
{
public:
    explicit FMeshElementCollector(int32 NumViews = 1) : MeshBatches(NumViews) {}
    void AddMesh(int32 ViewIndex, FMeshBatch&& Mesh);
    int32 GetNumViews() const { return static_cast<int32>(MeshBatches.size()); }
    int32 GetMeshBatchCount(int32 ViewIndex) const;
    const std::vector<FMeshBatch>& GetMeshBatches(int32 ViewIndex) const { return MeshBatches[ViewIndex]; }
    void ClearViewMeshArrays();

private:
    std::vector<std::vector<FMeshBatch>> MeshBatches;
};

// Gathers vertices and triangles, then hands them to a collector as one mesh.
class FDynamicMeshBuilder
{
public:
    explicit FDynamicMeshBuilder(ERHIFeatureLevel::Type InFeatureLevel = ERHIFeatureLevel::SM6)
        : FeatureLevel(InFeatureLevel)
    {
    }
    void Reserve(int32 NumVertices, int32 NumTriangles)
    {
        Vertices.reserve(static_cast<size_t>(std::max(NumVertices, 0)));
        Indices.reserve(static_cast<size_t>(std::max(NumTriangles, 0)) * 3);
    }
    int32 AddVertex(const FDynamicMeshVertex& Vertex);
    void AddTriangle(int32 V0, int32 V1, int32 V2);
    int32 GetNumVertices() const { return static_cast<int32>(Vertices.size()); }
    int32 GetNumTriangles() const { return static_cast<int32>(Indices.size() / 3); }
    // Hands the vertices and triangles to the collector as one mesh; the builder is empty afterwards.
    // Nothing for a builder without triangles (triangles that named a missing vertex were dropped).
    void GetMesh(const FMatrix& LocalToWorld, const FMaterialRenderProxy* MaterialRenderProxy,
                 ESceneDepthPriorityGroup DepthPriorityGroup, bool bDisableBackfaceCulling,
                 bool bReceivesDecals, int32 ViewIndex, FMeshElementCollector& Collector);

private:
    ERHIFeatureLevel::Type FeatureLevel;
    std::vector<FDynamicMeshVertex> Vertices;
    std::vector<uint32> Indices;
};

class FPrimitiveSceneProxy
{
public:
    // Takes the component's visibility, depth group and transform as they are now.
    explicit FPrimitiveSceneProxy(const UPrimitiveComponent* InComponent);
    virtual ~FPrimitiveSceneProxy();
    FPrimitiveSceneProxy(const FPrimitiveSceneProxy&) = delete;
    FPrimitiveSceneProxy& operator=(const FPrimitiveSceneProxy&) = delete;

    // The base is relevant wherever it is shown, statically.
    virtual FPrimitiveViewRelevance GetViewRelevance(const FSceneView* View) const;
    // Adds this frame's meshes for the views whose bit is set in VisibilityMap.
    virtual void GetDynamicMeshElements(const std::vector<const FSceneView*>& Views,
                                        const FSceneViewFamily& ViewFamily, uint32 VisibilityMap,
                                        FMeshElementCollector& Collector) const;
    // Bytes the proxy holds: its own size and what it allocated.
    virtual uint32 GetMemoryFootprint() const = 0;
    uint32 GetAllocatedSize() const { return 0; }

    // Visible and not hidden in game (the owner's hidden flag counts).
    bool IsShown(const FSceneView* View) const;
    ESceneDepthPriorityGroup GetDepthPriorityGroup(const FSceneView* View) const;
    const FMatrix& GetLocalToWorld() const { return LocalToWorld; }
    const FBoxSphereBounds& GetBounds() const { return Bounds; }
    // The bridge keeps the transform current before it asks for meshes.
    void SetTransform(const FMatrix& InLocalToWorld, const FBoxSphereBounds& InBounds);
    ERHIFeatureLevel::Type GetScene_FeatureLevel() const { return FeatureLevel; }
    bool ReceivesDecals() const { return bReceivesDecals; }

private:
    FMatrix LocalToWorld = FMatrix::Identity;
    FBoxSphereBounds Bounds;
    ESceneDepthPriorityGroup DepthPriorityGroup = SDPG_World;
    ERHIFeatureLevel::Type FeatureLevel = ERHIFeatureLevel::SM6;
    bool bVisible = true;
    bool bReceivesDecals = true;
};
