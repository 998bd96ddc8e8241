/*
 * Checks the card builder both through GenerateMeshCardRepresentation and at its separate stages:
 * grid setup, surfel sampling and the card limit. Whole-build tests pass hand-made triangles to
 * BuildCards, which derives the LOD and bounds, and then compare the returned cards with the
 * geometry. The surfel tests take the steps by hand in a fixed order: ray scene, grid, hemisphere
 * directions, surfels, and release of the ray scene last. Directions are numbered axis * 2 plus 1
 * for the positive side throughout, so 0 is -X and 5 is +Z.
 */
#include "DistanceFieldGeneration.h"
#include "MeshBuildTestMeshes.h"
#include "MeshCardRepresentationUtilities.h"
#include "MeshRayScene.h"

#include "Async/TaskGraphInterfaces.h"
#include "HAL/IConsoleManager.h"
#include "Math/BoxSphereBounds.h"
#include "MeshCardRepresentation.h"
#include "ScopedCVar.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>

namespace
{
// Takes the box from the vertices and ignores the indices, so a mesh whose triangles are unusable
// still has proper bounds. At least one position is needed: with none, Min stays at 1e30 and Max
// at -1e30, and the extent comes out negative.
FBoxSphereBounds BoundsOf(const FTestTriangles& Triangles)
{
    FVector Min(1e30, 1e30, 1e30);
    FVector Max(-1e30, -1e30, -1e30);
    for (const FVector3f& P : Triangles.Positions)
    {
        for (int32 A = 0; A < 3; ++A)
        {
            Min[A] = std::min(Min[A], static_cast<double>(P[A]));
            Max[A] = std::max(Max[A], static_cast<double>(P[A]));
        }
    }
    const FVector Extent = (Max - Min) * 0.5;
    // The radius is the length of the half-extent, so the sphere passes through the box corners: a
    // cube of half size 50 gives about 86.6.
    return FBoxSphereBounds((Min + Max) * 0.5, Extent, Extent.Size());
}

// A closed axis-aligned box from Min to Max, faces wound counter-clockwise seen from outside.
FTestTriangles MakeAxisBox(const FVector3f& Min, const FVector3f& Max)
{
    // Starts from the box with corners at -1 and +1, so the sign of a coordinate tells which side
    // it belongs to. The index list is left as it is, and the outward winding survives as long as
    // Min is below Max on every axis.
    FTestTriangles Box = MakeBox(1.0f);
    for (FVector3f& P : Box.Positions)
    {
        for (int32 A = 0; A < 3; ++A)
            P[A] = P[A] < 0.0f ? Min[A] : Max[A];
    }
    return Box;
}

// An L-shaped block: the outline (0,0) (200,0) (200,100) (100,100) (100,200) (0,200) raised 0..80.
FTestTriangles MakeLBlock()
{
    // Counter-clockwise seen from +Z, with the inner corner at point 3, (100,100). Vertices 0 to 5
    // are this outline at z = 0 and 6 to 11 the same points at z = 80, so adding 6 to an index
    // moves straight up.
    const float Outline[6][2] = {{0, 0}, {200, 0}, {200, 100}, {100, 100}, {100, 200}, {0, 200}};
    FTestTriangles Mesh;
    for (int32 Level = 0; Level < 2; ++Level)
    {
        for (const auto& P : Outline)
            Mesh.Positions.emplace_back(P[0], P[1], Level ? 80.0f : 0.0f);
    }
    // Sides: the outline runs counter-clockwise seen from +Z, so (i, j, j+6, i+6) faces out.
    for (uint32 I = 0; I < 6; ++I)
    {
        // The modulo joins the last point back to the first: for I = 5, J is 0 and the side uses
        // vertices 5, 0, 6 and 11.
        const uint32 J = (I + 1) % 6;
        Mesh.Indices.insert(Mesh.Indices.end(), {I, J, J + 6, I, J + 6, I + 6});
    }
    // Caps as two rectangles: (0,1,2,3'') split by the point (100,0)/(100,100) needs extra
    // vertices; use the rectangles (0..100)x(0..200) and (100..200)x(0..100).
    const uint32 Base = static_cast<uint32>(Mesh.Positions.size());
    // Adds (100,0) at both heights, as vertex 12 for the bottom cap and 13 for the top.
    for (int32 Level = 0; Level < 2; ++Level)
        Mesh.Positions.emplace_back(100.0f, 0.0f, Level ? 80.0f : 0.0f); // Base + Level
    // Top (z = 80), counter-clockwise seen from +Z.
    const uint32 T0 = 6, T1 = 7, T2 = 8, T3 = 9, T4 = 10, T5 = 11, TM = Base + 1;
    // The left rectangle has T3 in the middle of its x = 100 edge, so it is fanned from T0 into
    // three triangles. T3 is then a shared vertex where the right rectangle's corner meets that
    // edge.
    Mesh.Indices.insert(Mesh.Indices.end(), {T0, TM, T3, T0, T3, T4, T0, T4, T5});
    Mesh.Indices.insert(Mesh.Indices.end(), {TM, T1, T2, TM, T2, T3});
    // Bottom (z = 0), reversed.
    const uint32 B0 = 0, B1 = 1, B2 = 2, B3 = 3, B4 = 4, B5 = 5, BM = Base;
    // The same five cap triangles with two corners exchanged in each, which turns the normal to
    // -Z. For example (0,0), (100,100), (100,0) runs clockwise seen from above.
    Mesh.Indices.insert(Mesh.Indices.end(), {B0, B3, BM, B0, B4, B3, B0, B5, B4});
    Mesh.Indices.insert(Mesh.Indices.end(), {BM, B2, B1, BM, B3, B2});
    return Mesh;
}

// Result of one build. Data can be filled before the call, which lets a test see whether the
// builder overwrote it or left it alone.
struct FCardRun
{
    bool bOk = false;
    FCardRepresentationData Data;
};

// Runs the complete build with default source data, so the triangles come from the LOD. The LOD
// has a single section on slot 0, which makes Flags[0] the material of the whole mesh. A null
// bCancelled means that the build cannot be cancelled; otherwise the byte must outlive the call.
void BuildCards(const FTestTriangles& Triangles, FCardRun& Out, int32 MaxCards = 12,
                bool bAsIfTwoSided = false, std::vector<FMaterialBuildFlags> Flags = {FMaterialBuildFlags()},
                const uint8* bCancelled = nullptr)
{
    const FStaticMeshLODResources LOD = MakeLOD(Triangles);
    Out.bOk = GenerateMeshCardRepresentation("SM_Cards", FMeshSourceData(), LOD, Flags, BoundsOf(Triangles),
                                             nullptr, MaxCards, bAsIfTwoSided, Out.Data, bCancelled);
}

// Compares per component, not by distance. The bounds are inclusive, so a tolerance of 0 demands
// equal values.
bool Near(const FVector3f& A, const FVector3f& B, float Tolerance = 1e-3f)
{
    return std::abs(A.X - B.X) <= Tolerance && std::abs(A.Y - B.Y) <= Tolerance &&
           std::abs(A.Z - B.Z) <= Tolerance;
}

// Projects the offset from the centre onto the card's own axes, because Extent is measured along
// those and not along X, Y and Z of the mesh. The axes must have unit length for the projections
// to be distances. Slack widens the card on all six sides.
bool InsideCard(const FLumenCardBuildData& Card, const FVector3f& P, float Slack)
{
    const FVector3f D = P - Card.Center;
    return std::abs(D | Card.AxisX) <= Card.Extent.X + Slack &&
           std::abs(D | Card.AxisY) <= Card.Extent.Y + Slack &&
           std::abs(D | Card.AxisZ) <= Card.Extent.Z + Slack;
}

// Picks the axis with the largest absolute component and then its sign, so the normal need not be
// normalised: (0,-3,1) gives axis 1, negative, hence 2. Ties go to the lower axis, and a zero
// normal gives 0.
int32 FacingDirection(const FVector3f& Normal)
{
    int32 Axis = 0;
    for (int32 A = 1; A < 3; ++A)
    {
        if (std::abs(Normal[A]) > std::abs(Normal[Axis]))
            Axis = A;
    }
    return Axis * 2 + (Normal[Axis] > 0.0f ? 1 : 0);
}
} // namespace

