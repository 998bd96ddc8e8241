/*
 * Checks the raw-mesh operations of FMeshUtilities2Module on small meshes whose results can be
 * worked out by hand. The helpers build a quad or a cube without tangents. The tests pass these to
 * the overlap search, the tangent recompute, the weld or the whole build, then compare counts,
 * index lists and frames. Subclasses override virtual steps to record what the larger operations
 * hand to them, and forward to the base where the real result is needed. Recompute and build write
 * normals and tangents into the mesh they are given, so tests that need a fresh start copy the
 * mesh or clear those arrays.
 */
#include "MeshUtilities2Module.h"
#include "RawMeshTangents.h"

#include "Logging/LogCapture.h"
#include "MeshBuildSettings.h"
#include "OverlappingCorners.h"
#include "RawMesh.h"
#include "StaticMeshBuildVertex.h"

#include <cmath>
#include <gtest/gtest.h>

namespace
{
// A unit quad in the XY plane as two triangles over four shared positions, counter-clockwise seen
// from +Z, texture coordinates equal to the position.
FRawMesh MakeQuad()
{
    FRawMesh Mesh;
    Mesh.VertexPositions = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    Mesh.WedgeIndices = {0, 1, 2, 0, 2, 3};
    Mesh.FaceMaterialIndices = {0, 0};
    Mesh.FaceSmoothingMasks = {1, 1};
    // Texture coordinates belong to wedges, not positions, so the loop visits all six indices.
    // Wedges 0 and 3 both name position 0 and get the same pair, which lets the two triangles weld
    // along their diagonal.
    for (uint32 Index : Mesh.WedgeIndices)
    {
        const FVector3f& P = Mesh.VertexPositions[Index];
        Mesh.WedgeTexCoords[0].emplace_back(P.X, P.Y);
    }
    return Mesh;
}

// A cube of half size 1, each face two triangles with its own four wedges, counter-clockwise seen
// from outside; every face in smoothing group Mask(face).
FRawMesh MakeCube(uint32 (*Mask)(int32 Face))
{
    FRawMesh Mesh;
    for (int32 I = 0; I < 8; ++I)
        Mesh.VertexPositions.emplace_back((I & 1) ? 1.0f : -1.0f, (I & 2) ? 1.0f : -1.0f,
                                          (I & 4) ? 1.0f : -1.0f);
    // Quads (a, b, c, d) counter-clockwise seen from outside.
    const uint32 Quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                                {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    // The quads come in the order -Z, +Z, -Y, +Y, -X, +X, and quad Q becomes triangles 2Q and 2Q +
    // 1. The smoothing test divides a triangle number by two to get back to its axis, so this
    // order must match its QuadAxes table.
    for (int32 Q = 0; Q < 6; ++Q)
    {
        const uint32* V = Quads[Q];
        // The cut runs from V[0] to V[2], so those two corners appear in both triangles while V[1]
        // and V[3] appear in one each. The expected smooth normals depend on this.
        Mesh.WedgeIndices.insert(Mesh.WedgeIndices.end(), {V[0], V[1], V[2], V[0], V[2], V[3]});
        const FVector2f UV[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
        for (int32 K : {0, 1, 2, 0, 2, 3})
            Mesh.WedgeTexCoords[0].push_back(UV[K]);
        Mesh.FaceMaterialIndices.insert(Mesh.FaceMaterialIndices.end(), {0, 0});
        Mesh.FaceSmoothingMasks.insert(Mesh.FaceSmoothingMasks.end(), {Mask(2 * Q), Mask(2 * Q + 1)});
    }
    return Mesh;
}

// Compares component by component. A tolerance of 0 asks for exactly equal values.
void ExpectNear(const FVector3f& Actual, const FVector3f& Expected, float Tolerance)
{
    EXPECT_NEAR(Actual.X, Expected.X, Tolerance);
    EXPECT_NEAR(Actual.Y, Expected.Y, Tolerance);
    EXPECT_NEAR(Actual.Z, Expected.Z, Tolerance);
}

// Records how the build calls the interface's welding and index-order operations.
class FRecordingUtilities : public FMeshUtilities2Module
{
public:
    // Starts at a value different from the expected threshold, so a build that never welds fails
    // the comparison as well.
    float WeldThreshold = -1.0f;
    FVector3f WeldScale = FVector3f(0.0f, 0.0f, 0.0f);
    int32 WeldCalls = 0;
    int32 OrderCalls = 0;

    void WeldRawMeshVertices(const FRawMesh& RawMesh, const FOverlappingCorners& Corners,
                             const std::vector<int32>& MaterialToSection, float Threshold,
                             const FVector3f& Scale, int32 ImportVersion,
                             std::vector<FStaticMeshBuildVertex>& OutVertices,
                             std::vector<std::vector<uint32>>& OutSections,
                             std::vector<int32>& OutWedgeMap) override
    {
        ++WeldCalls;
        WeldThreshold = Threshold;
        WeldScale = Scale;
        // The qualified name calls the base version directly; an unqualified call would come back
        // to this override without end. Forwarding gives the build real vertices and sections to
        // carry on with.
        FMeshUtilities2Module::WeldRawMeshVertices(RawMesh, Corners, MaterialToSection, Threshold, Scale,
                                                   ImportVersion, OutVertices, OutSections, OutWedgeMap);
    }
    // Reverses the triangle order, so that the renumbering afterwards is visible.
    void CacheOptimizeIndexBuffer(std::vector<uint32>& Indices) override
    {
        ++OrderCalls;
        std::vector<uint32> Reversed;
        // T-- > 0 tests before it decrements, so the unsigned counter visits the last triangle
        // down to 0 without wrapping. {0, 1, 2, 3, 4, 5} becomes {3, 4, 5, 0, 1, 2}: whole
        // triangles move, and the corner order inside each, and so its winding, is kept.
        for (size_t T = Indices.size() / 3; T-- > 0;)
            Reversed.insert(Reversed.end(), Indices.begin() + 3 * T, Indices.begin() + 3 * T + 3);
        Indices = Reversed;
    }
};
} // namespace

TEST(RawMeshOperations, CornerOverlapThresholdFollowsDegenerateHandling)
{
    struct FCase
    {
        const char* Name;
        float Offset;
        bool bIgnoreDegenerates;
        bool bOverlap;
    };
    // Without degenerate handling only equal positions overlap; with it, positions up to 0.00002
    // apart do. The offsets lie on both sides of each limit.
    const FCase Cases[] = {
        {"equal, exact", 0.0f, false, true},
        {"equal, 0.00002", 0.0f, true, true},
        {"0.00001 apart, exact", 0.00001f, false, false},
        {"0.00001 apart, 0.00002", 0.00001f, true, true},
        {"0.00004 apart, 0.00002", 0.00004f, true, false},
    };
    FMeshUtilities2Module Utilities;
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        // Position 3 lies Offset away from position 1 along X and no other pair is close. The
        // indices count straight up, so wedge numbers and position numbers are the same here.
        const std::vector<FVector3f> Vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1.0f + Case.Offset, 0, 0},
                                                 {2, 0, 0}, {2, 1, 0}};
        const std::vector<uint32> Indices = {0, 1, 2, 3, 4, 5};
        FOverlappingCorners Corners;
        Utilities.ComputeCornerOverlaps(Vertices, Indices, Case.bIgnoreDegenerates, Corners);
        // The list for an overlapping corner includes the corner itself, hence {1, 3} and not just
        // {3}. A corner without a partner gives an empty list, not a list of one.
        const std::span<const int32> Found = Corners.FindIfOverlapping(1);
        if (Case.bOverlap)
            EXPECT_EQ(std::vector<int32>(Found.begin(), Found.end()), (std::vector<int32>{1, 3}));
        else
            EXPECT_TRUE(Found.empty());
        EXPECT_TRUE(Corners.FindIfOverlapping(0).empty());
    }
}

