/*
 * Holds the render-side copy of a primitive component's state and the helpers that gather its
 * dynamic geometry. FDynamicMeshBuilder collects vertices and triangles, then GetMesh packs them
 * into a batch and passes it to FMeshElementCollector, which keeps one list of batches per view.
 * The base proxy reports itself as static and emits no dynamic meshes.
 */
#include "PrimitiveSceneProxy.h"

#include "Components/PrimitiveComponent.h"
#include "GameFramework/Actor.h"
#include "Materials/MaterialInterface.h"

FMaterialRelevance GetMaterialRelevance(const UMaterialInterface* Material,
                                        ERHIFeatureLevel::Type /*FeatureLevel*/)
{
    FMaterialRelevance Relevance;
    if (!Material)
    {
        // No material gives the default relevance, the same answer as for an opaque material.
        return Relevance;
    }
    switch (Material->GetBlendMode())
    {
    case BLEND_Masked:
        Relevance.bOpaque = false;
        Relevance.bMasked = true;
        break;
    case BLEND_Opaque:
        break;
    // Every blend mode other than opaque and masked lands here, so additive, modulate and the
    // alpha modes all count as translucent.
    default:
        Relevance.bOpaque = false;
        Relevance.bTranslucency = true;
        break;
    }
    return Relevance;
}

// A batch for a view index out of range is dropped silently.
void FMeshElementCollector::AddMesh(int32 ViewIndex, FMeshBatch&& Mesh)
{
    if (ViewIndex >= 0 && ViewIndex < GetNumViews())
    {
        MeshBatches[ViewIndex].push_back(std::move(Mesh));
    }
}

int32 FMeshElementCollector::GetMeshBatchCount(int32 ViewIndex) const
{
    return ViewIndex >= 0 && ViewIndex < GetNumViews() ? static_cast<int32>(MeshBatches[ViewIndex].size())
                                                       : 0;
}

// The per-view lists stay in place and only their contents go, so the view count is unchanged.
void FMeshElementCollector::ClearViewMeshArrays()
{
    for (std::vector<FMeshBatch>& Batches : MeshBatches)
    {
        Batches.clear();
    }
}

// Returns the index to pass to AddTriangle, counted from 0 since the builder was last emptied.
int32 FDynamicMeshBuilder::AddVertex(const FDynamicMeshVertex& Vertex)
{
    Vertices.push_back(Vertex);
    return static_cast<int32>(Vertices.size()) - 1;
}

// The vertices must be added first: a triangle naming an index not yet present is ignored as a
// whole, which keeps every stored index within the vertex array.
void FDynamicMeshBuilder::AddTriangle(int32 V0, int32 V1, int32 V2)
{
    const int32 Count = GetNumVertices();
    if (V0 < 0 || V1 < 0 || V2 < 0 || V0 >= Count || V1 >= Count || V2 >= Count)
    {
        return;
    }
    Indices.push_back(static_cast<uint32>(V0));
    Indices.push_back(static_cast<uint32>(V1));
    Indices.push_back(static_cast<uint32>(V2));
}

// Hands the geometry over by move, so the builder is empty afterwards and a second call without
// new triangles adds nothing. The geometry is also given up when ViewIndex is out of range. With
// no triangles the call returns early and any vertices stay in the builder.
void FDynamicMeshBuilder::GetMesh(const FMatrix& LocalToWorld,
                                  const FMaterialRenderProxy* MaterialRenderProxy,
                                  ESceneDepthPriorityGroup DepthPriorityGroup, bool bDisableBackfaceCulling,
                                  bool bReceivesDecals, int32 ViewIndex, FMeshElementCollector& Collector)
{
    if (Indices.empty())
    {
        return;
    }
    FMeshBatch Mesh;
    Mesh.Vertices = std::move(Vertices);
    Mesh.Indices = std::move(Indices);
    // A moved-from vector has unspecified contents, so both are cleared to make the builder
    // reusable with indices starting at 0.
    Vertices.clear();
    Indices.clear();
    Mesh.LocalToWorld = LocalToWorld;
    Mesh.MaterialRenderProxy = MaterialRenderProxy;
    Mesh.DepthPriorityGroup = DepthPriorityGroup;
    Mesh.bDisableBackfaceCulling = bDisableBackfaceCulling;
    Mesh.bReceivesDecals = bReceivesDecals;
    Collector.AddMesh(ViewIndex, std::move(Mesh));
}

// Copies the component's state once, so later changes to the component do not show here by
// themselves. A null component leaves the members at their defaults.
FPrimitiveSceneProxy::FPrimitiveSceneProxy(const UPrimitiveComponent* InComponent)
{
    if (!InComponent)
    {
        return;
    }
    const AActor* Owner = InComponent->GetOwner();
    // A hidden owner hides the primitive even if the component itself is visible, while a
    // component without an owner depends on its own flag alone.
    bVisible = InComponent->IsVisible() && !(Owner && Owner->IsHidden());
    bReceivesDecals = InComponent->bReceivesDecals;
    DepthPriorityGroup = InComponent->DepthPriorityGroup;
    LocalToWorld = InComponent->GetComponentTransform().ToMatrixWithScale();
    Bounds = InComponent->GetBounds();
}

FPrimitiveSceneProxy::~FPrimitiveSceneProxy() = default;

// Visibility comes from IsShown, which gives the same answer for every view.
FPrimitiveViewRelevance FPrimitiveSceneProxy::GetViewRelevance(const FSceneView* View) const
{
    FPrimitiveViewRelevance Relevance;
    Relevance.bDrawRelevance = IsShown(View);
    Relevance.bStaticRelevance = true;
    return Relevance;
}

void FPrimitiveSceneProxy::GetDynamicMeshElements(const std::vector<const FSceneView*>& /*Views*/,
                                                  const FSceneViewFamily& /*ViewFamily*/,
                                                  uint32 /*VisibilityMap*/,
                                                  FMeshElementCollector& /*Collector*/) const
{
}

bool FPrimitiveSceneProxy::IsShown(const FSceneView* /*View*/) const
{
    return bVisible;
}

ESceneDepthPriorityGroup FPrimitiveSceneProxy::GetDepthPriorityGroup(const FSceneView* /*View*/) const
{
    return DepthPriorityGroup;
}

// Transform and bounds are replaced together, and the caller must supply bounds that match the new
// matrix, as nothing is recomputed here.
void FPrimitiveSceneProxy::SetTransform(const FMatrix& InLocalToWorld, const FBoxSphereBounds& InBounds)
{
    LocalToWorld = InLocalToWorld;
    Bounds = InBounds;
}
