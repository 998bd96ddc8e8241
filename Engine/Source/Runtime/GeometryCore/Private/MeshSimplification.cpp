/*
 * Simplifies a triangle mesh by collapsing edges, cheapest first, where cost is the summed squared
 * distance to the planes of the original triangles. The mesh is copied into plain arrays, each
 * vertex gathers a quadric from its triangles, and the edges go into a heap with their cost and
 * merge position. The main loop pops an edge, drops it if its ends changed since it was queued,
 * and otherwise tries the collapse, which updates the arrays and queues the surrounding edges
 * again. The caller's mesh is rewritten only at the end, from the triangles still alive.
 */
#include "MeshSimplification.h"

#include "DynamicMesh/DynamicMesh3.h"

#include <algorithm>
#include <cmath>
#include <queue>
#include <unordered_map>
#include <vector>

namespace
{
// Symmetric 4x4 quadric as (A, b, c): error(p) = p'Ap + 2b'p + c.
struct FQuadric
{
    double A00 = 0, A01 = 0, A02 = 0, A11 = 0, A12 = 0, A22 = 0;
    double B0 = 0, B1 = 0, B2 = 0;
    double C = 0;

    // For a unit normal N and the plane N.p + D = 0, the result evaluates to Weight times the
    // squared distance. With N = (0,0,1), D = -2 and Weight = 3, A22 is 3, B2 is -6 and C is 12,
    // so a point at z = 4 gives 48 - 48 + 12 = 12, which is 3 times 2 squared.
    static FQuadric Plane(const FVector& N, double D, double Weight)
    {
        FQuadric Q;
        Q.A00 = N.X * N.X * Weight;
        Q.A01 = N.X * N.Y * Weight;
        Q.A02 = N.X * N.Z * Weight;
        Q.A11 = N.Y * N.Y * Weight;
        Q.A12 = N.Y * N.Z * Weight;
        Q.A22 = N.Z * N.Z * Weight;
        Q.B0 = N.X * D * Weight;
        Q.B1 = N.Y * D * Weight;
        Q.B2 = N.Z * D * Weight;
        Q.C = D * D * Weight;
        return Q;
    }
    FQuadric& operator+=(const FQuadric& O)
    {
        A00 += O.A00, A01 += O.A01, A02 += O.A02, A11 += O.A11, A12 += O.A12, A22 += O.A22;
        B0 += O.B0, B1 += O.B1, B2 += O.B2, C += O.C;
        return *this;
    }
    double Evaluate(const FVector& P) const
    {
        const double AX = A00 * P.X + A01 * P.Y + A02 * P.Z;
        const double AY = A01 * P.X + A11 * P.Y + A12 * P.Z;
        const double AZ = A02 * P.X + A12 * P.Y + A22 * P.Z;
        return P.X * AX + P.Y * AY + P.Z * AZ + 2.0 * (B0 * P.X + B1 * P.Y + B2 * P.Z) + C;
    }
    // Minimiser of the quadric when A is well conditioned.
    bool Solve(FVector& Out) const
    {
        // The minimum is where the gradient vanishes, Ap = -b, solved here through the symmetric
        // inverse of A. The determinant grows with the cube of the weights, so it is compared with
        // the cube of the largest diagonal entry. A flat neighbourhood such as A = diag(0,0,1) has
        // determinant 0 and is refused, as its minimum is a whole plane and not a point.
        const double Det =
            A00 * (A11 * A22 - A12 * A12) - A01 * (A01 * A22 - A12 * A02) + A02 * (A01 * A12 - A11 * A02);
        const double Scale = std::max({std::abs(A00), std::abs(A11), std::abs(A22), 1e-300});
        if (std::abs(Det) < 1e-10 * Scale * Scale * Scale)
            return false;
        const double Inv = 1.0 / Det;
        const double I00 = (A11 * A22 - A12 * A12) * Inv;
        const double I01 = (A02 * A12 - A01 * A22) * Inv;
        const double I02 = (A01 * A12 - A02 * A11) * Inv;
        const double I11 = (A00 * A22 - A02 * A02) * Inv;
        const double I12 = (A02 * A01 - A00 * A12) * Inv;
        const double I22 = (A00 * A11 - A01 * A01) * Inv;
        Out = FVector(-(I00 * B0 + I01 * B1 + I02 * B2), -(I01 * B0 + I11 * B1 + I12 * B2),
                      -(I02 * B0 + I12 * B1 + I22 * B2));
        // An all-zero A gets past the determinant test because the threshold itself underflows to
        // 0. The division then yields NaN, and this check turns that into a refusal.
        return std::isfinite(Out.X) && std::isfinite(Out.Y) && std::isfinite(Out.Z);
    }
};

// Gives triangles with the same corners one common form whatever their winding or first corner:
// (7,2,5) and (5,2,7) both become (2,5,7).
FIndex3i Sorted(const FIndex3i& Tri)
{
    int32 Values[3] = {Tri.A, Tri.B, Tri.C};
    std::sort(Values, Values + 3);
    return FIndex3i(Values[0], Values[1], Values[2]);
}

struct FCandidate
{
    double Cost;
    int32 U, V;
    // Copies of both ends' stamps at queueing time. The heap cannot remove an entry from its
    // middle, so outdated entries stay inside and are recognised by a stamp that no longer
    // matches.
    uint32 StampU, StampV;
    FVector Target;
    // Used by std::greater in the heap, which puts the lowest cost on top instead of the highest.
    bool operator>(const FCandidate& O) const { return Cost > O.Cost; }
};

class FCollapser
{
public:
    // Vertex and triangle IDs of the mesh are used directly as array indices, so both must run
    // from 0 without gaps. The passes below depend on their order: adjacency first, then quadrics,
    // then candidates, whose cost needs the finished quadrics of both ends.
    FCollapser(const FDynamicMesh3& Mesh, double InBoundaryWeight, double InMinNormalDot)
        : BoundaryWeight(InBoundaryWeight), MinNormalDot(InMinNormalDot)
    {
        const int32 NumVertices = Mesh.VertexCount();
        Positions.resize(static_cast<size_t>(NumVertices));
        for (int32 VertexID = 0; VertexID < NumVertices; ++VertexID)
            Positions[static_cast<size_t>(VertexID)] = Mesh.GetVertex(VertexID);
        VertexTriangles.resize(static_cast<size_t>(NumVertices));
        Stamps.assign(static_cast<size_t>(NumVertices), 0);
        Quadrics.resize(static_cast<size_t>(NumVertices));
        for (int32 TriangleID : Mesh.TriangleIndicesItr())
        {
            Triangles.push_back(Mesh.GetTriangle(TriangleID));
            Groups.push_back(Mesh.GetTriangleGroup(TriangleID));
            Alive.push_back(true);
            for (int32 Corner = 0; Corner < 3; ++Corner)
                VertexTriangles[static_cast<size_t>(Triangles.back()[Corner])].push_back(TriangleID);
        }
        AliveTriangles = static_cast<int32>(Triangles.size());
        for (size_t TriangleID = 0; TriangleID < Triangles.size(); ++TriangleID)
        {
            const FIndex3i& Tri = Triangles[TriangleID];
            const FVector Unnormalized = TriNormalUnnormalized(P(Tri.A), P(Tri.B), P(Tri.C));
            const double Area = 0.5 * Unnormalized.Size();
            const FVector N = Unnormalized.GetSafeNormal(0.0);
            // Weighting by area lets large triangles count for more than slivers; the lower bound
            // keeps the weight above zero.
            const FQuadric Q = FQuadric::Plane(N, -(N | P(Tri.A)), std::max(Area, 1e-30));
            for (int32 Corner = 0; Corner < 3; ++Corner)
                Quadrics[static_cast<size_t>(Tri[Corner])] += Q;
        }
        // Boundary edges: a plane through the edge, perpendicular to its triangle.
        for (size_t TriangleID = 0; TriangleID < Triangles.size(); ++TriangleID)
        {
            const FIndex3i& Tri = Triangles[TriangleID];
            const FVector N = TriNormalUnnormalized(P(Tri.A), P(Tri.B), P(Tri.C)).GetSafeNormal(0.0);
            for (int32 Corner = 0; Corner < 3; ++Corner)
            {
                const int32 A = Tri[Corner];
                const int32 B = Tri[(Corner + 1) % 3];
                if (CountEdgeTriangles(A, B) != 1)
                    continue;
                const FVector Edge = P(B) - P(A);
                const FVector Perp = (Edge ^ N).GetSafeNormal(0.0);
                // Without this plane, the border of a flat sheet could move inwards at no cost,
                // since it would stay in the sheet's own plane. Sliding along a straight border
                // remains free. The squared edge length has the unit of an area, so BoundaryWeight
                // is a plain ratio to the triangle weights.
                const FQuadric Q = FQuadric::Plane(Perp, -(Perp | P(A)), BoundaryWeight * (Edge | Edge));
                Quadrics[static_cast<size_t>(A)] += Q;
                Quadrics[static_cast<size_t>(B)] += Q;
            }
        }
        for (size_t TriangleID = 0; TriangleID < Triangles.size(); ++TriangleID)
        {
            const FIndex3i& Tri = Triangles[TriangleID];
            for (int32 Corner = 0; Corner < 3; ++Corner)
            {
                const int32 A = Tri[Corner];
                const int32 B = Tri[(Corner + 1) % 3];
                // With consistent winding an interior edge is met twice, as 2-5 and as 5-2, and
                // only the ascending visit queues it. A boundary edge is met once, possibly as
                // 5-2, so it is queued in either direction.
                if (A < B || CountEdgeTriangles(A, B) == 1)
                    PushCandidate(A, B);
            }
        }
    }

