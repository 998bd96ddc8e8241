#include "MeshUtilities2Module.h"
#include "MikkTSpace.h"
#include "RawMeshTangents.h"

#include "RawMesh.h"

#include <cmath>
#include <gtest/gtest.h>
#include <numbers>

namespace
{
struct FCornerMesh
{
    std::vector<FVector3f> Positions;
    std::vector<uint32> Indices;
    std::vector<FVector2f> UVs;
    std::vector<FVector3f> Normals;
};

// The unit quad in the XY plane, counter-clockwise seen from +Z, with texture coordinates from
// the affine map uv = (A·(x, y)) + offset given as its 2x2 matrix rows.
FCornerMesh MakeQuad(float A00, float A01, float A10, float A11)
{
    FCornerMesh Mesh;
    Mesh.Positions = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    Mesh.Indices = {0, 1, 2, 0, 2, 3};
    for (uint32 Index : Mesh.Indices)
    {
        const FVector3f& P = Mesh.Positions[Index];
        Mesh.UVs.emplace_back(A00 * P.X + A01 * P.Y + 0.25f, A10 * P.X + A11 * P.Y - 0.5f);
        Mesh.Normals.emplace_back(0.0f, 0.0f, 1.0f);
    }
    return Mesh;
}

// An open cylinder of radius R around Z from z = 0 to H, Segments quads around, u = angle / 2pi
// and v = z / H; outward normals; the seam at angle 0 has u = 0 on one side and 1 on the other.
FCornerMesh MakeCylinder(float R, float H, int32 Segments)
{
    FCornerMesh Mesh;
    const auto Angle = [&](int32 S) { return 2.0 * std::numbers::pi * S / Segments; };
    for (int32 S = 0; S < Segments; ++S)
    {
        // Corners (s, 0) (s+1, 0) (s+1, 1) (s, 1): counter-clockwise seen from outside.
        const int32 Corner[6][2] = {{S, 0}, {S + 1, 0}, {S + 1, 1}, {S, 0}, {S + 1, 1}, {S, 1}};
        for (const auto& C : Corner)
        {
            const double A = Angle(C[0]);
            Mesh.Indices.push_back(static_cast<uint32>(Mesh.Positions.size()));
            Mesh.Positions.emplace_back(static_cast<float>(R * std::cos(A)),
                                        static_cast<float>(R * std::sin(A)), static_cast<float>(H * C[1]));
            Mesh.UVs.emplace_back(static_cast<float>(C[0]) / Segments, static_cast<float>(C[1]));
            Mesh.Normals.emplace_back(static_cast<float>(std::cos(A)), static_cast<float>(std::sin(A)), 0.0f);
        }
    }
    return Mesh;
}

void ExpectNear(const FVector3f& Actual, const FVector3f& Expected, float Tolerance)
{
    EXPECT_NEAR(Actual.X, Expected.X, Tolerance);
    EXPECT_NEAR(Actual.Y, Expected.Y, Tolerance);
    EXPECT_NEAR(Actual.Z, Expected.Z, Tolerance);
}

// The sign the bitangent must have: +1 when normal x tangent runs along dP/dv, else -1.
float ExpectedSign(const FVector3f& N, const FVector3f& T, const FVector3f& DPDV)
{
    return ((N ^ T) | DPDV) > 0.0f ? 1.0f : -1.0f;
}
} // namespace