class MeshCards : public ::testing::Test
{
protected:
    // GoogleTest calls this once before the first test of the suite, so the task graph is running
    // before any build starts.
    static void SetUpTestSuite() { FTaskGraphInterface::Startup(); }
};

// Follows one cube through all stages with exact numbers. The grid is 10 x 10 x 10 cells of 10
// units, so each of the six directions has 100 columns that meet one face.
TEST_F(MeshCards, ClosedCubeGetsSixFaceCards)
{
    FCardRun Run;
    BuildCards(MakeBox(50.0f), Run);
    ASSERT_TRUE(Run.bOk);
    const FMeshCardsBuildData& Build = Run.Data.MeshCardsBuildData;
    EXPECT_TRUE(Build.Bounds.IsValid);
    // The stored bounds are the mesh bounds with one unit of margin on every side, 50 + 1 = 51.
    EXPECT_TRUE(Near(Build.Bounds.Min, FVector3f(-51.0f, -51.0f, -51.0f)));
    EXPECT_TRUE(Near(Build.Bounds.Max, FVector3f(51.0f, 51.0f, 51.0f)));
    // 100 columns per direction, one full-coverage surfel each.
    EXPECT_EQ(Build.NumSurfels, 600);
    ASSERT_EQ(Build.CardBuildData.size(), 6u);
    // Relies on the cards being stored in direction order with one card per direction, so the
    // position in the array is also the expected direction index.
    for (int32 D = 0; D < 6; ++D)
    {
        SCOPED_TRACE(D);
        const FLumenCardBuildData& Card = Build.CardBuildData[static_cast<size_t>(D)];
        const int32 Axis = D / 2;
        const float Sign = (D & 1) ? 1.0f : -1.0f;
        FVector3f Outward(0.0f, 0.0f, 0.0f);
        Outward[Axis] = Sign;
        EXPECT_EQ(Card.AxisAlignedDirectionIndex, D);
        // Centre 45 with half depth 10 covers 35 to 55 along the outward axis. The face at 50 lies
        // inside with 5 units, half a cell, to spare in front.
        EXPECT_TRUE(Near(Card.Center, Outward * 45.0f));
        EXPECT_TRUE(Near(Card.AxisZ, Outward));
        EXPECT_TRUE(Near(Card.Extent, FVector3f(50.0f, 50.0f, 10.0f)));
        // AxisX and AxisY are checked only for being perpendicular to AxisZ; which way they point
        // within the face is left open.
        EXPECT_NEAR(Card.AxisX | Card.AxisZ, 0.0f, 1e-6f);
        EXPECT_NEAR(Card.AxisY | Card.AxisZ, 0.0f, 1e-6f);
    }
}