    void Run(int32 TargetCount)
    {
        // An interior collapse removes two triangles, so the result can end one below the target:
        // 101 with a target of 100 becomes 99. If the heap runs out first, because the remaining
        // collapses were refused, the result stays above the target.
        while (AliveTriangles > TargetCount && !Heap.empty())
        {
            // Copied, not referenced, because the pop below destroys the top entry and a collapse
            // pushes new ones.
            const FCandidate Candidate = Heap.top();
            Heap.pop();
            if (Stamps[static_cast<size_t>(Candidate.U)] != Candidate.StampU ||
                Stamps[static_cast<size_t>(Candidate.V)] != Candidate.StampV || Dead(Candidate.U) ||
                Dead(Candidate.V))
                continue;
            TryCollapse(Candidate.U, Candidate.V, Candidate.Target);
        }
    }

    void WriteTo(FDynamicMesh3& Mesh) const
    {
        // Read before the mesh is cleared, so that groups can be enabled again before the
        // triangles are appended with their group IDs.
        const bool bGroups = Mesh.HasTriangleGroups();
        Mesh.Clear();
        if (bGroups)
            Mesh.EnableTriangleGroups(0);
        // Old to new vertex IDs. Vertices without a live triangle keep -1 and are left out, so the
        // written mesh is numbered afresh. Live triangles refer only to vertices that were
        // appended.
        std::vector<int32> Map(Positions.size(), -1);
        for (size_t VertexID = 0; VertexID < Positions.size(); ++VertexID)
        {
            if (!VertexTriangles[VertexID].empty())
                Map[VertexID] = Mesh.AppendVertex(Positions[VertexID]);
        }
        for (size_t TriangleID = 0; TriangleID < Triangles.size(); ++TriangleID)
        {
            if (!Alive[TriangleID])
                continue;
            const FIndex3i& Tri = Triangles[TriangleID];
            Mesh.AppendTriangle(FIndex3i(Map[static_cast<size_t>(Tri.A)], Map[static_cast<size_t>(Tri.B)],
                                         Map[static_cast<size_t>(Tri.C)]),
                                Groups[TriangleID]);
        }
    }

private:
    const FVector& P(int32 VertexID) const { return Positions[static_cast<size_t>(VertexID)]; }
    bool Dead(int32 VertexID) const { return VertexTriangles[static_cast<size_t>(VertexID)].empty(); }

