// Per-corner attribute layer of a dynamic mesh: a dense list of elements (UVs, normals) and, for every
// triangle of the mesh, the three element ids of its corners in the triangle's own corner order.
// Elements may be shared by the corners of several triangles; that is how smooth (unsplit) attributes are
// stored. An overlay lives inside an FDynamicMeshAttributeSet, which keeps its triangle list in step with the
// mesh. Game thread or any single thread that owns the mesh.
#pragma once
#include "CoreTypes.h"
#include "GeometryTypes.h"
#include "IndexTypes.h"
#include "Math/Vector.h"
#include "Math/Vector2D.h"
#include <vector>

class FDynamicMeshAttributeSet;

template <typename ElementType> class TDynamicMeshOverlay
{
public:
    int32 ElementCount() const { return static_cast<int32>(Elements.size()); }
    // Elements are never removed, so the largest id + 1 equals the count.
    int32 MaxElementID() const { return ElementCount(); }
    bool IsElement(int32 ElementID) const { return ElementID >= 0 && ElementID < ElementCount(); }

    // Returns the new element's id: ids run 0, 1, 2, ... in append order.
    int32 AppendElement(const ElementType& Value);
    // Drops every element and unsets every triangle, so the layer can be filled again from scratch.
    void ClearElements()
    {
        Elements.clear();
        TriangleElements.clear();
    }
    // Room for this many elements in all, so a large append grows once.
    void ReserveElements(int32 NumElements);
    const ElementType& GetElement(int32 ElementID) const;
    void SetElement(int32 ElementID, const ElementType& Value);

    // Sets the elements of the triangle's corners (a, b, c), in that order. Refused, leaving the triangle as
    // it was, when the triangle or an element does not exist or when two corners name the same element.
    EMeshResult SetTriangle(int32 TriangleID, const FIndex3i& TriElements);
    // False for a triangle whose corners have no elements yet (and for an id that names no triangle).
    bool IsSetTriangle(int32 TriangleID) const;
    // The corner elements, or FIndex3i::Invalid() for an unset triangle.
    FIndex3i GetTriangle(int32 TriangleID) const;

private:
    friend class FDynamicMeshAttributeSet;

    int32 TriangleSlotCount() const { return NumTriangles; }
    void ResizeTriangles(int32 Count);
    // Inline: runs for every layer on every appended triangle.
    void AppendUnsetTriangle()
    {
        ++NumTriangles;
        if (!TriangleElements.empty())
        {
            TriangleElements.push_back(FIndex3i::Invalid());
        }
    }
    void ReserveTriangles(int32 Count);
    // Swaps the first two corners of every triangle, matching FDynamicMesh3::ReverseOrientation.
    void ReverseTriangleOrientations();
    void NegateElements();

    std::vector<ElementType> Elements;
    // Empty until the first SetTriangle, then one entry per triangle: a layer nobody sets (the tangent
    // layers of an import) costs no memory per triangle.
    std::vector<FIndex3i> TriangleElements;
    int32 NumTriangles = 0;
};

using FDynamicMeshUVOverlay = TDynamicMeshOverlay<FVector2f>;
using FDynamicMeshNormalOverlay = TDynamicMeshOverlay<FVector3f>;

extern template class TDynamicMeshOverlay<FVector2f>;
extern template class TDynamicMeshOverlay<FVector3f>;
