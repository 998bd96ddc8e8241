/*
 * Stores attribute values apart from the triangles that use them: elements are appended to one
 * list, and each triangle holds three element IDs into it. Neighbouring triangles can thus share a
 * value or split it at a seam. SetTriangle can allocate the triangle table on demand; until then
 * NumTriangles alone remembers how many entries it will need. Elements must be appended before a
 * triangle refers to them, since SetTriangle rejects unknown IDs.
 */
#include "DynamicMesh/DynamicMeshOverlay.h"

#include "Misc/AssertionMacros.h"

#include <algorithm>
#include <utility>

template <typename ElementType>
int32 TDynamicMeshOverlay<ElementType>::AppendElement(const ElementType& Value)
{
    // IDs are positions in the list, so they count up from 0, and equal values are not merged.
    Elements.push_back(Value);
    return ElementCount() - 1;
}

template <typename ElementType> void TDynamicMeshOverlay<ElementType>::ReserveElements(int32 NumElements)
{
    Elements.reserve(static_cast<size_t>(std::max(NumElements, 0)));
}

template <typename ElementType>
const ElementType& TDynamicMeshOverlay<ElementType>::GetElement(int32 ElementID) const
{
    checkf(IsElement(ElementID), "element %d of %d", ElementID, ElementCount());
    return Elements[static_cast<size_t>(ElementID)];
}

template <typename ElementType>
void TDynamicMeshOverlay<ElementType>::SetElement(int32 ElementID, const ElementType& Value)
{
    checkf(IsElement(ElementID), "element %d of %d", ElementID, ElementCount());
    Elements[static_cast<size_t>(ElementID)] = Value;
}

template <typename ElementType>
EMeshResult TDynamicMeshOverlay<ElementType>::SetTriangle(int32 TriangleID, const FIndex3i& TriElements)
{
    // The checks come before any write, so a failed call leaves the overlay as it was.
    if (TriangleID < 0 || TriangleID >= TriangleSlotCount())
    {
        return EMeshResult::Failed_NotATriangle;
    }
    if (!IsElement(TriElements.A) || !IsElement(TriElements.B) || !IsElement(TriElements.C))
    {
        return EMeshResult::Failed_NotAnElement;
    }
    // An element sits at one vertex; one element on two corners of a triangle would put it at two.
    if (TriElements.A == TriElements.B || TriElements.B == TriElements.C || TriElements.C == TriElements.A)
    {
        return EMeshResult::Failed_RepeatedElement;
    }
    // Creates all slots at once as unset, so that later triangles can be indexed directly in any
    // order.
    if (TriangleElements.empty())
    {
        TriangleElements.assign(static_cast<size_t>(NumTriangles), FIndex3i::Invalid());
    }
    TriangleElements[static_cast<size_t>(TriangleID)] = TriElements;
    return EMeshResult::Ok;
}

template <typename ElementType> bool TDynamicMeshOverlay<ElementType>::IsSetTriangle(int32 TriangleID) const
{
    // Testing A alone is enough, because SetTriangle stores three valid elements or nothing.
    return TriangleID >= 0 && static_cast<size_t>(TriangleID) < TriangleElements.size() &&
           TriangleElements[static_cast<size_t>(TriangleID)].A >= 0;
}

template <typename ElementType> FIndex3i TDynamicMeshOverlay<ElementType>::GetTriangle(int32 TriangleID) const
{
    if (TriangleID < 0 || static_cast<size_t>(TriangleID) >= TriangleElements.size())
    {
        return FIndex3i::Invalid();
    }
    return TriangleElements[static_cast<size_t>(TriangleID)];
}

template <typename ElementType> void TDynamicMeshOverlay<ElementType>::ResizeTriangles(int32 Count)
{
    NumTriangles = std::max(Count, 0);
    // An unallocated table stays that way. Otherwise growing from 4 to 6 adds two unset entries,
    // and shrinking to 0 empties the table, which counts as unallocated again.
    if (!TriangleElements.empty())
    {
        TriangleElements.resize(static_cast<size_t>(NumTriangles), FIndex3i::Invalid());
    }
}

template <typename ElementType> void TDynamicMeshOverlay<ElementType>::ReserveTriangles(int32 Count)
{
    // Capacity without entries: an unset layer takes no pages until its first SetTriangle.
    TriangleElements.reserve(static_cast<size_t>(std::max(Count, 0)));
}

template <typename ElementType> void TDynamicMeshOverlay<ElementType>::ReverseTriangleOrientations()
{
    for (FIndex3i& Tri : TriangleElements)
    {
        std::swap(Tri.A, Tri.B);
    }
}

template <typename ElementType> void TDynamicMeshOverlay<ElementType>::NegateElements()
{
    for (ElementType& Element : Elements)
    {
        Element = -Element;
    }
}

// The member bodies live here, so any other element type needs its own instantiation line to link.
template class TDynamicMeshOverlay<FVector2f>;
template class TDynamicMeshOverlay<FVector3f>;