TEST(MikkTSpace, QuadTangentFollowsTheMappingsDPDu)
{
    // For uv = A·(x, y), the position changes along u by the first column of A's inverse and
    // along v by the second: dP/du = (A11, -A10) / det, dP/dv = (-A01, A00) / det.
    struct FCase
    {
        const char* Name;
        float A00, A01, A10, A11;
    };
    const FCase Cases[] = {
        {"identity", 1, 0, 0, 1},
        {"v flipped", 1, 0, 0, -1},
        {"u flipped", -1, 0, 0, 1},
        {"quarter turn", 0, 1, -1, 0},
        {"stretched", 3, 0, 0, 0.5f},
        {"sheared", 1, 0.5f, 0, 1},
        {"turned and mirrored", 0, 1, 1, 0},
    };
    FMeshUtilities2Module Utilities;
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        const FCornerMesh Mesh = MakeQuad(Case.A00, Case.A01, Case.A10, Case.A11);
        const float Det = Case.A00 * Case.A11 - Case.A01 * Case.A10;
        const FVector3f DPDU = FVector3f(Case.A11 / Det, -Case.A10 / Det, 0.0f);
        const FVector3f DPDV = FVector3f(-Case.A01 / Det, Case.A00 / Det, 0.0f);
        std::vector<FVector3f> X, Y;
        Utilities.ComputeMeshMikkTSpaceTangents(Mesh.Positions, Mesh.Indices, Mesh.UVs, Mesh.Normals, false,
                                                X, Y);
        ASSERT_EQ(X.size(), 6u);
        ASSERT_EQ(Y.size(), 6u);
        const FVector3f N(0, 0, 1);
        const FVector3f T = DPDU.GetSafeNormal();
        for (size_t C = 0; C < 6; ++C)
        {
            ExpectNear(X[C], T, 1e-5f);
            ExpectNear(Y[C], (N ^ T) * ExpectedSign(N, T, DPDV), 1e-5f);
        }
    }
}

TEST(MikkTSpace, CylinderTangentsRunAroundTheAxis)
{
    FMeshUtilities2Module Utilities;
    const FCornerMesh Mesh = MakeCylinder(50.0f, 120.0f, 24);
    std::vector<FVector3f> X, Y;
    Utilities.ComputeMeshMikkTSpaceTangents(Mesh.Positions, Mesh.Indices, Mesh.UVs, Mesh.Normals, false, X,
                                            Y);
    ASSERT_EQ(X.size(), Mesh.Indices.size());
    for (size_t C = 0; C < Mesh.Indices.size(); ++C)
    {
        SCOPED_TRACE(C);
        const FVector3f& P = Mesh.Positions[Mesh.Indices[C]];
        // dP/du at the corner's angle, and dP/dv along +Z.
        const float Angle = std::atan2(P.Y, P.X);
        const FVector3f DPDU(-std::sin(Angle), std::cos(Angle), 0.0f);
        ExpectNear(X[C], DPDU, 1e-4f);
        EXPECT_NEAR(Y[C].Z, 1.0f, 1e-4f);
        EXPECT_EQ(ExpectedSign(Mesh.Normals[C], X[C], FVector3f(0, 0, 1)), 1.0f);
    }
}

TEST(MikkTSpace, DegenerateTrianglesAreSkippedOnlyWhenAsked)
{
    FCornerMesh Mesh = MakeQuad(1, 0, 0, 1);
    // A third triangle with two corners on the same position.
    Mesh.Indices.insert(Mesh.Indices.end(), {1, 1, 2});
    Mesh.UVs.insert(Mesh.UVs.end(), {Mesh.UVs[1], Mesh.UVs[1], Mesh.UVs[2]});
    Mesh.Normals.insert(Mesh.Normals.end(), 3, FVector3f(0, 0, 1));
    FMeshUtilities2Module Utilities;
    std::vector<FVector3f> X, Y;
    Utilities.ComputeMeshMikkTSpaceTangents(Mesh.Positions, Mesh.Indices, Mesh.UVs, Mesh.Normals, true, X, Y);
    ASSERT_EQ(X.size(), 9u);
    for (size_t C = 6; C < 9; ++C)
        ExpectNear(X[C], FVector3f(0, 0, 0), 0.0f);
    Utilities.ComputeMeshMikkTSpaceTangents(Mesh.Positions, Mesh.Indices, Mesh.UVs, Mesh.Normals, false, X,
                                            Y);
    // Kept: its corners take the frame of the same vertex elsewhere.
    for (size_t C = 6; C < 9; ++C)
        ExpectNear(X[C], FVector3f(1, 0, 0), 1e-5f);
}

