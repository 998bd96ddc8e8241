/*
 * Finds, for every corner of an indexed triangle list, the other corners whose positions match
 * within a threshold. The constructor projects each corner onto one sort key, compares only
 * corners whose keys are close, and packs the matches into one flat array, Entries, with Offsets
 * marking where each corner's run starts. FindIfOverlapping then returns a view into that array
 * without searching.
 */
#include "OverlappingCorners.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <utility>

namespace
{
// Mixes the three axes so that grids and planes aligned with an axis do not collapse onto one key.
constexpr double WeightX = 0.6154, WeightY = 0.7328, WeightZ = 0.2901;

double SortKey(const FVector3f& P)
{
    return WeightX * P.X + WeightY * P.Y + WeightZ * P.Z;
}

// Each axis is tested separately, so the match region is a cube and not a sphere. Matching is not
// transitive: A may match B and B match C while A and C are too far apart.
bool IsWithin(const FVector3f& A, const FVector3f& B, float Threshold)
{
    return std::abs(A.X - B.X) <= Threshold && std::abs(A.Y - B.Y) <= Threshold &&
           std::abs(A.Z - B.Z) <= Threshold;
}
} // namespace

FOverlappingCorners::FOverlappingCorners(const std::vector<FVector3f>& InVertices,
                                         const std::vector<uint32>& InIndices, float ComparisonThreshold)
{
    const size_t Count = InIndices.size();
    for (uint32 Index : InIndices)
    {
        if (Index >= InVertices.size())
        {
            // One index out of range stops the build before any result is stored.
            return;
        }
    }
    // A negative threshold is treated as zero, which matches equal positions only.
    const float Threshold = std::max(ComparisonThreshold, 0.0f);

    std::vector<std::pair<double, int32>> Sorted(Count);
    for (size_t I = 0; I < Count; ++I)
    {
        Sorted[I] = {SortKey(InVertices[InIndices[I]]), static_cast<int32>(I)};
    }
    std::sort(Sorted.begin(), Sorted.end());
    // Two positions within the threshold on every axis differ by at most this along the key; the
    // small relative slack covers the rounding of the key itself.
    const double Window = (WeightX + WeightY + WeightZ) * static_cast<double>(Threshold);

    std::vector<std::pair<int32, int32>> Pairs;
    for (size_t I = 0; I < Count; ++I)
    {
        const int32 A = Sorted[I].second;
        const FVector3f& PA = InVertices[InIndices[static_cast<size_t>(A)]];
        const double Limit = Sorted[I].first + Window + 1e-12 * (1.0 + std::abs(Sorted[I].first));
        // Looking only forward in key order yields each pair once, and the scan can stop at the
        // first key beyond the limit because the keys ascend.
        for (size_t J = I + 1; J < Count && Sorted[J].first <= Limit; ++J)
        {
            const int32 B = Sorted[J].second;
            if (IsWithin(PA, InVertices[InIndices[static_cast<size_t>(B)]], Threshold))
            {
                Pairs.emplace_back(A, B);
            }
        }
    }

    // Each corner with a neighbour lists itself and its neighbours, sorted.
    NumCorners = static_cast<int32>(Count);
    std::vector<int32> NumNeighbours(Count, 0);
    for (const auto& [A, B] : Pairs)
    {
        ++NumNeighbours[static_cast<size_t>(A)];
        ++NumNeighbours[static_cast<size_t>(B)];
    }
    Offsets.assign(Count + 1, 0);
    for (size_t C = 0; C < Count; ++C)
    {
        // A corner with neighbours needs one extra slot for itself, and a corner without any takes
        // no space. Neighbour counts of 1, 0, 1 give offsets 0, 2, 2, 4.
        Offsets[C + 1] = Offsets[C] + (NumNeighbours[C] > 0 ? NumNeighbours[C] + 1 : 0);
    }
    Entries.resize(static_cast<size_t>(Offsets[Count]));
    // Cursor holds the next free slot of each corner's run, so Offsets stays unchanged while the
    // runs are filled.
    std::vector<int32> Cursor(Offsets.begin(), Offsets.end() - 1);
    for (size_t C = 0; C < Count; ++C)
    {
        if (NumNeighbours[C] > 0)
        {
            Entries[static_cast<size_t>(Cursor[C]++)] = static_cast<int32>(C);
        }
    }
    for (const auto& [A, B] : Pairs)
    {
        Entries[static_cast<size_t>(Cursor[static_cast<size_t>(A)]++)] = B;
        Entries[static_cast<size_t>(Cursor[static_cast<size_t>(B)]++)] = A;
    }
    for (size_t C = 0; C < Count; ++C)
    {
        std::sort(Entries.begin() + Offsets[C], Entries.begin() + Offsets[C + 1]);
    }
}

// Key is a corner's position in the index list, not a vertex index. The span is empty for a key
// out of range or a corner with no match, and it points into Entries, so it must not outlive this
// object.
std::span<const int32> FOverlappingCorners::FindIfOverlapping(int32 Key) const
{
    if (Key < 0 || Key >= NumCorners)
    {
        return {};
    }
    const size_t K = static_cast<size_t>(Key);
    return std::span<const int32>(Entries.data() + Offsets[K],
                                  static_cast<size_t>(Offsets[K + 1] - Offsets[K]));
}