TEST(RawMeshOperations, NothingRequestedLeavesTheMeshUnchanged)
{
    FMeshUtilities2Module Utilities;
    FRawMesh Mesh = MakeQuad();
    // Tangents of length 0.3, no bitangents and zero normals: data that a recompute would replace
    // or fill. If they survive, the calls with both requests off really did nothing.
    Mesh.WedgeTangentX.assign(6, FVector3f(0.3f, 0.0f, 0.0f));
    Mesh.WedgeTangentZ.assign(6, FVector3f(0.0f, 0.0f, 0.0f));
    const FRawMesh Before = Mesh;
    const FOverlappingCorners Corners(Mesh.VertexPositions, Mesh.WedgeIndices, 0.0f);
    for (bool bMikk : {false, true})
    {
        FMeshBuildSettings Settings;
        Settings.bUseMikkTSpace = bMikk;
        // Both entry points are tried, the one that takes ready-made corners and the one that
        // finds them itself, each with both tangent methods.
        Utilities.RecomputeRawMeshTangentsWithCorners(false, false, Settings, Corners, Mesh);
        Utilities.RecomputeRawMeshTangents(false, false, Settings, Mesh);
        EXPECT_EQ(Mesh.WedgeTangentX, Before.WedgeTangentX);
        EXPECT_TRUE(Mesh.WedgeTangentY.empty());
        EXPECT_EQ(Mesh.WedgeTangentZ, Before.WedgeTangentZ);
    }
    // Asking for normals only fills them and keeps the given tangents.
    FMeshBuildSettings Settings;
    Settings.bUseMikkTSpace = false;
    // The zero normals from above count as missing here and are replaced by the quad's +Z, while
    // the odd tangents of length 0.3 must come through unchanged.
    Utilities.RecomputeRawMeshTangents(false, true, Settings, Mesh);
    ASSERT_EQ(Mesh.WedgeTangentZ.size(), 6u);
    for (const FVector3f& N : Mesh.WedgeTangentZ)
        ExpectNear(N, FVector3f(0, 0, 1), 1e-6f);
    EXPECT_EQ(Mesh.WedgeTangentX, Before.WedgeTangentX);
}

