// Cover slabs of wall surfaces: counts, rims and their facing, openings that stay open, closure,
// welding, the floor test and the failure table.
#include "CoverMeshBuilder.h"
#include "DynamicStaticActor.h"
#include "GizmoMoveCollisionProxyUtil.h"
#include "HoleData.h"
#include "MeshBuildTasks.h"

#include "Components/StaticMeshComponent.h"
#include "Engine/StaticMesh.h"
#include "Engine/World.h"
#include "Logging/LogCapture.h"
#include "UObject/Class.h"
#include "UObject/ObjectGlobals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <tuple>
#include <vector>

namespace
{
// Without Normal the record's normals stay empty and the builder has to fall back on its default;
// with it, each vertex gets the same one.
FMeshInfo2 MakeRecord(std::vector<FVector> Vertices, std::vector<int32> Triangles,
                      std::optional<FVector3f> Normal = {})
{
    FMeshInfo2 Info;
    Info.Vertices = std::move(Vertices);
    Info.Triangles = std::move(Triangles);
    if (Normal)
    {
        Info.Normals.assign(Info.Vertices.size(), *Normal);
    }
    return Info;
}

// Two triangles share the diagonal 0-2, so the outline has 4 edges. No normals are set, which puts
// the builder's default normal under test.
FMeshInfo2 FlatRectangle()
{
    return MakeRecord({{0, 0, 0}, {200, 0, 0}, {200, 100, 0}, {0, 100, 0}}, {0, 1, 2, 0, 2, 3});
}

// A wall in the XZ plane facing -Y, made of grid cells x[i]..x[i+1] by z[j]..z[j+1]; cells for
// which Keep is false are openings.
template <class TKeep>
FMeshInfo2 GridWall(const std::vector<double>& Xs, const std::vector<double>& Zs, TKeep Keep)
{
    FMeshInfo2 Info;
    // Vertices per row, one more than the cells in it. With three X values, cell I 1, J 1 has A 4,
    // B 5, C 8 and D 7.
    const int32 Columns = static_cast<int32>(Xs.size());
    for (const double Z : Zs)
    {
        for (const double X : Xs)
        {
            Info.Vertices.emplace_back(X, 0, Z);
        }
    }
    for (int32 J = 0; J + 1 < static_cast<int32>(Zs.size()); ++J)
    {
        for (int32 I = 0; I + 1 < Columns; ++I)
        {
            // An opening drops only its triangles. The grid's vertices are all kept, so the
            // indices of the other cells do not depend on Keep.
            if (!Keep(I, J))
            {
                continue;
            }
            const int32 A = J * Columns + I;
            const int32 B = A + 1;
            const int32 C = A + Columns + 1;
            const int32 D = A + Columns;
            // For a unit cell, third minus first crossed with second minus first is (1, 0, 0) x
            // (1, 0, 1) = (0, -1, 0), so the winding agrees with the normals set below.
            Info.Triangles.insert(Info.Triangles.end(), {A, C, B, A, D, C});
        }
    }
    Info.Normals.assign(Info.Vertices.size(), FVector3f(0, -1, 0));
    return Info;
}

// Wall is a copy because BuildCoverMesh moves the lowest and highest vertices of the record it is
// given. One wall, even a const one, can thus serve several builds without the stretches adding
// up.
FCoverMeshResult Build(FMeshInfo2 Wall, float CoverOffset, float HeightOffset,
                       const std::vector<const FMeshInfo2*>& Floors = {})
{
    return BuildCoverMesh(Wall, CoverOffset, HeightOffset, Floors);
}

// Undirected edge use after welding equal positions; a closed surface uses every edge twice.
std::map<std::pair<int32, int32>, int32> WeldedEdgeUse(const FMeshInfo2& Mesh)
{
    std::map<std::tuple<double, double, double>, int32> Ids;
    std::vector<int32> Welded;
    for (const FVector& P : Mesh.Vertices)
    {
        // emplace keeps the id of a position already present, else stores the next free one. The
        // match is exact, so copies of a corner that differ in the last bit stay apart and show up
        // as open edges.
        Welded.push_back(
            Ids.emplace(std::make_tuple(P.X, P.Y, P.Z), static_cast<int32>(Ids.size())).first->second);
    }
    std::map<std::pair<int32, int32>, int32> Use;
    for (size_t T = 0; T + 2 < Mesh.Triangles.size(); T += 3)
    {
        for (size_t K = 0; K < 3; ++K)
        {
            const int32 A = Welded[static_cast<size_t>(Mesh.Triangles[T + K])];
            const int32 B = Welded[static_cast<size_t>(Mesh.Triangles[T + (K + 1) % 3])];
            // Sorting the ends makes A-B and B-A one key, so two triangles that run an edge in
            // opposite directions add up to 2.
            ++Use[{std::min(A, B), std::max(A, B)}];
        }
    }
    return Use;
}

// Directed edge use after welding: a consistently wound closed surface uses each once.
std::map<std::pair<int32, int32>, int32> WeldedDirectedEdgeUse(const FMeshInfo2& Mesh)
{
    std::map<std::tuple<double, double, double>, int32> Ids;
    std::vector<int32> Welded;
    for (const FVector& P : Mesh.Vertices)
    {
        Welded.push_back(
            Ids.emplace(std::make_tuple(P.X, P.Y, P.Z), static_cast<int32>(Ids.size())).first->second);
    }
    std::map<std::pair<int32, int32>, int32> Use;
    for (size_t T = 0; T + 2 < Mesh.Triangles.size(); T += 3)
    {
        for (size_t K = 0; K < 3; ++K)
        {
            // The ends keep the triangle's order. Neighbours wound alike run their common edge in
            // opposite directions and give two keys used once; a flipped neighbour gives one key
            // used twice.
            ++Use[{Welded[static_cast<size_t>(Mesh.Triangles[T + K])],
                   Welded[static_cast<size_t>(Mesh.Triangles[T + (K + 1) % 3])]}];
        }
    }
    return Use;
}

// Volume enclosed, positive when the faces show outwards ((C - A) x (B - A) is a face's front).
double SignedVolume(const FMeshInfo2& Mesh)
{
    double Volume = 0;
    for (size_t T = 0; T + 2 < Mesh.Triangles.size(); T += 3)
    {
        const FVector& A = Mesh.Vertices[static_cast<size_t>(Mesh.Triangles[T])];
        const FVector& B = Mesh.Vertices[static_cast<size_t>(Mesh.Triangles[T + 1])];
        const FVector& C = Mesh.Vertices[static_cast<size_t>(Mesh.Triangles[T + 2])];
        // A sixth of the triple product is the signed volume of the tetrahedron between the origin
        // and the face. Over a closed surface the parts outside it cancel, so the mesh may lie
        // anywhere relative to the origin.
        Volume += (A | (C ^ B)) / 6.0;
    }
    return Volume;
}

// Triangles of Mesh the segment Origin + t * Direction (0 < t < 1) passes through.
int32 CountHits(const FMeshInfo2& Mesh, const FVector& Origin, const FVector& Direction)
{
    // Solves Origin + t * Direction = A + U * E1 + V * E2 for each triangle; the side it is hit
    // from makes no difference.
    int32 Hits = 0;
    for (size_t T = 0; T + 2 < Mesh.Triangles.size(); T += 3)
    {
        const FVector& A = Mesh.Vertices[static_cast<size_t>(Mesh.Triangles[T])];
        const FVector E1 = Mesh.Vertices[static_cast<size_t>(Mesh.Triangles[T + 1])] - A;
        const FVector E2 = Mesh.Vertices[static_cast<size_t>(Mesh.Triangles[T + 2])] - A;
        const FVector P = Direction ^ E2;
        const double Det = E1 | P;
        // A segment parallel to the triangle's plane has no single crossing, and dividing by this
        // determinant would give meaningless values.
        if (std::fabs(Det) < 1e-12)
        {
            continue;
        }
        const FVector S = Origin - A;
        const double U = (S | P) / Det;
        const FVector Q = S ^ E1;
        const double V = (Direction | Q) / Det;
        const double Tt = (E2 | Q) / Det;
        // The triangle's edges count as inside, so a segment through the diagonal of a quad would
        // hit both of its triangles. Test segments must be placed off the diagonals.
        Hits += U >= 0 && V >= 0 && U + V <= 1 && Tt > 0 && Tt < 1 ? 1 : 0;
    }
    return Hits;
}

// The side the first triangle of rim quad Quad shows its front to: (C - A) x (B - A).
FVector RimFacing(const FCoverMeshResult& Result, int32 NumWallTriangles, size_t Quad)
{
    // The cover lists the back triangles, then as many front ones, then two per rim quad. With 2
    // wall triangles, quad 1 starts at index 3 * (4 + 2) = 18.
    const size_t First = 3 * (2 * static_cast<size_t>(NumWallTriangles) + 2 * Quad);
    const FMeshInfo2& C = Result.Cover;
    const FVector& A = C.Vertices[static_cast<size_t>(C.Triangles[First])];
    const FVector& B = C.Vertices[static_cast<size_t>(C.Triangles[First + 1])];
    const FVector& Cc = C.Vertices[static_cast<size_t>(C.Triangles[First + 2])];
    return (Cc - A) ^ (B - A);
}
} // namespace

