/*
 * Triangulates polygon rings with the mapbox earcut library and registers the functions for
 * scripts. The entry points differ only in how they describe the rings: whole arrays go straight
 * to MakeRing, while index pairs and offsets become inclusive ranges that TriangulateRanges clamps
 * first. All of them end in TriangulateRings, which replaces the output and sets the winding. No
 * state is kept between calls.
 */
#include "EarcutBlueprintUtility.h"

#include "UObject/ReflectionBuilder.h"

#include <mapbox/earcut.hpp>

#include <algorithm>
#include <array>
#include <utility>

namespace
{
using FEarcutPoint = std::array<double, 2>;
using FEarcutRing = std::vector<FEarcutPoint>;

// The caller must keep First + Count within Points, as nothing is checked here. A Count of 0 reads
// no point and gives an empty ring.
FEarcutRing MakeRing(const std::vector<FVector2D>& Points, size_t First, size_t Count)
{
    FEarcutRing Ring;
    Ring.reserve(Count);
    for (size_t Index = First; Index < First + Count; ++Index)
    {
        Ring.push_back({Points[Index].X, Points[Index].Y});
    }
    return Ring;
}

// The first ring is the outer boundary, every further ring a hole in it.
void TriangulateRings(const std::vector<FEarcutRing>& Rings, std::vector<int32>& OutIndices, bool bInversed)
{
    // The library numbers points through all rings in order: with an outline of 4 points and a
    // hole of 6, the hole's corners are 4..9.
    const std::vector<int32> Indices = mapbox::earcut<int32>(Rings);
    OutIndices.assign(Indices.begin(), Indices.end());
    if (!bInversed)
    {
        // Written as Corner + 2 < size because size() - 2 would wrap around for an empty list.
        for (size_t Corner = 0; Corner + 2 < OutIndices.size(); Corner += 3)
        {
            // Exchanging the outer two corners reverses the winding and keeps the middle one: {2,
            // 3, 0} becomes {0, 3, 2}.
            std::swap(OutIndices[Corner], OutIndices[Corner + 2]);
        }
    }
}

// Ranges are clamped to the point array; 64-bit arithmetic keeps extreme ends from overflowing.
void TriangulateRanges(std::vector<int32>& OutIndices, const std::vector<FVector2D>& InPoints,
                       const std::vector<std::pair<int64, int64>>& Ranges, bool bInversed)
{
    // There must be at least one point, or the clamp below would get an upper bound under its
    // lower one. Both callers return early for fewer than 3.
    const int64 NumPoints = static_cast<int64>(InPoints.size());
    std::vector<FEarcutRing> Rings;
    Rings.reserve(Ranges.size());
    for (const auto& [RangeStart, RangeEnd] : Ranges)
    {
        // With 10 points, {4, 1000} gives Start 4, End 9 and Count 6. For a reversed range such as
        // {7, 2} the max holds Count at 1, so it never goes negative.
        const int64 Start = std::clamp<int64>(RangeStart, 0, NumPoints - 1);
        const int64 End = std::min<int64>(RangeEnd, NumPoints - 1);
        const int64 Count = std::max(End, Start) - Start + 1;
        // A short range still adds an empty ring instead of being dropped, because position
        // decides the role: without the placeholder for a bad outline, the first hole would become
        // the outline.
        Rings.push_back(Count < 3
                            ? FEarcutRing()
                            : MakeRing(InPoints, static_cast<size_t>(Start), static_cast<size_t>(Count)));
    }
    TriangulateRings(Rings, OutIndices, bInversed);
}
} // namespace

VELMORA_REGISTER_STRUCT(FEarcutPolyIndexPair, "EarcutPlugin")
{
    Struct
        .Property("IndexStart", &FEarcutPolyIndexPair::IndexStart,
                  EPropertyFlags::ScriptReadWrite | EPropertyFlags::Edit)
        .Property("IndexEnd", &FEarcutPolyIndexPair::IndexEnd,
                  EPropertyFlags::ScriptReadWrite | EPropertyFlags::Edit);
}