// Checks the cell size, the cell counts and the ray origins. The voxel is the longest side of the
// grown bounds divided by the resolution, but not less than the floor: the cube gives 102 / 64,
// about 1.6, which is raised to 10, and 102 / 10 then yields ten cells.
TEST_F(MeshCards, GridSetupFollowsTheBounds)
{
    struct FCase
    {
        const char* Name;
        FBox MeshBox;
        int32 Resolution;
        float VoxelSize;
        std::array<int32, 3> Cells; // along X, Y, Z
        // Depends on the grid, unlike MinClusterCoverage: it drops to 2 for the coarse case, where
        // a direction has just 2 x 2 = 4 columns.
        float MinNearPlaneCoverage;
    };
    const FCase Cases[] = {
        {"cube", FBox(FVector(-50, -50, -50), FVector(50, 50, 50)), 64, 10.0f, {10, 10, 10}, 15.0f},
        // Flat: the thin axis still gets one cell and the voxel stays at least 10.
        {"flat", FBox(FVector(-50, -50, 0), FVector(50, 50, 0)), 64, 10.0f, {10, 10, 1}, 15.0f},
        // Under 100 units the grid is the one of the bounds grown to 100, scaled down: 6 across (the
        // 4-unit box and a unit of margin each side), so the floor is 10 * 0.06 and ten cells per axis.
        {"small", FBox(FVector(-2, -2, -2), FVector(2, 2, 2)), 64, 0.6f, {10, 10, 10}, 15.0f},
        // 1002 across at resolution 2: 501 per cell, two cells per axis.
        {"coarse", FBox(FVector(-500, -500, -500), FVector(500, 500, 500)), 2, 501.0f, {2, 2, 2}, 2.0f},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        FCardBuildParams Params;
        // The bounds have to be grown by MakeCardBounds first; the expected voxel sizes include
        // that margin. The 7 is an arbitrary card limit that must arrive in Params unchanged.
        SetupSurfelGrid(Params, MakeCardBounds(Case.MeshBox), Case.Resolution, 7);
        EXPECT_NEAR(Params.VoxelSize, Case.VoxelSize, 1e-3f);
        EXPECT_NEAR(Params.MinNearPlaneCoverage, Case.MinNearPlaneCoverage, 1e-5f);
        EXPECT_EQ(Params.MaxCards, 7);
        EXPECT_FLOAT_EQ(Params.MinClusterCoverage, 15.0f);
        // Direction 0 looks along +X: cells Y, Z, X. Direction 5 looks along -Z: cells X, Y, Z.
        EXPECT_EQ(Params.Directions[0].NumCells,
                  (std::array<int32, 3>{Case.Cells[1], Case.Cells[2], Case.Cells[0]}));
        EXPECT_EQ(Params.Directions[5].NumCells,
                  (std::array<int32, 3>{Case.Cells[0], Case.Cells[1], Case.Cells[2]}));
        // Rays travel against the direction they serve: direction 0 gathers surfaces facing -X and
        // so shoots along +X.
        EXPECT_TRUE(Near(Params.Directions[0].RayDirection(), FVector3f(1, 0, 0)));
        EXPECT_TRUE(Near(Params.Directions[3].RayDirection(), FVector3f(0, -1, 0)));
        // Positive directions start from the far side of their own axis.
        const float HalfGridZ = Case.Cells[2] * Params.VoxelSize * 0.5f;
        const float CentreZ = static_cast<float>((Case.MeshBox.Min.Z + Case.MeshBox.Max.Z) * 0.5);
        EXPECT_NEAR(Params.Directions[5].Origin.Z, CentreZ + HalfGridZ, 1e-3f);
        EXPECT_NEAR(Params.Directions[4].Origin.Z, CentreZ - HalfGridZ, 1e-3f);
    }
}