TEST(CoverMesh, FlatRectangleBecomesATwelveTriangleSlab)
{
    // Kept as a named record, not passed through Build, because the test also checks how the
    // builder moves the wall's own vertices.
    FMeshInfo2 Wall = FlatRectangle();
    const FCoverMeshResult Result = BuildCoverMesh(Wall, 10.f, 5.f, {});
    ASSERT_EQ(Result.Status, ECoverMeshStatus::Built);
    // Every vertex is both the lowest and the highest: the lowest rule moves it down.
    for (const FVector& Vertex : Wall.Vertices)
    {
        EXPECT_EQ(Vertex.Z, -5.0);
    }
    // These are the heights 0 + 5 and 0 - 5. In a flat wall no vertex ends up at Top, since all of
    // them went down.
    EXPECT_EQ(Result.Top, 5.f);
    EXPECT_EQ(Result.Bottom, -5.f);
    EXPECT_EQ(Result.BoundaryEdges.size(), 4u) << "the diagonal is used twice";
    const FMeshInfo2& C = Result.Cover;
    // 4 back copies, 4 front copies and 4 corners for each of the 4 rim quads make 24. The 36
    // indices are 2 back, 2 front and 8 rim triangles.
    EXPECT_EQ(C.Vertices.size(), 24u);
    EXPECT_EQ(C.Triangles.size(), 36u);
    EXPECT_EQ(C.Normals.size(), 24u);
    EXPECT_EQ(C.UV0.size(), 24u);
    EXPECT_EQ(C.VertexColors.size(), 24u);
    EXPECT_EQ(C.Tangents.size(), 24u);
    EXPECT_EQ(C.TriangleGroups, std::vector<int32>(24, 0));
    EXPECT_TRUE(C.RelativeTransform.Equals(FTransform::Identity));
    // Back copies face down with the default normal reversed; front copies sit CoverOffset up.
    EXPECT_EQ(C.Normals[0], FVector3f(0, 0, -1));
    EXPECT_EQ(C.Normals[4], FVector3f(0, 0, 1));
    // The front copy of wall vertex 1 has index 1 + 4, and its height is the stretched -5 plus the
    // cover's 10.
    EXPECT_EQ(C.Vertices[5], FVector(200, 0, 5));
    EXPECT_EQ(C.VertexColors[2], FVector3f(1, 1, 1));
    EXPECT_EQ(C.Tangents[6], FVector3f(1, 0, 0));
    // Back faces are the wall's triangles reversed, front faces the same shifted by V.
    EXPECT_EQ(std::vector<int32>(C.Triangles.begin(), C.Triangles.begin() + 12),
              std::vector<int32>({2, 1, 0, 3, 2, 0, 4, 5, 6, 4, 6, 7}));
    // Rim quads have corners of their own, so they join the faces by position and not by index;
    // without welding each rim would look open.
    for (const auto& [Edge, Use] : WeldedEdgeUse(C))
    {
        EXPECT_EQ(Use, 2) << "edge " << Edge.first << "-" << Edge.second;
    }
}