TEST(MikkTSpace, AngularThresholdSplitsAFan)
{
    // Two triangles on either side of the edge from the origin to +Y, which both map to v: dP/du is
    // +X in the first and (1, 1, 0) in the second, 45 degrees apart. 180 degrees blends them at the
    // shared corners (equal corner angles: the bisector), 30 keeps each triangle's own.
    struct FFan final : IMikkTSpaceMesh
    {
        FVector3f P[2][3] = {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 0, 0}, {0, 1, 0}, {-1, 0, 0}}};
        FVector2f UV[2][3] = {{{0, 0}, {1, 0}, {0, 1}}, {{0, 0}, {0, 1}, {-1, 1}}};
        FVector3f T[2][3];
        float Sign[2][3];
        int32 GetNumFaces() const override { return 2; }
        int32 GetNumVerticesOfFace(int32) const override { return 3; }
        FVector3f GetPosition(int32 F, int32 V) const override { return P[F][V]; }
        FVector3f GetNormal(int32, int32) const override { return FVector3f(0, 0, 1); }
        FVector2f GetTexCoord(int32 F, int32 V) const override { return UV[F][V]; }
        void SetTangentBasic(const FVector3f& Tangent, float S, int32 F, int32 V) override
        {
            T[F][V] = Tangent;
            Sign[F][V] = S;
        }
    };
    const FVector3f Own0(1, 0, 0);
    const FVector3f Own1 = FVector3f(1, 1, 0).GetSafeNormal();
    FFan Blended;
    GenerateMikkTSpaceTangents(Blended, 180.0f, false);
    ExpectNear(Blended.T[0][0], (Own0 + Own1).GetSafeNormal(), 1e-5f);
    ExpectNear(Blended.T[1][0], (Own0 + Own1).GetSafeNormal(), 1e-5f);
    ExpectNear(Blended.T[0][2], Blended.T[1][1], 1e-6f);
    // The corner only the first triangle has keeps its own direction.
    ExpectNear(Blended.T[0][1], Own0, 1e-5f);
    EXPECT_EQ(Blended.Sign[0][0], 1.0f);
    EXPECT_EQ(Blended.Sign[1][2], 1.0f);
    FFan Split;
    GenerateMikkTSpaceTangents(Split, 30.0f, false);
    ExpectNear(Split.T[0][0], Own0, 1e-5f);
    ExpectNear(Split.T[1][0], Own1, 1e-5f);
}

TEST(MikkTSpace, RawMeshWithTangentsEverywhereIsLeftAlone)
{
    FRawMesh Mesh;
    Mesh.VertexPositions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    Mesh.WedgeIndices = {0, 1, 2};
    Mesh.WedgeTexCoords[0] = {{0, 0}, {1, 0}, {0, 1}};
    Mesh.WedgeTangentZ.assign(3, FVector3f(0, 0, 1));
    Mesh.WedgeTangentX.assign(3, FVector3f(0, 1, 0));
    Mesh.WedgeTangentY.assign(3, FVector3f(1, 0, 0));
    RawMeshTangents::ComputeMikkTSpaceTangents(Mesh, false);
    ExpectNear(Mesh.WedgeTangentX[0], FVector3f(0, 1, 0), 0.0f);
    // One wedge without a tangent: the whole mesh is generated.
    Mesh.WedgeTangentX[2] = FVector3f(0.00005f, 0, 0);
    RawMeshTangents::ComputeMikkTSpaceTangents(Mesh, false);
    for (int32 W = 0; W < 3; ++W)
    {
        ExpectNear(Mesh.WedgeTangentX[static_cast<size_t>(W)], FVector3f(1, 0, 0), 1e-6f);
        ExpectNear(Mesh.WedgeTangentY[static_cast<size_t>(W)], FVector3f(0, 1, 0), 1e-6f);
    }
}
