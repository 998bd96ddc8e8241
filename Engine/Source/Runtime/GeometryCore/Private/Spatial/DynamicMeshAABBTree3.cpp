/*
 * Builds a bounding-box hierarchy over a mesh's triangles and answers nearest-triangle and
 * nearest-ray-hit queries by walking it. Build lists the triangle ids, BuildRange recursively
 * splits and reorders that list so each leaf owns a contiguous run, and LeafCorners then takes the
 * corners in that final order. The traversals keep a fixed stack with the nearer child on top and
 * tighten a best-so-far bound that prunes boxes. They answer only while the mesh's change stamp
 * equals the one Build recorded; after a mesh edit they report a miss until Build runs again.
 */
#include "Spatial/DynamicMeshAABBTree3.h"

#include "Distance/DistPoint3Triangle3.h"
#include "DynamicMesh/DynamicMesh3.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace
{
constexpr int32 MaxLeafTriangles = 4;
constexpr int32 NumBins = 16;

// Surface area, used as the relative chance that a query enters the box. A 1 x 2 x 3 box gives 2 *
// (2 + 6 + 3) = 22. An empty box counts as 0, so its unset corners never reach the cost sums.
double BoxArea(const FBox& Box)
{
    if (!Box.IsValid)
        return 0.0;
    const FVector D = Box.Max - Box.Min;
    return 2.0 * (D.X * D.Y + D.Y * D.Z + D.Z * D.X);
}

// Adds the squared gap on each axis where P lies outside the box, so a point inside gives 0. For
// the box 0..1 on every axis and P = (3, 0.5, -1) the result is 4 + 0 + 1 = 5. This never exceeds
// the distance to anything in the box, which is what makes pruning by it correct.
double BoxDistanceSquared(const FBox& Box, const FVector& P)
{
    double Sum = 0.0;
    for (int32 Axis = 0; Axis < 3; ++Axis)
    {
        const double V = P[Axis];
        if (V < Box.Min[Axis])
            Sum += (Box.Min[Axis] - V) * (Box.Min[Axis] - V);
        else if (V > Box.Max[Axis])
            Sum += (V - Box.Max[Axis]) * (V - Box.Max[Axis]);
    }
    return Sum;
}

// Slab test; the entry parameter, or +inf when the ray misses the box within [0, MaxT].
double RayBoxEntry(const FBox& Box, const FVector& Origin, const FVector& InvDir, double MaxT)
{
    // Starting at 0 clips the part of the line behind the origin, so an origin inside the box
    // yields an entry of 0.
    double TMin = 0.0;
    double TMax = MaxT;
    for (int32 Axis = 0; Axis < 3; ++Axis)
    {
        // A zero direction component makes InvDir infinite. With the origin strictly inside the
        // slab the two values are -inf and +inf and change nothing; strictly outside, both have
        // the same sign and the interval becomes empty or infinite, which callers treat as a miss.
        double T0 = (Box.Min[Axis] - Origin[Axis]) * InvDir[Axis];
        double T1 = (Box.Max[Axis] - Origin[Axis]) * InvDir[Axis];
        if (std::isnan(T0) || std::isnan(T1))
        {
            // Zero direction component with the origin on a slab plane: inside that slab.
            continue;
        }
        if (T0 > T1)
            std::swap(T0, T1);
        TMin = std::max(TMin, T0);
        TMax = std::min(TMax, T1);
        if (TMin > TMax)
            return std::numeric_limits<double>::infinity();
    }
    return TMin;
}

// Moller-Trumbore as in FIntrRay3Triangle3d, inlined for the traversal.
inline bool RayTriangle(const FVector& Origin, const FVector& Dir, const FVector& A, const FVector& B,
                        const FVector& C, double& OutT, double& OutU, double& OutV)
{
    const FVector E1 = B - A;
    const FVector E2 = C - A;
    const FVector P = Dir ^ E2;
    const double Det = E1 | P;
    const double Scale = std::sqrt((E1 | E1) * (E2 | E2));
    // The threshold scales with the edge lengths, so small triangles are not rejected merely for
    // being small. The negated comparison also rejects a NaN determinant. Taking the absolute
    // value accepts hits from both sides of the triangle.
    if (!(std::abs(Det) > 1e-14 * Scale) || Scale <= 0.0)
        return false;
    const double InvDet = 1.0 / Det;
    const FVector T = Origin - A;
    const double U = (T | P) * InvDet;
    if (U < 0.0 || U > 1.0)
        return false;
    const FVector Q = T ^ E1;
    const double V = (Dir | Q) * InvDet;
    if (V < 0.0 || U + V > 1.0)
        return false;
    // The parameter is measured in multiples of Dir: with a direction of length 2, a hit 10 units
    // away gives 5. U and V are the weights of B and C.
    OutT = (E2 | Q) * InvDet;
    OutU = U;
    OutV = V;
    return OutT >= 0.0;
}
} // namespace