// Guards the scaled floor for meshes under 100 units. The order of the cards is not assumed here,
// so they are counted per direction.
TEST_F(MeshCards, SmallMeshesGetTheCardsOfTheirHundredUnitShape)
{
    // A 2-unit cube fits one cell of the 10-unit floor; it gets its six face cards as the 100-unit
    // cube does, in proportion.
    FCardRun Small;
    BuildCards(MakeBox(1.0f), Small);
    ASSERT_TRUE(Small.bOk);
    const FMeshCardsBuildData& Build = Small.Data.MeshCardsBuildData;
    ASSERT_EQ(Build.CardBuildData.size(), 6u);
    std::array<int32, 6> PerDirection = {};
    for (const FLumenCardBuildData& Card : Build.CardBuildData)
    {
        const int32 D = Card.AxisAlignedDirectionIndex;
        // Checked with ASSERT because D indexes PerDirection on the next step; a value outside 0
        // to 5 would write beyond the array.
        ASSERT_GE(D, 0);
        ASSERT_LT(D, 6);
        ++PerDirection[static_cast<size_t>(D)];
        FVector3f Outward(0.0f, 0.0f, 0.0f);
        Outward[D / 2] = (D & 1) ? 1.0f : -1.0f;
        EXPECT_TRUE(Near(Card.AxisZ, Outward));
        // Every corner of the face the card looks at lies within the card.
        for (const FVector3f& P : MakeBox(1.0f).Positions)
        {
            // The dot product is positive for the corners on the side the card faces, so the
            // opposite face is not required to lie in this card.
            if ((P | Outward) > 0.0f)
                EXPECT_TRUE(InsideCard(Card, P, 0.05f)) << D;
        }
    }
    EXPECT_EQ(PerDirection, (std::array<int32, 6>{1, 1, 1, 1, 1, 1}));
}