TEST(CoverMesh, VerticalWallRimsFaceUpAndDown)
{
    // One cell: vertices 0 and 1 form the bottom row, 2 and 3 the top row.
    FMeshInfo2 Wall = GridWall({0, 100}, {0, 280}, [](int32, int32) { return true; });
    const FCoverMeshResult Result = BuildCoverMesh(Wall, 20.f, 10.f, {});
    ASSERT_EQ(Result.Status, ECoverMeshStatus::Built);
    EXPECT_EQ(Result.Bottom, -10.f);
    EXPECT_EQ(Result.Top, 290.f);
    EXPECT_EQ(Wall.Vertices[0].Z, -10.0);
    EXPECT_EQ(Wall.Vertices[3].Z, 290.0);
    ASSERT_EQ(Result.BoundaryEdges.size(), 4u);
    const FMeshInfo2& C = Result.Cover;
    int32 Up = 0;
    int32 Down = 0;
    for (size_t Quad = 0; Quad < 4; ++Quad)
    {
        SCOPED_TRACE(Quad);
        // Rim corners follow the 4 back and 4 front copies, four to a quad: the first two on the
        // back, the last two on the front.
        const size_t Q0 = 8 + 4 * Quad;
        const FVector3f Normal = C.Normals[Q0];
        // Taken from the winding, independently of the stored normal, so a rim that is lit
        // correctly but wound the wrong way still fails.
        const FVector Facing = RimFacing(Result, 2, Quad);
        // Both back corners must be at the top: a side rim also touches Z 290, but with only one
        // of them.
        if (C.Vertices[Q0].Z == 290.0 && C.Vertices[Q0 + 1].Z == 290.0)
        {
            ++Up;
            EXPECT_EQ(Normal, FVector3f(0, 0, 1));
            EXPECT_GT(Facing.Z, 0.0);
            EXPECT_NEAR(Facing.X, 0.0, 1e-9);
        }
        else if (C.Vertices[Q0].Z == -10.0 && C.Vertices[Q0 + 1].Z == -10.0)
        {
            ++Down;
            EXPECT_EQ(Normal, FVector3f(0, 0, -1));
            EXPECT_LT(Facing.Z, 0.0);
        }
        else
        {
            // The sides face out of the wall along X, away from the other side.
            const double OutX = C.Vertices[Q0].X == 0.0 ? -1.0 : 1.0;
            // A side rim runs up the wall at a constant X, so its first corner is enough to tell
            // the left side from the right.
            EXPECT_NEAR(Normal.X, OutX, 1e-6);
            EXPECT_GT(Facing.X * OutX, 0.0);
        }
        // The rim spans the wall's thickness: from the back copy to the front copy.
        EXPECT_EQ(C.Vertices[Q0 + 2].Y, -20.0);
        // The second texture coordinate grows by 0.1 per unit of thickness, so it reaches 2 at the
        // front of a 20 unit slab.
        EXPECT_EQ(C.UV0[Q0 + 3].Y, static_cast<double>(20 * 0.1));
    }
    // With four quads in all, one up and one down leave exactly the two sides for the last branch.
    EXPECT_EQ(Up, 1);
    EXPECT_EQ(Down, 1);
    // 100 x 300 x 20 with every face showing outwards.
    EXPECT_NEAR(SignedVolume(C), 100.0 * 300.0 * 20.0, 1e-6);
}