FDynamicMeshAABBTree3::FDynamicMeshAABBTree3(const FDynamicMesh3* InMesh, bool bAutoBuild)
{
    SetMesh(InMesh, bAutoBuild);
}

// Drops everything derived from the previous mesh, then optionally rebuilds. Without bAutoBuild
// the tree stays invalid and queries miss until Build is called.
void FDynamicMeshAABBTree3::SetMesh(const FDynamicMesh3* InMesh, bool bAutoBuild)
{
    Mesh = InMesh;
    Nodes.clear();
    TriangleList.clear();
    LeafCorners.clear();
    RootIndex = -1;
    bBuilt = false;
    BuildChangeStamp = 0;
    // Holders of per-node data compare this counter for equality, so it must change whenever Nodes
    // is discarded. An automatic build advances it a second time, which does no harm.
    ++BuildCount;
    if (bAutoBuild)
    {
        Build();
    }
}

// Comparing stamps catches edits to positions or topology made after Build. A mesh without
// triangles still counts as valid once built, which is why queries also test HasRoot.
bool FDynamicMeshAABBTree3::IsValid() const
{
    return Mesh && bBuilt && BuildChangeStamp == Mesh->GetChangeStamp();
}

void FDynamicMeshAABBTree3::Build()
{
    Nodes.clear();
    TriangleList.clear();
    LeafCorners.clear();
    RootIndex = -1;
    ++BuildCount;
    if (!Mesh)
    {
        bBuilt = false;
        return;
    }
    const int32 NumTriangles = Mesh->TriangleCount();
    std::vector<FVector> Centroids(static_cast<size_t>(NumTriangles));
    std::vector<FBox> TriBounds(static_cast<size_t>(NumTriangles));
    TriangleList.resize(static_cast<size_t>(NumTriangles));
    // Relies on triangle ids being dense from 0. Centroids and TriBounds stay indexed by triangle
    // id, while TriangleList is the only array that BuildRange permutes.
    for (int32 TriangleID = 0; TriangleID < NumTriangles; ++TriangleID)
    {
        FVector A, B, C;
        Mesh->GetTriVertices(TriangleID, A, B, C);
        FBox Box(A, A);
        Box += B;
        Box += C;
        TriBounds[static_cast<size_t>(TriangleID)] = Box;
        Centroids[static_cast<size_t>(TriangleID)] = (A + B + C) / 3.0;
        TriangleList[static_cast<size_t>(TriangleID)] = TriangleID;
    }
    if (NumTriangles > 0)
    {
        // Only a capacity estimate, 52 nodes for 100 triangles. Uneven splits can produce more, so
        // BuildRange must tolerate Nodes reallocating.
        Nodes.reserve(static_cast<size_t>(2 * NumTriangles / MaxLeafTriangles + 2));
        RootIndex = BuildRange(0, NumTriangles, 0, Centroids, TriBounds);
    }
    // Has to follow BuildRange, because entry 3 * Index belongs to position Index in the reordered
    // list. Leaves can then read their corners consecutively without going through triangle ids.
    LeafCorners.resize(TriangleList.size() * 3);
    for (size_t Index = 0; Index < TriangleList.size(); ++Index)
    {
        Mesh->GetTriVertices(TriangleList[Index], LeafCorners[3 * Index], LeafCorners[3 * Index + 1],
                             LeafCorners[3 * Index + 2]);
    }
    bBuilt = true;
    BuildChangeStamp = Mesh->GetChangeStamp();
}

