/*
 * Builds sphere and box surfaces as plain arrays and converts such arrays into a dynamic mesh.
 * Each Generate clears the arrays, then fills vertices, UVs and normals, plus triangles that index
 * the three separately, so a position can be shared where its UV or normal is not. OrientTriangle
 * settles the winding of each emitted triangle from an outward direction. MakeDynamicMesh copies
 * whatever the arrays hold, so Generate has to run first; the triangle UV, normal and group arrays
 * may be shorter than the triangle array.
 */
#include "DynamicMesh/DynamicMesh3.h"
#include "Generators/GridBoxMeshGenerator.h"
#include "Generators/MeshShapeGenerator.h"
#include "Generators/SphereGenerator.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

void FMeshShapeGenerator::Reset()
{
    Vertices.clear();
    Triangles.clear();
    UVs.clear();
    TriangleUVs.clear();
    Normals.clear();
    TriangleNormals.clear();
    TrianglePolygroups.clear();
}

void FMeshShapeGenerator::MakeDynamicMesh(FDynamicMesh3& Mesh) const
{
    // Generator indices are used unchanged as vertex and element IDs, which works because the mesh
    // is emptied first and the values are appended in array order.
    Mesh.Clear();
    Mesh.EnableTriangleGroups(0);
    Mesh.EnableAttributes();
    Mesh.ReserveVertices(static_cast<int32>(Vertices.size()));
    for (const FVector& Position : Vertices)
    {
        Mesh.AppendVertex(Position);
    }
    Mesh.ReserveTriangles(static_cast<int32>(Triangles.size()));
    FDynamicMeshUVOverlay* UVOverlay = Mesh.Attributes()->PrimaryUV();
    FDynamicMeshNormalOverlay* NormalOverlay = Mesh.Attributes()->PrimaryNormals();
    UVOverlay->ReserveElements(static_cast<int32>(UVs.size()));
    for (const FVector2f& UV : UVs)
    {
        UVOverlay->AppendElement(UV);
    }
    NormalOverlay->ReserveElements(static_cast<int32>(Normals.size()));
    for (const FVector3f& Normal : Normals)
    {
        NormalOverlay->AppendElement(Normal);
    }
    for (size_t Index = 0; Index < Triangles.size(); ++Index)
    {
        const int32 Group = Index < TrianglePolygroups.size() ? TrianglePolygroups[Index] : 0;
        const int32 TriangleID = Mesh.AppendTriangle(Triangles[Index], Group);
        // A triangle the mesh refuses is skipped. From then on Index and TriangleID can differ, so
        // the overlays are addressed by TriangleID and the arrays by Index.
        if (TriangleID < 0)
        {
            continue;
        }
        if (Index < TriangleUVs.size())
        {
            UVOverlay->SetTriangle(TriangleID, TriangleUVs[Index]);
        }
        if (Index < TriangleNormals.size())
        {
            NormalOverlay->SetTriangle(TriangleID, TriangleNormals[Index]);
        }
    }
}

namespace
{
// Keeps the mesh's winding: the triangle's normal must point along Outward; swaps two corners (and their
// elements) otherwise.
void OrientTriangle(const std::vector<FVector>& Positions, const FVector& Outward, FIndex3i& Tri,
                    FIndex3i& UVTri, FIndex3i& NormalTri)
{
    const FVector Normal =
        TriNormalUnnormalized(Positions[static_cast<size_t>(Tri.A)], Positions[static_cast<size_t>(Tri.B)],
                              Positions[static_cast<size_t>(Tri.C)]);
    // A zero dot product, as for a degenerate triangle, leaves the order alone. The three triples
    // must swap together, or a corner would pick up another corner's UV or normal.
    if ((Normal | Outward) < 0.0)
    {
        std::swap(Tri.B, Tri.C);
        std::swap(UVTri.B, UVTri.C);
        std::swap(NormalTri.B, NormalTri.C);
    }
}
} // namespace

