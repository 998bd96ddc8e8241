/*
 * Checks how SetupMeshRayScene turns mesh data into an Embree scene: which triangles are kept,
 * when the mesh counts as mostly two-sided, what the hit filter records and how cancelling
 * behaves. Most tests use two separate squares of two triangles each, so that sections and
 * material slots can be assigned by triangle number. The pattern is to build the LOD, set up the
 * scene, inspect it and then release it.
 */
#include "MeshBuildTestMeshes.h"
#include "MeshRayQuery.h"
#include "MeshRayScene.h"

#include "Logging/LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace
{
// Two unit squares side by side (4 triangles), one per section; slot flags decide who is kept.
FTestTriangles TwoSquares()
{
    // Triangles 0 and 1 cover x from 0 to 1, triangles 2 and 3 cover x from 2 to 3. The gap and
    // the common plane mean that a downward ray meets one square at most.
    FTestTriangles Mesh;
    Mesh.Positions = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {2, 0, 0}, {3, 0, 0}, {3, 1, 0}, {2, 1, 0}};
    Mesh.Indices = {0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7};
    return Mesh;
}

// Counts what was put into the scene, three indices per triangle, whereas NumTriangles also
// includes the rejected ones.
int32 KeptTriangles(const FMeshRayScene& Scene)
{
    return static_cast<int32>(Scene.Indices.size() / 3);
}

// A triangle from the LOD is kept if a section covers it, its slot exists in Flags, and that
// material is neither translucent nor excluded from distance field lighting. Masked materials are
// kept.
TEST(MeshRayScene, TriangleSelection)
{
    FMaterialBuildFlags Opaque;
    FMaterialBuildFlags Masked;
    Masked.BlendMode = 1;
    FMaterialBuildFlags Translucent;
    Translucent.BlendMode = 2;
    FMaterialBuildFlags NoLighting;
    NoLighting.bAffectDistanceFieldLighting = false;
    struct FCase
    {
        const char* Name;
        std::vector<FTestSection> Sections;
        std::vector<FMaterialBuildFlags> Flags;
        int32 ExpectedKept;
    };
    const FCase Cases[] = {
        {"all opaque", {{0, 2, 0}, {2, 2, 1}}, {Opaque, Masked}, 4},
        {"translucent slot", {{0, 2, 0}, {2, 2, 1}}, {Opaque, Translucent}, 2},
        {"slot without distance-field lighting", {{0, 2, 0}, {2, 2, 1}}, {NoLighting, Opaque}, 2},
        {"slot out of range", {{0, 2, 0}, {2, 2, 5}}, {Opaque}, 2},
        {"negative slot", {{0, 2, -1}, {2, 2, 0}}, {Opaque}, 2},
        {"triangles outside every section", {{0, 1, 0}}, {Opaque}, 1},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        const FStaticMeshLODResources LOD = MakeLOD(TwoSquares(), Case.Sections);
        FMeshRayScene Scene;
        SetupMeshRayScene("SM_Select", FMeshSourceData(), LOD, Case.Flags, false, Scene, nullptr);
        ASSERT_NE(Scene.Scene, nullptr);
        EXPECT_EQ(Scene.NumTriangles, 4);
        EXPECT_EQ(KeptTriangles(Scene), Case.ExpectedKept);
        // One flag per kept triangle: the array follows the scene's numbering, so a rejected
        // triangle leaves no gap.
        EXPECT_EQ(Scene.TwoSided.size(), static_cast<size_t>(Case.ExpectedKept));
        ReleaseMeshRayScene(Scene);
        EXPECT_EQ(Scene.Device, nullptr);
    }

    // The source-data path keeps every triangle with area, whatever its material.
    FMeshSourceData Source;
    // With source positions present, the LOD's sections and the translucent flag no longer matter.
    // The added triangle {0, 1, 1} has no area, so five are counted and four kept.
    Source.VertexPositions = TwoSquares().Positions;
    Source.TriangleIndices = TwoSquares().Indices;
    Source.TriangleIndices.insert(Source.TriangleIndices.end(), {0, 1, 1});
    const FStaticMeshLODResources Sectionless = MakeLOD(TwoSquares(), {{0, 1, 3}});
    FMeshRayScene Scene;
    SetupMeshRayScene("SM_Source", Source, Sectionless, {Translucent}, false, Scene, nullptr);
    EXPECT_EQ(Scene.NumTriangles, 5);
    EXPECT_EQ(KeptTriangles(Scene), 4);
    ReleaseMeshRayScene(Scene);
}

// One bad index drops its own triangle and leaves the other three. Index 4 is the middle corner of
// triangle 1.
TEST(MeshRayScene, IndicesBeyondTheVerticesAreNotKept)
{
    FTestTriangles Bad = TwoSquares();
    Bad.Indices[4] = 1000; // second triangle names a vertex that does not exist
    const FStaticMeshLODResources LOD = MakeLOD(Bad);
    FMeshRayScene Scene;
    SetupMeshRayScene("SM_Bad", FMeshSourceData(), LOD, {FMaterialBuildFlags()}, false, Scene, nullptr);
    ASSERT_NE(Scene.Scene, nullptr);
    EXPECT_EQ(KeptTriangles(Scene), 3);
    // The vertex array has one element more than the mesh. Embree may read 16 bytes for a vertex
    // of three floats, so there must be readable memory behind the last one.
    EXPECT_EQ(Scene.Vertices.size(), Bad.Positions.size() + 1);
    ReleaseMeshRayScene(Scene);
}