TEST(RawMeshOperations, RecomputeFindsCornersByTheSettingsAndCallsThroughTheInterface)
{
    // Records the corners the recompute hands on.
    struct FCornerRecorder : FMeshUtilities2Module
    {
        int32 Calls = 0;
        size_t OverlapsOfWedge1 = 0;
        void RecomputeRawMeshTangentsWithCorners(bool bTangents, bool bNormals,
                                                 const FMeshBuildSettings& Settings,
                                                 const FOverlappingCorners& Corners, FRawMesh& Mesh) override
        {
            ++Calls;
            // The count includes wedge 1 itself, so one partner gives 2 and no partner gives 0.
            OverlapsOfWedge1 = Corners.FindIfOverlapping(1).size();
            FMeshUtilities2Module::RecomputeRawMeshTangentsWithCorners(bTangents, bNormals, Settings, Corners,
                                                                       Mesh);
        }
    };
    FRawMesh Mesh;
    // Positions 1 and 3 are 0.00001 apart: within the 0.00002 used when degenerates are removed,
    // but not equal, so they do not overlap when they are kept.
    Mesh.VertexPositions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1.00001f, 0, 0}, {2, 0, 0}, {2, 1, 0}};
    Mesh.WedgeIndices = {0, 1, 2, 3, 4, 5};
    for (bool bRemoveDegenerates : {true, false})
    {
        SCOPED_TRACE(bRemoveDegenerates);
        FCornerRecorder Utilities;
        FMeshBuildSettings Settings;
        Settings.bRemoveDegenerates = bRemoveDegenerates;
        // The recompute writes into its mesh, so each pass gets a copy that still has no normals.
        FRawMesh Copy = Mesh;
        Utilities.RecomputeRawMeshTangents(false, true, Settings, Copy);
        EXPECT_EQ(Utilities.Calls, 1);
        EXPECT_EQ(Utilities.OverlapsOfWedge1, bRemoveDegenerates ? 2u : 0u);
        EXPECT_EQ(Copy.WedgeTangentZ.size(), 6u);
    }
}

TEST(RawMeshOperations, SmoothingGroupsDecideWhichFacesANormalAverages)
{
    FMeshUtilities2Module Utilities;
    FMeshBuildSettings Settings;
    Settings.bUseMikkTSpace = false;
    // Every face its own group: each wedge gets its face's axis.
    FRawMesh Hard = MakeCube([](int32 Face) { return 1u << (Face / 2); });
    // Triangles 2q and 2q + 1 share mask bit q. The two halves of a cube side therefore smooth
    // together, while different sides have no bit in common and keep a hard edge.
    Utilities.RecomputeRawMeshTangents(true, true, Settings, Hard);
    for (int32 W = 0; W < Hard.NumWedges(); ++W)
    {
        const FVector3f N = Hard.WedgeTangentZ[static_cast<size_t>(W)];
        // For a unit vector the absolute components add up to 1 only when it lies along an axis; a
        // normal averaged over two sides, such as (1, 1, 0) normalised, would give about 1.41.
        EXPECT_NEAR(std::abs(N.X) + std::abs(N.Y) + std::abs(N.Z), 1.0f, 1e-5f) << W;
        // Outward: the normal points the way the corner lies from the centre on that axis.
        EXPECT_GT(N | Hard.GetWedgePosition(W), 0.0f) << W;
        // An orthonormal frame.
        EXPECT_NEAR(Hard.WedgeTangentX[static_cast<size_t>(W)] | N, 0.0f, 1e-5f);
        EXPECT_NEAR(Hard.WedgeTangentX[static_cast<size_t>(W)].Size(), 1.0f, 1e-5f);
        EXPECT_NEAR(Hard.WedgeTangentY[static_cast<size_t>(W)] | Hard.WedgeTangentX[static_cast<size_t>(W)],
                    0.0f, 1e-5f);
    }
    // One group: each corner averages the axes of the triangles that touch it (a cube face counts
    // twice where its diagonal ends).
    FRawMesh Smooth = MakeCube([](int32) { return 1u; });
    Utilities.RecomputeRawMeshTangents(true, true, Settings, Smooth);
    const FVector3f QuadAxes[6] = {{0, 0, -1}, {0, 0, 1}, {0, -1, 0}, {0, 1, 0}, {-1, 0, 0}, {1, 0, 0}};
    for (int32 W = 0; W < Smooth.NumWedges(); ++W)
    {
        const uint32 Position = Smooth.WedgeIndices[static_cast<size_t>(W)];
        // Every triangle at the position adds its axis once, whatever its corner angle. Position 1
        // is touched once by the -Z side, once by -Y and twice by +X, so its sum is (2, -1, -1),
        // or about (0.816, -0.408, -0.408) normalised. Weighting by angle would count the two 45
        // degree corners as one of 90 and make the three axes equal.
        FVector3f Sum(0, 0, 0);
        for (int32 Face = 0; Face < Smooth.NumFaces(); ++Face)
            for (int32 K = 0; K < 3; ++K)
                if (Smooth.WedgeIndices[static_cast<size_t>(3 * Face + K)] == Position)
                    Sum += QuadAxes[Face / 2];
        ExpectNear(Smooth.WedgeTangentZ[static_cast<size_t>(W)], Sum.GetSafeNormal(), 1e-5f);
        EXPECT_GT(Smooth.WedgeTangentZ[static_cast<size_t>(W)] | Smooth.GetWedgePosition(W), 0.5f);
    }
}

