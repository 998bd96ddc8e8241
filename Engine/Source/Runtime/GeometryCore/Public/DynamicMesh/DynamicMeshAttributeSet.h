// The attribute layers of a dynamic mesh: UV layers and normal layers (overlays), and the optional
// per-triangle material identifier. A fresh set has one UV layer and one normal layer; tangent frames go in
// normal layers 1 and 2. The owning FDynamicMesh3 grows every layer with its triangles. Single-threaded, like
// the mesh.
#pragma once
#include "CoreTypes.h"
#include "DynamicMesh/DynamicMeshOverlay.h"
#include <optional>
#include <vector>

class FDynamicMesh3;

// One material identifier per triangle; triangles start with 0.
class FDynamicMeshMaterialAttribute
{
public:
    int32 GetValue(int32 TriangleID) const;
    void SetValue(int32 TriangleID, int32 MaterialID);

private:
    friend class FDynamicMeshAttributeSet;
    std::vector<int32> Values;
};

class FDynamicMeshAttributeSet
{
public:
    // The layers cover TriangleCount triangles, none of them set.
    explicit FDynamicMeshAttributeSet(int32 TriangleCount);

    int32 NumUVLayers() const { return static_cast<int32>(UVLayers.size()); }
    // Keeps the first layers; new layers start empty with every triangle unset.
    void SetNumUVLayers(int32 Num);
    // Null when Index names no layer.
    FDynamicMeshUVOverlay* GetUVLayer(int32 Index);
    const FDynamicMeshUVOverlay* GetUVLayer(int32 Index) const;
    FDynamicMeshUVOverlay* PrimaryUV() { return GetUVLayer(0); }
    const FDynamicMeshUVOverlay* PrimaryUV() const { return GetUVLayer(0); }

    int32 NumNormalLayers() const { return static_cast<int32>(NormalLayers.size()); }
    void SetNumNormalLayers(int32 Num);
    FDynamicMeshNormalOverlay* GetNormalLayer(int32 Index);
    const FDynamicMeshNormalOverlay* GetNormalLayer(int32 Index) const;
    FDynamicMeshNormalOverlay* PrimaryNormals() { return GetNormalLayer(0); }
    const FDynamicMeshNormalOverlay* PrimaryNormals() const { return GetNormalLayer(0); }

    bool HasMaterialID() const { return MaterialID.has_value(); }
    // Every existing triangle gets material 0; enabling twice keeps the values.
    void EnableMaterialID();
    // Null until EnableMaterialID.
    FDynamicMeshMaterialAttribute* GetMaterialID() { return MaterialID ? &*MaterialID : nullptr; }
    const FDynamicMeshMaterialAttribute* GetMaterialID() const { return MaterialID ? &*MaterialID : nullptr; }

private:
    friend class FDynamicMesh3;

    void OnNewTriangle(int32 TriangleID);
    void ReserveTriangles(int32 Num);
    void ReverseOrientation(bool bFlipNormals);

    int32 TriangleCount = 0;
    std::vector<FDynamicMeshUVOverlay> UVLayers;
    std::vector<FDynamicMeshNormalOverlay> NormalLayers;
    std::optional<FDynamicMeshMaterialAttribute> MaterialID;
};