// Six clusters are cut to three. Both lists of two hold the weaker cluster first, so the expected
// survivors 50 and 40 show that coverage decides and not the position in the input. The two equal
// values of 30 test the tie.
TEST_F(MeshCards, CardLimitDropsTheWeakestLastCluster)
{
    auto Cluster = [](float Weighted)
    {
        FSurfelCluster C;
        C.WeightedCoverage = Weighted;
        return C;
    };
    std::array<std::vector<FSurfelCluster>, 6> Clusters;
    Clusters[0] = {Cluster(20.0f), Cluster(50.0f)};
    Clusters[2] = {Cluster(30.0f)};
    Clusters[4] = {Cluster(30.0f)};
    Clusters[5] = {Cluster(10.0f), Cluster(40.0f)};
    ApplyCardLimit(Clusters, 3);
    // Removed in order: 10 (dir 5), 20 (dir 0), then the 30 of the lower direction.
    ASSERT_EQ(Clusters[0].size(), 1u);
    EXPECT_FLOAT_EQ(Clusters[0][0].WeightedCoverage, 50.0f);
    EXPECT_TRUE(Clusters[2].empty());
    ASSERT_EQ(Clusters[4].size(), 1u);
    ASSERT_EQ(Clusters[5].size(), 1u);
    EXPECT_FLOAT_EQ(Clusters[5][0].WeightedCoverage, 40.0f);
}

// Runs the limit through the whole build: the cube's six cards, all alike, must be cut down to
// exactly one.
TEST_F(MeshCards, CardLimitOfOneKeepsOneCard)
{
    FCardRun Run;
    BuildCards(MakeBox(50.0f), Run, 1);
    ASSERT_TRUE(Run.bOk);
    ASSERT_EQ(Run.Data.MeshCardsBuildData.CardBuildData.size(), 1u);
}

// Separates two early exits that both leave the output untouched: a card limit of 0 counts as
// success, while cancellation returns false.
TEST_F(MeshCards, NothingToDoOrCancelledLeavesTheOutputAlone)
{
    FLumenCardBuildData Marker;
    Marker.AxisAlignedDirectionIndex = 3;
    {
        FCardRun Run;
        // The marker reveals any write. A cleared or rebuilt list would no longer hold exactly one
        // card, and Bounds would become valid.
        Run.Data.MeshCardsBuildData.CardBuildData.push_back(Marker);
        BuildCards(MakeBox(50.0f), Run, 0);
        EXPECT_TRUE(Run.bOk);
        ASSERT_EQ(Run.Data.MeshCardsBuildData.CardBuildData.size(), 1u);
        EXPECT_FALSE(Run.Data.MeshCardsBuildData.Bounds.IsValid);
    }
    {
        FCardRun Run;
        Run.Data.MeshCardsBuildData.CardBuildData.push_back(Marker);
        // Set before the build begins, so the cancellation is already visible at the first check.
        const uint8 Cancelled = 1;
        BuildCards(MakeBox(50.0f), Run, 12, false, {FMaterialBuildFlags()}, &Cancelled);
        EXPECT_FALSE(Run.bOk);
        EXPECT_EQ(Run.Data.MeshCardsBuildData.CardBuildData.size(), 1u);
        EXPECT_FALSE(Run.Data.MeshCardsBuildData.Bounds.IsValid);
    }
}

