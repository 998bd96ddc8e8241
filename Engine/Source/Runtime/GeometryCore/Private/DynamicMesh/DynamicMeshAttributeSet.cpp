/*
 * Keeps a mesh's per-triangle attribute layers, the UV and normal overlays and an optional
 * material ID list, in step with its triangles. TriangleCount is the shared length: setting a
 * layer count and enabling material IDs size storage from it, and OnNewTriangle advances it and
 * grows each layer by one entry. Triangles must therefore be announced in ID order, one call per
 * triangle.
 */
#include "DynamicMesh/DynamicMeshAttributeSet.h"

#include "Misc/AssertionMacros.h"

#include <algorithm>

int32 FDynamicMeshMaterialAttribute::GetValue(int32 TriangleID) const
{
    checkf(TriangleID >= 0 && TriangleID < static_cast<int32>(Values.size()), "triangle %d of %d", TriangleID,
           static_cast<int32>(Values.size()));
    return Values[static_cast<size_t>(TriangleID)];
}

void FDynamicMeshMaterialAttribute::SetValue(int32 TriangleID, int32 MaterialID)
{
    checkf(TriangleID >= 0 && TriangleID < static_cast<int32>(Values.size()), "triangle %d of %d", TriangleID,
           static_cast<int32>(Values.size()));
    Values[static_cast<size_t>(TriangleID)] = MaterialID;
}

FDynamicMeshAttributeSet::FDynamicMeshAttributeSet(int32 InTriangleCount) : TriangleCount(InTriangleCount)
{
    SetNumUVLayers(1);
    SetNumNormalLayers(1);
}

// Layers below Num keep their content, those above it are dropped, and added ones are sized to the
// current TriangleCount. The resize can move the layers in memory, so pointers obtained from
// GetUVLayer must be fetched again afterwards.
void FDynamicMeshAttributeSet::SetNumUVLayers(int32 Num)
{
    checkGE(Num, 0);
    UVLayers.resize(static_cast<size_t>(Num));
    for (FDynamicMeshUVOverlay& Layer : UVLayers)
    {
        Layer.ResizeTriangles(TriangleCount);
    }
}

FDynamicMeshUVOverlay* FDynamicMeshAttributeSet::GetUVLayer(int32 Index)
{
    return Index >= 0 && Index < NumUVLayers() ? &UVLayers[static_cast<size_t>(Index)] : nullptr;
}

const FDynamicMeshUVOverlay* FDynamicMeshAttributeSet::GetUVLayer(int32 Index) const
{
    return Index >= 0 && Index < NumUVLayers() ? &UVLayers[static_cast<size_t>(Index)] : nullptr;
}

void FDynamicMeshAttributeSet::SetNumNormalLayers(int32 Num)
{
    checkGE(Num, 0);
    NormalLayers.resize(static_cast<size_t>(Num));
    for (FDynamicMeshNormalOverlay& Layer : NormalLayers)
    {
        Layer.ResizeTriangles(TriangleCount);
    }
}

FDynamicMeshNormalOverlay* FDynamicMeshAttributeSet::GetNormalLayer(int32 Index)
{
    return Index >= 0 && Index < NumNormalLayers() ? &NormalLayers[static_cast<size_t>(Index)] : nullptr;
}

const FDynamicMeshNormalOverlay* FDynamicMeshAttributeSet::GetNormalLayer(int32 Index) const
{
    return Index >= 0 && Index < NumNormalLayers() ? &NormalLayers[static_cast<size_t>(Index)] : nullptr;
}

void FDynamicMeshAttributeSet::EnableMaterialID()
{
    // A second call leaves assigned IDs untouched; the first gives each existing triangle material
    // 0.
    if (!MaterialID)
    {
        MaterialID.emplace();
        MaterialID->Values.assign(static_cast<size_t>(TriangleCount), 0);
    }
}

void FDynamicMeshAttributeSet::OnNewTriangle(int32 TriangleID)
{
    // New IDs must be dense: with 5 triangles the next ID is 5. A skipped or repeated ID would
    // shift the entries of later triangles in each layer.
    checkEQ(TriangleID, TriangleCount);
    ++TriangleCount;
    for (FDynamicMeshUVOverlay& Layer : UVLayers)
    {
        Layer.AppendUnsetTriangle();
    }
    for (FDynamicMeshNormalOverlay& Layer : NormalLayers)
    {
        Layer.AppendUnsetTriangle();
    }
    if (MaterialID)
    {
        MaterialID->Values.push_back(0);
    }
}

void FDynamicMeshAttributeSet::ReserveTriangles(int32 Num)
{
    for (FDynamicMeshUVOverlay& Layer : UVLayers)
    {
        Layer.ReserveTriangles(Num);
    }
    for (FDynamicMeshNormalOverlay& Layer : NormalLayers)
    {
        Layer.ReserveTriangles(Num);
    }
    if (MaterialID)
    {
        MaterialID->Values.reserve(static_cast<size_t>(std::max(Num, 0)));
    }
}

void FDynamicMeshAttributeSet::ReverseOrientation(bool bFlipNormals)
{
    // Swaps corners in the overlays alone, so the caller has to apply the same swap to the mesh's
    // triangles, or elements would end up at the wrong vertices.
    for (FDynamicMeshUVOverlay& Layer : UVLayers)
    {
        Layer.ReverseTriangleOrientations();
    }
    for (FDynamicMeshNormalOverlay& Layer : NormalLayers)
    {
        Layer.ReverseTriangleOrientations();
    }
    // Only layer 0 holds surface normals; a tangent (layer 1) keeps its direction when the winding flips.
    if (bFlipNormals && !NormalLayers.empty())
    {
        // Negation runs once per stored element, so a normal shared by several triangles flips
        // just once.
        NormalLayers[0].NegateElements();
    }
}
