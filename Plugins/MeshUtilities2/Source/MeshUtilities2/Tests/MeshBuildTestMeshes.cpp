/*
 * Builds simple box and sphere meshes and gives the tests independent ways to check what was built
 * from them. Triangle lists become an LOD, and the LOD becomes a mesh with bounds and material
 * slots. On the checking side, one helper measures exact distances to the triangles, another
 * copies a mip's bytes out of a volume, and a voxel walker decodes those bytes back into positions
 * and distances. A last helper filters captured log lines.
 */
#include "MeshBuildTestMeshes.h"

#include "DistanceFieldGeneration.h"

#include "DistanceFieldAtlas.h"
#include "Engine/StaticMesh.h"
#include "Logging/LogCapture.h"
#include "UObject/ObjectGlobals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <numbers>

FTestTriangles MakeBox(float H)
{
    FTestTriangles Box;
    // Each bit of the corner number picks the sign on one axis: bit 0 for X, bit 1 for Y, bit 2
    // for Z. Corner 5 is binary 101, so it lies at (H, -H, H).
    for (int32 Corner = 0; Corner < 8; ++Corner)
    {
        Box.Positions.emplace_back(Corner & 1 ? H : -H, Corner & 2 ? H : -H, Corner & 4 ? H : -H);
    }
    // Quads as (a, b, c, d) counter-clockwise from outside.
    const uint32 Quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                                {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    for (const auto& Q : Quads)
    {
        // Splits the quad along its a-c diagonal and keeps the winding: {0, 2, 3, 1} becomes 0, 2,
        // 3 and 0, 3, 1.
        Box.Indices.insert(Box.Indices.end(), {Q[0], Q[1], Q[2], Q[0], Q[2], Q[3]});
    }
    return Box;
}

// Lays out Rings + 1 rows of Segments vertices, so 12 by 24 gives 312 vertices and 576 triangles.
// The first and last rows collapse onto the poles, which leaves one triangle of zero or almost
// zero area in each quad there.
FTestTriangles MakeSphere(float Radius, int32 Rings, int32 Segments)
{
    FTestTriangles Sphere;
    constexpr double Pi = std::numbers::pi;
    for (int32 Ring = 0; Ring <= Rings; ++Ring)
    {
        const double Theta = Pi * Ring / Rings;
        for (int32 Segment = 0; Segment < Segments; ++Segment)
        {
            const double Phi = 2.0 * Pi * Segment / Segments;
            Sphere.Positions.emplace_back(static_cast<float>(Radius * std::sin(Theta) * std::cos(Phi)),
                                          static_cast<float>(Radius * std::sin(Theta) * std::sin(Phi)),
                                          static_cast<float>(Radius * std::cos(Theta)));
        }
    }
    // The modulo joins the last segment to the first: with 24 segments, Vertex(1, 24) is 24, the
    // start of the same ring, and not 48 on the next.
    const auto Vertex = [&](int32 Ring, int32 Segment)
    { return static_cast<uint32>(Ring * Segments + (Segment % Segments)); };
    for (int32 Ring = 0; Ring < Rings; ++Ring)
    {
        for (int32 Segment = 0; Segment < Segments; ++Segment)
        {
            const uint32 A = Vertex(Ring, Segment);
            const uint32 B = Vertex(Ring + 1, Segment);
            const uint32 C = Vertex(Ring + 1, Segment + 1);
            const uint32 D = Vertex(Ring, Segment + 1);
            // Outward: going down a ring, then along the segments.
            Sphere.Indices.insert(Sphere.Indices.end(), {A, B, C, A, C, D});
        }
    }
    return Sphere;
}

FStaticMeshLODResources MakeLOD(const FTestTriangles& Triangles, const std::vector<FTestSection>& Sections)
{
    FStaticMeshLODResources LOD;
    LOD.VertexBuffers.PositionVertexBuffer.Init(Triangles.Positions);
    LOD.IndexBuffer.SetIndices(Triangles.Indices, EIndexBufferStride::Force32Bit);
    const uint32 NumTriangles = static_cast<uint32>(Triangles.Indices.size() / 3);
    // An empty section list means one section that covers the whole mesh with material 0.
    const std::vector<FTestSection> Used =
        Sections.empty() ? std::vector<FTestSection>{{0, NumTriangles, 0}} : Sections;
    for (const FTestSection& Entry : Used)
    {
        FStaticMeshSection Section;
        Section.MaterialIndex = Entry.MaterialIndex;
        // Test sections count in triangles and the engine in indices, so first triangle 4 becomes
        // index 12.
        Section.FirstIndex = 3 * Entry.FirstTriangle;
        Section.NumTriangles = Entry.NumTriangles;
        // Uses the last vertex of the whole mesh as an upper bound for each section. The zero case
        // avoids wrapping below zero when there are no vertices.
        Section.MaxVertexIndex =
            static_cast<uint32>(Triangles.Positions.size() ? Triangles.Positions.size() - 1 : 0);
        LOD.Sections.push_back(Section);
    }
    return LOD;
}

UStaticMesh* MakeMesh(UObject* Outer, const char* Name, const FTestTriangles& Triangles, int32 NumSlots)
{
    // Name is used only together with an outer, so it may be null when Outer is null.
    UStaticMesh* Mesh = Outer ? NewObject<UStaticMesh>(Outer, Name) : NewObject<UStaticMesh>();
    auto RenderData = std::make_unique<FStaticMeshRenderData>();
    RenderData->LODResources.push_back(MakeLOD(Triangles));
    // Needs LOD 0 in place, and must run before the render data is moved into the mesh.
    RenderData->ComputeBoundsFromLOD0();
    Mesh->SetRenderData(std::move(RenderData));
    Mesh->SetStaticMaterials(std::vector<FStaticMaterial>(static_cast<size_t>(NumSlots)));
    return Mesh;
}

namespace
{
double PointSegmentDistance(const FVector& P, const FVector& A, const FVector& B)
{
    const FVector AB = B - A;
    const double LengthSquared = AB.SizeSquared();
    // Clamping keeps the nearest point on the segment. From (0,0,0) to (10,0,0), the point
    // (13,4,0) gives 1.3, clamped to 1, and so a distance of 5 to the end. A segment of zero
    // length falls back to its start.
    const double T = LengthSquared > 0.0 ? std::clamp(((P - A) | AB) / LengthSquared, 0.0, 1.0) : 0.0;
    return (A + AB * T - P).Size();
}
} // namespace

// Unsigned distance to the nearest triangle, found by trying them all. With no triangles it
// returns the largest double.
double BruteForceDistance(const FVector& P, const FTestTriangles& Triangles)
{
    double Best = std::numeric_limits<double>::max();
    for (size_t I = 0; I + 2 < Triangles.Indices.size(); I += 3)
    {
        const FVector A(Triangles.Positions[Triangles.Indices[I]]);
        const FVector B(Triangles.Positions[Triangles.Indices[I + 1]]);
        const FVector C(Triangles.Positions[Triangles.Indices[I + 2]]);
        const FVector Normal = (B - A) ^ (C - A);
        const double NormalLength = Normal.Size();
        // A triangle without area has no usable normal, so it is measured by its edges alone.
        if (NormalLength > 0.0)
        {
            const FVector N = Normal * (1.0 / NormalLength);
            const double Height = (P - A) | N;
            const FVector Q = P - N * Height;
            // Inside when Q is on the inner side of every edge.
            const bool bInside = (((B - A) ^ (Q - A)) | N) >= 0.0 && (((C - B) ^ (Q - B)) | N) >= 0.0 &&
                                 (((A - C) ^ (Q - C)) | N) >= 0.0;
            if (bInside)
            {
                // When the projection falls inside the triangle, the height over its plane is the
                // exact distance and the edges cannot be nearer.
                Best = std::min(Best, std::abs(Height));
                continue;
            }
        }
        Best = std::min({Best, PointSegmentDistance(P, A, B), PointSegmentDistance(P, B, C),
                         PointSegmentDistance(P, C, A)});
    }
    return Best;
}

std::vector<FString> LinesContaining(const FScopedLogCapture& Log, const FString& Part)
{
    std::vector<FString> Found;
    for (const FCapturedLogLine& Line : Log.GetLines())
    {
        if (Line.Text.find(Part) != FString::npos)
            Found.push_back(Line.Text);
    }
    return Found;
}

std::vector<uint8> MipBytes(const FDistanceFieldVolumeData& Data, int32 MipIndex)
{
    // The last mip is kept in its own always loaded array; the others share the streamable block,
    // each at its own offset.
    if (MipIndex == DistanceField_NumMips - 1)
        return Data.AlwaysLoadedMip;
    const FSparseDistanceFieldMip& Mip = Data.Mips[MipIndex];
    const uint8* Payload = static_cast<const uint8*>(Data.StreamableMips.LockReadOnly());
    // Copied while the lock is held, because the payload pointer must not be used after the
    // unlock.
    std::vector<uint8> Bytes(Payload + Mip.BulkOffset, Payload + Mip.BulkOffset + Mip.BulkSize);
    Data.StreamableMips.Unlock();
    return Bytes;
}

// Calls Visit(local position, decoded distance, quantisation step, raw value) for every voxel of a
// kept brick of mip 0, decoding the layout as a reader of the data would.
void ForEachMip0Voxel(const FDistanceFieldVolumeData& Data,
                      const std::function<void(const FVector&, double, double, uint8)>& Visit)
{
    const FSparseDistanceFieldMip& Mip = Data.Mips[0];
    const std::vector<uint8> Bytes = MipBytes(Data, 0);
    const FIntVector Dims = Mip.IndirectionDimensions;
    const int32 NumCells = Dims.X * Dims.Y * Dims.Z;
    // Four bytes of brick index per cell, then 512 bytes per brick: 8 cells and 3 bricks make 32 +
    // 1536 = 1568. A failed assert leaves only this function, so callers should also count their
    // visits.
    ASSERT_EQ(Bytes.size(), NumCells * 4u + Mip.NumDistanceFieldBricks * 512u);
    const FVector LocalMin(Data.LocalSpaceMeshBounds.Min);
    const FVector LocalMax(Data.LocalSpaceMeshBounds.Max);
    const FVector Size = LocalMax - LocalMin;
    // Scales local units so that half of the longest side becomes 1.
    const double L = 1.0 / (std::max({Size.X, Size.Y, Size.Z}) * 0.5);
    // Grow is one voxel. A cell spans 7 voxel steps and the volume adds one voxel at each end, so
    // a side of 104 over 4 cells gives 104 / 26 = 4 and a volume side of 112.
    const FVector Grow(Size.X / (7 * Dims.X - 2), Size.Y / (7 * Dims.Y - 2), Size.Z / (7 * Dims.Z - 2));
    const FVector VolumeMin = LocalMin - Grow;
    const FVector CellSize = (LocalMax + Grow - VolumeMin) / FVector(Dims.X, Dims.Y, Dims.Z);
    const double D = -static_cast<double>(Mip.DistanceFieldToVolumeScaleBias.Y);
    ASSERT_NEAR(Mip.DistanceFieldToVolumeScaleBias.X, 2.0 * D, 1e-6);
    const double Step = 2.0 * D / 255.0 / L;
    for (int32 Z = 0; Z < Dims.Z; ++Z)
        for (int32 Y = 0; Y < Dims.Y; ++Y)
            for (int32 X = 0; X < Dims.X; ++X)
            {
                uint32 Brick;
                std::memcpy(&Brick, Bytes.data() + 4 * ((Z * Dims.Y + Y) * Dims.X + X), 4);
                if (Brick == DistanceFieldLayout::InvalidBrickIndex)
                    continue;
                ASSERT_LT(Brick, static_cast<uint32>(Mip.NumDistanceFieldBricks));
                // Bricks follow the index table, with X running fastest inside each one.
                const uint8* Voxels = Bytes.data() + NumCells * 4 + Brick * 512;
                for (int32 VZ = 0; VZ < 8; ++VZ)
                    for (int32 VY = 0; VY < 8; ++VY)
                        for (int32 VX = 0; VX < 8; ++VX)
                        {
                            const uint8 Q = Voxels[VZ * 64 + VY * 8 + VX];
                            // Eight voxels span seven steps, so the last voxel of a cell sits at
                            // the same position as the first of its neighbour.
                            const FVector P = VolumeMin + FVector(X, Y, Z) * CellSize +
                                              FVector(VX, VY, VZ) * (CellSize / 7.0);
                            // Maps the byte from 0..255 to -D..D and then back to local units, so
                            // 0 decodes to -D / L and 255 to D / L.
                            const double Decoded = ((Q / 255.0) * 2.0 * D - D) / L;
                            Visit(P, Decoded, Step, Q);
                        }
            }
}
