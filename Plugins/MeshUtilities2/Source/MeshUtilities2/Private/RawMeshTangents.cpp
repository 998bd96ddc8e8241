/*
 * Fills in missing normals and tangents of a raw mesh, per wedge, a wedge being corner 3 * face +
 * corner. One route builds a frame for each face and averages the frames that meet at a wedge; the
 * other passes the mesh through an adapter to the MikkTSpace generator. A vector close to zero
 * counts as missing. The averaging route fills only such vectors, while the MikkTSpace route may
 * rewrite tangents that were present as soon as one is missing. That route reads the wedge normals
 * without computing them, so they have to be filled beforehand.
 */
#include "RawMeshTangents.h"

#include "MikkTSpace.h"

#include "MeshUtilities.h"
#include "OverlappingCorners.h"
#include "RawMesh.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>

namespace RawMeshTangents
{
namespace
{
// Largest difference per texture axis, about 0.00098, that still counts as the same side of a
// seam: 0.5 and 0.5009 match, 0.5 and 0.501 do not.
constexpr float UVSeamThreshold = 1.0f / 1024.0f;

bool IsNearlyZero(const FVector3f& V)
{
    // Tested per component. NaN fails the comparisons and so is not nearly zero, which is why
    // Cleaned checks for finite values separately.
    return std::abs(V.X) <= 1e-4f && std::abs(V.Y) <= 1e-4f && std::abs(V.Z) <= 1e-4f;
}

bool IsFinite(const FVector3f& V)
{
    return std::isfinite(V.X) && std::isfinite(V.Y) && std::isfinite(V.Z);
}

FVector3f Cleaned(const FVector3f& V)
{
    return IsNearlyZero(V) || !IsFinite(V) ? FVector3f(0.0f, 0.0f, 0.0f) : V;
}

// Vectors at or below the limit come back unchanged, not as zero, so the result is not necessarily
// unit length. With a limit of 1e-8 a leftover is at most about 1e-4 long, and Cleaned then turns
// it into zero.
FVector3f NormalizedAbove(const FVector3f& V, float MinSquaredLength)
{
    const float LengthSquared = V.SizeSquared();
    return LengthSquared > MinSquaredLength ? V * (1.0f / std::sqrt(LengthSquared)) : V;
}

bool IsWithin(const FVector3f& A, const FVector3f& B, float Threshold)
{
    // A box test per axis, not a distance. A threshold of 0 demands equal coordinates.
    return std::abs(A.X - B.X) <= Threshold && std::abs(A.Y - B.Y) <= Threshold &&
           std::abs(A.Z - B.Z) <= Threshold;
}

uint32 SmoothingMask(const FRawMesh& RawMesh, int32 Face)
{
    // A mesh without masks is one smoothing group.
    return RawMesh.FaceSmoothingMasks.empty() ? 1u : RawMesh.FaceSmoothingMasks[static_cast<size_t>(Face)];
}

FVector2f WedgeUV(const FRawMesh& RawMesh, int32 Wedge)
{
    // Only the first texture channel is used. A mesh without it gets zero everywhere, so its faces
    // yield no tangents.
    const std::vector<FVector2f>& UVs = RawMesh.WedgeTexCoords[0];
    return UVs.empty() ? FVector2f(0.0f, 0.0f) : UVs[static_cast<size_t>(Wedge)];
}

// Sums the face frames of the corners that meet wedge W: at its point (overlapping, or the same
// position index without blending), sharing a smoothing group, each face once; tangents only from
// corners on the same side of a texture seam.
struct FFrameAverager
{
    // The averager holds references, so the mesh, the corner table and the three face arrays must
    // outlive it. The face arrays need one entry per face.
    const FRawMesh& RawMesh;
    const FOverlappingCorners& Corners;
    const std::vector<FVector3f>& FaceX;
    const std::vector<FVector3f>& FaceY;
    const std::vector<FVector3f>& FaceZ;
    float PointThreshold;
    bool bBlendOverlapping;
    // Scratch list of the faces already summed, kept between calls to reuse its memory. It makes
    // one averager unusable from two threads at once.
    std::vector<int32> Faces;