FMeshShapeGenerator& FSphereGenerator::Generate()
{
    Reset();
    // Counts below 3 are raised to 3, enough for one ring between the poles and three steps around
    // it. With NumPhi 4 and NumTheta 8 there are 2 rings, so 1 + 2 * 8 + 1 = 18 vertices.
    const int32 Phi = std::max(NumPhi, 3);
    const int32 Theta = std::max(NumTheta, 3);
    const int32 Rings = Phi - 2;
    const double Pi = std::numbers::pi;

    // Vertex 0 is the north pole (+Z), then the rings from north to south, then the south pole.
    Vertices.push_back(FVector(0.0, 0.0, Radius));
    Normals.push_back(FVector3f(0.f, 0.f, 1.f));
    for (int32 Ring = 0; Ring < Rings; ++Ring)
    {
        // Ring + 1 skips the pole at angle 0; for Phi 4 the two rings lie at 60 and 120 degrees.
        const double PhiAngle = Pi * (Ring + 1) / (Phi - 1);
        for (int32 Step = 0; Step < Theta; ++Step)
        {
            const double ThetaAngle = 2.0 * Pi * Step / Theta;
            const FVector Direction(std::sin(PhiAngle) * std::cos(ThetaAngle),
                                    std::sin(PhiAngle) * std::sin(ThetaAngle), std::cos(PhiAngle));
            Vertices.push_back(Direction * Radius);
            Normals.push_back(FVector3f(Direction));
        }
    }
    const int32 SouthPole = static_cast<int32>(Vertices.size());
    Vertices.push_back(FVector(0.0, 0.0, -Radius));
    Normals.push_back(FVector3f(0.f, 0.f, -1.f));

    // The modulo closes the ring: with Theta 8, step 8 of ring 0 is vertex 1 again, whereas RingUV
    // gives it element 8 at u = 1, so the texture does not run backwards across the seam.
    auto RingVertex = [Theta](int32 Ring, int32 Step) { return 1 + Ring * Theta + (Step % Theta); };
    // UV grid: one row per ring, Theta + 1 columns (the last repeats the first at u = 1).
    for (int32 Ring = 0; Ring < Rings; ++Ring)
    {
        for (int32 Step = 0; Step <= Theta; ++Step)
        {
            UVs.push_back(
                FVector2f(static_cast<float>(Step) / Theta, static_cast<float>(Ring + 1) / (Phi - 1)));
        }
    }
    auto RingUV = [Theta](int32 Ring, int32 Step) { return Ring * (Theta + 1) + Step; };

    int32 Group = 0;
    auto Emit = [&](FIndex3i Tri, FIndex3i UVTri)
    {
        // Normals were pushed once per vertex in the same order, so vertex indices serve as normal
        // elements.
        FIndex3i NormalTri = Tri;
        // The sphere is centred on the origin, so a triangle's centroid also points outward.
        const FVector Centroid =
            (Vertices[static_cast<size_t>(Tri.A)] + Vertices[static_cast<size_t>(Tri.B)] +
             Vertices[static_cast<size_t>(Tri.C)]) /
            3.0;
        OrientTriangle(Vertices, Centroid, Tri, UVTri, NormalTri);
        Triangles.push_back(Tri);
        TriangleUVs.push_back(UVTri);
        TriangleNormals.push_back(NormalTri);
        TrianglePolygroups.push_back(bPolygroupPerQuad ? Group : 0);
    };
    for (int32 Step = 0; Step < Theta; ++Step)
    {
        // The pole has no single u, so each cap triangle gets its own pole UV at the middle of its
        // step; for Theta 8 and step 0 that is u = 0.0625.
        const int32 PoleUV = static_cast<int32>(UVs.size());
        UVs.push_back(FVector2f((Step + 0.5f) / Theta, 0.f));
        Emit(FIndex3i(0, RingVertex(0, Step), RingVertex(0, Step + 1)),
             FIndex3i(PoleUV, RingUV(0, Step), RingUV(0, Step + 1)));
        ++Group;
    }
    // With a single ring this loop does nothing and the two caps share that ring.
    for (int32 Ring = 0; Ring + 1 < Rings; ++Ring)
    {
        for (int32 Step = 0; Step < Theta; ++Step)
        {
            const int32 V00 = RingVertex(Ring, Step);
            const int32 V01 = RingVertex(Ring, Step + 1);
            const int32 V10 = RingVertex(Ring + 1, Step);
            const int32 V11 = RingVertex(Ring + 1, Step + 1);
            const int32 U00 = RingUV(Ring, Step);
            const int32 U01 = RingUV(Ring, Step + 1);
            const int32 U10 = RingUV(Ring + 1, Step);
            const int32 U11 = RingUV(Ring + 1, Step + 1);
            Emit(FIndex3i(V00, V10, V11), FIndex3i(U00, U10, U11));
            Emit(FIndex3i(V00, V11, V01), FIndex3i(U00, U11, U01));
            ++Group;
        }
    }
    for (int32 Step = 0; Step < Theta; ++Step)
    {
        const int32 PoleUV = static_cast<int32>(UVs.size());
        UVs.push_back(FVector2f((Step + 0.5f) / Theta, 1.f));
        Emit(FIndex3i(SouthPole, RingVertex(Rings - 1, Step + 1), RingVertex(Rings - 1, Step)),
             FIndex3i(PoleUV, RingUV(Rings - 1, Step + 1), RingUV(Rings - 1, Step)));
        ++Group;
    }
    return *this;
}