    // Searches the triangles around A for B: 1 means a boundary edge, 2 an interior edge, and more
    // a non-manifold one.
    int32 CountEdgeTriangles(int32 A, int32 B) const
    {
        int32 Count = 0;
        for (int32 TriangleID : VertexTriangles[static_cast<size_t>(A)])
        {
            const FIndex3i& Tri = Triangles[static_cast<size_t>(TriangleID)];
            if (Tri.A == B || Tri.B == B || Tri.C == B)
                ++Count;
        }
        return Count;
    }

    bool IsBoundaryVertex(int32 VertexID) const
    {
        for (int32 TriangleID : VertexTriangles[static_cast<size_t>(VertexID)])
        {
            const FIndex3i& Tri = Triangles[static_cast<size_t>(TriangleID)];
            for (int32 Corner = 0; Corner < 3; ++Corner)
            {
                if (Tri[Corner] != VertexID && CountEdgeTriangles(VertexID, Tri[Corner]) == 1)
                    return true;
            }
        }
        return false;
    }

    void Neighbours(int32 VertexID, std::vector<int32>& Out) const
    {
        Out.clear();
        for (int32 TriangleID : VertexTriangles[static_cast<size_t>(VertexID)])
        {
            const FIndex3i& Tri = Triangles[static_cast<size_t>(TriangleID)];
            for (int32 Corner = 0; Corner < 3; ++Corner)
                if (Tri[Corner] != VertexID)
                    Out.push_back(Tri[Corner]);
        }
        // The sorted, duplicate-free order is required by the set intersection in TryCollapse and
        // by its comparison with the opposite vertices.
        std::sort(Out.begin(), Out.end());
        Out.erase(std::unique(Out.begin(), Out.end()), Out.end());
    }