// Creates the node for positions [Begin, End) of TriangleList and returns its index. A leaf
// records its range in First and NumTriangles; an inner node reuses First for one child index and
// puts the other in Second.
int32 FDynamicMeshAABBTree3::BuildRange(int32 Begin, int32 End, int32 Level, std::vector<FVector>& Centroids,
                                        std::vector<FBox>& TriBounds)
{
    // The node is addressed by index throughout, since the recursive calls append to Nodes and may
    // invalidate any reference held across them.
    const int32 NodeIndex = static_cast<int32>(Nodes.size());
    Nodes.emplace_back();
    FBox Bounds;
    FBox CentroidBounds;
    for (int32 Index = Begin; Index < End; ++Index)
    {
        const int32 TriangleID = TriangleList[static_cast<size_t>(Index)];
        Bounds += TriBounds[static_cast<size_t>(TriangleID)];
        CentroidBounds += Centroids[static_cast<size_t>(TriangleID)];
    }
    Nodes[static_cast<size_t>(NodeIndex)].Bounds = Bounds;
    const int32 Count = End - Begin;
    const FVector Extent = CentroidBounds.Max - CentroidBounds.Min;
    // Ties prefer X, then Y. If this widest extent is zero, all centroids coincide and no axis can
    // separate them.
    const int32 Axis = Extent.X >= Extent.Y && Extent.X >= Extent.Z ? 0 : (Extent.Y >= Extent.Z ? 1 : 2);
    if (Count <= MaxLeafTriangles || Extent[Axis] <= 0.0)
    {
        // Coincident centroids are allowed a larger leaf: 10 such triangles become one leaf, while
        // 17 are cut by position into 8 and 9.
        if (Count <= MaxLeafTriangles || Count <= 16)
        {
            Nodes[static_cast<size_t>(NodeIndex)].First = Begin;
            Nodes[static_cast<size_t>(NodeIndex)].NumTriangles = Count;
            return NodeIndex;
        }
    }

    // Binned surface-area heuristic along the widest centroid axis; a median split when every centroid
    // falls in one place.
    int32 Mid = Begin + Count / 2;
    auto Key = [&](int32 TriangleID) { return Centroids[static_cast<size_t>(TriangleID)][Axis]; };
    // Below this level only median splits, so the depth (and the fixed query stacks) stay bounded.
    constexpr int32 MaxSAHLevel = 48;
    if (Extent[Axis] > 0.0 && Level >= MaxSAHLevel)
    {
        // Only the middle element and the sides around it need to be right, so a full sort is
        // unnecessary. Halving the count guarantees that the remaining depth is logarithmic.
        std::nth_element(TriangleList.data() + Begin, TriangleList.data() + Mid, TriangleList.data() + End,
                         [&](int32 L, int32 R) { return Key(L) < Key(R); });
    }
    else if (Extent[Axis] > 0.0)
    {
        std::array<FBox, NumBins> BinBounds;
        std::array<int32, NumBins> BinCounts{};
        const double Scale = NumBins / Extent[Axis];
        auto BinOf = [&](int32 TriangleID)
        {
            // With an extent of 8 the scale is 2, so a centroid 3 units from the minimum falls in
            // bin 6. The maximum computes to 16, one past the end, and the clamp puts it in bin
            // 15.
            const int32 Bin = static_cast<int32>((Key(TriangleID) - CentroidBounds.Min[Axis]) * Scale);
            return std::clamp(Bin, 0, NumBins - 1);
        };
        for (int32 Index = Begin; Index < End; ++Index)
        {
            const int32 TriangleID = TriangleList[static_cast<size_t>(Index)];
            const int32 Bin = BinOf(TriangleID);
            BinBounds[static_cast<size_t>(Bin)] += TriBounds[static_cast<size_t>(TriangleID)];
            ++BinCounts[static_cast<size_t>(Bin)];
        }
        // Swept from the right so that entry b holds the cost of bins b to 15 together. The left
        // sweep below can then price every split in a single pass.
        std::array<double, NumBins> RightCost{};
        FBox Accumulated;
        int32 AccumulatedCount = 0;
        for (int32 Bin = NumBins - 1; Bin > 0; --Bin)
        {
            Accumulated += BinBounds[static_cast<size_t>(Bin)];
            AccumulatedCount += BinCounts[static_cast<size_t>(Bin)];
            RightCost[static_cast<size_t>(Bin)] = BoxArea(Accumulated) * AccumulatedCount;
        }
        double BestCost = std::numeric_limits<double>::max();
        int32 BestSplit = -1;
        Accumulated = FBox();
        AccumulatedCount = 0;
        for (int32 Bin = 0; Bin < NumBins - 1; ++Bin)
        {
            Accumulated += BinBounds[static_cast<size_t>(Bin)];
            AccumulatedCount += BinCounts[static_cast<size_t>(Bin)];
            // A split with all triangles on one side makes no progress, so it is never a
            // candidate.
            if (AccumulatedCount == 0 || AccumulatedCount == Count)
                continue;
            const double Cost =
                BoxArea(Accumulated) * AccumulatedCount + RightCost[static_cast<size_t>(Bin + 1)];
            if (Cost < BestCost)
            {
                BestCost = Cost;
                BestSplit = Bin;
            }
        }
        // Partitioning with the same BinOf that filled the bins puts exactly the triangles counted
        // on the left into the first part.
        if (BestSplit >= 0)
        {
            auto* First = TriangleList.data() + Begin;
            auto* Last = TriangleList.data() + End;
            auto* Split =
                std::partition(First, Last, [&](int32 TriangleID) { return BinOf(TriangleID) <= BestSplit; });
            Mid = Begin + static_cast<int32>(Split - First);
        }
        // An empty side would recurse on the same range again, so a median split replaces it.
        if (Mid == Begin || Mid == End)
        {
            Mid = Begin + Count / 2;
            std::nth_element(TriangleList.data() + Begin, TriangleList.data() + Mid,
                             TriangleList.data() + End, [&](int32 L, int32 R) { return Key(L) < Key(R); });
        }
    }
    const int32 First = BuildRange(Begin, Mid, Level + 1, Centroids, TriBounds);
    const int32 Second = BuildRange(Mid, End, Level + 1, Centroids, TriBounds);
    Nodes[static_cast<size_t>(NodeIndex)].First = First;
    Nodes[static_cast<size_t>(NodeIndex)].Second = Second;
    return NodeIndex;
}

