// Script-facing triangulation of 2D polygons with holes into triangle index lists. Game thread.
#pragma once
#include "CoreTypes.h"
#include "Math/Vector2D.h"
#include "UObject/Object.h"
#include "UObject/PropertyTraits.h"
#include <vector>

// One ring of a point array: the points IndexStart .. IndexEnd, both inclusive.
struct FEarcutPolyIndexPair
{
    int32 IndexStart = 0;
    int32 IndexEnd = 0;
};
VELMORA_DECLARE_STRUCT(FEarcutPolyIndexPair);

// Static functions only, reached by scripts through reflection. Each writes OutIndices: three
// entries per triangle. With bInversed false (the default) every triangle is written as (c, b, a)
// of the triangulator's (a, b, c), the opposite winding; with bInversed true in its own order.
// Bad input never fails loudly; it shows only in the output.
class UEarcutBlueprintUtility : public UObject
{
    VELMORA_CLASS(UEarcutBlueprintUtility, UObject)

    // One ring of all InPoints. Fewer than 3 points give an empty list.
    static void Earcut(std::vector<int32>& OutIndices, const std::vector<FVector2D>& InPoints,
                       bool bInversed = false);
    // One ring per range, the first the outer boundary, the others holes. Ranges are clamped to
    // InPoints; a range of fewer than 3 points becomes an empty ring. With fewer than 3 points or no
    // range OutIndices is left as it was.
    static void EarcutPolygons(std::vector<int32>& OutIndices, const std::vector<FVector2D>& InPoints,
                               const std::vector<FEarcutPolyIndexPair>& InPolyIndexRanges,
                               bool bInversed = false);
    // Rings start at 0 and at each offset that leaves the previous ring at least two points; the
    // last ring starts at the last listed offset. With fewer than 3 points OutIndices is left as it
    // was; without offsets this is Earcut.
    static void EarcutPolygonsByIndexOffset(std::vector<int32>& OutIndices,
                                            const std::vector<FVector2D>& InPoints,
                                            const std::vector<int32>& InPolyIndexOffsets,
                                            bool bInversed = false);
    // InPoints as the outer ring, InHolePoints as one hole; hole points are numbered after the
    // outer ones.
    static void EarcutWithHole(std::vector<int32>& OutIndices, const std::vector<FVector2D>& InPoints,
                               const std::vector<FVector2D>& InHolePoints, bool bInversed = false);
};