    void PushCandidate(int32 U, int32 V)
    {
        FQuadric Q = Quadrics[static_cast<size_t>(U)];
        Q += Quadrics[static_cast<size_t>(V)];
        FVector Target;
        double Cost;
        // A nearly singular system can put its minimum far from the edge, so a solution more than
        // four edge lengths from the middle is rejected. For an edge of length 2 the limit is 8,
        // tested as 64 against 16 times 4.
        if (!Q.Solve(Target) ||
            FVector::DistSquared(Target, (P(U) + P(V)) * 0.5) > 16.0 * FVector::DistSquared(P(U), P(V)))
        {
            // Ill-conditioned (flat or straight neighbourhoods): the best of the ends and the middle.
            const FVector Options[3] = {P(U), P(V), (P(U) + P(V)) * 0.5};
            Target = Options[0];
            Cost = Q.Evaluate(Target);
            for (const FVector& Option : Options)
            {
                const double OptionCost = Q.Evaluate(Option);
                // The strict comparison keeps the earlier option on a tie, so equal costs leave
                // the target at U.
                if (OptionCost < Cost)
                {
                    Cost = OptionCost;
                    Target = Option;
                }
            }
        }
        else
        {
            Cost = Q.Evaluate(Target);
        }
        // Rounding can make a cost that should be zero slightly negative, hence the clamp.
        Heap.push({std::max(Cost, 0.0), U, V, Stamps[static_cast<size_t>(U)], Stamps[static_cast<size_t>(V)],
                   Target});
    }