// Differs from the untouched output of a card limit of 0: here the build succeeds and does write a
// result, which is an empty card list with valid bounds.
TEST_F(MeshCards, MeshWithoutKeptTrianglesGetsBoundsOnly)
{
    FTestTriangles Broken = MakeBox(50.0f);
    for (uint32& Index : Broken.Indices)
        Index += 1000; // no triangle names an existing vertex
    FCardRun Run;
    // A leftover value that must be replaced by 0, which shows that the count is reset and not
    // merely left at its default.
    Run.Data.MeshCardsBuildData.NumSurfels = 99;
    BuildCards(Broken, Run);
    EXPECT_TRUE(Run.bOk);
    EXPECT_TRUE(Run.Data.MeshCardsBuildData.Bounds.IsValid);
    EXPECT_TRUE(Run.Data.MeshCardsBuildData.CardBuildData.empty());
    EXPECT_EQ(Run.Data.MeshCardsBuildData.NumSurfels, 0);
}

// Checks coverage in both directions: sampled points of every face must lie in a card facing the
// same way, and every card must contain at least one such point. Otherwise a missing card or a
// stray one would go unnoticed.
TEST_F(MeshCards, CardsCoverEveryFaceOfBoxesAndAnLBlock)
{
    struct FCase
    {
        const char* Name;
        FTestTriangles Mesh;
    };
    const FCase Cases[] = {
        {"cube", MakeBox(50.0f)},
        {"box", MakeAxisBox(FVector3f(-100, -50, -25), FVector3f(100, 50, 25))},
        {"L", MakeLBlock()},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        FCardRun Run;
        BuildCards(Case.Mesh, Run);
        ASSERT_TRUE(Run.bOk);
        const std::vector<FLumenCardBuildData>& Cards = Run.Data.MeshCardsBuildData.CardBuildData;
        ASSERT_FALSE(Cards.empty());
        FCardBuildParams Params;
        // Needed just for the voxel size. The stored bounds already include the margin, so they
        // are not passed through MakeCardBounds again. The three meshes get 10-unit cells, which
        // makes the slack 5.
        SetupSurfelGrid(Params, FBox(Run.Data.MeshCardsBuildData.Bounds), 64, 12);
        const float Slack = Params.VoxelSize * 0.5f;
        std::vector<int32> Contained(Cards.size(), 0);
        for (size_t T = 0; T + 2 < Case.Mesh.Indices.size(); T += 3)
        {
            const FVector3f& A = Case.Mesh.Positions[Case.Mesh.Indices[T]];
            const FVector3f& B = Case.Mesh.Positions[Case.Mesh.Indices[T + 1]];
            const FVector3f& C = Case.Mesh.Positions[Case.Mesh.Indices[T + 2]];
            // The cross product points outwards because the triangles are wound counter-clockwise.
            // Without the direction test, a point on a box edge could be accepted through the card
            // of the neighbouring face.
            const int32 Direction = FacingDirection((B - A) ^ (C - A));
            for (int32 I = 0; I <= 4; ++I)
            {
                // I + J <= 4 keeps the weights inside the triangle: 5 + 4 + 3 + 2 + 1 = 15 points,
                // with the corners and edges included.
                for (int32 J = 0; I + J <= 4; ++J)
                {
                    const float U = I / 4.0f;
                    const float V = J / 4.0f;
                    const FVector3f P = A + (B - A) * U + (C - A) * V;
                    bool bCovered = false;
                    // Continues after the first match, because cards may overlap and each one that
                    // holds the point must be credited in Contained.
                    for (size_t K = 0; K < Cards.size(); ++K)
                    {
                        if (Cards[K].AxisAlignedDirectionIndex == Direction && InsideCard(Cards[K], P, Slack))
                        {
                            bCovered = true;
                            ++Contained[K];
                        }
                    }
                    EXPECT_TRUE(bCovered)
                        << "triangle " << T / 3 << " point " << P.X << "," << P.Y << "," << P.Z;
                }
            }
        }
        for (size_t K = 0; K < Cards.size(); ++K)
            EXPECT_GT(Contained[K], 0) << "card " << K << " covers no surface";
    }
}

