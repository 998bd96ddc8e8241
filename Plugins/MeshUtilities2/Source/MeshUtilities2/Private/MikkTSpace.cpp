/*
 * Derives one unit tangent and one bitangent sign per triangle corner from positions, normals and
 * texture coordinates read through the mesh interface. Corners are first welded into shared
 * vertices, then each triangle gets a tangent direction and an orientation, and the triangles
 * around a vertex are grouped by walking across shared edges. Groups are split by angle and
 * averaged, and corners left without a result borrow one from the same vertex. The passes depend
 * on each other in this order and share arrays indexed by 3 * triangle + corner. The mesh is
 * written only in the last pass, after all reading is done.
 */
#include "MikkTSpace.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

namespace
{
// Sign of the triangle's area in texture space. It decides which triangles may share a group and
// becomes the bitangent sign in the end.
enum class EOrientation : uint8
{
    Preserving,
    Reversing,
    // The texture mapping of the triangle is degenerate: it joins a neighbour's orientation.
    Any,
};

struct FCornerData
{
    FVector3f Position;
    FVector3f Normal;
    FVector2f TexCoord;
};

struct FTriangle
{
    // Face number in the mesh. It differs from the triangle's own index once a face that is not a
    // triangle has been skipped.
    int32 Face = 0;
    std::array<int32, 3> Vertex = {0, 0, 0};    // welded vertex ids
    FVector3f Os = FVector3f(0.0f, 0.0f, 0.0f); // tangent direction before projection
    EOrientation Orientation = EOrientation::Preserving;
    bool bDegenerate = false;
    // Group of each corner, -1 until the walk claims it. The three corners sit at different
    // vertices, so they belong to separate groups.
    std::array<int32, 3> Group = {-1, -1, -1};
};

struct FGroup
{
    int32 Vertex = 0;
    EOrientation Orientation = EOrientation::Any;
    std::vector<std::pair<int32, int32>> Members; // (triangle, corner)
};

// A NaN in a key would break the strict ordering that std::sort relies on, so non-finite values
// take part in the welding as 0.
float Finite(float V)
{
    return std::isfinite(V) ? V : 0.0f;
}

// The fields are compared exactly and in this order, without tolerance: corners that differ in the
// last bit of one value stay separate vertices.
std::array<float, 8> CornerKey(const FCornerData& C)
{
    return {Finite(C.Position.X), Finite(C.Position.Y), Finite(C.Position.Z), Finite(C.Normal.X),
            Finite(C.Normal.Y),   Finite(C.Normal.Z),   Finite(C.TexCoord.X), Finite(C.TexCoord.Y)};
}

FVector3f Normalized(const FVector3f& V)
{
    const float LengthSquared = V.SizeSquared();
    // Written as a negated comparison so that NaN fails it too. Lengths up to about 1e-15 and
    // lengths whose square overflows give the zero vector, which callers test for as "no
    // direction".
    if (!(LengthSquared > 1e-30f) || !std::isfinite(LengthSquared))
        return FVector3f(0.0f, 0.0f, 0.0f);
    return V * (1.0f / std::sqrt(LengthSquared));
}

FVector3f ProjectOnPlane(const FVector3f& V, const FVector3f& N)
{
    // N has to be unit length for this to remove the whole normal part. A zero N leaves V
    // unchanged.
    return V - N * (N | V);
}

// Any unit vector perpendicular to N (or the X axis for a zero normal).
FVector3f Perpendicular(const FVector3f& N)
{
    const FVector3f Unit = Normalized(N);
    if (Unit.SizeSquared() == 0.0f)
        return FVector3f(1.0f, 0.0f, 0.0f);
    // The X axis projected along a normal close to X would nearly vanish, so Y takes over there:
    // for N = (1, 0, 0) the result is (0, 1, 0).
    const FVector3f Axis =
        std::abs(Unit.X) < 0.9f ? FVector3f(1.0f, 0.0f, 0.0f) : FVector3f(0.0f, 1.0f, 0.0f);
    return Normalized(ProjectOnPlane(Axis, Unit));
}

bool Compatible(EOrientation Group, EOrientation Triangle)
{
    return Group == EOrientation::Any || Triangle == EOrientation::Any || Group == Triangle;
}
} // namespace

