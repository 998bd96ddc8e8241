/*
 * Turns a wall mesh into a slab that covers it: a reversed copy on the wall, a front copy pushed
 * out along the normals, and a rim quad along each boundary edge. The wall's heights are stretched
 * first, in the caller's own mesh, and the later steps work on those stretched positions. Boundary
 * edges are found on vertices welded by position, so that seams with duplicated vertices do not
 * grow rims. Cover vertices lie in a fixed order, back 0 to V-1, front V to 2V-1, then four per
 * rim, and the triangle code computes its indices from that order. A cover that overlaps a floor
 * in top view is dropped before any triangle is made.
 */
#include "CoverMeshBuilder.h"

#include "Math/Vector.h"
#include "Math/Vector2D.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <map>

namespace
{
// AttributeOr returns references to these, so they must outlive the call; a temporary passed as
// the default could leave its result dangling.
const FVector3f DefaultNormal(0, 0, 1);
const FVector2D DefaultUV(0, 0);
const FVector3f DefaultColor(1, 1, 1);
const FVector3f DefaultTangent(1, 0, 0);

// A vector of squared length exactly 1 is kept as it is; below 1e-8 it becomes zero.
template <class T> TVector<T> Normalise(const TVector<T>& V)
{
    const T SquareSum = V.SizeSquared();
    if (SquareSum == T(1))
    {
        return V;
    }
    if (SquareSum < T(1e-8))
    {
        // Vectors shorter than 0.0001 would be divided by almost nothing, so callers get zero and
        // a dot product with it is 0.
        return TVector<T>(0, 0, 0);
    }
    return V / std::sqrt(SquareSum);
}

template <class T> const T& AttributeOr(const std::vector<T>& Values, int32 Index, const T& Default)
{
    // The test is per index, so an attribute array may be empty or shorter than the vertex list.
    return Index < static_cast<int32>(Values.size()) ? Values[static_cast<size_t>(Index)] : Default;
}

void AppendVertex(FMeshInfo2& Out, const FVector& Position, const FVector3f& Normal, const FVector2D& UV,
                  const FVector3f& Color, const FVector3f& Tangent)
{
    // One entry goes into each of the six arrays, which keeps them equally long and lets one index
    // address a vertex in them all.
    Out.Vertices.push_back(Position);
    Out.Normals.push_back(Normal);
    Out.UV0.push_back(UV);
    Out.VertexColors.push_back(Color);
    Out.Tangents.push_back(Tangent);
    Out.TriangleGroups.push_back(0);
}

void StretchHeights(FMeshInfo2& Wall, float HeightOffset, float& OutTop, float& OutBottom)
{
    float ZMin = FLT_MAX;
    float ZMax = -FLT_MAX;
    for (const FVector& Vertex : Wall.Vertices)
    {
        ZMin = std::min(ZMin, static_cast<float>(Vertex.Z));
        ZMax = std::max(ZMax, static_cast<float>(Vertex.Z));
    }
    for (FVector& Vertex : Wall.Vertices)
    {
        // Only the lowest and highest vertices move. With heights 0, 150 and 300 and an offset of
        // 5 the result is -5, 150 and 305.
        if (Vertex.Z == static_cast<double>(ZMin))
        {
            Vertex.Z = ZMin - HeightOffset;
        }
        else if (Vertex.Z == static_cast<double>(ZMax))
        {
            Vertex.Z = ZMax + HeightOffset;
        }
    }
    OutTop = ZMax + HeightOffset;
    OutBottom = ZMin - HeightOffset;
}

// Each vertex's representative: the largest earlier vertex closer than 0.01, else itself.
std::vector<int32> WeldVertices(const std::vector<FVector>& Vertices)
{
    const int32 NumVertices = static_cast<int32>(Vertices.size());
    std::vector<int32> Representative(Vertices.size());
    for (int32 I = 0; I < NumVertices; ++I)
    {
        Representative[static_cast<size_t>(I)] = I;
    }
    for (int32 I = 0; I < NumVertices; ++I)
    {
        for (int32 J = I + 1; J < NumVertices; ++J)
        {
            // Every pair is compared, so the cost grows with the square of the vertex count.
            const double Distance =
                FVector::Dist(Vertices[static_cast<size_t>(I)], Vertices[static_cast<size_t>(J)]);
            if (static_cast<float>(Distance) < 0.01f)
            {
                Representative[static_cast<size_t>(J)] = I;
            }
        }
    }
    return Representative;
}

struct FBoundaryEdge
{
    // Wall vertices, smaller first.
    int32 A = 0;
    int32 B = 0;
    // Whether the one wall triangle on this edge runs from A to B.
    bool bWallRunsAToB = false;
};

// Edges of the welded surface used by exactly one triangle, as wall vertex pairs, in the order
// their edges were first met.
std::vector<FBoundaryEdge> FindBoundaryEdges(const FMeshInfo2& Wall, int32 NumTriangles,
                                             const std::vector<int32>& Representative)
{
    // The key has the smaller index first, so both directions of an edge share one count.
    // Triangles 0, 1, 2 and 2, 1, 3 use edge 1-2 twice and the other four once, which leaves four
    // boundary edges.
    std::map<std::pair<int32, int32>, int32> UseCount;
    // Each edge as its first triangle runs along it.
    std::vector<std::pair<int32, int32>> FirstMet;
    for (int32 T = 0; T < NumTriangles; ++T)
    {
        int32 R[3];
        for (int32 K = 0; K < 3; ++K)
        {
            R[K] = Representative[static_cast<size_t>(Wall.Triangles[static_cast<size_t>(3 * T + K)])];
        }
        for (int32 K = 0; K < 3; ++K)
        {
            const int32 U = R[K];
            const int32 V = R[(K + 1) % 3];
            // Welding has collapsed this side to a point; counted, it could become a rim without
            // length.
            if (U == V)
            {
                continue;
            }
            if (UseCount[{std::min(U, V), std::max(U, V)}]++ == 0)
            {
                FirstMet.emplace_back(U, V);
            }
        }
    }
    // The lowest vertex of each representative stands for the welded position.
    std::map<int32, int32> LowestOf;
    for (int32 I = static_cast<int32>(Representative.size()) - 1; I >= 0; --I)
    {
        // Walking down from the last vertex lets the lowest index overwrite the others.
        LowestOf[Representative[static_cast<size_t>(I)]] = I;
    }
    std::vector<FBoundaryEdge> Boundary;
    for (const auto& [From, To] : FirstMet)
    {
        if (UseCount[{std::min(From, To), std::max(From, To)}] != 1)
        {
            continue;
        }
        const int32 A = LowestOf[From];
        const int32 B = LowestOf[To];
        // A and B differ, because two different representatives never share a vertex. Sorting them
        // loses the direction, so the flag keeps it for the winding of the rim.
        Boundary.push_back({std::min(A, B), std::max(A, B), A < B});
    }
    return Boundary;
}

// (x, y) inside or on an edge of the triangle's top-view projection.
bool IsInsideInTopView(const FVector& P, const FVector& A, const FVector& B, const FVector& C)
{
    // Each value tells by its sign on which side of one edge P lies; accepting either sign makes
    // the winding irrelevant. For (0,0), (4,0), (0,4), the point (1,1) gives -4, -8, -4 and is
    // inside, while (5,1) gives -4 for the first edge and 8 for the second and is outside.
    const double E0 = (P.X - A.X) * (B.Y - A.Y) - (P.Y - A.Y) * (B.X - A.X);
    const double E1 = (P.X - B.X) * (C.Y - B.Y) - (P.Y - B.Y) * (C.X - B.X);
    const double E2 = (P.X - C.X) * (A.Y - C.Y) - (P.Y - C.Y) * (A.X - C.X);
    const bool bAnyPositive = E0 > 0 || E1 > 0 || E2 > 0;
    const bool bAnyNegative = E0 < 0 || E1 < 0 || E2 < 0;
    return !(bAnyPositive && bAnyNegative);
}

bool LiesOverAFloor(const std::vector<FVector>& Vertices, const std::vector<const FMeshInfo2*>& FloorRecords)
{
    for (const FVector& Vertex : Vertices)
    {
        // One vertex over one floor triangle is enough, and heights are not compared.
        for (const FMeshInfo2* Floor : FloorRecords)
        {
            const int64 NumVertices = static_cast<int64>(Floor->Vertices.size());
            const size_t NumIndices = 3 * (Floor->Triangles.size() / 3);
            for (size_t I = 0; I < NumIndices; I += 3)
            {
                const int32 A = Floor->Triangles[I];
                const int32 B = Floor->Triangles[I + 1];
                const int32 C = Floor->Triangles[I + 2];
                // A floor triangle with an index out of range is skipped rather than failing the
                // build.
                if (A < 0 || B < 0 || C < 0 || A >= NumVertices || B >= NumVertices || C >= NumVertices)
                {
                    continue;
                }
                if (IsInsideInTopView(Vertex, Floor->Vertices[static_cast<size_t>(A)],
                                      Floor->Vertices[static_cast<size_t>(B)],
                                      Floor->Vertices[static_cast<size_t>(C)]))
                {
                    return true;
                }
            }
        }
    }
    return false;
}

} // namespace