// The result must not depend on the order in which parallel work finishes. The L-block is used
// because its notch gives less regular faces than a cube.
TEST_F(MeshCards, SingleThreadedBuildMatchesParallel)
{
    const FTestTriangles Mesh = MakeLBlock();
    FCardRun Parallel;
    BuildCards(Mesh, Parallel);
    FCardRun Serial;
    {
        // The inner block limits the lifetime of the override to the serial build.
        FScopedCVar Single("r.MeshCardRepresentation.ParallelBuild", 0);
        ASSERT_TRUE(Single.IsValid());
        BuildCards(Mesh, Serial);
    }
    ASSERT_TRUE(Parallel.bOk && Serial.bOk);
    const auto& P = Parallel.Data.MeshCardsBuildData;
    const auto& S = Serial.Data.MeshCardsBuildData;
    EXPECT_EQ(P.NumSurfels, S.NumSurfels);
    ASSERT_EQ(P.CardBuildData.size(), S.CardBuildData.size());
    for (size_t K = 0; K < P.CardBuildData.size(); ++K)
    {
        EXPECT_EQ(P.CardBuildData[K].AxisAlignedDirectionIndex, S.CardBuildData[K].AxisAlignedDirectionIndex);
        // Tolerance 0: even a rounding difference, such as one from adding floats in another
        // order, fails the test.
        EXPECT_TRUE(Near(P.CardBuildData[K].Center, S.CardBuildData[K].Center, 0.0f));
        EXPECT_TRUE(Near(P.CardBuildData[K].Extent, S.CardBuildData[K].Extent, 0.0f));
    }
}

// Counts surfels per direction for a single flat quad. The grid has 10 x 10 columns across it,
// hence 100 where it is seen; rays along X and Y run parallel to the surface and find nothing.
TEST_F(MeshCards, SurfelsOfOneSidedAndTwoSidedQuads)
{
    // A 100 x 100 quad at z = 0 facing +Z.
    FTestTriangles Quad;
    Quad.Positions = {{-50, -50, 0}, {50, -50, 0}, {50, 50, 0}, {-50, 50, 0}};
    Quad.Indices = {0, 1, 2, 0, 2, 3};
    struct FCase
    {
        const char* Name;
        bool bTwoSided;
        // -1 samples all six directions; another value restricts sampling to that direction. In
        // the last case direction 4 falls to 0 although the two-sided quad is visible from there.
        int32 DebugDirection;
        std::array<int32, 6> Surfels;
    };
    const FCase Cases[] = {
        // Rays along -Z meet the front; along +Z only the two-sided quad is seen (flipped).
        {"one-sided", false, -1, {0, 0, 0, 0, 0, 100}},
        {"two-sided", true, -1, {0, 0, 0, 0, 100, 100}},
        // Only the chosen direction is sampled.
        {"debug +Y", true, 3, {0, 0, 0, 0, 0, 0}},
        {"debug +Z", true, 5, {0, 0, 0, 0, 0, 100}},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        FScopedCVar Debug("r.MeshCardRepresentation.Debug.SurfelDirection", Case.DebugDirection);
        ASSERT_TRUE(Debug.IsValid());
        FMaterialBuildFlags Flags;
        Flags.bTwoSided = Case.bTwoSided;
        const FStaticMeshLODResources LOD = MakeLOD(Quad);
        FMeshRayScene RayScene;
        SetupMeshRayScene("SM_Quad", FMeshSourceData(), LOD, {Flags}, false, RayScene, nullptr);
        ASSERT_NE(RayScene.Scene, nullptr);
        FCardBuildParams Params;
        SetupSurfelGrid(Params, MakeCardBounds(FBox(FVector(-50, -50, 0), FVector(50, 50, 0))), 64, 12);
        // A fixed seed gives every case the same hemisphere directions, so the counts can be
        // compared.
        FRandomStream Stream(0);
        std::vector<FVector3f> Hemisphere;
        GenerateHemisphereSampleDirections(32, Stream, Hemisphere);
        // 32 are requested and 25 returned, the largest square number (5 x 5) that fits.
        ASSERT_EQ(Hemisphere.size(), 25u);
        FSurfelScene Scene;
        GenerateSurfelScene(Scene, Params, Hemisphere, RayScene, nullptr);
        for (int32 D = 0; D < 6; ++D)
            EXPECT_EQ(static_cast<int32>(Scene.Directions[static_cast<size_t>(D)].size()),
                      Case.Surfels[static_cast<size_t>(D)])
                << "direction " << D;
        // Comes after the surfel generation, which still casts rays into the scene.
        ReleaseMeshRayScene(RayScene);
    }
}