    // Merges U into V at Target. All the tests come before the first write, so a refused collapse
    // leaves the arrays unchanged. A refused edge is not queued again until a nearby collapse does
    // so.
    void TryCollapse(int32 U, int32 V, const FVector& Target)
    {
        std::vector<int32> NU, NV;
        Neighbours(U, NU);
        Neighbours(V, NV);
        std::vector<int32> Shared;
        std::set_intersection(NU.begin(), NU.end(), NV.begin(), NV.end(), std::back_inserter(Shared));
        std::vector<int32> EdgeTriangles;
        std::vector<int32> Opposite;
        for (int32 TriangleID : VertexTriangles[static_cast<size_t>(U)])
        {
            const FIndex3i& Tri = Triangles[static_cast<size_t>(TriangleID)];
            if (Tri.A == V || Tri.B == V || Tri.C == V)
            {
                EdgeTriangles.push_back(TriangleID);
                // Subtracting the two ends from the sum of the corners leaves the third: for
                // (4,9,7) with U = 9 and V = 4 it is 20 - 13 = 7.
                Opposite.push_back(Tri.A + Tri.B + Tri.C - U - V);
            }
        }
        if (EdgeTriangles.empty() || EdgeTriangles.size() > 2)
            return;
        // Sorted to match the order of Shared. If the opposite vertices are 3 and 8 but the ends
        // share 3, 5 and 8, the collapse would fold the surface together at 5 and is refused.
        std::sort(Opposite.begin(), Opposite.end());
        // Link condition: the two ends share exactly the vertices opposite the edge.
        if (Shared != Opposite)
            return;
        // Also selects how many triangles must remain in the whole mesh, not in each connected
        // piece. With 5 alive, an interior collapse would leave 3, below the floor of 4, while a
        // boundary collapse may go down to 1.
        const bool bBoundaryEdge = EdgeTriangles.size() == 1;
        // An interior edge between two boundary vertices spans the surface like a bridge;
        // collapsing it would leave two parts joined at a single point.
        if (!bBoundaryEdge && IsBoundaryVertex(U) && IsBoundaryVertex(V))
            return;
        // A closed mesh must keep at least a tetrahedron.
        if (AliveTriangles - static_cast<int32>(EdgeTriangles.size()) < (bBoundaryEdge ? 1 : 4))
            return;
        // Moved triangles must not flip, collapse to nothing or repeat a triangle of V.
        for (int32 End : {U, V})
        {
            for (int32 TriangleID : VertexTriangles[static_cast<size_t>(End)])
            {
                if (std::find(EdgeTriangles.begin(), EdgeTriangles.end(), TriangleID) != EdgeTriangles.end())
                    continue;
                const FIndex3i& Tri = Triangles[static_cast<size_t>(TriangleID)];
                FVector Corners[3];
                FIndex3i After = Tri;
                for (int32 Corner = 0; Corner < 3; ++Corner)
                {
                    // Only the corner at End moves. The other end cannot occur here, because
                    // triangles holding both ends were skipped above.
                    Corners[Corner] = Tri[Corner] == End ? Target : P(Tri[Corner]);
                    if (After[Corner] == U)
                        After[Corner] = V;
                }
                const FVector Before = TriNormalUnnormalized(P(Tri.A), P(Tri.B), P(Tri.C)).GetSafeNormal(0.0);
                const FVector Now =
                    TriNormalUnnormalized(Corners[0], Corners[1], Corners[2]).GetSafeNormal(0.0);
                // Both normals have unit length, so this limits the turn of the triangle: a
                // MinNormalDot of 0.5 allows up to 60 degrees.
                if ((Before | Now) < MinNormalDot)
                    return;
                // Only U's triangles change their indices. With U = 9 and V = 4, (9,2,7) becomes
                // (4,2,7), which is refused if V already has a triangle on 2, 4 and 7.
                if (End == U && HasTriangleWithVertices(V, After, TriangleID))
                    return;
            }
        }
        // The edge's triangles must leave the lists of all their corners before U's list moves to
        // V, or V would inherit dead triangles with V as a corner twice.
        for (int32 TriangleID : EdgeTriangles)
        {
            Alive[static_cast<size_t>(TriangleID)] = false;
            --AliveTriangles;
            for (int32 Corner = 0; Corner < 3; ++Corner)
            {
                auto& List =
                    VertexTriangles[static_cast<size_t>(Triangles[static_cast<size_t>(TriangleID)][Corner])];
                List.erase(std::remove(List.begin(), List.end(), TriangleID), List.end());
            }
        }
        for (int32 TriangleID : VertexTriangles[static_cast<size_t>(U)])
        {
            FIndex3i& Tri = Triangles[static_cast<size_t>(TriangleID)];
            for (int32 Corner = 0; Corner < 3; ++Corner)
                if (Tri[Corner] == U)
                    Tri[Corner] = V;
            VertexTriangles[static_cast<size_t>(V)].push_back(TriangleID);
        }
        // An empty list is what marks U as dead.
        VertexTriangles[static_cast<size_t>(U)].clear();
        Positions[static_cast<size_t>(V)] = Target;
        // The sum keeps measuring against the original planes of all the vertices merged into V so
        // far.
        Quadrics[static_cast<size_t>(V)] += Quadrics[static_cast<size_t>(U)];
        ++Stamps[static_cast<size_t>(U)];
        ++Stamps[static_cast<size_t>(V)];
        std::vector<int32> NewNeighbours;
        Neighbours(V, NewNeighbours);
        for (int32 Other : NewNeighbours)
        {
            // The neighbours' stamps change too, which gives edges refused earlier another try now
            // that their surroundings differ.
            ++Stamps[static_cast<size_t>(Other)];
        }
        // Every edge touching V or its neighbours changed stamp, so each is queued again once.
        std::vector<std::pair<int32, int32>> Pairs;
        std::vector<int32> Ring;
        for (int32 Other : NewNeighbours)
        {
            // Storing the smaller ID first makes 3-7 and 7-3 equal, so the sort and unique below
            // remove edges reached from both ends. Pushing starts only after all the stamps have
            // changed, or the new entries would be outdated at once.
            Pairs.emplace_back(std::min(V, Other), std::max(V, Other));
            Neighbours(Other, Ring);
            for (int32 Far : Ring)
                Pairs.emplace_back(std::min(Other, Far), std::max(Other, Far));
        }
        std::sort(Pairs.begin(), Pairs.end());
        Pairs.erase(std::unique(Pairs.begin(), Pairs.end()), Pairs.end());
        for (const auto& [First, Second] : Pairs)
            PushCandidate(First, Second);
    }