TEST(CoverMesh, OpeningsStayOpenWhileTheSlabCloses)
{
    struct FCase
    {
        const char* Name;
        std::vector<double> Zs;
        int32 HoleRow;
        // The door's grid has 10 outline edges; the opening removes one at the floor and adds two
        // jambs and a lintel, giving 12. The window's grid has 12 and gains all four sides of the
        // opening, giving 16.
        size_t BoundaryEdges;
        // Height of the test segments. At half thickness a reveal's diagonal lies at its middle
        // height, 95 for the door (-10 to 200) and 150 for the window (100 to 200), so 100 and 130
        // miss it.
        double HoleZ;
    };
    // A door reaches the floor, so its bottom edge is part of the outline; a window does not.
    const FCase Cases[] = {{"door", {0, 200, 280}, 0, 12, 100}, {"window", {0, 100, 200, 280}, 1, 16, 130}};
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        const int32 HoleRow = Case.HoleRow;
        FMeshInfo2 Wall = GridWall({0, 150, 250, 400}, Case.Zs,
                                   [HoleRow](int32 I, int32 J) { return !(I == 1 && J == HoleRow); });
        const FCoverMeshResult Result = BuildCoverMesh(Wall, 24.f, 10.f, {});
        ASSERT_EQ(Result.Status, ECoverMeshStatus::Built);
        EXPECT_EQ(Result.BoundaryEdges.size(), Case.BoundaryEdges);
        const FMeshInfo2& C = Result.Cover;
        // The door has 12 wall vertices, hence 2 * 12 + 4 * 12 = 72. Its 5 cells are 10 triangles,
        // doubled for back and front, plus 2 per boundary edge: 44 triangles or 132 indices.
        EXPECT_EQ(C.Vertices.size(), 2 * Wall.Vertices.size() + 4 * Case.BoundaryEdges);
        EXPECT_EQ(C.Triangles.size(), 6 * (Case.BoundaryEdges + Wall.Triangles.size() / 3));
        // Straight through the opening: nothing in the way; through the wall: back and front.
        EXPECT_EQ(CountHits(C, FVector(200, 100, Case.HoleZ), FVector(0, -200, 0)), 0);
        // X 60 is in the column left of the opening. The segment runs from Y 100 to -100 and so
        // crosses both the back at 0 and the front at -24.
        EXPECT_EQ(CountHits(C, FVector(60, 100, Case.HoleZ), FVector(0, -200, 0)), 2);
        // Inside the slab's thickness, across the opening: the two reveals.
        EXPECT_EQ(CountHits(C, FVector(100, -12, Case.HoleZ), FVector(200, 0, 0)), 2);
        const auto Use = WeldedEdgeUse(C);
        EXPECT_TRUE(std::all_of(Use.begin(), Use.end(), [](const auto& Entry) { return Entry.second == 2; }))
            << "the slab is closed";
        // The undirected count would also accept a face that is flipped against its neighbours;
        // the directed one does not.
        const auto Directed = WeldedDirectedEdgeUse(C);
        EXPECT_TRUE(std::all_of(Directed.begin(), Directed.end(),
                                [](const auto& Entry) { return Entry.second == 1; }))
            << "wound as one surface";
        // A slab turned completely inside out passes both edge checks, and only the sign of its
        // volume gives it away.
        EXPECT_GT(SignedVolume(C), 0.0) << "facing out";
    }
}