TEST(RawMeshOperations, BuildGivesAtLeastTwoSections)
{
    FMeshUtilities2Module Utilities;
    FRawMesh Mesh = MakeQuad();
    std::vector<FStaticMeshBuildVertex> Vertices;
    std::vector<std::vector<uint32>> Sections;
    // The quad uses material 0 alone, yet a second, empty section must appear. Its six wedges
    // become four vertices because the wedges at each end of the diagonal agree in every
    // attribute.
    Utilities.BuildRawMeshBuffers(Mesh, FMeshBuildSettings(), 0, Vertices, Sections);
    ASSERT_EQ(Sections.size(), 2u);
    EXPECT_EQ(Sections[0].size(), 6u);
    EXPECT_TRUE(Sections[1].empty());
    EXPECT_EQ(Vertices.size(), 4u);
    for (const FStaticMeshBuildVertex& Vertex : Vertices)
    {
        ExpectNear(Vertex.TangentZ, FVector3f(0, 0, 1), 1e-5f);
        ExpectNear(Vertex.TangentX, FVector3f(1, 0, 0), 1e-5f);
        ExpectNear(Vertex.TangentY, FVector3f(0, 1, 0), 1e-5f);
        // A mesh without wedge colours gets opaque white.
        EXPECT_EQ(Vertex.Color, FColor(255, 255, 255, 255));
    }

    // Material 3 makes sections 0..3; the second face lands in section 3.
    Mesh.FaceMaterialIndices = {0, 3};
    // The same output vectors go in again and are replaced, not appended to. The section count is
    // the highest material index plus one, but at least two: 3 + 1 = 4 here.
    Utilities.BuildRawMeshBuffers(Mesh, FMeshBuildSettings(), 0, Vertices, Sections);
    ASSERT_EQ(Sections.size(), 4u);
    EXPECT_EQ(Sections[0].size(), 3u);
    EXPECT_EQ(Sections[3].size(), 3u);
}

TEST(RawMeshOperations, BuildWeldsThroughTheInterfaceAndRenumbersByFirstUse)
{
    FRecordingUtilities Utilities;
    FRawMesh Mesh = MakeQuad();
    Mesh.FaceMaterialIndices = {0, 2};
    FMeshBuildSettings Settings;
    // A scale that differs by axis shows that the weld receives the vector unchanged and that only
    // X is doubled in the vertices.
    Settings.BuildScale3D = FVector3f(2.0f, 1.0f, 1.0f);
    std::vector<FStaticMeshBuildVertex> Vertices;
    std::vector<std::vector<uint32>> Sections;
    Utilities.BuildRawMeshBuffers(Mesh, Settings, 0, Vertices, Sections);
    EXPECT_EQ(Utilities.WeldCalls, 1);
    EXPECT_FLOAT_EQ(Utilities.WeldThreshold, 0.0001f);
    ExpectNear(Utilities.WeldScale, FVector3f(2, 1, 1), 0.0f);
    // Sections 0 and 2 hold a triangle each; the empty section 1 is not reordered.
    EXPECT_EQ(Utilities.OrderCalls, 2);
    ASSERT_EQ(Sections.size(), 3u);
    // Vertices in order of first use: 0, 1, 2 by the first triangle, 3 by the second.
    EXPECT_EQ(Sections[0], (std::vector<uint32>{0, 1, 2}));
    // The second triangle reuses vertices 0 and 2 of the diagonal although it sits in another
    // section: all sections index one common vertex list.
    EXPECT_EQ(Sections[2], (std::vector<uint32>{0, 2, 3}));
    ASSERT_EQ(Vertices.size(), 4u);
    ExpectNear(Vertices[1].Position, FVector3f(2, 0, 0), 0.0f);
    ExpectNear(Vertices[3].Position, FVector3f(0, 1, 0), 0.0f);
}