VELMORA_REGISTER_CLASS(UEarcutBlueprintUtility, "EarcutPlugin")
{
    // Parameter names are listed in the order of the C++ signatures, and the "false" defaults
    // repeat those in the header. A change to a signature has to be made here too.
    constexpr EFunctionFlags Callable = EFunctionFlags::Public | EFunctionFlags::ScriptCallable;
    Class
        .Function("Earcut", &UEarcutBlueprintUtility::Earcut, {"OutIndices", "InPoints", "bInversed"},
                  Callable)
        .Default("bInversed", "false");
    Class
        .Function("EarcutPolygons", &UEarcutBlueprintUtility::EarcutPolygons,
                  {"OutIndices", "InPoints", "InPolyIndexRanges", "bInversed"}, Callable)
        .Default("bInversed", "false");
    Class
        .Function("EarcutPolygonsByIndexOffset", &UEarcutBlueprintUtility::EarcutPolygonsByIndexOffset,
                  {"OutIndices", "InPoints", "InPolyIndexOffsets", "bInversed"}, Callable)
        .Default("bInversed", "false");
    Class
        .Function("EarcutWithHole", &UEarcutBlueprintUtility::EarcutWithHole,
                  {"OutIndices", "InPoints", "InHolePoints", "bInversed"}, Callable)
        .Default("bInversed", "false");
}

void UEarcutBlueprintUtility::Earcut(std::vector<int32>& OutIndices, const std::vector<FVector2D>& InPoints,
                                     bool bInversed)
{
    // Needs no size check: too few points yield no triangles, and the output is emptied.
    TriangulateRings({MakeRing(InPoints, 0, InPoints.size())}, OutIndices, bInversed);
}

void UEarcutBlueprintUtility::EarcutPolygons(std::vector<int32>& OutIndices,
                                             const std::vector<FVector2D>& InPoints,
                                             const std::vector<FEarcutPolyIndexPair>& InPolyIndexRanges,
                                             bool bInversed)
{
    // Returns before the output is touched, so the caller's old contents survive.
    if (InPoints.size() < 3 || InPolyIndexRanges.empty())
    {
        return;
    }
    std::vector<std::pair<int64, int64>> Ranges;
    Ranges.reserve(InPolyIndexRanges.size());
    for (const FEarcutPolyIndexPair& Range : InPolyIndexRanges)
    {
        Ranges.emplace_back(Range.IndexStart, Range.IndexEnd);
    }
    TriangulateRanges(OutIndices, InPoints, Ranges, bInversed);
}

void UEarcutBlueprintUtility::EarcutPolygonsByIndexOffset(std::vector<int32>& OutIndices,
                                                          const std::vector<FVector2D>& InPoints,
                                                          const std::vector<int32>& InPolyIndexOffsets,
                                                          bool bInversed)
{
    const int64 NumPoints = static_cast<int64>(InPoints.size());
    if (NumPoints < 3)
    {
        return;
    }
    if (InPolyIndexOffsets.empty())
    {
        Earcut(OutIndices, InPoints, bInversed);
        return;
    }
    // An offset that would close a ring of one point or less is skipped.
    std::vector<std::pair<int64, int64>> Ranges;
    // Start is the first point of the ring still open. An offset names the first point of the next
    // ring, so the open one ends at Offset - 1.
    int64 Start = 0;
    for (const int32 Offset : InPolyIndexOffsets)
    {
        // With Start 4, offset 5 is skipped (4 <= 4), while 6 closes 4..5, which TriangulateRanges
        // then turns into an empty ring. Offsets of 0 or less are skipped too, and widening before
        // the subtraction keeps the smallest int32 from overflowing.
        if (int64(Offset) - 1 <= Start)
        {
            continue;
        }
        Ranges.emplace_back(Start, int64(Offset) - 1);
        Start = Offset;
    }
    // For 10 points and offsets {4}, the loop adds 0..3 and this adds 4..9. With {4, 20} the loop
    // has already added 4..19, later clamped to 4..9, and 20 adds nothing.
    const int64 LastOffset = InPolyIndexOffsets.back();
    if (LastOffset < NumPoints - 1)
    {
        Ranges.emplace_back(LastOffset, NumPoints - 1);
    }
    TriangulateRanges(OutIndices, InPoints, Ranges, bInversed);
}

void UEarcutBlueprintUtility::EarcutWithHole(std::vector<int32>& OutIndices,
                                             const std::vector<FVector2D>& InPoints,
                                             const std::vector<FVector2D>& InHolePoints, bool bInversed)
{
    TriangulateRings({MakeRing(InPoints, 0, InPoints.size()), MakeRing(InHolePoints, 0, InHolePoints.size())},
                     OutIndices, bInversed);
}