    void Average(int32 W, FVector3f& OutX, FVector3f& OutY, FVector3f& OutZ)
    {
        OutX = OutY = OutZ = FVector3f(0.0f, 0.0f, 0.0f);
        const int32 Face = W / 3;
        const uint32 Mask = SmoothingMask(RawMesh, Face);
        const FVector3f& Position = RawMesh.GetWedgePosition(W);
        const FVector2f UV = WedgeUV(RawMesh, W);
        const uint32 PositionIndex = RawMesh.WedgeIndices[static_cast<size_t>(W)];
        Faces.clear();
        const auto Add = [&](int32 Other)
        {
            // The corners may have been found for another mesh: use only entries that are wedges here.
            if (Other < 0 || Other >= RawMesh.NumWedges())
                return;
            const int32 OtherFace = Other / 3;
            // A face can touch the point with more than one of its corners. It is listed only
            // after passing all the tests below, so a face refused at one corner can still enter
            // through another.
            if (std::find(Faces.begin(), Faces.end(), OtherFace) != Faces.end())
                return;
            // The wedge's own face counts even with a mask of 0. For others one common bit is
            // enough: masks 3 and 6 share bit 2 and blend, 1 and 6 give a hard edge.
            if (OtherFace != Face && (SmoothingMask(RawMesh, OtherFace) & Mask) == 0)
                return;
            if (!bBlendOverlapping && RawMesh.WedgeIndices[static_cast<size_t>(Other)] != PositionIndex)
                return;
            if (!IsWithin(RawMesh.GetWedgePosition(Other), Position, PointThreshold))
                return;
            Faces.push_back(OtherFace);
            const size_t F = static_cast<size_t>(OtherFace);
            // The face vectors are unit length or zero, so large and small faces weigh the same.
            // The normal is added before the seam test and therefore stays smooth across texture
            // seams.
            OutZ += FaceZ[F];
            const FVector2f OtherUV = WedgeUV(RawMesh, Other);
            if (std::abs(OtherUV.X - UV.X) <= UVSeamThreshold &&
                std::abs(OtherUV.Y - UV.Y) <= UVSeamThreshold)
            {
                OutX += FaceX[F];
                OutY += FaceY[F];
            }
        };
        const std::span<const int32> Overlapping = Corners.FindIfOverlapping(W);
        // The wedge is added by hand only when nothing overlaps it; otherwise the list alone
        // supplies the faces.
        if (Overlapping.empty())
            Add(W);
        for (int32 Other : Overlapping)
            Add(Other);
        // Normals that cancel out leave a sum near zero, which stays zero or becomes zero here, so
        // the caller's wedge still reads as missing.
        OutX = Cleaned(NormalizedAbove(OutX, 0.0f));
        OutY = Cleaned(NormalizedAbove(OutY, 0.0f));
        OutZ = Cleaned(NormalizedAbove(OutZ, 0.0f));
    }
};

// The normal of each face, without the texture part of the frame.
void ComputeFaceNormals(const FRawMesh& RawMesh, uint32 TangentOptions, std::vector<FVector3f>& OutNormals)
{
    const bool bIgnoreDegenerates = (TangentOptions & ETangentOptions::IgnoreDegenerateTriangles) != 0;
    // The cross product is twice the triangle's area long, so 1e-8 on its square drops faces with
    // an area below about 0.00005.
    const float MinSquared = bIgnoreDegenerates ? 1e-8f : std::numeric_limits<float>::min();
    const int32 NumFaces = RawMesh.NumFaces();
    OutNormals.assign(static_cast<size_t>(NumFaces), FVector3f(0.0f, 0.0f, 0.0f));
    for (int32 Face = 0; Face < NumFaces; ++Face)
    {
        const FVector3f& P0 = RawMesh.GetWedgePosition(3 * Face);
        const FVector3f Normal =
            (RawMesh.GetWedgePosition(3 * Face + 1) - P0) ^ (RawMesh.GetWedgePosition(3 * Face + 2) - P0);
        const float LengthSquared = Normal.SizeSquared();
        // A rejected face keeps a zero normal and adds nothing to the sums of the wedges around
        // it.
        OutNormals[static_cast<size_t>(Face)] = LengthSquared >= MinSquared && LengthSquared > 0.0f
                                                    ? Cleaned(Normal * (1.0f / std::sqrt(LengthSquared)))
                                                    : FVector3f(0.0f, 0.0f, 0.0f);
    }
}

// Presents the raw mesh as triangles only and maps each face and corner to a wedge. It neither
// owns nor resizes the mesh, so the tangent and normal arrays must have their full size before it
// is used.
class FRawMeshMikkTSpace final : public IMikkTSpaceMesh
{
public:
    explicit FRawMeshMikkTSpace(FRawMesh& InMesh) : Mesh(InMesh) {}
    int32 GetNumFaces() const override { return Mesh.NumFaces(); }
    int32 GetNumVerticesOfFace(int32) const override { return 3; }
    FVector3f GetPosition(int32 Face, int32 Vertex) const override
    {
        return Mesh.GetWedgePosition(3 * Face + Vertex);
    }
    FVector3f GetNormal(int32 Face, int32 Vertex) const override
    {
        return Mesh.WedgeTangentZ[static_cast<size_t>(3 * Face + Vertex)];
    }
    FVector2f GetTexCoord(int32 Face, int32 Vertex) const override
    {
        return WedgeUV(Mesh, 3 * Face + Vertex);
    }
    void SetTangentBasic(const FVector3f& Tangent, float Sign, int32 Face, int32 Vertex) override
    {
        const size_t W = static_cast<size_t>(3 * Face + Vertex);
        Mesh.WedgeTangentX[W] = Tangent;
        // With normal (0, 0, 1) and tangent (1, 0, 0) the cross product is (0, 1, 0); a sign of -1
        // makes it (0, -1, 0). A zero normal gives a zero bitangent.
        Mesh.WedgeTangentY[W] = (Mesh.WedgeTangentZ[W] ^ Tangent) * Sign;
    }

private:
    FRawMesh& Mesh;
};
} // namespace

float GetPointThreshold(bool bIgnoreDegenerates)
{
    // Merging nearly equal points goes together with dropping tiny triangles; otherwise positions
    // must match exactly.
    return bIgnoreDegenerates ? 0.00002f : 0.0f;
}

void ComputeTriangleFrames(const FRawMesh& RawMesh, uint32 TangentOptions,
                           std::vector<FVector3f>& OutTangentX, std::vector<FVector3f>& OutTangentY,
                           std::vector<FVector3f>& OutTangentZ)
{
    // The normals come first because the texture axes are made perpendicular to them below.
    ComputeFaceNormals(RawMesh, TangentOptions, OutTangentZ);
    const int32 NumFaces = RawMesh.NumFaces();
    OutTangentX.assign(static_cast<size_t>(NumFaces), FVector3f(0.0f, 0.0f, 0.0f));
    OutTangentY.assign(static_cast<size_t>(NumFaces), FVector3f(0.0f, 0.0f, 0.0f));
    for (int32 Face = 0; Face < NumFaces; ++Face)
    {
        const FVector3f& N = OutTangentZ[static_cast<size_t>(Face)];
        const FVector3f& P0 = RawMesh.GetWedgePosition(3 * Face);
        const FVector3f E1 = RawMesh.GetWedgePosition(3 * Face + 1) - P0;
        const FVector3f E2 = RawMesh.GetWedgePosition(3 * Face + 2) - P0;
        const FVector2f UV0 = WedgeUV(RawMesh, 3 * Face);
        const FVector2f D1 = WedgeUV(RawMesh, 3 * Face + 1) - UV0;
        const FVector2f D2 = WedgeUV(RawMesh, 3 * Face + 2) - UV0;
        // Solve [E1; E2; N] = [D1 0; D2 0; 0 0 1] [T; B; N] for the texture axes T and B.
        const float Det = D1.X * D2.Y - D1.Y * D2.X;
        // No texture area means no solution. The tangents stay zero while the normal remains
        // usable.
        if (Det == 0.0f || !std::isfinite(Det))
            continue;
        const float InvDet = 1.0f / Det;
        // For E1 = (2, 0, 0), E2 = (0, 2, 0), D1 = (-1, 0) and D2 = (0, 1) the determinant is -1,
        // giving T = (-1, 0, 0) and B = (0, 1, 0). The sign of the determinant thus carries
        // mirroring into the frame.
        FVector3f T = NormalizedAbove((E1 * D2.Y - E2 * D1.Y) * InvDet, 1e-8f);
        FVector3f B = NormalizedAbove((E2 * D1.X - E1 * D2.X) * InvDet, 1e-8f);
        if (N.SizeSquared() > 0.0f)
        {
            T = NormalizedAbove(T - N * (N | T), 1e-8f);
            // T is settled first and B gives way to both N and T, so the remaining skew of the
            // mapping ends up in B.
            B = NormalizedAbove(B - N * (N | B) - T * (T | B), 1e-8f);
        }
        OutTangentX[static_cast<size_t>(Face)] = Cleaned(T);
        OutTangentY[static_cast<size_t>(Face)] = Cleaned(B);
    }
}

void ComputeRawMeshNormals(FRawMesh& RawMesh, const FOverlappingCorners& OverlappingCorners,
                           uint32 TangentOptions)
{
    const size_t NumWedges = RawMesh.WedgeIndices.size();
    // An array of the wrong size cannot be matched to wedges, so its contents are dropped and all
    // normals count as missing.
    if (RawMesh.WedgeTangentZ.size() != NumWedges)
        RawMesh.WedgeTangentZ.assign(NumWedges, FVector3f(0.0f, 0.0f, 0.0f));
    std::vector<FVector3f> FaceZ;
    ComputeFaceNormals(RawMesh, TangentOptions, FaceZ);
    // The averager adds up tangents as well, so it needs zero arrays of full length even though X
    // and Y are thrown away here.
    const std::vector<FVector3f> None(FaceZ.size(), FVector3f(0.0f, 0.0f, 0.0f));
    FFrameAverager Averager{
        RawMesh,
        OverlappingCorners,
        None,
        None,
        FaceZ,
        GetPointThreshold((TangentOptions & ETangentOptions::IgnoreDegenerateTriangles) != 0),
        (TangentOptions & ETangentOptions::BlendOverlappingNormals) != 0,
        {}};
    for (size_t W = 0; W < NumWedges; ++W)
    {
        // Normals already present are kept. Filling in place does not influence later wedges,
        // because the averages read face normals, not wedge normals.
        if (!IsNearlyZero(RawMesh.WedgeTangentZ[W]))
            continue;
        FVector3f X, Y, Z;
        Averager.Average(static_cast<int32>(W), X, Y, Z);
        RawMesh.WedgeTangentZ[W] = Z;
    }
}

void ComputeRawMeshTangents(FRawMesh& RawMesh, const FOverlappingCorners& OverlappingCorners,
                            uint32 TangentOptions)
{
    const size_t NumWedges = RawMesh.WedgeIndices.size();
    if (RawMesh.WedgeTangentX.size() != NumWedges)
        RawMesh.WedgeTangentX.assign(NumWedges, FVector3f(0.0f, 0.0f, 0.0f));
    if (RawMesh.WedgeTangentY.size() != NumWedges)
        RawMesh.WedgeTangentY.assign(NumWedges, FVector3f(0.0f, 0.0f, 0.0f));
    if (RawMesh.WedgeTangentZ.size() != NumWedges)
        RawMesh.WedgeTangentZ.assign(NumWedges, FVector3f(0.0f, 0.0f, 0.0f));
    std::vector<FVector3f> FaceX, FaceY, FaceZ;
    // The face frames are taken from positions and texture coordinates alone, so tangents already
    // stored in wedges do not enter the averages.
    ComputeTriangleFrames(RawMesh, TangentOptions, FaceX, FaceY, FaceZ);
    FFrameAverager Averager{
        RawMesh,
        OverlappingCorners,
        FaceX,
        FaceY,
        FaceZ,
        GetPointThreshold((TangentOptions & ETangentOptions::IgnoreDegenerateTriangles) != 0),
        (TangentOptions & ETangentOptions::BlendOverlappingNormals) != 0,
        {}};
    for (size_t W = 0; W < NumWedges; ++W)
    {
        FVector3f& TX = RawMesh.WedgeTangentX[W];
        FVector3f& TY = RawMesh.WedgeTangentY[W];
        FVector3f& TZ = RawMesh.WedgeTangentZ[W];
        // Decided before anything is written, because each of the three vectors is kept or filled
        // on its own.
        const bool bNeedX = IsNearlyZero(TX), bNeedY = IsNearlyZero(TY), bNeedZ = IsNearlyZero(TZ);
        if (!bNeedX && !bNeedY && !bNeedZ)
            continue;
        FVector3f X, Y, Z;
        Averager.Average(static_cast<int32>(W), X, Y, Z);
        // The normal has to be in place before the tangents, which are projected against it.
        if (bNeedZ)
            TZ = Z;
        // Keep the filled tangents perpendicular to the wedge's normal, the bitangent's side kept.
        if (bNeedX)
            TX = TZ.SizeSquared() > 0.0f ? Cleaned(NormalizedAbove(X - TZ * (TZ | X), 1e-8f)) : X;
        // TX is the stored or the newly filled tangent, so the bitangent also fits one that was
        // already there. Without a normal the average is stored unprojected.
        if (bNeedY)
            TY = TZ.SizeSquared() > 0.0f ? Cleaned(NormalizedAbove(Y - TZ * (TZ | Y) - TX * (TX | Y), 1e-8f))
                                         : Y;
    }
}

void ComputeMikkTSpaceTangents(FRawMesh& RawMesh, bool bIgnoreDegenerateTriangles)
{
    const size_t NumWedges = RawMesh.WedgeIndices.size();
    // All or nothing: one missing tangent or bitangent makes the generator run over the whole
    // mesh, replacing those that were present.
    bool bAllPresent = RawMesh.WedgeTangentX.size() == NumWedges && RawMesh.WedgeTangentY.size() == NumWedges;
    for (size_t W = 0; bAllPresent && W < NumWedges; ++W)
        bAllPresent = !IsNearlyZero(RawMesh.WedgeTangentX[W]) && !IsNearlyZero(RawMesh.WedgeTangentY[W]);
    if (bAllPresent)
        return;
    if (RawMesh.WedgeTangentX.size() != NumWedges)
        RawMesh.WedgeTangentX.assign(NumWedges, FVector3f(0.0f, 0.0f, 0.0f));
    if (RawMesh.WedgeTangentY.size() != NumWedges)
        RawMesh.WedgeTangentY.assign(NumWedges, FVector3f(0.0f, 0.0f, 0.0f));
    // A wrongly sized normal array becomes zeros, and the generator then works with zero normals,
    // as none are computed here.
    if (RawMesh.WedgeTangentZ.size() != NumWedges)
        RawMesh.WedgeTangentZ.assign(NumWedges, FVector3f(0.0f, 0.0f, 0.0f));
    FRawMeshMikkTSpace Adapter(RawMesh);
    // 180 degrees lets all tangents of a group share one average. Ignored degenerate triangles are
    // not written, so their wedges keep the old values, or zero where the array was just created.
    GenerateMikkTSpaceTangents(Adapter, 180.0f, bIgnoreDegenerateTriangles);
}
} // namespace RawMeshTangents