TEST(RawMeshOperations, LargeMeshesKeepTheWeldOrder)
{
    // 300000 wedges: no index-order call and no renumbering.
    FRawMesh Mesh;
    constexpr int32 Columns = 250, Rows = 200;
    for (int32 Y = 0; Y <= Rows; ++Y)
        for (int32 X = 0; X <= Columns; ++X)
            Mesh.VertexPositions.emplace_back(static_cast<float>(X), static_cast<float>(Y), 0.0f);
    for (int32 Y = 0; Y < Rows; ++Y)
        for (int32 X = 0; X < Columns; ++X)
        {
            // A is the cell's lower left position, B lies to its right, C above B and D above A. A
            // row holds Columns + 1 = 251 positions, so that is the step upwards.
            const uint32 A = static_cast<uint32>(Y * (Columns + 1) + X), B = A + 1, C = B + Columns + 1,
                         D = A + Columns + 1;
            Mesh.WedgeIndices.insert(Mesh.WedgeIndices.end(), {A, B, C, A, C, D});
        }
    ASSERT_EQ(Mesh.NumWedges(), 300000);
    FRecordingUtilities Utilities;
    FMeshBuildSettings Settings;
    Settings.bUseMikkTSpace = false;
    std::vector<FStaticMeshBuildVertex> Vertices;
    std::vector<std::vector<uint32>> Sections;
    Utilities.BuildRawMeshBuffers(Mesh, Settings, 0, Vertices, Sections);
    // At exactly 300000 wedges the reordering is already skipped, so the limit itself counts as
    // large.
    EXPECT_EQ(Utilities.OrderCalls, 0);
    // The grid has 251 * 201 = 50451 positions, and all wedges at a position weld into one vertex.
    // The mesh has no material indices, so all its faces go to section 0.
    EXPECT_EQ(Vertices.size(), static_cast<size_t>((Columns + 1) * (Rows + 1)));
    ASSERT_EQ(Sections.size(), 2u);
    EXPECT_EQ(Sections[0].size(), 300000u);
    // Dropping one face brings the mesh under the limit: the lists are reordered again. (The build
    // filled the tangent arrays in place; they would no longer fit.)
    Mesh.WedgeIndices.resize(299997);
    Mesh.WedgeTangentX.clear();
    Mesh.WedgeTangentY.clear();
    Mesh.WedgeTangentZ.clear();
    Utilities.BuildRawMeshBuffers(Mesh, Settings, 0, Vertices, Sections);
    // The counter still stood at 0 after the first build. One call is expected because section 0
    // is the only list with triangles.
    EXPECT_EQ(Utilities.OrderCalls, 1);
}