TEST(CoverMesh, DuplicateVerticesWeldSoSharedEdgesGetNoRim)
{
    // Two quads side by side, each with its own corners; the shared edge's copies are 0.005 apart.
    FMeshInfo2 Wall = MakeRecord({{0, 0, 0},
                                  {100, 0, 0},
                                  {100, 0, 100},
                                  {0, 0, 100},
                                  {100.005, 0, 0},
                                  {200, 0, 0},
                                  {200, 0, 100},
                                  {100, 0, 100.004}},
                                 {0, 2, 1, 0, 3, 2, 4, 6, 5, 4, 7, 6}, FVector3f(0, -1, 0));
    // Vertex 4 welds to 1 and vertex 7 to 2, so edge 7-4 becomes 2-1 and meets edge 1-2 of the
    // first quad. That leaves three outline edges per quad.
    const FCoverMeshResult Result = BuildCoverMesh(Wall, 10.f, 0.f, {});
    ASSERT_EQ(Result.Status, ECoverMeshStatus::Built);
    EXPECT_EQ(Result.BoundaryEdges.size(), 6u) << "the outline only";
    const auto Contains = [&](int32 A, int32 B)
    {
        // Looks for the pair in this order only, so callers pass the lower index first.
        return std::find(Result.BoundaryEdges.begin(), Result.BoundaryEdges.end(), std::make_pair(A, B)) !=
               Result.BoundaryEdges.end();
    };
    EXPECT_FALSE(Contains(1, 2));
    // A welded vertex stands as its lowest original index.
    EXPECT_TRUE(Contains(1, 5));
    // The triangles run 5 to 4 but 7 to 6, yet both edges are expected lowest index first: the
    // stored pairs do not show the winding.
    EXPECT_TRUE(Contains(2, 6));
    // Without the weld the shared edge's two sides would each get a rim.
    FMeshInfo2 Apart = Wall;
    // Half a unit is beyond the weld distance, so all 4 edges of each quad are now boundary, 8 in
    // all.
    Apart.Vertices[4].X = 100.5;
    Apart.Vertices[7].Z = 100.5;
    EXPECT_EQ(Build(Apart, 10.f, 0.f).BoundaryEdges.size(), 8u);
}