FMeshShapeGenerator& FGridBoxMeshGenerator::Generate()
{
    Reset();
    const int32 Counts[3] = {std::max(EdgeVertices.A, 2), std::max(EdgeVertices.B, 2),
                             std::max(EdgeVertices.C, 2)};
    // Dense index of the surface vertices over the full (Nx, Ny, Nz) lattice; interior entries stay -1.
    std::vector<int32> LatticeVertex(static_cast<size_t>(Counts[0]) * Counts[1] * Counts[2], -1);
    auto LatticeIndex = [&](int32 I, int32 J, int32 K)
    { return (static_cast<size_t>(K) * Counts[1] + J) * Counts[0] + I; };
    // Creates a lattice point's vertex on first request and returns the same one later, so faces
    // share vertices along box edges. A 3 x 3 x 3 lattice yields 26 vertices, its centre slot
    // staying -1.
    auto VertexAt = [&](int32 I, int32 J, int32 K)
    {
        int32& Slot = LatticeVertex[LatticeIndex(I, J, K)];
        if (Slot < 0)
        {
            // Extents are half sizes: with 3 points on an axis, indices 0, 1 and 2 map to -Extent,
            // 0 and +Extent before rotation and translation.
            const FVector Local(Extents.X * (-1.0 + 2.0 * I / (Counts[0] - 1)),
                                Extents.Y * (-1.0 + 2.0 * J / (Counts[1] - 1)),
                                Extents.Z * (-1.0 + 2.0 * K / (Counts[2] - 1)));
            Slot = static_cast<int32>(Vertices.size());
            Vertices.push_back(Center + Rotation.RotateVector(Local));
        }
        return Slot;
    };

    int32 Group = 0;
    for (int32 Axis = 0; Axis < 3; ++Axis)
    {
        const int32 AxisB = (Axis + 1) % 3;
        const int32 AxisC = (Axis + 2) % 3;
        for (int32 Side = 0; Side < 2; ++Side)
        {
            FVector LocalNormal = FVector::ZeroVector;
            LocalNormal[Axis] = Side == 0 ? -1.0 : 1.0;
            const FVector Outward = Rotation.RotateVector(LocalNormal);
            const int32 NB = Counts[AxisB];
            const int32 NC = Counts[AxisC];
            // UVs and normals get one entry per face point, in step, so one base index serves
            // both. Unlike vertices they are not shared across faces, which keeps box edges hard:
            // 3 x 3 points on 6 faces make 54 elements.
            const int32 FirstElement = static_cast<int32>(Normals.size());
            std::vector<int32> FaceVertices(static_cast<size_t>(NB) * NC);
            for (int32 C = 0; C < NC; ++C)
            {
                for (int32 B = 0; B < NB; ++B)
                {
                    int32 Lattice[3];
                    Lattice[Axis] = Side == 0 ? 0 : Counts[Axis] - 1;
                    Lattice[AxisB] = B;
                    Lattice[AxisC] = C;
                    FaceVertices[static_cast<size_t>(C) * NB + B] =
                        VertexAt(Lattice[0], Lattice[1], Lattice[2]);
                    Normals.push_back(FVector3f(Outward));
                    UVs.push_back(
                        FVector2f(static_cast<float>(B) / (NB - 1), static_cast<float>(C) / (NC - 1)));
                }
            }
            for (int32 C = 0; C + 1 < NC; ++C)
            {
                for (int32 B = 0; B + 1 < NB; ++B)
                {
                    // Face-local indices: with NB 3, the quad at B 1, C 0 uses 1, 2, 4 and 5.
                    // FaceVertices turns them into shared vertices, FirstElement into elements.
                    const int32 E00 = C * NB + B;
                    const int32 E10 = C * NB + B + 1;
                    const int32 E01 = (C + 1) * NB + B;
                    const int32 E11 = (C + 1) * NB + B + 1;
                    for (const FIndex3i& Local : {FIndex3i(E00, E10, E11), FIndex3i(E00, E11, E01)})
                    {
                        FIndex3i Tri(FaceVertices[static_cast<size_t>(Local.A)],
                                     FaceVertices[static_cast<size_t>(Local.B)],
                                     FaceVertices[static_cast<size_t>(Local.C)]);
                        FIndex3i Elements(FirstElement + Local.A, FirstElement + Local.B,
                                          FirstElement + Local.C);
                        FIndex3i NormalElements = Elements;
                        // Both sides emit the same corner pattern, and the side that would face
                        // inward is reversed here.
                        OrientTriangle(Vertices, Outward, Tri, Elements, NormalElements);
                        Triangles.push_back(Tri);
                        TriangleUVs.push_back(Elements);
                        TriangleNormals.push_back(NormalElements);
                        TrianglePolygroups.push_back(Group);
                    }
                    if (bPolygroupPerQuad)
                        ++Group;
                }
            }
            // One group per face numbers them 0 to 5 in the order -X, +X, -Y, +Y, -Z, +Z; per-quad
            // groups keep counting across faces instead.
            if (!bPolygroupPerQuad)
                ++Group;
        }
    }
    return *this;
}