TEST(RawMeshOperations, WeldReuseLimits)
{
    // Two triangles meeting at wedges 1 and 3; wedge 3 is changed by one attribute.
    struct FCase
    {
        const char* Name;
        void (*Change)(FRawMesh&);
        bool bReused;
    };
    // The pairs of cases close in on each limit: positions by the 0.0001 passed to the weld,
    // tangents between 0.00001 and 0.00004, texture coordinates between 0.0009 and 0.0011. Colours
    // must match exactly, and every texture channel counts, not just the first.
    const FCase Cases[] = {
        {"identical", [](FRawMesh&) {}, true},
        {"position 0.00005", [](FRawMesh& M) { M.VertexPositions[3].X += 0.00005f; }, true},
        {"position 0.0002", [](FRawMesh& M) { M.VertexPositions[3].X += 0.0002f; }, false},
        {"tangent 0.00001", [](FRawMesh& M) { M.WedgeTangentX[3].Y = 0.00001f; }, true},
        {"tangent 0.00004", [](FRawMesh& M) { M.WedgeTangentX[3].Y = 0.00004f; }, false},
        {"normal 0.00004", [](FRawMesh& M) { M.WedgeTangentZ[3].X = 0.00004f; }, false},
        {"uv 0.0009", [](FRawMesh& M) { M.WedgeTexCoords[0][3].X += 0.0009f; }, true},
        {"uv 0.0011", [](FRawMesh& M) { M.WedgeTexCoords[0][3].X += 0.0011f; }, false},
        {"uv channel 7 0.0011",
         [](FRawMesh& M)
         {
             // The channel is filled for all six wedges before one entry changes, because a
             // channel that is neither empty nor one entry per wedge is refused.
             M.WedgeTexCoords[7].assign(6, FVector2f(0, 0));
             M.WedgeTexCoords[7][3].Y = 0.0011f;
         },
         false},
        {"colour one step",
         [](FRawMesh& M)
         {
             M.WedgeColors.assign(6, FColor(10, 20, 30, 255));
             M.WedgeColors[3].G = 21;
         },
         false},
        {"colour equal", [](FRawMesh& M) { M.WedgeColors.assign(6, FColor(10, 20, 30, 255)); }, true},
    };
    FMeshUtilities2Module Utilities;
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        FRawMesh Mesh;
        // Position 3 repeats position 1 as an entry of its own, so a case can move wedge 3 without
        // moving wedge 1.
        Mesh.VertexPositions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 0, 0}, {2, 0, 0}, {2, 1, 0}};
        Mesh.WedgeIndices = {0, 1, 2, 3, 4, 5};
        Mesh.FaceMaterialIndices = {0, 0};
        Mesh.WedgeTangentX.assign(6, FVector3f(1, 0, 0));
        Mesh.WedgeTangentY.assign(6, FVector3f(0, 1, 0));
        Mesh.WedgeTangentZ.assign(6, FVector3f(0, 0, 1));
        Mesh.WedgeTexCoords[0] = {{0, 0}, {1, 0}, {0, 1}, {1, 0}, {2, 0}, {2, 1}};
        Case.Change(Mesh);
        // Built after the change so that it sees the moved position. Its 0.001 radius is wider
        // than the weld threshold: a wedge moved by 0.0002 is still offered as a candidate, and it
        // is the weld's own comparison that turns it down.
        const FOverlappingCorners Corners(Mesh.VertexPositions, Mesh.WedgeIndices, 0.001f);
        std::vector<FStaticMeshBuildVertex> Vertices;
        // The caller sets the number of sections before welding; the weld fills the lists it
        // finds.
        std::vector<std::vector<uint32>> Sections(1);
        std::vector<int32> WedgeMap;
        Utilities.WeldRawMeshVertices(Mesh, Corners, {0}, 0.0001f, FVector3f(1, 1, 1), 0, Vertices, Sections,
                                      WedgeMap);
        EXPECT_EQ(Vertices.size(), Case.bReused ? 5u : 6u);
        ASSERT_EQ(WedgeMap.size(), 6u);
        EXPECT_EQ(WedgeMap[3] == WedgeMap[1], Case.bReused);
        EXPECT_EQ(Sections[0].size(), 6u);
    }
}

TEST(RawMeshOperations, WeldDropsCollapsedFacesAndMapsSections)
{
    FMeshUtilities2Module Utilities;
    FRawMesh Mesh;
    // Position 3 is 0.00005 from position 0, which is under the weld threshold of 0.0001.
    Mesh.VertexPositions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0.00005f, 0, 0}};
    // Face 1 has two corners within the threshold of each other.
    Mesh.WedgeIndices = {0, 1, 2, 0, 3, 2, 0, 1, 2};
    Mesh.FaceMaterialIndices = {0, 0, 1};
    const FOverlappingCorners Corners(Mesh.VertexPositions, Mesh.WedgeIndices, 0.0f);
    std::vector<FStaticMeshBuildVertex> Vertices;
    std::vector<std::vector<uint32>> Sections(2);
    std::vector<int32> WedgeMap;
    // With an import version the map sends material 1 to section 0.
    Utilities.WeldRawMeshVertices(Mesh, Corners, {1, 0}, 0.0001f, FVector3f(1, 1, 1), 1, Vertices, Sections,
                                  WedgeMap);
    // Wedges of a dropped face map to -1. Face 2 repeats face 0 and reuses its vertices 0, 1 and 2
    // although the two go to different sections.
    EXPECT_EQ(WedgeMap, (std::vector<int32>{0, 1, 2, -1, -1, -1, 0, 1, 2}));
    // The map {1, 0} swaps the materials: face 0 has material 0 and goes to section 1, face 2 has
    // material 1 and goes to section 0.
    EXPECT_EQ(Sections[1].size(), 3u);
    EXPECT_EQ(Sections[0].size(), 3u);
    // Without, material indices are clamped to the sections: 1 stays 1, 5 becomes 1.
    Mesh.FaceMaterialIndices = {0, 0, 5};
    Utilities.WeldRawMeshVertices(Mesh, Corners, {1, 0}, 0.0001f, FVector3f(1, 1, 1), 0, Vertices, Sections,
                                  WedgeMap);
    // The lists still held three indices each from the first weld, so a count of 3 also shows that
    // they are emptied before being filled again.
    EXPECT_EQ(Sections[0].size(), 3u);
    EXPECT_EQ(Sections[1].size(), 3u);
}

