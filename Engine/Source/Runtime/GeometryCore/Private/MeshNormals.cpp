/*
 * Computes vertex normals by summing weighted triangle normals, or one normal per triangle, and
 * writes either kind into a mesh's primary normal overlay. The two Initialize functions make sure
 * attributes exist, then clear and refill the elements and point each triangle at them. Sharing
 * elements by vertex gives smooth shading, separate ones per triangle give facets.
 */
#include "MeshNormals.h"

#include "DynamicMesh/DynamicMesh3.h"

#include <algorithm>
#include <cmath>

namespace
{
double CornerAngle(const FVector& At, const FVector& P, const FVector& Q)
{
    const FVector U = (P - At).GetSafeNormal(0.0);
    const FVector V = (Q - At).GetSafeNormal(0.0);
    // Rounding can push the dot product just past 1, where acos returns NaN.
    return std::acos(std::clamp(U | V, -1.0, 1.0));
}
} // namespace

void FMeshNormals::ComputeVertexNormals(bool bWeightByArea, bool bWeightByAngle)
{
    // Sized by MaxVertexID so that vertex IDs index it directly; vertices without triangles end up
    // with a zero normal.
    Normals.assign(Mesh ? static_cast<size_t>(Mesh->MaxVertexID()) : 0, FVector::ZeroVector);
    if (!Mesh)
        return;
    for (int32 TriangleID : Mesh->TriangleIndicesItr())
    {
        const FIndex3i& Tri = Mesh->GetTriangle(TriangleID);
        FVector P[3];
        Mesh->GetTriVertices(TriangleID, P[0], P[1], P[2]);
        const FVector Unnormalized = TriNormalUnnormalized(P[0], P[1], P[2]);
        const FVector Normal = Unnormalized.GetSafeNormal(0.0);
        const double Area = 0.5 * Unnormalized.Size();
        for (int32 Corner = 0; Corner < 3; ++Corner)
        {
            // The weights multiply: a right triangle with legs 3 and 4 has area 6, so its right
            // angle contributes 6 * pi / 2. With both flags off each corner counts 1.
            double Weight = 1.0;
            if (bWeightByArea)
                Weight *= Area;
            if (bWeightByAngle)
                Weight *= CornerAngle(P[Corner], P[(Corner + 1) % 3], P[(Corner + 2) % 3]);
            Normals[static_cast<size_t>(Tri[Corner])] += Normal * Weight;
        }
    }
    for (FVector& Normal : Normals)
    {
        Normal = Normal.GetSafeNormal(0.0);
    }
}

void FMeshNormals::ComputeTriangleNormals()
{
    Normals.clear();
    if (!Mesh)
        return;
    Normals.reserve(static_cast<size_t>(Mesh->TriangleCount()));
    for (int32 TriangleID : Mesh->TriangleIndicesItr())
    {
        Normals.push_back(Mesh->GetTriNormal(TriangleID));
    }
}

std::vector<FVector> FMeshNormals::ComputeWeightedVertexNormals(const FDynamicMesh3& Mesh)
{
    FMeshNormals Calculator(&Mesh);
    Calculator.ComputeVertexNormals(true, true);
    return Calculator.Normals;
}

void FMeshNormals::InitializeOverlayToPerVertexNormals(FDynamicMesh3& Mesh)
{
    const std::vector<FVector> VertexNormals = ComputeWeightedVertexNormals(Mesh);
    Mesh.EnableAttributes();
    FDynamicMeshNormalOverlay* Overlay = Mesh.Attributes()->PrimaryNormals();
    // Starting from no elements makes each element ID equal its vertex ID, which lets the
    // triangles be reused unchanged as element triples.
    Overlay->ClearElements();
    Overlay->ReserveElements(Mesh.VertexCount());
    for (const FVector& Normal : VertexNormals)
    {
        Overlay->AppendElement(FVector3f(Normal));
    }
    for (int32 TriangleID : Mesh.TriangleIndicesItr())
    {
        Overlay->SetTriangle(TriangleID, Mesh.GetTriangle(TriangleID));
    }
}

void FMeshNormals::InitializeOverlayToPerTriangleNormals(FDynamicMesh3& Mesh)
{
    Mesh.EnableAttributes();
    FDynamicMeshNormalOverlay* Overlay = Mesh.Attributes()->PrimaryNormals();
    Overlay->ClearElements();
    Overlay->ReserveElements(3 * Mesh.TriangleCount());
    for (int32 TriangleID : Mesh.TriangleIndicesItr())
    {
        const FVector3f Normal(Mesh.GetTriNormal(TriangleID));
        // Three equal copies are needed because SetTriangle rejects a triangle that repeats an
        // element.
        const int32 A = Overlay->AppendElement(Normal);
        const int32 B = Overlay->AppendElement(Normal);
        const int32 C = Overlay->AppendElement(Normal);
        Overlay->SetTriangle(TriangleID, FIndex3i(A, B, C));
    }
}