    bool HasTriangleWithVertices(int32 VertexID, FIndex3i Corners, int32 Except) const
    {
        Corners = Sorted(Corners);
        for (int32 TriangleID : VertexTriangles[static_cast<size_t>(VertexID)])
        {
            if (TriangleID == Except)
                continue;
            if (Sorted(Triangles[static_cast<size_t>(TriangleID)]) == Corners)
                return true;
        }
        return false;
    }

    double BoundaryWeight;
    double MinNormalDot;
    std::vector<FVector> Positions;
    std::vector<FIndex3i> Triangles;
    std::vector<int32> Groups;
    // Removed triangles keep their slot and are only flagged, so triangle IDs held in the
    // adjacency lists stay valid.
    std::vector<bool> Alive;
    // Lists live triangles only; adjacency counts and the test for dead vertices rely on this.
    std::vector<std::vector<int32>> VertexTriangles;
    std::vector<uint32> Stamps;
    std::vector<FQuadric> Quadrics;
    int32 AliveTriangles = 0;
    std::priority_queue<FCandidate, std::vector<FCandidate>, std::greater<FCandidate>> Heap;
};
} // namespace

void FQEMSimplification::SimplifyToTriangleCount(int32 TargetCount)
{
    // Returns before anything is copied, so a mesh already small enough keeps its IDs and its
    // other data.
    if (!Mesh || TargetCount >= Mesh->TriangleCount())
    {
        return;
    }
    FCollapser Collapser(*Mesh, BoundaryWeight, MinNormalDot);
    Collapser.Run(std::max(TargetCount, 0));
    Collapser.WriteTo(*Mesh);
}