TEST(RawMeshOperations, BuildScaleScalesPositionsAndTiltsNormals)
{
    FMeshUtilities2Module Utilities;
    FRawMesh Mesh;
    // A face on the plane x + z = 1 with a normal along (1, 0, 1).
    Mesh.VertexPositions = {{1, 0, 0}, {1, 1, 0}, {0, 0, 1}};
    Mesh.WedgeIndices = {0, 1, 2};
    Mesh.FaceMaterialIndices = {0};
    Mesh.WedgeTexCoords[0] = {{0, 0}, {1, 0}, {0, 1}};
    FMeshBuildSettings Settings;
    // Normals scale by the inverse of what positions do. (1, 0, 1) turns into (1/2, 0, 1), about
    // (0.447, 0, 0.894) once normalised; multiplying by the scale would tilt it the wrong way,
    // towards (2, 0, 1).
    Settings.BuildScale3D = FVector3f(2.0f, 1.0f, 1.0f);
    std::vector<FStaticMeshBuildVertex> Vertices;
    std::vector<std::vector<uint32>> Sections;
    Utilities.BuildRawMeshBuffers(Mesh, Settings, 0, Vertices, Sections);
    ASSERT_EQ(Vertices.size(), 3u);
    ExpectNear(Vertices[0].Position, FVector3f(2, 0, 0), 0.0f);
    // The scaled plane x/2 + z = 1 has normal (0.5, 0, 1), normalised.
    const FVector3f Expected = FVector3f(0.5f, 0.0f, 1.0f) * (1.0f / std::sqrt(1.25f));
    for (const FStaticMeshBuildVertex& Vertex : Vertices)
        ExpectNear(Vertex.TangentZ, Expected, 1e-5f);
}

TEST(RawMeshOperations, MismatchedOrOutOfRangeInputIsRefused)
{
    struct FCase
    {
        const char* Name;
        void (*Break)(FRawMesh&);
    };
    // Each case breaks one rule of a valid quad with 4 positions, 6 wedges and 2 faces. An
    // optional array must be empty or have exactly one entry per wedge or per face, and an index
    // must be below the position count, so 4 is the first bad one.
    const FCase Cases[] = {
        {"wedge index names no position", [](FRawMesh& M) { M.WedgeIndices[4] = 4; }},
        {"wedge count not whole faces", [](FRawMesh& M) { M.WedgeIndices.push_back(0); }},
        {"short material indices", [](FRawMesh& M) { M.FaceMaterialIndices.pop_back(); }},
        {"long smoothing masks", [](FRawMesh& M) { M.FaceSmoothingMasks.push_back(1); }},
        {"short tangents", [](FRawMesh& M) { M.WedgeTangentX.assign(5, FVector3f(1, 0, 0)); }},
        {"short normals", [](FRawMesh& M) { M.WedgeTangentZ.assign(2, FVector3f(0, 0, 1)); }},
        {"short colours", [](FRawMesh& M) { M.WedgeColors.assign(3, FColor(1, 2, 3, 4)); }},
        {"short uv channel 5", [](FRawMesh& M) { M.WedgeTexCoords[5].assign(7, FVector2f(0, 0)); }},
    };
    FMeshUtilities2Module Utilities;
    FScopedLogCapture Log;
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        FRawMesh Mesh = MakeQuad();
        Case.Break(Mesh);
        const FRawMesh Before = Mesh;
        // The outputs start with content, so finding them empty shows that a refusal clears them
        // and leaves no old data for the caller.
        std::vector<FStaticMeshBuildVertex> Vertices(2);
        std::vector<std::vector<uint32>> Sections(3, std::vector<uint32>{7});
        Utilities.BuildRawMeshBuffers(Mesh, FMeshBuildSettings(), 0, Vertices, Sections);
        EXPECT_TRUE(Vertices.empty());
        EXPECT_TRUE(Sections.empty());
        Utilities.RecomputeRawMeshTangents(true, true, FMeshBuildSettings(), Mesh);
        EXPECT_EQ(Mesh.WedgeTangentX, Before.WedgeTangentX);
        EXPECT_EQ(Mesh.WedgeTangentZ, Before.WedgeTangentZ);
        std::vector<int32> WedgeMap(3, 0);
        // The refused build emptied Sections, so one filled list is put back. The weld empties the
        // list but keeps the list itself, since the section count belongs to the caller.
        Sections.assign(1, std::vector<uint32>{7});
        Utilities.WeldRawMeshVertices(Mesh, FOverlappingCorners(), {0}, 0.0001f, FVector3f(1, 1, 1), 0,
                                      Vertices, Sections, WedgeMap);
        EXPECT_TRUE(Vertices.empty());
        EXPECT_TRUE(WedgeMap.empty());
        EXPECT_TRUE(Sections[0].empty());
    }

    // Corners found for a larger mesh are read only where they name this mesh's wedges.
    {
        FRawMesh Small = MakeQuad();
        // All 40 corners share one position, so the overlaps of each wedge also name wedges 6 to
        // 39, which the six-wedge quad does not have. Reading those would run past its arrays.
        std::vector<FVector3f> Many(40, FVector3f(0, 0, 0));
        std::vector<uint32> ManyIndices(40);
        for (uint32 I = 0; I < 40; ++I)
            ManyIndices[I] = I;
        const FOverlappingCorners Foreign(Many, ManyIndices, 0.0f);
        for (bool bMikk : {false, true})
        {
            FMeshBuildSettings Settings;
            Settings.bUseMikkTSpace = bMikk;
            Utilities.RecomputeRawMeshTangentsWithCorners(true, true, Settings, Foreign, Small);
            ASSERT_EQ(Small.WedgeTangentZ.size(), 6u);
            ExpectNear(Small.WedgeTangentZ[5], FVector3f(0, 0, 1), 1e-5f);
        }
    }

    // Per-corner inputs of the other operations.
    std::vector<FVector3f> X(1), Y(1), N(1);
    // X, Y and N hold one entry each at this point, so the first refusal has something to clear.
    const std::vector<FVector3f> Positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    // Index 3 is one past the last of the three positions. The next two calls have two texture
    // coordinates for three corners, and two smoothing masks for one face.
    Utilities.ComputeMeshTangents(Positions, {0, 1, 3}, {}, {}, 0, X, Y, N);
    EXPECT_TRUE(X.empty() && Y.empty() && N.empty());
    Utilities.ComputeMeshTangents(Positions, {0, 1, 2}, {{0, 0}, {1, 0}}, {}, 0, X, Y, N);
    EXPECT_TRUE(X.empty() && Y.empty() && N.empty());
    Utilities.ComputeMeshTangents(Positions, {0, 1, 2}, {}, {1, 1}, 0, X, Y, N);
    EXPECT_TRUE(X.empty() && Y.empty() && N.empty());
    // The refusals above left X empty; it gets an entry again so that clearing it can be seen. The
    // call then supplies one normal for three corners.
    X.resize(1);
    Utilities.ComputeMeshMikkTSpaceTangents(Positions, {0, 1, 2}, {{0, 0}, {1, 0}, {0, 1}}, {{0, 0, 1}},
                                            false, X, Y);
    EXPECT_TRUE(X.empty() && Y.empty());
    // Starts with a real overlap, wedges 0 and 3 on position 0. The refused search, caused by
    // index 9, must drop this old result as well.
    FOverlappingCorners Corners(Positions, {0, 1, 2, 0}, 0.0f);
    Utilities.ComputeCornerOverlaps(Positions, {0, 1, 2, 9, 0, 1}, false, Corners);
    EXPECT_EQ(Corners.GetNumCorners(), 0);
    EXPECT_TRUE(Corners.FindIfOverlapping(0).empty());
}