void GenerateMikkTSpaceTangents(IMikkTSpaceMesh& Mesh, float AngularThresholdDegrees, bool bIgnoreDegenerates)
{
    // Gather the triangles and their corners.
    std::vector<FTriangle> Triangles;
    std::vector<FCornerData> Corners;
    const int32 NumFaces = Mesh.GetNumFaces();
    for (int32 Face = 0; Face < NumFaces; ++Face)
    {
        if (Mesh.GetNumVerticesOfFace(Face) != 3)
            continue;
        FTriangle Triangle;
        Triangle.Face = Face;
        // Corners go in by threes, including those of degenerate triangles, which is what makes 3
        // * Tri + K a valid index later.
        for (int32 K = 0; K < 3; ++K)
            Corners.push_back(
                {Mesh.GetPosition(Face, K), Mesh.GetNormal(Face, K), Mesh.GetTexCoord(Face, K)});
        Triangles.push_back(Triangle);
    }
    const int32 NumTriangles = static_cast<int32>(Triangles.size());
    const auto CornerOf = [&](int32 Tri, int32 K) -> const FCornerData&
    { return Corners[static_cast<size_t>(3 * Tri + K)]; };

    // Weld corners with equal position, normal and texture coordinate into one vertex. The keys
    // are sorted with their corners (not through an index array) to keep the sort cache friendly.
    std::vector<std::pair<std::array<float, 8>, int32>> Keys(Corners.size());
    for (size_t C = 0; C < Corners.size(); ++C)
        Keys[C] = {CornerKey(Corners[C]), static_cast<int32>(C)};
    std::sort(Keys.begin(), Keys.end());
    std::vector<int32> VertexOfCorner(Corners.size());
    // Counts up to the highest id, not to the number of vertices. Sorted keys A, A, B give the ids
    // 0, 0, 1 and leave 1 here, hence the + 1 where an array is sized by it.
    int32 NumVertices = 0;
    for (size_t I = 0; I < Keys.size(); ++I)
    {
        if (I > 0 && Keys[I].first != Keys[I - 1].first)
            ++NumVertices;
        VertexOfCorner[static_cast<size_t>(Keys[I].second)] = NumVertices;
    }
    // Swapping with an empty vector gives the key memory back before the next passes allocate
    // theirs; clear() would keep the capacity.
    std::vector<std::pair<std::array<float, 8>, int32>>().swap(Keys);

    // Per triangle: degeneracy, the tangent direction and the orientation of its texture mapping.
    for (int32 T = 0; T < NumTriangles; ++T)
    {
        FTriangle& Tri = Triangles[static_cast<size_t>(T)];
        for (int32 K = 0; K < 3; ++K)
            Tri.Vertex[static_cast<size_t>(K)] = VertexOfCorner[static_cast<size_t>(3 * T + K)];
        const FCornerData& C0 = CornerOf(T, 0);
        const FCornerData& C1 = CornerOf(T, 1);
        const FCornerData& C2 = CornerOf(T, 2);
        // Only coinciding positions count. A sliver with three distinct points on one line is not
        // flagged and still takes part in the grouping.
        Tri.bDegenerate =
            C0.Position == C1.Position || C1.Position == C2.Position || C0.Position == C2.Position;
        const FVector3f D1 = C1.Position - C0.Position;
        const FVector3f D2 = C2.Position - C0.Position;
        const FVector2f T21 = C1.TexCoord - C0.TexCoord;
        const FVector2f T31 = C2.TexCoord - C0.TexCoord;
        const float SignedAreaUV = T21.X * T31.Y - T21.Y * T31.X;
        // With D1 = (2, 0, 0), D2 = (0, 2, 0), T21 = (-1, 0) and T31 = (0, 1) the signed area is
        // -1 and this gives (2, 0, 0). The division below flips it to -X, the direction in which u
        // grows, and the triangle is Reversing.
        FVector3f Os = D1 * T31.Y - D2 * T21.Y;
        // Staying above the smallest normal float keeps the reciprocal finite.
        if (std::abs(SignedAreaUV) > std::numeric_limits<float>::min() && std::isfinite(SignedAreaUV))
        {
            // Dividing by the signed area turns Os into dP/du whatever the winding of the mapping.
            Os = Os * (1.0f / SignedAreaUV);
            Tri.Orientation = SignedAreaUV > 0.0f ? EOrientation::Preserving : EOrientation::Reversing;
            Tri.Os = Normalized(Os);
            // The mapping has area, but the direction vanished or overflowed, so the triangle must
            // not impose an orientation on its group.
            if (Tri.Os.SizeSquared() == 0.0f)
                Tri.Orientation = EOrientation::Any;
        }
        else
        {
            Tri.Orientation = EOrientation::Any;
        }
    }

    // Directed edges (from, to) of the usable triangles, sorted, to find the neighbour across an edge.
    struct FEdge
    {
        int32 From, To, Triangle;
        bool operator<(const FEdge& O) const
        {
            // Equal directed edges end up next to each other with the lowest triangle first, so a
            // lookup gives the same answer on each run.
            return From != O.From ? From < O.From : (To != O.To ? To < O.To : Triangle < O.Triangle);
        }
    };
    std::vector<FEdge> Edges;
    Edges.reserve(Triangles.size() * 3);
    for (int32 T = 0; T < NumTriangles; ++T)
    {
        const FTriangle& Tri = Triangles[static_cast<size_t>(T)];
        // Without edges a degenerate triangle cannot be reached by the walk below, so its corners
        // stay ungrouped until the last pass.
        if (Tri.bDegenerate)
            continue;
        for (int32 K = 0; K < 3; ++K)
            Edges.push_back(
                {Tri.Vertex[static_cast<size_t>(K)], Tri.Vertex[static_cast<size_t>((K + 1) % 3)], T});
    }
    std::sort(Edges.begin(), Edges.end());
    // The first other triangle that runs the edge From -> To the other way.
    const auto Neighbour = [&](int32 From, int32 To, int32 Self)
    {
        // Two triangles with the same winding run their common edge in opposite directions, so the
        // reversed edge is searched. Triangle -1 sorts before any real index and lands on the
        // first match. Where more than two triangles share an edge, the lowest other index wins.
        auto It = std::lower_bound(Edges.begin(), Edges.end(), FEdge{To, From, -1});
        for (; It != Edges.end() && It->From == To && It->To == From; ++It)
            if (It->Triangle != Self)
                return It->Triangle;
        return -1;
    };
    const auto CornerWithVertex = [&](int32 T, int32 Vertex)
    {
        const FTriangle& Tri = Triangles[static_cast<size_t>(T)];
        for (int32 K = 0; K < 3; ++K)
            if (Tri.Vertex[static_cast<size_t>(K)] == Vertex)
                return K;
        return -1;
    };

    // Groups: the triangles around one vertex reachable across shared edges with one orientation.
    std::vector<FGroup> Groups;
    std::vector<int32> Stack;
    for (int32 T = 0; T < NumTriangles; ++T)
    {
        if (Triangles[static_cast<size_t>(T)].bDegenerate)
            continue;
        for (int32 K = 0; K < 3; ++K)
        {
            if (Triangles[static_cast<size_t>(T)].Group[static_cast<size_t>(K)] >= 0)
                continue;
            const int32 GroupIndex = static_cast<int32>(Groups.size());
            Groups.emplace_back();
            // The reference stays valid because nothing is added to Groups until this walk has
            // ended.
            FGroup& Group = Groups.back();
            Group.Vertex = Triangles[static_cast<size_t>(T)].Vertex[static_cast<size_t>(K)];
            // May start as Any; the first oriented neighbour that joins then fixes it for the rest
            // of the walk.
            Group.Orientation = Triangles[static_cast<size_t>(T)].Orientation;
            Triangles[static_cast<size_t>(T)].Group[static_cast<size_t>(K)] = GroupIndex;
            Group.Members.emplace_back(T, K);
            Stack.assign(1, T);
            while (!Stack.empty())
            {
                const int32 U = Stack.back();
                Stack.pop_back();
                const FTriangle& Tri = Triangles[static_cast<size_t>(U)];
                const int32 KK = CornerWithVertex(U, Group.Vertex);
                const int32 Next = Tri.Vertex[static_cast<size_t>((KK + 1) % 3)];
                const int32 Prev = Tri.Vertex[static_cast<size_t>((KK + 2) % 3)];
                // The edge leaving the vertex and the edge arriving at it lead to the neighbours
                // on both sides, so an open fan is covered from any starting triangle.
                for (const int32 N : {Neighbour(Group.Vertex, Next, U), Neighbour(Prev, Group.Vertex, U)})
                {
                    if (N < 0)
                        continue;
                    FTriangle& Other = Triangles[static_cast<size_t>(N)];
                    const int32 OK = CornerWithVertex(N, Group.Vertex);
                    // A claimed corner is never taken again, which ends the walk on a closed fan.
                    // An opposite orientation stops it too, so mirrored texture halves get
                    // separate tangents.
                    if (OK < 0 || Other.Group[static_cast<size_t>(OK)] >= 0 ||
                        !Compatible(Group.Orientation, Other.Orientation))
                        continue;
                    if (Group.Orientation == EOrientation::Any)
                        Group.Orientation = Other.Orientation;
                    // Marked before it is pushed, so a triangle reached from both sides is not
                    // added twice.
                    Other.Group[static_cast<size_t>(OK)] = GroupIndex;
                    Group.Members.emplace_back(N, OK);
                    Stack.push_back(N);
                }
            }
        }
    }

    // Per group: split by the angular threshold, then average each part's projected tangents
    // weighted by the corner angles.
    const float CosThreshold = std::cos(std::clamp(AngularThresholdDegrees, 0.0f, 180.0f) *
                                        static_cast<float>(std::numbers::pi) / 180.0f);
    std::vector<FVector3f> CornerTangent(Corners.size(), FVector3f(0.0f, 0.0f, 0.0f));
    std::vector<float> CornerSign(Corners.size(), 1.0f);
    std::vector<uint8> CornerDone(Corners.size(), 0);
    std::vector<FVector3f> Projected;
    std::vector<float> Weights;
    std::vector<uint8> Assigned;
    std::vector<size_t> Part;
    for (const FGroup& Group : Groups)
    {
        // The members share one welded vertex, so the first one's normal serves for all.
        const FVector3f N = Normalized(CornerOf(Group.Members[0].first, Group.Members[0].second).Normal);
        // A group that stayed Any throughout gets +1.
        const float Sign = Group.Orientation == EOrientation::Reversing ? -1.0f : 1.0f;
        Projected.resize(Group.Members.size());
        Weights.resize(Group.Members.size());
        for (size_t M = 0; M < Group.Members.size(); ++M)
        {
            const auto [T, K] = Group.Members[M];
            const FTriangle& Tri = Triangles[static_cast<size_t>(T)];
            Projected[M] = Normalized(ProjectOnPlane(Tri.Os, N));
            const FVector3f P = CornerOf(T, K).Position;
            FVector3f E1 = Normalized(ProjectOnPlane(CornerOf(T, (K + 1) % 3).Position - P, N));
            FVector3f E2 = Normalized(ProjectOnPlane(CornerOf(T, (K + 2) % 3).Position - P, N));
            // An edge parallel to the normal projects to nothing; the angle is then measured
            // between the unprojected edges.
            if (E1.SizeSquared() == 0.0f || E2.SizeSquared() == 0.0f)
            {
                E1 = Normalized(CornerOf(T, (K + 1) % 3).Position - P);
                E2 = Normalized(CornerOf(T, (K + 2) % 3).Position - P);
            }
            // Rounding can push the dot product slightly past 1, where acos returns NaN. Weighting
            // by angle makes a 90 degree corner count the same whether it is one triangle or two
            // of 45 degrees.
            Weights[M] = std::acos(std::clamp(E1 | E2, -1.0f, 1.0f));
        }
        Assigned.assign(Group.Members.size(), 0);
        // Members are compared with the seed, not with each other. At a threshold of 60 degrees,
        // tangents at 0, 50 and 100 degrees form the parts {0, 50} and {100}. A seed without a
        // direction takes all members still unassigned.
        for (size_t Seed = 0; Seed < Group.Members.size(); ++Seed)
        {
            if (Assigned[Seed])
                continue;
            Part.clear();
            for (size_t M = Seed; M < Group.Members.size(); ++M)
            {
                if (Assigned[M])
                    continue;
                // A triangle without a usable tangent direction joins any part.
                const bool bJoins = M == Seed || Projected[M].SizeSquared() == 0.0f ||
                                    Projected[Seed].SizeSquared() == 0.0f ||
                                    (Projected[M] | Projected[Seed]) >= CosThreshold;
                if (bJoins)
                {
                    Assigned[M] = 1;
                    Part.push_back(M);
                }
            }
            FVector3f Sum(0.0f, 0.0f, 0.0f);
            for (size_t M : Part)
                Sum += Projected[M] * Weights[M];
            FVector3f Tangent = Normalized(Sum);
            // Opposite tangents can cancel out, or no member had a direction; any unit vector in
            // the plane then has to do.
            if (Tangent.SizeSquared() == 0.0f)
                Tangent = Perpendicular(N);
            for (size_t M : Part)
            {
                const size_t C = static_cast<size_t>(3 * Group.Members[M].first + Group.Members[M].second);
                CornerTangent[C] = Tangent;
                CornerSign[C] = Sign;
                CornerDone[C] = 1;
            }
        }
    }

    // Degenerate triangles take the frame of another corner of the same vertex, when there is one.
    std::vector<int32> DoneCornerOfVertex(static_cast<size_t>(NumVertices + 1), -1);
    // Keeps the lowest finished corner of each vertex. If several groups meet there, its frame is
    // the one borrowed.
    for (size_t C = 0; C < Corners.size(); ++C)
        if (CornerDone[C] && DoneCornerOfVertex[static_cast<size_t>(VertexOfCorner[C])] < 0)
            DoneCornerOfVertex[static_cast<size_t>(VertexOfCorner[C])] = static_cast<int32>(C);
    for (int32 T = 0; T < NumTriangles; ++T)
    {
        const FTriangle& Tri = Triangles[static_cast<size_t>(T)];
        // The setter is not called for these, so the mesh keeps whatever tangents it held.
        if (Tri.bDegenerate && bIgnoreDegenerates)
            continue;
        for (int32 K = 0; K < 3; ++K)
        {
            const size_t C = static_cast<size_t>(3 * T + K);
            // Only corners of degenerate triangles get here, since each corner of the others was
            // placed in a group.
            if (!CornerDone[C])
            {
                const int32 Source = DoneCornerOfVertex[static_cast<size_t>(VertexOfCorner[C])];
                CornerTangent[C] = Source >= 0 ? CornerTangent[static_cast<size_t>(Source)]
                                               : Perpendicular(Corners[C].Normal);
                CornerSign[C] = Source >= 0 ? CornerSign[static_cast<size_t>(Source)] : 1.0f;
            }
            // Uses the mesh's face number, not T, because skipped faces shift the two apart.
            Mesh.SetTangentBasic(CornerTangent[C], CornerSign[C], Tri.Face, K);
        }
    }
}