// Returns the id of the closest triangle, or -1 with OutNearestDistSqr left at the largest double
// when the tree is not usable or nothing lies within MaxDistance.
int32 FDynamicMeshAABBTree3::FindNearestTriangle(const FVector& Point, double& OutNearestDistSqr,
                                                 double MaxDistance) const
{
    OutNearestDistSqr = std::numeric_limits<double>::max();
    if (!IsValid() || !HasRoot())
    {
        return -1;
    }
    // Larger limits would overflow when squared, so they become the largest double, which acts as
    // no limit.
    double BestSqr = MaxDistance < std::sqrt(std::numeric_limits<double>::max())
                         ? MaxDistance * MaxDistance
                         : std::numeric_limits<double>::max();
    int32 Best = -1;
    struct FEntry
    {
        int32 Node;
        double DistSqr;
    };
    // Each visit pops one entry and pushes at most two, so the stack grows by at most one per
    // level. Surface-area splits stop at level 48 and halving adds roughly 30 more, which keeps
    // the total well below 128.
    FEntry Stack[128];
    int32 Depth = 0;
    Stack[Depth++] = {RootIndex, BoxDistanceSquared(Nodes[static_cast<size_t>(RootIndex)].Bounds, Point)};
    while (Depth > 0)
    {
        const FEntry Entry = Stack[--Depth];
        // The bound may have tightened since this entry was pushed. Equality is kept so that a
        // triangle exactly at MaxDistance can still be found.
        if (Entry.DistSqr > BestSqr)
            continue;
        const FNode& Node = Nodes[static_cast<size_t>(Entry.Node)];
        if (Node.IsLeaf())
        {
            for (int32 Index = Node.First; Index < Node.First + Node.NumTriangles; ++Index)
            {
                const size_t Corner = 3 * static_cast<size_t>(Index);
                FDistPoint3Triangle3d Distance(Point, LeafCorners[Corner], LeafCorners[Corner + 1],
                                               LeafCorners[Corner + 2]);
                const double DistSqr = Distance.ComputeResult();
                // The first candidate may equal the limit: with MaxDistance 5, a squared distance
                // of 25 is accepted. Later ties do not replace it.
                if (DistSqr < BestSqr || (Best < 0 && DistSqr <= BestSqr))
                {
                    BestSqr = DistSqr;
                    Best = TriangleList[static_cast<size_t>(Index)];
                }
            }
            continue;
        }
        const double D1 = BoxDistanceSquared(Nodes[static_cast<size_t>(Node.First)].Bounds, Point);
        const double D2 = BoxDistanceSquared(Nodes[static_cast<size_t>(Node.Second)].Bounds, Point);
        // Nearer child on top of the stack.
        if (D1 <= D2)
        {
            if (D2 <= BestSqr)
                Stack[Depth++] = {Node.Second, D2};
            if (D1 <= BestSqr)
                Stack[Depth++] = {Node.First, D1};
        }
        else
        {
            if (D1 <= BestSqr)
                Stack[Depth++] = {Node.First, D1};
            if (D2 <= BestSqr)
                Stack[Depth++] = {Node.Second, D2};
        }
    }
    if (Best >= 0)
    {
        OutNearestDistSqr = BestSqr;
    }
    return Best;
}