FCoverMeshResult BuildCoverMesh(FMeshInfo2& Wall, float CoverOffset, float HeightOffset,
                                const std::vector<const FMeshInfo2*>& FloorRecords)
{
    FCoverMeshResult Result;
    // This changes the caller's Wall even when the build then stops with an error status. It must
    // run before the weld and the copies, which read the new heights.
    StretchHeights(Wall, HeightOffset, Result.Top, Result.Bottom);
    const int32 V = static_cast<int32>(Wall.Vertices.size());
    // One or two leftover indices are ignored: 7 entries give T = 2.
    const int32 T = static_cast<int32>(Wall.Triangles.size() / 3);
    if (V == 0)
    {
        Result.Status = ECoverMeshStatus::NoVertices;
        return Result;
    }
    if (T == 0)
    {
        Result.Status = ECoverMeshStatus::NoTriangles;
        return Result;
    }
    // FindBoundaryEdges uses these values as subscripts without a test of its own, so they are
    // checked here first.
    for (size_t I = 0; I < static_cast<size_t>(3 * T); ++I)
    {
        if (Wall.Triangles[I] < 0 || Wall.Triangles[I] >= V)
        {
            Result.Status = ECoverMeshStatus::BadWallIndex;
            return Result;
        }
    }

    const std::vector<FBoundaryEdge> Boundary = FindBoundaryEdges(Wall, T, WeldVertices(Wall.Vertices));
    for (const FBoundaryEdge& Edge : Boundary)
    {
        Result.BoundaryEdges.emplace_back(Edge.A, Edge.B);
    }
    const size_t E = Boundary.size();

    FMeshInfo2& C = Result.Cover;
    // Two copies of the wall plus four corners per rim. A quad wall with V = 4, T = 2 and E = 4
    // needs 24 vertices and 6 * (4 + 2) = 36 indices.
    const size_t NumCoverVertices = 4 * E + 2 * static_cast<size_t>(V);
    C.Vertices.reserve(NumCoverVertices);
    C.Normals.reserve(NumCoverVertices);
    C.UV0.reserve(NumCoverVertices);
    C.VertexColors.reserve(NumCoverVertices);
    C.Tangents.reserve(NumCoverVertices);
    C.TriangleGroups.reserve(NumCoverVertices);
    C.Triangles.reserve(6 * (E + static_cast<size_t>(T)));

    for (int32 I = 0; I < V; ++I)
    {
        // The back copy faces the other way from the wall, hence the negated normal.
        const FVector3f& Normal = AttributeOr(Wall.Normals, I, DefaultNormal);
        AppendVertex(C, Wall.Vertices[static_cast<size_t>(I)], -Normal, AttributeOr(Wall.UV0, I, DefaultUV),
                     AttributeOr(Wall.VertexColors, I, DefaultColor),
                     AttributeOr(Wall.Tangents, I, DefaultTangent));
    }
    for (int32 I = 0; I < V; ++I)
    {
        const FVector3f& Normal = AttributeOr(Wall.Normals, I, DefaultNormal);
        const size_t Back = static_cast<size_t>(I);
        // Copied out first: AppendVertex grows the arrays the back copy lives in.
        const FVector2D UV = C.UV0[Back];
        const FVector3f Color = C.VertexColors[Back];
        const FVector3f Tangent = C.Tangents[Back];
        // The offset follows the wall's own normal, not the negated one stored in the back copy.
        AppendVertex(C, Wall.Vertices[Back] + FVector(Normal) * static_cast<double>(CoverOffset), Normal, UV,
                     Color, Tangent);
    }

    const double Top = Result.Top;
    const double Bottom = Result.Bottom;
    for (const FBoundaryEdge& Edge : Boundary)
    {
        const int32 A = Edge.A;
        const int32 B = Edge.B;
        // Copies, not references, because the AppendVertex calls below add to the same array. P0
        // and P1 are the edge on the back, P2 and P3 the same ends on the front.
        const FVector P0 = C.Vertices[static_cast<size_t>(A)];
        const FVector P1 = C.Vertices[static_cast<size_t>(B)];
        const FVector P2 = C.Vertices[static_cast<size_t>(A + V)];
        const FVector P3 = C.Vertices[static_cast<size_t>(B + V)];
        const FVector D = Normalise(P1 - P0);
        FVector Side;
        // Exact comparison works because StretchHeights wrote the same float sums into the
        // vertices and into Top and Bottom. All four corners must match, so a normal that tilts
        // the front copy up or down leads to the general case.
        if (P0.Z == Top && P1.Z == Top && P2.Z == Top && P3.Z == Top)
        {
            Side = FVector(0, 0, 1);
        }
        else if (P0.Z == Bottom && P1.Z == Bottom && P2.Z == Bottom && P3.Z == Bottom)
        {
            Side = FVector(0, 0, -1);
        }
        else
        {
            const FVector3f Mean = Normalise(
                (AttributeOr(Wall.Normals, A, DefaultNormal) + AttributeOr(Wall.Normals, B, DefaultNormal)) /
                2.f);
            // The cross product may point to either side of the rim; the last loop below settles
            // its sign.
            Side = Normalise(D ^ FVector(Mean));
            const FVector Across = P2 - P0;
            // The side normal should stand across the slab's thickness direction. Above 0.7, less
            // than about 46 degrees from it, the averaged normals are a poor guide and the real
            // direction from back to front is used.
            if (std::fabs(Side | Normalise(Across)) > 0.7)
            {
                Side = Normalise(D ^ Across);
            }
        }
        const double L = (P1 - P0).Size();
        const double H = (P2 - P0).Size();
        const FVector3f SideNormal(Side);
        const FVector3f Tangent(D);
        AppendVertex(C, P0, SideNormal, FVector2D(0, 0), C.VertexColors[static_cast<size_t>(A)], Tangent);
        // U grows by 1 per 100 units along the edge and V by 1 per 10 units through the thickness.
        AppendVertex(C, P1, SideNormal, FVector2D(L * 0.01, 0), C.VertexColors[static_cast<size_t>(B)],
                     Tangent);
        AppendVertex(C, P2, SideNormal, FVector2D(0, H * 0.1), C.VertexColors[static_cast<size_t>(A + V)],
                     Tangent);
        AppendVertex(C, P3, SideNormal, FVector2D(L * 0.01, H * 0.1),
                     C.VertexColors[static_cast<size_t>(B + V)], Tangent);
    }

    // Tested once the rims are in, on positions alone. Top, Bottom and BoundaryEdges stay filled
    // in the result; only the cover is emptied.
    if (LiesOverAFloor(C.Vertices, FloorRecords))
    {
        Result.Status = ECoverMeshStatus::OverFloor;
        Result.Cover = FMeshInfo2();
        return Result;
    }

    for (int32 K = 0; K < T; ++K)
    {
        const int32* Tri = &Wall.Triangles[static_cast<size_t>(3 * K)];
        // Reversed order makes the back show its other side, in line with the negated normals.
        C.Triangles.insert(C.Triangles.end(), {Tri[2], Tri[1], Tri[0]});
    }
    for (int32 K = 0; K < T; ++K)
    {
        const int32* Tri = &Wall.Triangles[static_cast<size_t>(3 * K)];
        C.Triangles.insert(C.Triangles.end(), {Tri[0] + V, Tri[1] + V, Tri[2] + V});
    }
    // Each rim runs along its edge against the wall triangle beside it, so back faces, rims and
    // front faces wind one closed surface and every reveal faces out of the slab.
    for (size_t Quad = 0; Quad < E; ++Quad)
    {
        // Rim corners follow both copies in the order of Boundary: with V = 4, quad 1 starts at 8
        // + 4 = 12.
        const int32 Q0 = 2 * V + 4 * static_cast<int32>(Quad);
        const int32 Q1 = Q0 + 1;
        const int32 Q2 = Q0 + 2;
        const int32 Q3 = Q0 + 3;
        // The back face runs b -> a where the wall runs a -> b: the rim then runs a -> b along its
        // back edge and b' -> a' along its front edge.
        if (Boundary[Quad].bWallRunsAToB)
        {
            C.Triangles.insert(C.Triangles.end(), {Q0, Q1, Q2, Q1, Q3, Q2});
        }
        else
        {
            C.Triangles.insert(C.Triangles.end(), {Q0, Q2, Q1, Q1, Q2, Q3});
        }
        // The side normal follows the side the rim shows.
        const FVector& P0 = C.Vertices[static_cast<size_t>(Q0)];
        const FVector Facing =
            (C.Vertices[static_cast<size_t>(Q1)] - P0) ^ (C.Vertices[static_cast<size_t>(Q2)] - P0);
        const double Sign = Boundary[Quad].bWallRunsAToB ? -1.0 : 1.0;
        // Facing is the same formula for both windings, so Sign accounts for the swapped order.
        // Either way the normal ends up opposite to the cross product of the rim's own first
        // triangle, taken in its index order. The four corners share one normal and flip together.
        if ((FVector(C.Normals[static_cast<size_t>(Q0)]) | Facing) * Sign < 0)
        {
            for (int32 Corner = Q0; Corner <= Q3; ++Corner)
            {
                C.Normals[static_cast<size_t>(Corner)] = -C.Normals[static_cast<size_t>(Corner)];
            }
        }
    }
    Result.Status = ECoverMeshStatus::Built;
    return Result;
}
