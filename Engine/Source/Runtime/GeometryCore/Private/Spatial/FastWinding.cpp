/*
 * Computes the winding number of a mesh around a point, which is about 1 inside a closed
 * outward-facing mesh and 0 outside. ExactWindingNumber sums the signed solid angle of every
 * triangle. The tree version first stores, per node of an existing bounding-box tree, an
 * area-weighted centre, a radius and two moments; queries use these for distant nodes and exact
 * triangles up close. The expansions are indexed like the tree's nodes, so the tree must be built
 * first and Build repeated whenever it is rebuilt.
 */
#include "Spatial/FastWinding.h"

#include "DynamicMesh/DynamicMesh3.h"

#include <cmath>
#include <numbers>

namespace WindingNumber
{
// Returns the triangle's signed solid angle as a fraction of the full sphere, at most one half in
// size. From the origin, the triangle (1,0,0), (0,1,0), (0,0,1) has numerator 1 and denominator 1,
// so atan2 gives pi/4 and the result is 1/8, one octant.
double TriangleWindingNumber(const FVector& Point, const FVector& A, const FVector& B, const FVector& C)
{
    // Van Oosterom-Strackee: positive when the triangle's front ((b - a) x (c - a)) faces away from Point.
    const FVector Va = A - Point;
    const FVector Vb = B - Point;
    const FVector Vc = C - Point;
    const double La = Va.Size();
    const double Lb = Vb.Size();
    const double Lc = Vc.Size();
    const double Numerator = Va | (Vb ^ Vc);
    const double Denominator = La * Lb * Lc + (Va | Vb) * Lc + (Va | Vc) * Lb + (Vb | Vc) * La;
    // With a negative denominator, atan2 would return pi or -pi depending on the sign of the zero,
    // adding an arbitrary half winding.
    if (Numerator == 0.0 && Denominator <= 0.0)
    {
        // On the triangle's plane (or a corner): no signed contribution.
        return 0.0;
    }
    return 2.0 * std::atan2(Numerator, Denominator) / (4.0 * std::numbers::pi);
}

// Visits every triangle, so the cost is linear per point, but it needs no tree and always reads
// the current mesh.
double ExactWindingNumber(const FDynamicMesh3& Mesh, const FVector& Point)
{
    double Sum = 0.0;
    for (int32 TriangleID : Mesh.TriangleIndicesItr())
    {
        FVector A, B, C;
        Mesh.GetTriVertices(TriangleID, A, B, C);
        Sum += TriangleWindingNumber(Point, A, B, C);
    }
    return Sum;
}
} // namespace WindingNumber

TFastWindingTree<FDynamicMesh3>::TFastWindingTree(const FDynamicMeshAABBTree3* InTree, bool bAutoBuild)
    : Tree(InTree)
{
    if (bAutoBuild)
    {
        Build();
    }
}

void TFastWindingTree<FDynamicMesh3>::Build()
{
    // Clearing before the resize gives every node a fresh expansion; BuildNode adds into the
    // moments and would otherwise build on old sums.
    Expansions.clear();
    bBuilt = Tree != nullptr;
    if (!Tree)
    {
        return;
    }
    // Remembers which build of the tree the expansions describe, so that IsValid can notice a
    // rebuild even if the node count happens to match.
    TreeBuildCount = Tree->GetBuildCount();
    Expansions.resize(Tree->GetNodes().size());
    if (Tree->HasRoot() && Tree->GetMesh())
    {
        BuildNode(Tree->GetRootIndex());
    }
}

bool TFastWindingTree<FDynamicMesh3>::IsValid() const
{
    return bBuilt && Tree && Tree->GetBuildCount() == TreeBuildCount && Tree->IsValid();
}

