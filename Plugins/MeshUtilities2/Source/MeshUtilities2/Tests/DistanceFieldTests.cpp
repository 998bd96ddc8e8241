/*
 * Runs the signed distance field generator on boxes, spheres and degenerate meshes and compares
 * the decoded voxels with distances computed independently. Build turns a triangle list into a LOD
 * with bounds and calls the generator; the tests then walk the voxels of mip 0 or compare the raw
 * bytes of each mip. Others check the brick-count formulas, the per-mip records, the sample
 * directions, and what cancelling or a zero scale leaves behind. The single-thread switch is
 * shared by the whole process, so the test that sets it must restore it.
 */
#include "DistanceFieldGeneration.h"
#include "MeshBuildTestMeshes.h"
#include "MeshRayScene.h"

#include "Async/TaskGraphInterfaces.h"
#include "DistanceFieldAtlas.h"
#include "Logging/LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

using namespace DistanceFieldLayout;

namespace
{
// Tests pass a fresh one to each build, so fields the generator leaves alone keep their defaults
// and can be checked as such.
struct FBuildResult
{
    bool bOk = false;
    FDistanceFieldVolumeData Data;
};

// Starts from an inverted box, so the first point sets both ends. With no points it stays
// inverted: the origin is 0 and each half extent is -1e30, which is what the case without
// triangles hands to the generator.
FBoxSphereBounds3f BoundsOf(const FTestTriangles& Triangles)
{
    FVector3f Min(1e30f, 1e30f, 1e30f);
    FVector3f Max(-1e30f, -1e30f, -1e30f);
    for (const FVector3f& P : Triangles.Positions)
    {
        Min = FVector3f(std::min(Min.X, P.X), std::min(Min.Y, P.Y), std::min(Min.Z, P.Z));
        Max = FVector3f(std::max(Max.X, P.X), std::max(Max.Y, P.Y), std::max(Max.Z, P.Z));
    }
    FBoxSphereBounds3f Bounds;
    Bounds.Origin = (Min + Max) * 0.5f;
    Bounds.BoxExtent = (Max - Min) * 0.5f;
    // Half the box diagonal: for half extents of 50 it is about 86.6.
    Bounds.SphereRadius = Bounds.BoxExtent.Size();
    return Bounds;
}

// The resolution scale is fixed at 1, and by default there is one material with default flags.
// Passing bCancelled lets a test start a build that is already cancelled.
void Build(const FTestTriangles& Triangles, bool bTwoSided, FBuildResult& Out,
           std::vector<FMaterialBuildFlags> Flags = {FMaterialBuildFlags()},
           const uint8* bCancelled = nullptr)
{
    const FStaticMeshLODResources LOD = MakeLOD(Triangles);
    Out.bOk = GenerateSignedDistanceFieldVolumeDataImpl(
        "SM_Test", FMeshSourceData(), LOD, Flags, BoundsOf(Triangles), 1.0f, bTwoSided, Out.Data, bCancelled);
}

// Exact signed distance to a cube of half size H centred on the origin, negative inside. With H =
// 50, (53,54,0) gives Q = (3,4,-50) and distance 5; (40,0,0) gives Q = (-10,-50,-50), no outside
// part, and -10.
double BoxDistance(const FVector& P, double H)
{
    const FVector Q(std::abs(P.X) - H, std::abs(P.Y) - H, std::abs(P.Z) - H);
    const FVector Outside(std::max(Q.X, 0.0), std::max(Q.Y, 0.0), std::max(Q.Z, 0.0));
    return Outside.Size() + std::min(std::max({Q.X, Q.Y, Q.Z}), 0.0);
}

class DistanceFieldGeneration : public ::testing::Test
{
protected:
    // Starts the task graph once for the suite, before any test builds a field in parallel.
    static void SetUpTestSuite() { FTaskGraphInterface::Startup(); }
};

TEST_F(DistanceFieldGeneration, BoxDistancesMatchTheAnalyticAnswer)
{
    for (const bool bTwoSided : {false, true})
    {
        SCOPED_TRACE(bTwoSided ? "two-sided" : "one-sided");
        FBuildResult Result;
        Build(MakeBox(50.0f), bTwoSided, Result);
        ASSERT_TRUE(Result.bOk);
        int32 Checked = 0;
        int32 Inside = 0;
        // Takes the negated bias from volume units, where the longest side spans 2, back to mesh
        // units. With a longest side of 110 the divisor is 2/110, so the value is multiplied by
        // 55.
        const double T =
            -Result.Data.Mips[0].DistanceFieldToVolumeScaleBias.Y /
            (2.0 /
             std::max({Result.Data.LocalSpaceMeshBounds.Max.X - Result.Data.LocalSpaceMeshBounds.Min.X,
                       Result.Data.LocalSpaceMeshBounds.Max.Y - Result.Data.LocalSpaceMeshBounds.Min.Y,
                       Result.Data.LocalSpaceMeshBounds.Max.Z - Result.Data.LocalSpaceMeshBounds.Min.Z}));
        ForEachMip0Voxel(Result.Data,
                         [&](const FVector& P, double Decoded, double Step, uint8 Q)
                         {
                             // The two end values of a byte may stand for a clamped distance, so
                             // they can't be compared. The return leaves only the lambda, and the
                             // walk goes on with the next voxel.
                             if (Q == 0 || Q == 255)
                                 return;
                             const double Exact = BoxDistance(P, 50.0);
                             if (bTwoSided)
                             {
                                 // Half a step below zero is allowed because a true 0 can be
                                 // rounded down when it is stored as a byte.
                                 ASSERT_GE(Decoded, -Step * 0.5) << "a two-sided build is never inside";
                                 EXPECT_NEAR(Decoded, std::abs(Exact), Step);
                             }
                             else if (std::abs(Exact) < 0.4 * T)
                             {
                                 // Close enough to the surface for the ray vote to see it.
                                 EXPECT_NEAR(Decoded, Exact, Step) << P.X << "," << P.Y << "," << P.Z;
                                 // Counts voxels more than one step inside, so the later check
                                 // proves that negative distances were really tested.
                                 Inside += Exact < -Step ? 1 : 0;
                             }
                             else
                             {
                                 // From 0.4 * T outwards the rays may not settle the sign, so only
                                 // the size of the distance is compared.
                                 EXPECT_NEAR(std::abs(Decoded), std::abs(Exact), Step);
                             }
                             ++Checked;
                         });
        // Without this minimum the test would pass even if every voxel had been skipped.
        EXPECT_GT(Checked, 1000);
        if (!bTwoSided)
        {
            EXPECT_GT(Inside, 100);
        }
    }
}

TEST_F(DistanceFieldGeneration, SphereDistancesMatchTheClosestTriangle)
{
    // The reference is the triangles and not the ideal sphere, because flat facets cut inside the
    // radius of 40.
    const FTestTriangles Sphere = MakeSphere(40.0f, 12, 24);
    FBuildResult Result;
    Build(Sphere, true, Result);
    ASSERT_TRUE(Result.bOk);
    int32 Checked = 0;
    ForEachMip0Voxel(Result.Data,
                     [&](const FVector& P, double Decoded, double Step, uint8 Q)
                     {
                         // The range tests come first, so Checked counts only voxels with a usable
                         // value. Of those, numbers 0, 7, 14 and so on are compared, because brute
                         // force visits the triangles for each one.
                         if (Q == 0 || Q == 255 || (Checked++ % 7) != 0)
                             return;
                         EXPECT_NEAR(Decoded, BruteForceDistance(P, Sphere), Step);
                     });
    // Checked also counts the voxels that were passed over: at 1001 counted, 143 were compared.
    EXPECT_GT(Checked, 1000);
}

TEST_F(DistanceFieldGeneration, SameBytesWithOneWorkerAndWithAll)
{
    FBuildResult Parallel;
    Build(MakeSphere(30.0f, 8, 16), false, Parallel);
    // This switch outlives the test, so it covers just the second build.
    SetDistanceFieldSingleThreadForTests(true);
    FBuildResult Single;
    Build(MakeSphere(30.0f, 8, 16), false, Single);
    // Restored before the assertions: a failing ASSERT returns at once and would leave later tests
    // running on one thread.
    SetDistanceFieldSingleThreadForTests(false);
    ASSERT_TRUE(Parallel.bOk && Single.bOk);
    for (int32 Mip = 0; Mip < DistanceField_NumMips; ++Mip)
    {
        // Compares exact bytes, so the order in which workers finish must not affect the brick
        // order or the values.
        EXPECT_EQ(MipBytes(Parallel.Data, Mip), MipBytes(Single.Data, Mip)) << "mip " << Mip;
    }
}

TEST_F(DistanceFieldGeneration, LayoutFormulas)
{
    struct FCase
    {
        float Scale;
        int32 MaxResolution;
        FVector3f Size;
        int32 ExpectedMaxBricks;
        FIntVector ExpectedBricks;
    };
    // In the first row 100 * 0.2 / 7 = 2.86 rounds to 3. In the second, 100000 would need 2857
    // bricks and is cut to 18, while 10 and 2 round to 0 and are raised to 1. The last row reaches
    // MaxIndirectionDimension.
    const FCase Cases[] = {
        {1.0f, 256, FVector3f(100, 100, 100), 18, FIntVector(3, 3, 3)},
        {1.0f, 256, FVector3f(100000, 10, 2), 18, FIntVector(18, 1, 1)},
        {1.5f, 256, FVector3f(100000, 100000, 100000), 37, FIntVector(37, 37, 37)},
        // 35 * 0.2 / 7 = 1.0 and 52.5 * 0.2 / 7 = 1.5, which rounds up.
        {1.0f, 256, FVector3f(35, 52.5f, 0), 18, FIntVector(1, 2, 1)},
        {1.0f, 2048, FVector3f(100000, 1, 1), 146, FIntVector(146, 1, 1)},
        {2.0f, 100000, FVector3f(1e7f, 1, 1), 1023, FIntVector(1023, 1, 1)},
    };
    for (const FCase& Case : Cases)
    {
        // The limit comes first because the brick counts are clamped to it.
        const int32 MaxBricks = ComputeMaxBricksPerAxis(Case.Scale, Case.MaxResolution);
        EXPECT_EQ(MaxBricks, Case.ExpectedMaxBricks);
        const FIntVector Bricks = ComputeBrickCounts(Case.Size, Case.Scale * 0.2f, MaxBricks);
        EXPECT_EQ(Bricks.X, Case.ExpectedBricks.X);
        EXPECT_EQ(Bricks.Y, Case.ExpectedBricks.Y);
        EXPECT_EQ(Bricks.Z, Case.ExpectedBricks.Z);
    }
}

TEST_F(DistanceFieldGeneration, MipCellCountsAndRecordFields)
{
    // A 100-unit box built two-sided grows by one voxel per side: 3 bricks, then 2 and 1 cells.
    FBuildResult Result;
    // Three bricks of 7 voxels make 21 voxels across 100 units, so a voxel is 100 / 21 = 4.76
    // units.
    Build(MakeBox(50.0f), true, Result);
    ASSERT_TRUE(Result.bOk);
    const int32 Expected[3] = {3, 2, 1};
    for (int32 Mip = 0; Mip < DistanceField_NumMips; ++Mip)
    {
        const FSparseDistanceFieldMip& Record = Result.Data.Mips[Mip];
        EXPECT_EQ(Record.IndirectionDimensions.X, Expected[Mip]);
        // Voxels along one axis, without the shared border: 21, 14 and 7 for the three mips.
        const float K = 7.0f * Expected[Mip];
        const float S = Result.Data.LocalSpaceMeshBounds.Max.X - Result.Data.LocalSpaceMeshBounds.Min.X;
        // Scales mesh units so that the side of the volume spans 2; the volume is a cube here, so
        // S * L is 2.
        const float L = 2.0f / S;
        // One voxel is left out at each end. For mip 0 this is 19 / 42 = 0.452.
        EXPECT_NEAR(Record.VolumeToVirtualUVScale.X, (K - 2.0f) / (K * S * L), 1e-6f);
        // For mip 0 this is 0.452 + 1/21 = 0.5, so the centre of the volume maps to 0.5 and its
        // lower edge, -1, to 1/21.
        EXPECT_NEAR(Record.VolumeToVirtualUVAdd.X, S * L / 2.0f * Record.VolumeToVirtualUVScale.X + 1.0f / K,
                    1e-6f);
        const std::vector<uint8> Bytes = MipBytes(Result.Data, Mip);
        // Four bytes per indirection cell and 8 * 8 * 8 = 512 per brick. Mip 0 has 27 cells, so
        // its bricks start after 108 bytes.
        EXPECT_EQ(Bytes.size(),
                  4u * Expected[Mip] * Expected[Mip] * Expected[Mip] + 512u * Record.NumDistanceFieldBricks);
    }
    const float Voxel = 100.0f / 21.0f;
    // The lower bound moves out by one voxel, from -50 to about -54.76.
    EXPECT_NEAR(Result.Data.LocalSpaceMeshBounds.Min.X, -50.0f - Voxel, 1e-3f);
    EXPECT_TRUE(Result.Data.LocalSpaceMeshBounds.IsValid);
    EXPECT_TRUE(Result.Data.bMostlyTwoSided);
    EXPECT_EQ(Result.Data.Mips[0].BulkOffset, 0u);
    // The streamed mips lie back to back, so mip 1 starts where mip 0 ends. The bulk data holds
    // these two only; the coarsest mip is not part of its size.
    EXPECT_EQ(Result.Data.Mips[1].BulkOffset, Result.Data.Mips[0].BulkSize);
    EXPECT_EQ(Result.Data.StreamableMips.GetBulkDataSize(),
              static_cast<int64>(Result.Data.Mips[0].BulkSize + Result.Data.Mips[1].BulkSize));
    EXPECT_NE(Result.Data.StreamableMips.GetBulkDataFlags() & BULKDATA_Force_NOT_InlinePayload, 0u);
}

TEST_F(DistanceFieldGeneration, HemisphereDirections)
{
    FRandomStream Stream(0);
    std::vector<FVector3f> Directions;
    // 50 is not a square: floor(sqrt(50)) = 7, so 7 * 7 = 49 directions come back.
    GenerateHemisphereSampleDirections(50, Stream, Directions);
    ASSERT_EQ(Directions.size(), 49u);
    for (const FVector3f& Direction : Directions)
    {
        EXPECT_GE(Direction.Z, 0.0f);
        EXPECT_NEAR(Direction.Size(), 1.0f, 1e-5f);
    }
    const std::vector<FVector3f> Votes = MakeDistanceFieldSampleDirections();
    ASSERT_EQ(Votes.size(), 98u);
    // The second half holds the mirrored directions. Zero is allowed because a direction may lie
    // in the plane itself.
    for (size_t I = 49; I < 98; ++I)
    {
        EXPECT_LE(Votes[I].Z, 0.0f);
    }
    EXPECT_EQ(Votes[0].X, MakeDistanceFieldSampleDirections()[0].X) << "the same set for every mesh";
}

TEST_F(DistanceFieldGeneration, DegenerateInputsGiveValidResults)
{
    // A square in the plane Z = 0, with no thickness, which must still produce bricks.
    FTestTriangles Flat;
    Flat.Positions = {{-50, -50, 0}, {50, -50, 0}, {50, 50, 0}, {-50, 50, 0}};
    Flat.Indices = {0, 1, 2, 0, 2, 3};
    // Three points on one line: the triangle has no area and must add nothing to the field.
    FTestTriangles Degenerate;
    Degenerate.Positions = {{0, 0, 0}, {10, 0, 0}, {20, 0, 0}};
    Degenerate.Indices = {0, 1, 2};
    struct FCase
    {
        const char* Name;
        FTestTriangles Triangles;
        std::vector<FMaterialBuildFlags> Flags;
        bool bExpectBricks;
    };
    FMaterialBuildFlags Translucent;
    // The box has geometry, but its only material has this blend mode, and the test expects its
    // triangles to be left out.
    Translucent.BlendMode = 2;
    const FCase Cases[] = {
        {"flat", Flat, {FMaterialBuildFlags()}, true},
        {"no triangles", FTestTriangles(), {FMaterialBuildFlags()}, false},
        {"degenerate only", Degenerate, {FMaterialBuildFlags()}, false},
        {"translucent only", MakeBox(10.0f), {Translucent}, false},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        FBuildResult Result;
        Build(Case.Triangles, false, Result, Case.Flags);
        ASSERT_TRUE(Result.bOk);
        // Even an empty volume must keep at least one cell along Z, so that it has an indirection
        // table to read.
        EXPECT_GE(Result.Data.Mips[0].IndirectionDimensions.Z, 1);
        EXPECT_EQ(Result.Data.Mips[0].NumDistanceFieldBricks > 0, Case.bExpectBricks);
        if (!Case.bExpectBricks)
        {
            // With no bricks the mip holds only indirection entries, and InvalidBrickIndex is
            // 0xFFFFFFFF, so every byte must be 0xFF.
            const std::vector<uint8> Bytes = MipBytes(Result.Data, 0);
            for (size_t I = 0; I < Bytes.size(); ++I)
                ASSERT_EQ(Bytes[I], 0xFF) << "every entry of an empty volume is invalid";
        }
    }
    // The flat mesh keeps a half-size of 1 on its flat axis.
    FBuildResult FlatResult;
    // Built again because the loop's results are gone. It is one-sided, so the thickness is 2 * 1
    // = 2 with no added voxel.
    Build(Flat, false, FlatResult);
    EXPECT_NEAR(FlatResult.Data.LocalSpaceMeshBounds.Max.Z - FlatResult.Data.LocalSpaceMeshBounds.Min.Z, 2.0f,
                1e-4f);
}

TEST_F(DistanceFieldGeneration, CancelAndScaleShortcuts)
{
    FScopedLogCapture Log;
    // Already set before the build starts, so the result does not depend on timing.
    const uint8 Cancelled = 1;
    FBuildResult Result;
    Build(MakeBox(50.0f), false, Result, {FMaterialBuildFlags()}, &Cancelled);
    EXPECT_FALSE(Result.bOk);
    // A cancelled build must leave the record at its default of zero cells.
    EXPECT_EQ(Result.Data.Mips[0].IndirectionDimensions.X, 0);

    FDistanceFieldVolumeData Untouched;
    const FStaticMeshLODResources LOD = MakeLOD(MakeBox(50.0f));
    // A resolution scale of 0 counts as success but builds nothing, so a true result alone does
    // not prove that there is a field.
    EXPECT_TRUE(GenerateSignedDistanceFieldVolumeDataImpl("SM_Test", FMeshSourceData(), LOD,
                                                          {FMaterialBuildFlags()}, BoundsOf(MakeBox(50.0f)),
                                                          0.0f, false, Untouched, nullptr));
    EXPECT_FALSE(Untouched.LocalSpaceMeshBounds.IsValid);
    // Neither the cancelled build nor the one with scale 0 may log a completion line.
    EXPECT_TRUE(LinesContaining(Log, "完成:距离场构建").empty());

    FBuildResult Done;
    Build(MakeBox(50.0f), false, Done);
    // A box has 6 * 2 = 12 triangles. The capture spans the whole test, so exactly one match also
    // shows that the two earlier calls logged no such line.
    EXPECT_EQ(LinesContaining(Log, "12 三角形, SM_Test").size(), 1u);
}
} // namespace