TEST(RawMeshOperations, ComputeMeshTangentsWithAndWithoutMikkTSpace)
{
    FMeshUtilities2Module Utilities;
    const FRawMesh Quad = MakeQuad();
    // The quad is flat and has no degenerate triangles, so all three option sets must give the
    // same frame. The smoothing masks are left empty, which is allowed.
    for (uint32 Options :
         {0u, uint32(ETangentOptions::BlendOverlappingNormals | ETangentOptions::UseMikkTSpace),
          uint32(ETangentOptions::IgnoreDegenerateTriangles)})
    {
        SCOPED_TRACE(Options);
        std::vector<FVector3f> X, Y, N;
        Utilities.ComputeMeshTangents(Quad.VertexPositions, Quad.WedgeIndices, Quad.WedgeTexCoords[0], {},
                                      Options, X, Y, N);
        ASSERT_EQ(X.size(), 6u);
        for (size_t W = 0; W < 6; ++W)
        {
            // Texture coordinates equal positions, so u grows along +X and v along +Y, and the
            // tangents must follow them.
            ExpectNear(X[W], FVector3f(1, 0, 0), 1e-5f);
            ExpectNear(Y[W], FVector3f(0, 1, 0), 1e-5f);
            ExpectNear(N[W], FVector3f(0, 0, 1), 1e-5f);
        }
    }
}

TEST(RawMeshOperations, InterfaceSlotsThatDoNothing)
{
    FMeshUtilities2Module Utilities;
    // Calls go through the base interface, so virtual dispatch is tested as well.
    IMeshUtilities& Interface = Utilities;
    EXPECT_TRUE(Interface.GetUtilityVersion().empty());
    EXPECT_FALSE(Interface.ReservedQuery());
    std::vector<uint32> Indices = {2, 1, 0, 3, 4, 5};
    Interface.CacheOptimizeIndexBuffer(Indices);
    // The list does not start in ascending order, so sorting or renumbering by first use would
    // show. The module's own version leaves it as it is, and a subclass can put a real ordering in
    // its place.
    EXPECT_EQ(Indices, (std::vector<uint32>{2, 1, 0, 3, 4, 5}));
}
