// For each corner (index-buffer entry) of a triangle list, the corners whose positions coincide
// with it within a comparison threshold (every component within the threshold; 0 means equal).
// Built by sorting the corners along one axis-mixing direction and comparing only neighbours within
// the threshold there, not all pairs. Any thread; read-only once built.
#pragma once
#include "CoreTypes.h"
#include "Math/Vector.h"
#include <span>
#include <vector>

class FOverlappingCorners
{
public:
    FOverlappingCorners() = default;
    // An index naming no vertex leaves the result empty (no corner overlaps another).
    FOverlappingCorners(const std::vector<FVector3f>& InVertices, const std::vector<uint32>& InIndices,
                        float ComparisonThreshold);

    // The corners overlapping Key, Key itself included, in ascending order; empty when Key overlaps
    // no other corner or is out of range.
    std::span<const int32> FindIfOverlapping(int32 Key) const;
    // Corners the map was built for.
    int32 GetNumCorners() const { return NumCorners; }

private:
    int32 NumCorners = 0;
    // Corner C's list is Entries[Offsets[C], Offsets[C + 1]).
    std::vector<int32> Offsets;
    std::vector<int32> Entries;
};