// The vote is by triangle count with a threshold of a quarter, inclusive: 1 of 4 is enough and 0
// of 4 is not. A mesh without triangles in valid sections counts as two-sided, and bAsIfTwoSided
// overrides the vote.
TEST(MeshRayScene, MostlyTwoSidedVote)
{
    FMaterialBuildFlags Two;
    Two.bTwoSided = true;
    FMaterialBuildFlags One;
    struct FCase
    {
        const char* Name;
        std::vector<FTestSection> Sections;
        std::vector<FMaterialBuildFlags> Flags;
        bool bAsIfTwoSided;
        bool bExpected;
    };
    const FCase Cases[] = {
        {"no valid section counts as two-sided", {{0, 4, 7}}, {One}, false, true},
        {"exactly a quarter", {{0, 1, 0}, {1, 3, 1}}, {Two, One}, false, true},
        {"under a quarter", {{0, 4, 1}}, {Two, One}, false, false},
        {"forced", {{0, 4, 0}}, {One}, true, true},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        const FStaticMeshLODResources LOD = MakeLOD(TwoSquares(), Case.Sections);
        FMeshRayScene Scene;
        SetupMeshRayScene("SM_Vote", FMeshSourceData(), LOD, Case.Flags, Case.bAsIfTwoSided, Scene, nullptr);
        ASSERT_NE(Scene.Scene, nullptr);
        EXPECT_EQ(Scene.bMostlyTwoSided, Case.bExpected);
        ReleaseMeshRayScene(Scene);
    }
}

// The filter reports through FMeshRayContext, so each ray needs its own context. Slot 0 is
// two-sided and slot 1 is not, which makes the expected flag depend on the square that is hit.
TEST(MeshRayScene, FilterRecordsTwoSidednessAndSkipsOneTriangle)
{
    FMaterialBuildFlags Two;
    Two.bTwoSided = true;
    const FStaticMeshLODResources LOD = MakeLOD(TwoSquares(), {{0, 2, 0}, {2, 2, 1}});
    FMeshRayScene Scene;
    SetupMeshRayScene("SM_Filter", FMeshSourceData(), LOD, {Two, FMaterialBuildFlags()}, false, Scene,
                      nullptr);
    ASSERT_NE(Scene.Scene, nullptr);
    const auto Cast = [&](float X, int32 Skip, int32& OutTwoSided)
    {
        const float Origin[3] = {X, 0.25f, 1.0f};
        const float Direction[3] = {0.0f, 0.0f, -2.0f};
        // The direction has length 2, so distances along the ray count in steps of 2 units: the
        // squares are met at 0.5, and the limit of 1 ends the ray at z = -1.
        RTCRayHit RayHit = EmbreeShim::MakeRayHit(Origin, Direction, 0.0f, 1.0f);
        FMeshRayContext Context;
        Context.SkipTriangle = Skip;
        IntersectWithContext(Scene.Scene, Context, RayHit);
        OutTwoSided = Context.HitTwoSided;
        return RayHit.hit.primID;
    };
    int32 TwoSided = -1;
    // At (0.75, 0.25) y is smaller than x, which is the half of the square covered by its first
    // triangle. The second square repeats this at 2.75 and gives triangle 2.
    EXPECT_EQ(Cast(0.75f, -1, TwoSided), 0u);
    EXPECT_EQ(TwoSided, 1);
    EXPECT_EQ(Cast(2.75f, -1, TwoSided), 2u);
    EXPECT_EQ(TwoSided, 0);
    // Nothing lies behind the skipped triangle, so the ray ends without a hit.
    EXPECT_EQ(Cast(2.75f, 2, TwoSided), RTC_INVALID_GEOMETRY_ID) << "the skipped triangle is passed through";
    EXPECT_EQ(TwoSided, 0) << "the flag is written before the skip test";
    ReleaseMeshRayScene(Scene);
}

TEST(MeshRayScene, CancelBeforeAndDuringTheCommit)
{
    // Must exist before the scenes are set up, because the checks at the end look for messages
    // from both.
    FScopedLogCapture Log;
    const uint8 Cancelled = 1;
    const FStaticMeshLODResources LOD = MakeLOD(MakeSphere(10.0f, 8, 8));
    FMeshRayScene Before;
    SetupMeshRayScene("SM_Cancel", FMeshSourceData(), LOD, {FMaterialBuildFlags()}, false, Before,
                      &Cancelled);
    EXPECT_EQ(Before.Device, nullptr) << "nothing is created once cancelled";
    // Release must also accept a scene that never received a device.
    ReleaseMeshRayScene(Before);

    // A large mesh whose commit is cancelled from another thread while it runs.
    const FStaticMeshLODResources Big = MakeLOD(MakeSphere(10.0f, 400, 400));
    std::atomic<uint8> Flag{0};
    uint8 Byte = 0;
    std::thread Canceller(
        [&]
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            *reinterpret_cast<volatile uint8*>(&Byte) = 1;
            Flag = 1;
        });
    FMeshRayScene During;
    // Whether this scene gets finished is not checked, since that depends on timing. The test asks
    // that the call returns and that the scene can be released.
    SetupMeshRayScene("SM_Cancel", FMeshSourceData(), Big, {FMaterialBuildFlags()}, false, During, &Byte);
    Canceller.join();
    ReleaseMeshRayScene(During);
    EXPECT_EQ(Flag.load(), 1);
    // Cancelling is a normal outcome and must not be logged as an Embree error or as a failed
    // build.
    EXPECT_TRUE(LinesContaining(Log, "Embree error").empty());
    EXPECT_TRUE(LinesContaining(Log, "GenerateSignedDistanceFieldVolumeData failed").empty());
}
} // namespace