// Checks when a surface beneath another one still yields surfels. The top covers 40 x 40 = 1600
// columns and the lower quad 10 x 10 = 100, so a total of 1700 means that the lower one was
// accepted and 1600 that it was not.
TEST_F(MeshCards, SurfelsOfStackedSurfaces)
{
    // A 400 x 400 top quad at z = -1 over a 100 x 100 quad lower down, both facing +Z; the rays of
    // direction +Z start at z = 20 and step 10 units per depth cell.
    struct FCase
    {
        const char* Name;
        float LowerZ;
        bool bTopTwoSided;
        int32 ExpectedSurfels;
    };
    const FCase Cases[] = {
        // One cell below the top: no empty cell in between, so only the top gives samples.
        {"adjacent cells", -13.0f, true, 1600},
        // An empty cell in between; the lower quad's hemisphere meets the top's underside.
        {"gap, top two-sided", -23.0f, true, 1700},
        // The same, but the underside is a one-sided back face: the lower runs are voted out.
        {"gap, top one-sided", -23.0f, false, 1600},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        FTestTriangles Mesh;
        Mesh.Positions = {{-200, -200, -1},      {200, -200, -1},         {200, 200, -1},
                          {-200, 200, -1},       {-50, -50, Case.LowerZ}, {50, -50, Case.LowerZ},
                          {50, 50, Case.LowerZ}, {-50, 50, Case.LowerZ}};
        Mesh.Indices = {0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7};
        FMaterialBuildFlags Top;
        Top.bTwoSided = Case.bTopTwoSided;
        // Triangles 0 and 1 form the top and use slot 0, 2 and 3 the lower quad with slot 1. The
        // slots are separate so that two-sidedness can vary for the top alone.
        const FStaticMeshLODResources LOD = MakeLOD(Mesh, {{0, 2, 0}, {2, 2, 1}});
        FMeshRayScene RayScene;
        SetupMeshRayScene("SM_Stack", FMeshSourceData(), LOD, {Top, FMaterialBuildFlags()}, false, RayScene,
                          nullptr);
        ASSERT_NE(RayScene.Scene, nullptr);
        FCardBuildParams Params;
        // The depth is set by hand to 100 units, giving ten cells from z = 0 down to -100. The top
        // at -1 falls in cell 0, a lower quad at -13 in cell 1 and one at -23 in cell 2, which
        // leaves cell 1 empty.
        SetupSurfelGrid(Params, MakeCardBounds(FBox(FVector(-200, -200, -100), FVector(200, 200, 0))), 64,
                        12);
        ASSERT_FLOAT_EQ(Params.VoxelSize, 10.0f);
        ASSERT_EQ(Params.Directions[5].NumCells, (std::array<int32, 3>{40, 40, 10}));
        FRandomStream Stream(0);
        std::vector<FVector3f> Hemisphere;
        GenerateHemisphereSampleDirections(32, Stream, Hemisphere);
        FSurfelScene Scene;
        GenerateSurfelScene(Scene, Params, Hemisphere, RayScene, nullptr);
        const std::vector<FSurfel>& Down = Scene.Directions[5];
        EXPECT_EQ(static_cast<int32>(Down.size()), Case.ExpectedSurfels);
        for (const FSurfel& Surfel : Down)
        {
            EXPECT_FLOAT_EQ(Surfel.Coverage, 1.0f);
            // Depth cell 0 holds the top's surfels, and nothing limits them from above. For the
            // lower quad in cell 2, free space begins at cell 1.
            if (Surfel.Coord[2] == 0)
                EXPECT_EQ(Surfel.MinRayZ, 0);
            else
                EXPECT_EQ(Surfel.MinRayZ, 1) << "the first cell after the top's hit";
        }
        ReleaseMeshRayScene(RayScene);
    }
}