TEST(CoverMesh, FloorsInTopViewCancelTheCover)
{
    const FMeshInfo2 Wall = GridWall({0, 100}, {0, 280}, [](int32, int32) { return true; });
    // Cover vertices lie at x 0 or 100 and y 0 (back) or -20 (front).
    const FMeshInfo2 OnAnEdge = MakeRecord({{-10, 10, 0}, {10, -10, 0}, {-10, -10, 0}}, {0, 1, 2});
    // The slanted edge moves from x + y = 0 to x + y = -0.5, which leaves the cover vertex at (0,
    // 0) just outside.
    const FMeshInfo2 JustBeside = MakeRecord({{-10.5, 10, 0}, {9.5, -10, 0}, {-10.5, -10, 0}}, {0, 1, 2});
    // The slanted side passes through (100, 0), and (100, -20) lies well inside, so the vertices
    // on the right are the ones over this floor.
    const FMeshInfo2 Under = MakeRecord({{-100, -100, 0}, {300, -100, 0}, {300, 100, 0}}, {0, 1, 2});
    // Same outline as Under, but index 3 is one past the last of 3 vertices. If the triangle were
    // read at all, the expected status would be OverFloor.
    const FMeshInfo2 UnderWithBadIndex =
        MakeRecord({{-100, -100, 0}, {300, -100, 0}, {300, 100, 0}}, {0, 1, 3});
    struct FCase
    {
        const char* Name;
        std::vector<const FMeshInfo2*> Floors;
        ECoverMeshStatus Status;
    };
    const FCase Cases[] = {
        {"a vertex on a floor edge", {&OnAnEdge}, ECoverMeshStatus::OverFloor},
        {"a floor just beside", {&JustBeside}, ECoverMeshStatus::Built},
        {"a floor underneath", {&JustBeside, &Under}, ECoverMeshStatus::OverFloor},
        {"a floor triangle with a bad index is skipped", {&UnderWithBadIndex}, ECoverMeshStatus::Built},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        // Build copies Wall, so each case starts from the same record.
        const FCoverMeshResult Result = Build(Wall, 20.f, 0.f, Case.Floors);
        EXPECT_EQ(Result.Status, Case.Status);
        // A cancelled cover must come back empty, not half built.
        EXPECT_EQ(Result.Cover.Vertices.empty(), Case.Status != ECoverMeshStatus::Built);
    }
}

namespace
{
class CoverMeshActor : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Runs before the world is created and again in TearDown before the world is cleaned up,
        // so each test is bracketed by a reset.
        ResetMeshBuildTasks();
        World = UWorld::CreateWorld(EWorldType::Game, "CoverMesh");
    }
    void TearDown() override
    {
        ResetMeshBuildTasks();
        World->CleanupWorld();
    }

    ADynamicStaticActor* SpawnWall(std::vector<FMeshInfo2> Records)
    {
        // Records are assigned directly, without InitMesh, because GenerateCoverMesh does nothing
        // on an actor that already has a mesh.
        ADynamicStaticActor* Actor = World->SpawnActor<ADynamicStaticActor>();
        Actor->MeshInfos = std::move(Records);
        return Actor;
    }

    UWorld* World = nullptr;
};
} // namespace