// Returns Point itself when no triangle is found, so a caller that must tell a miss from a point
// on the surface should use FindNearestTriangle.
FVector FDynamicMeshAABBTree3::FindNearestPoint(const FVector& Point, double MaxDistance) const
{
    double DistSqr = 0.0;
    const int32 TriangleID = FindNearestTriangle(Point, DistSqr, MaxDistance);
    if (TriangleID < 0)
    {
        return Point;
    }
    FVector A, B, C;
    Mesh->GetTriVertices(TriangleID, A, B, C);
    FDistPoint3Triangle3d Distance(Point, A, B, C);
    Distance.ComputeResult();
    return Distance.ClosestTrianglePoint;
}

int32 FDynamicMeshAABBTree3::FindNearestHitTriangle(const FRay3d& Ray, double MaxDistance) const
{
    double T = 0.0;
    int32 TriangleID = -1;
    FVector Bary;
    FindNearestHitTriangle(Ray, T, TriangleID, Bary, MaxDistance);
    return TriangleID;
}

// MaxDistance limits the ray parameter, so it is a distance only for a unit direction. On a miss
// OutTriangleID is -1 and OutBaryCoords is left untouched.
bool FDynamicMeshAABBTree3::FindNearestHitTriangle(const FRay3d& Ray, double& OutNearestT,
                                                   int32& OutTriangleID, FVector& OutBaryCoords,
                                                   double MaxDistance) const
{
    OutTriangleID = -1;
    OutNearestT = std::numeric_limits<double>::max();
    if (!IsValid() || !HasRoot() || Ray.Direction.IsZero())
    {
        return false;
    }
    const FVector InvDir(1.0 / Ray.Direction.X, 1.0 / Ray.Direction.Y, 1.0 / Ray.Direction.Z);
    double BestT = MaxDistance;
    // A position in the reordered list rather than a triangle id; it is translated once, after the
    // traversal.
    int32 BestIndex = -1;
    double BestU = 0.0, BestV = 0.0;
    struct FEntry
    {
        int32 Node;
        double Entry;
    };
    FEntry Stack[128];
    int32 Depth = 0;
    const double RootEntry =
        RayBoxEntry(Nodes[static_cast<size_t>(RootIndex)].Bounds, Ray.Origin, InvDir, BestT);
    if (!std::isfinite(RootEntry))
        return false;
    Stack[Depth++] = {RootIndex, RootEntry};
    while (Depth > 0)
    {
        const FEntry Entry = Stack[--Depth];
        // A hit found after this entry was pushed may lie in front of its box.
        if (Entry.Entry > BestT)
            continue;
        const FNode& Node = Nodes[static_cast<size_t>(Entry.Node)];
        if (Node.IsLeaf())
        {
            for (int32 Index = Node.First; Index < Node.First + Node.NumTriangles; ++Index)
            {
                const size_t Corner = 3 * static_cast<size_t>(Index);
                double T, U, V;
                if (RayTriangle(Ray.Origin, Ray.Direction, LeafCorners[Corner], LeafCorners[Corner + 1],
                                LeafCorners[Corner + 2], T, U, V) &&
                    T <= BestT && (BestIndex < 0 || T < BestT))
                {
                    BestT = T;
                    BestIndex = Index;
                    BestU = U;
                    BestV = V;
                }
            }
            continue;
        }
        // Passing BestT as the far limit makes boxes beyond the current hit come back as infinite,
        // so they are never pushed.
        const double E1 =
            RayBoxEntry(Nodes[static_cast<size_t>(Node.First)].Bounds, Ray.Origin, InvDir, BestT);
        const double E2 =
            RayBoxEntry(Nodes[static_cast<size_t>(Node.Second)].Bounds, Ray.Origin, InvDir, BestT);
        if (E1 <= E2)
        {
            if (std::isfinite(E2))
                Stack[Depth++] = {Node.Second, E2};
            if (std::isfinite(E1))
                Stack[Depth++] = {Node.First, E1};
        }
        else
        {
            if (std::isfinite(E1))
                Stack[Depth++] = {Node.First, E1};
            if (std::isfinite(E2))
                Stack[Depth++] = {Node.Second, E2};
        }
    }
    if (BestIndex < 0)
    {
        return false;
    }
    OutTriangleID = TriangleList[static_cast<size_t>(BestIndex)];
    OutNearestT = BestT;
    // Weights of A, B and C in the order GetTriVertices gives them. U = 0.25 and V = 0.5 yield
    // (0.25, 0.25, 0.5).
    OutBaryCoords = FVector(1.0 - BestU - BestV, BestU, BestV);
    return true;
}