// Fills the expansion of this node and of its whole subtree. Moments are taken about each node's
// own centre, so they are summed from the triangles again instead of being merged from the
// children.
void TFastWindingTree<FDynamicMesh3>::BuildNode(int32 NodeIndex)
{
    const FDynamicMeshAABBTree3::FNode& Node = Tree->GetNodes()[static_cast<size_t>(NodeIndex)];
    const FDynamicMesh3& Mesh = *Tree->GetMesh();
    const std::vector<int32>& TriangleList = Tree->GetTriangleList();
    // This reference survives the recursion because Build sized Expansions beforehand and nothing
    // here resizes it.
    FNodeExpansion& Expansion = Expansions[static_cast<size_t>(NodeIndex)];

    // Gather this node's triangles (children first, so their expansions exist too).
    std::vector<int32> Triangles;
    auto Collect = [&](auto&& Self, int32 Index) -> void
    {
        const FDynamicMeshAABBTree3::FNode& Current = Tree->GetNodes()[static_cast<size_t>(Index)];
        if (Current.IsLeaf())
        {
            for (int32 I = Current.First; I < Current.First + Current.NumTriangles; ++I)
                Triangles.push_back(TriangleList[static_cast<size_t>(I)]);
            return;
        }
        Self(Self, Current.First);
        Self(Self, Current.Second);
    };
    if (!Node.IsLeaf())
    {
        BuildNode(Node.First);
        BuildNode(Node.Second);
    }
    Collect(Collect, NodeIndex);

    double AreaSum = 0.0;
    FVector WeightedCenter = FVector::ZeroVector;
    for (int32 TriangleID : Triangles)
    {
        const double Area = Mesh.GetTriArea(TriangleID);
        AreaSum += Area;
        WeightedCenter += Mesh.GetTriCentroid(TriangleID) * Area;
    }
    // Weighting by area makes the second moment cancel for coplanar triangles facing the same way.
    // If all triangles have zero area, the box centre avoids a division by zero.
    Expansion.Center = AreaSum > 0.0 ? WeightedCenter / AreaSum : Node.Bounds.GetCenter();
    double RadiusSquared = 0.0;
    for (int32 TriangleID : Triangles)
    {
        FVector A, B, C;
        Mesh.GetTriVertices(TriangleID, A, B, C);
        // The radius covers every corner, so the sphere around the centre encloses all of the
        // node's triangles.
        for (const FVector& P : {A, B, C})
            RadiusSquared = std::max(RadiusSquared, FVector::DistSquared(P, Expansion.Center));
        // Area vector: half the unnormalised engine-winding normal.
        const FVector AreaNormal = TriNormalUnnormalized(A, B, C) * 0.5;
        Expansion.Order1 += AreaNormal;
        const FVector Offset = (A + B + C) / 3.0 - Expansion.Center;
        for (int32 I = 0; I < 3; ++I)
            for (int32 J = 0; J < 3; ++J)
                Expansion.Order2[I][J] += AreaNormal[I] * Offset[J];
    }
    Expansion.RadiusSquared = RadiusSquared;
}

double TFastWindingTree<FDynamicMesh3>::FastWindingNumber(const FVector& Point) const
{
    if (!Tree || !Tree->HasRoot() || !Tree->GetMesh() || Expansions.size() != Tree->GetNodes().size())
    {
        return 0.0;
    }
    const std::vector<FDynamicMeshAABBTree3::FNode>& Nodes = Tree->GetNodes();
    const std::vector<int32>& TriangleList = Tree->GetTriangleList();
    const FDynamicMesh3& Mesh = *Tree->GetMesh();
    const double BetaSquared = FWNBeta * FWNBeta;
    constexpr double InvFourPi = 1.0 / (4.0 * std::numbers::pi);
    double Sum = 0.0;
    // Each step pops one node and pushes at most two, so the bounded depth of the tree bounds this
    // stack as well.
    int32 Stack[128];
    int32 Depth = 0;
    Stack[Depth++] = Tree->GetRootIndex();
    while (Depth > 0)
    {
        const int32 NodeIndex = Stack[--Depth];
        const FNodeExpansion& Expansion = Expansions[static_cast<size_t>(NodeIndex)];
        const FVector R = Expansion.Center - Point;
        const double DistSquared = R | R;
        // Were FWNBeta 2 and the radius 3, the limit would be 36: a point 7 away (49) uses the
        // expansion, one 5 away (25) opens the node. A larger FWNBeta is more accurate and slower.
        if (DistSquared > BetaSquared * Expansion.RadiusSquared && DistSquared > 0.0)
        {
            // Far field: the dipole term, plus the gradient of the dipole kernel against the moment.
            const double Dist = std::sqrt(DistSquared);
            const double InvDist3 = 1.0 / (DistSquared * Dist);
            // An area vector of length 4 pointing along R at distance 10 gives 4 * 10 / 1000 =
            // 0.04, or about 0.0032 after the division by 4 pi. R runs from Point to the centre,
            // which matches the sign of the exact formula.
            double Value = (Expansion.Order1 | R) * InvDist3;
            if (FWNApproxOrder >= 2)
            {
                const double InvDist5 = InvDist3 / DistSquared;
                for (int32 I = 0; I < 3; ++I)
                {
                    for (int32 J = 0; J < 3; ++J)
                    {
                        // Derivative of R / |R|^3. For R = (2, 0, 0) the diagonal is 1/8 - 12/32 =
                        // -0.25, then 0.125 and 0.125.
                        const double Jacobian = (I == J ? InvDist3 : 0.0) - 3.0 * R[I] * R[J] * InvDist5;
                        Value += Jacobian * Expansion.Order2[I][J];
                    }
                }
            }
            Sum += Value * InvFourPi;
            // The expansion stands for the whole subtree, so descending as well would count its
            // triangles twice.
            continue;
        }
        const FDynamicMeshAABBTree3::FNode& Node = Nodes[static_cast<size_t>(NodeIndex)];
        if (Node.IsLeaf())
        {
            for (int32 I = Node.First; I < Node.First + Node.NumTriangles; ++I)
            {
                FVector A, B, C;
                Mesh.GetTriVertices(TriangleList[static_cast<size_t>(I)], A, B, C);
                Sum += WindingNumber::TriangleWindingNumber(Point, A, B, C);
            }
            continue;
        }
        // Both children are needed for the sum, so their order does not matter.
        Stack[Depth++] = Node.First;
        Stack[Depth++] = Node.Second;
    }
    return Sum;
}