TEST_F(CoverMeshActor, BuildsTheMeshAndItsProxiesAndKeepsTheWallRecord)
{
    ADynamicStaticActor* Wall = SpawnWall({GridWall({0, 100}, {0, 280}, [](int32, int32) { return true; })});
    FScopedLogCapture Capture;
    Wall->GenerateCoverMesh(20.f, 10.f, {});
    const std::vector<FCapturedLogLine> Lines = Capture.GetLines();
    // Only errors are ruled out here; a successful build may log other lines.
    EXPECT_TRUE(std::none_of(Lines.begin(), Lines.end(),
                             [](const FCapturedLogLine& Line)
                             { return Line.Verbosity == ELogVerbosity::Error; }));
    ASSERT_NE(Wall->StaticMesh, nullptr);
    EXPECT_EQ(Wall->MeshComponent->GetStaticMesh(), Wall->StaticMesh);
    EXPECT_EQ(Wall->StaticMesh->GetOuter(), Wall);
    EXPECT_TRUE(Wall->StaticMesh->HasAnyFlags(RF_Transient));
    EXPECT_EQ(Wall->StaticMesh->GetStaticMaterials().size(), 1u);
    ASSERT_TRUE(Wall->StaticMesh->HasValidRenderData());
    // The wall's 0 to 280 is stretched by 10 at both ends, and the thickness of 20 goes towards
    // -Y, the way the wall faces.
    const FBox Bounds = Wall->StaticMesh->GetBoundingBox();
    EXPECT_NEAR(Bounds.Min.Z, -10.0, 1e-3);
    EXPECT_NEAR(Bounds.Max.Z, 290.0, 1e-3);
    EXPECT_NEAR(Bounds.Min.Y, -20.0, 1e-3);
    ASSERT_EQ(Wall->MeshInfos.size(), 1u);
    // The cover has 24 vertices (8 copies and 16 rim corners), so 4 shows that MeshInfos was not
    // replaced by it.
    EXPECT_EQ(Wall->MeshInfos[0].Vertices.size(), 4u) << "the wall record, not the cover";
    EXPECT_EQ(Wall->MeshInfos[0].Vertices[0].Z, -10.0);
    EXPECT_FALSE(GizmoMoveCollisionProxy::FindMoveCollisionProxies(Wall->MeshComponent).empty());

    // A second call finds the mesh and does nothing, not even a second stretch.
    UStaticMesh* First = Wall->StaticMesh;
    // Had the record been stretched again, its lowest vertices would now be at -20.
    Wall->GenerateCoverMesh(20.f, 10.f, {});
    EXPECT_EQ(Wall->StaticMesh, First);
    EXPECT_EQ(Wall->MeshInfos[0].Vertices[0].Z, -10.0);
}

TEST_F(CoverMeshActor, FailureTable)
{
    struct FCase
    {
        const char* Name;
        std::vector<FMeshInfo2> Records;
        const char* Error; // null: nothing logged
        // Whether the record was already moved when the failure was found. The record count and
        // the empty vertex list are checked before the stretch, the triangles after it, so bad
        // triangles leave a changed record behind.
        bool bStretched;
    };
    const FCase Cases[] = {
        {"no records", {}, "MeshInfos is wrong", false},
        {"two records", {FlatRectangle(), FlatRectangle()}, "MeshInfos is wrong", false},
        {"no vertices", {MakeRecord({}, {0, 1, 2})}, "No vertices in inner wall mesh info", false},
        {"two indices",
         {MakeRecord({{0, 0, 0}, {1, 0, 0}, {0, 0, 1}}, {0, 1})},
         "No triangles in inner wall mesh info",
         true},
        {"index equal to V",
         {MakeRecord({{0, 0, 0}, {1, 0, 0}, {0, 0, 1}}, {0, 1, 3})},
         "Inner wall mesh info has a triangle index outside its vertices",
         true},
        {"negative index",
         {MakeRecord({{0, 0, 0}, {1, 0, 0}, {0, 0, 1}}, {0, -1, 2})},
         "Inner wall mesh info has a triangle index outside its vertices",
         true},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        ADynamicStaticActor* Wall = SpawnWall(Case.Records);
        // Opened after the spawn and anew for each case, so the single line expected below can
        // only come from GenerateCoverMesh.
        FScopedLogCapture Capture;
        Wall->GenerateCoverMesh(10.f, 5.f, {});
        const std::vector<FCapturedLogLine> Lines = Capture.GetLines();
        ASSERT_EQ(Lines.size(), 1u);
        EXPECT_EQ(Lines[0].Category, "LogTemp");
        EXPECT_EQ(Lines[0].Verbosity, ELogVerbosity::Error);
        EXPECT_EQ(Lines[0].Text, Case.Error);
        EXPECT_EQ(Wall->StaticMesh, nullptr);
        EXPECT_EQ(Wall->MeshComponent->GetStaticMesh(), nullptr);
        // The first and third cases have no vertex to look at, and reading one would be out of
        // bounds.
        if (!Case.Records.empty() && !Case.Records[0].Vertices.empty())
        {
            // Vertex 0 is among the lowest in each of these records, so the offset of 5 takes it
            // from 0 to -5.
            EXPECT_EQ(Wall->MeshInfos[0].Vertices[0].Z, Case.bStretched ? -5.0 : 0.0);
        }
    }
}

