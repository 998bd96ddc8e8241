/*
 * Checks two mesh-import helpers: the validity levels of a raw triangle mesh and the search for
 * corners that share a position. The first test damages a minimal valid triangle in one way per
 * row and compares three verdicts. The second builds clustered points from a fixed seed and holds
 * the fast search to a brute-force comparison of all pairs.
 */
#include "OverlappingCorners.h"
#include "RawMesh.h"

#include "Math/RandomStream.h"

#include <cmath>
#include <gtest/gtest.h>

namespace
{
// One face with three wedges. The tangent, colour and UV arrays stay empty, which counts as
// complete because they are optional.
FRawMesh MakeTriangle()
{
    FRawMesh Mesh;
    Mesh.VertexPositions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    Mesh.WedgeIndices = {0, 1, 2};
    Mesh.FaceMaterialIndices = {0};
    Mesh.FaceSmoothingMasks = {1};
    return Mesh;
}
} // namespace

TEST(RawMesh, ValidityTable)
{
    struct FCase
    {
        const char* Name;
        void (*Change)(FRawMesh&);
        // Well-formed means the array sizes and indices agree. Valid also needs geometry and the
        // per-face arrays. Fixable accepts missing per-face arrays, but not an empty mesh.
        bool bWellFormed, bValid, bFixable;
    };
    // With three wedges, an optional per-wedge array must hold 0 or 3 entries, so 2 normals, 4
    // colours or 1 UV fail. Index 3 is one past the last position, and four wedges don't divide
    // into triangles.
    const FCase Cases[] = {
        {"complete", [](FRawMesh&) {}, true, true, true},
        {"empty", [](FRawMesh& M) { M.Empty(); }, true, false, false},
        {"no per-face arrays",
         [](FRawMesh& M)
         {
             M.FaceMaterialIndices.clear();
             M.FaceSmoothingMasks.clear();
         },
         true, false, true},
        {"index names no position", [](FRawMesh& M) { M.WedgeIndices[2] = 3; }, false, false, false},
        {"partial face", [](FRawMesh& M) { M.WedgeIndices.push_back(0); }, false, false, false},
        {"two material indices", [](FRawMesh& M) { M.FaceMaterialIndices.push_back(0); }, false, false,
         false},
        {"full tangents", [](FRawMesh& M) { M.WedgeTangentX.assign(3, FVector3f(1, 0, 0)); }, true, true,
         true},
        {"short normals", [](FRawMesh& M) { M.WedgeTangentZ.assign(2, FVector3f(0, 0, 1)); }, false, false,
         false},
        {"long colours", [](FRawMesh& M) { M.WedgeColors.assign(4, FColor(1, 2, 3)); }, false, false, false},
        {"short last uv channel", [](FRawMesh& M) { M.WedgeTexCoords[7].assign(1, FVector2f(0, 0)); }, false,
         false, false},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        // A fresh triangle for each row keeps the damage from adding up.
        FRawMesh Mesh = MakeTriangle();
        Case.Change(Mesh);
        EXPECT_EQ(Mesh.IsWellFormed(), Case.bWellFormed);
        EXPECT_EQ(Mesh.IsValid(), Case.bValid);
        EXPECT_EQ(Mesh.IsValidOrFixable(), Case.bFixable);
    }
}

TEST(OverlappingCorners, MatchesAllPairsOnClusteredPoints)
{
    // Clusters of corners a few hundred-thousandths apart on an axis-aligned grid (the layout a
    // sorted search handles worst), against a comparison of every pair.
    FRandomStream Random(7);
    std::vector<FVector3f> Vertices;
    for (int32 I = 0; I < 300; ++I)
    {
        // Gives 5 * 4 = 20 grid points with 15 vertices each, one unit apart.
        const FVector3f Base(static_cast<float>(I % 5), static_cast<float>((I / 5) % 4), 0.0f);
        const float Jitter = Random.GetFraction() < 0.5f ? 0.0f : 0.00003f * Random.GetFraction();
        Vertices.emplace_back(Base.X + Jitter, Base.Y, Base.Z - Jitter);
    }
    std::vector<uint32> Indices;
    for (int32 I = 0; I < 600; ++I)
        Indices.push_back(Random.GetUnsignedInt() % 300u);
    // Zero accepts equal positions alone, 0.00002 splits clusters whose jitter reaches up to
    // 0.00003, and 0.5 joins a whole cluster without touching its neighbours.
    for (float Threshold : {0.0f, 0.00002f, 0.5f})
    {
        SCOPED_TRACE(Threshold);
        const FOverlappingCorners Corners(Vertices, Indices, Threshold);
        ASSERT_EQ(Corners.GetNumCorners(), 600);
        for (int32 A = 0; A < 600; ++A)
        {
            std::vector<int32> Expected;
            for (int32 B = 0; B < 600; ++B)
            {
                const FVector3f D =
                    Vertices[Indices[static_cast<size_t>(A)]] - Vertices[Indices[static_cast<size_t>(B)]];
                // The threshold is inclusive and applies to each axis separately, not to the
                // distance.
                if (std::abs(D.X) <= Threshold && std::abs(D.Y) <= Threshold && std::abs(D.Z) <= Threshold)
                    Expected.push_back(B);
            }
            // Every corner matches itself, and one with no other match is reported as an empty
            // list.
            if (Expected.size() == 1)
                Expected.clear();
            const std::span<const int32> Found = Corners.FindIfOverlapping(A);
            // Expected is in ascending order and includes A, so the result must be too.
            ASSERT_EQ(std::vector<int32>(Found.begin(), Found.end()), Expected) << A;
        }
    }
    EXPECT_TRUE(FOverlappingCorners(Vertices, Indices, 0.0f).FindIfOverlapping(600).empty());
    EXPECT_TRUE(FOverlappingCorners(Vertices, Indices, 0.0f).FindIfOverlapping(-1).empty());
    // An index naming no vertex leaves the map empty.
    const FOverlappingCorners Broken(Vertices, {0, 0, 300}, 0.0f);
    // Corners 0 and 1 share vertex 0 and would overlap, but the bad index 300 discards the whole
    // map, not just its own corner.
    EXPECT_EQ(Broken.GetNumCorners(), 0);
    EXPECT_TRUE(Broken.FindIfOverlapping(0).empty());
}