TEST_F(CoverMeshActor, AnExistingMeshOrAFloorLeavesEverythingQuiet)
{
    ADynamicStaticActor* Built = SpawnWall({FlatRectangle()});
    Built->InitMesh();
    UStaticMesh* Mesh = Built->StaticMesh;
    // Starts after InitMesh, whose own log output is not under test.
    FScopedLogCapture Capture;
    Built->GenerateCoverMesh(10.f, 5.f, {});
    EXPECT_EQ(Built->StaticMesh, Mesh);
    EXPECT_EQ(Built->MeshInfos[0].Vertices[0].Z, 0.0) << "no stretch on an actor with a mesh";

    // Floors: the built actor counts, one without a mesh or another kind of actor does not.
    ADynamicStaticActor* Unbuilt =
        SpawnWall({MakeRecord({{-1000, -1000, 0}, {1000, -1000, 0}, {0, 1000, 0}}, {0, 1, 2})});
    // A plain actor has no mesh records to offer as a floor and must be passed over, as must the
    // null entry in the list below.
    AActor* Other = World->SpawnActor<AActor>();
    ADynamicStaticActor* Wall = SpawnWall({MakeRecord({{50, 50, 0}, {60, 50, 0}, {60, 50, 10}}, {0, 1, 2})});
    // Unbuilt's triangle does cover (50, 50) in top view, so it would cancel the cover if its
    // records counted without a mesh.
    Wall->GenerateCoverMesh(1.f, 0.f, {nullptr, Other, Unbuilt});
    ASSERT_NE(Wall->StaticMesh, nullptr) << "none of these is a floor";

    ADynamicStaticActor* Covered =
        SpawnWall({MakeRecord({{50, 50, 0}, {60, 50, 0}, {60, 50, 10}}, {0, 1, 2})});
    // Built's rectangle spans 0 to 200 by 0 to 100 and so contains the wall's points (50, 50) and
    // (60, 50).
    Covered->GenerateCoverMesh(1.f, 2.f, {Built});
    EXPECT_EQ(Covered->StaticMesh, nullptr);
    // Covers each call since the capture began: being refused for a floor or an existing mesh is a
    // normal outcome and is not logged.
    EXPECT_TRUE(Capture.GetLines().empty());
    // Stopped before the mesh was made, so a second call stretches the record again.
    EXPECT_EQ(Covered->MeshInfos[0].Vertices[0].Z, -2.0);
    // The stretch comes before the floor test and starts from the record as it now stands, so -2
    // goes to -4. Repeated attempts over a floor keep growing the wall.
    Covered->GenerateCoverMesh(1.f, 2.f, {Built});
    EXPECT_EQ(Covered->MeshInfos[0].Vertices[0].Z, -4.0);
}

TEST(CoverMeshReflection, GenerateCoverMeshIsReflectedButNotScriptCallable)
{
    // The lookup works by the registered name, so renaming the function in its registration breaks
    // this test even if the C++ method stays.
    const UFunction* Function = ADynamicStaticActor::StaticClass()->FindFunctionByName("GenerateCoverMesh");
    ASSERT_NE(Function, nullptr);
    EXPECT_FALSE(Function->HasAnyFunctionFlags(EFunctionFlags::ScriptCallable));
    EXPECT_EQ(Function->NumParms(), 3);
    const UScriptStruct* Hole = StaticStruct<FHoleData>();
    for (const char* Field : {"StartParam", "EndParam", "Bottom", "Top"})
    {
        // Checks the names and flags given in the struct's registration; a field added there is
        // not covered until it is listed here.
        const FProperty* Property = Hole->FindPropertyByName(Field);
        ASSERT_NE(Property, nullptr) << Field;
        EXPECT_TRUE(Property->HasAnyPropertyFlags(EPropertyFlags::ScriptReadWrite));
    }
}
