// The only translation unit that includes the geometry kernel library: its headers are heavy, and keeping
// them here keeps every other file's build fast. The kernel has exact predicates (every inside/outside and
// intersection decision is exact); the new vertices on intersection curves are rounded to double precision.
#include "Operations/MeshBoolean.h"

#include "Distance/DistPoint3Triangle3.h"
#include "DynamicMesh/DynamicMesh3.h"
#include "MeshTransforms.h"
#include "Spatial/DynamicMeshAABBTree3.h"
#include "Spatial/FastWinding.h"

#include <CGAL/boost/graph/helpers.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_processing/corefinement.h>
#include <CGAL/Polygon_mesh_processing/orientation.h>
#include <CGAL/Polygon_mesh_processing/self_intersections.h>
#include <CGAL/Surface_mesh.h>

#include <array>
#include <exception>
#include <map>
#include <vector>

namespace
{
using FKernel = CGAL::Exact_predicates_inexact_constructions_kernel;
using FSurfaceMesh = CGAL::Surface_mesh<FKernel::Point_3>;
namespace PMP = CGAL::Polygon_mesh_processing;

// The kernel's faces, like the mesh's, have (b - a) x (c - a) pointing out of the solid: corners keep their
// order both ways.
bool ToSurfaceMesh(const FDynamicMesh3& Mesh, FSurfaceMesh& Out)
{
    std::vector<FSurfaceMesh::Vertex_index> Map(static_cast<size_t>(Mesh.VertexCount()));
    for (int32 VertexID : Mesh.VertexIndicesItr())
    {
        const FVector& P = Mesh.GetVertex(VertexID);
        Map[static_cast<size_t>(VertexID)] = Out.add_vertex(FKernel::Point_3(P.X, P.Y, P.Z));
    }
    for (int32 TriangleID : Mesh.TriangleIndicesItr())
    {
        const FIndex3i& Tri = Mesh.GetTriangle(TriangleID);
        if (Out.add_face(Map[static_cast<size_t>(Tri.A)], Map[static_cast<size_t>(Tri.B)],
                         Map[static_cast<size_t>(Tri.C)]) == FSurfaceMesh::null_face())
        {
            return false;
        }
    }
    // Vertices no triangle uses would make the mesh look open to the checks.
    for (FSurfaceMesh::Vertex_index Vertex : Out.vertices())
    {
        if (Out.is_isolated(Vertex))
        {
            Out.remove_vertex(Vertex);
        }
    }
    Out.collect_garbage();
    return true;
}

// The cut's preconditions: a closed triangle surface without self-intersections that bounds a volume (outward
// orientation). Unchecked, the cut's behaviour on other inputs is undefined. Empty when they hold, else why
// not.
FString WhyNotCuttable(const FSurfaceMesh& Mesh, const char* Name)
{
    const FString Input(Name);
    if (!CGAL::is_triangle_mesh(Mesh))
        return Input + " is not a triangle mesh";
    if (!CGAL::is_closed(Mesh))
        return Input + " is open";
    if (PMP::does_self_intersect(Mesh))
        return Input + " intersects itself";
    // The volume test alone takes an inward-facing surface for the complement of a solid.
    if (!PMP::does_bound_a_volume(Mesh) || !PMP::is_outward_oriented(Mesh))
        return Input + " faces inward or encloses no volume";
    return FString();
}

// The result's vertices are welded where they coincide once stored in single precision: the cut rounds
// nearby intersection points to nearby doubles, which would otherwise become one float position joined by
// zero-length edges. A triangle whose corners weld together has no area and is dropped; its neighbours then
// meet along the welded edge, so a closed result stays closed. Returns false when some triangle was refused
// (a non-manifold result).
bool FromSurfaceMesh(const FSurfaceMesh& Mesh, FDynamicMesh3& Out)
{
    std::vector<int32> Map(Mesh.number_of_vertices() + Mesh.number_of_removed_vertices(), -1);
    std::map<std::array<float, 3>, int32> Welded;
    for (FSurfaceMesh::Vertex_index Vertex : Mesh.vertices())
    {
        const FKernel::Point_3& P = Mesh.point(Vertex);
        const FVector Position(CGAL::to_double(P.x()), CGAL::to_double(P.y()), CGAL::to_double(P.z()));
        const std::array<float, 3> Key = {static_cast<float>(Position.X), static_cast<float>(Position.Y),
                                          static_cast<float>(Position.Z)};
        const auto Found = Welded.find(Key);
        Map[static_cast<size_t>(Vertex)] =
            Found != Welded.end() ? Found->second
                                  : Welded.emplace(Key, Out.AppendVertex(Position)).first->second;
    }
    bool bAllAppended = true;
    for (FSurfaceMesh::Face_index Face : Mesh.faces())
    {
        int32 Corners[3];
        int32 Count = 0;
        for (FSurfaceMesh::Vertex_index Vertex : CGAL::vertices_around_face(Mesh.halfedge(Face), Mesh))
        {
            if (Count < 3)
                Corners[Count] = Map[static_cast<size_t>(Vertex)];
            ++Count;
        }
        if (Count == 3 && (Corners[0] == Corners[1] || Corners[1] == Corners[2] || Corners[2] == Corners[0]))
        {
            continue;
        }
        if (Count != 3 || Out.AppendTriangle(Corners[0], Corners[1], Corners[2]) < 0)
        {
            bAllAppended = false;
        }
    }
    return bAllAppended;
}

// Normals and UVs of result triangles from the input triangle each one lies on (the nearer of the two
// inputs at its centroid); a triangle from a flipped input (the subtracted part) gets negated normals.
class FAttributeTransfer
{
public:
    FAttributeTransfer(const FDynamicMesh3& InA, const FDynamicMesh3& InB)
        : A(InA), B(InB), TreeA(&A), TreeB(&B)
    {
    }

    void Apply(FDynamicMesh3& Result) const
    {
        Result.EnableAttributes();
        FDynamicMeshNormalOverlay* Normals = Result.Attributes()->PrimaryNormals();
        FDynamicMeshUVOverlay* UVs = Result.Attributes()->PrimaryUV();
        for (int32 TriangleID : Result.TriangleIndicesItr())
        {
            const FVector Centroid = Result.GetTriCentroid(TriangleID);
            double DistA = 0.0, DistB = 0.0;
            const int32 NearA = TreeA.FindNearestTriangle(Centroid, DistA);
            const int32 NearB = TreeB.FindNearestTriangle(Centroid, DistB);
            const bool bFromA = NearA >= 0 && (NearB < 0 || DistA <= DistB);
            const FDynamicMesh3& Source = bFromA ? A : B;
            const int32 SourceTriangle = bFromA ? NearA : NearB;
            FVector P[3];
            Result.GetTriVertices(TriangleID, P[0], P[1], P[2]);
            const FVector FaceNormal = Result.GetTriNormal(TriangleID);
            if (SourceTriangle < 0)
            {
                const FVector3f N(FaceNormal);
                Normals->SetTriangle(TriangleID,
                                     FIndex3i(Normals->AppendElement(N), Normals->AppendElement(N),
                                              Normals->AppendElement(N)));
                continue;
            }
            FVector S[3];
            Source.GetTriVertices(SourceTriangle, S[0], S[1], S[2]);
            const bool bFlipped = (Source.GetTriNormal(SourceTriangle) | FaceNormal) < 0.0;
            FVector Bary[3];
            for (int32 Corner = 0; Corner < 3; ++Corner)
            {
                FDistPoint3Triangle3d Distance(P[Corner], S[0], S[1], S[2]);
                Distance.ComputeResult();
                Bary[Corner] = Distance.TriangleBaryCoords;
            }
            const FDynamicMeshAttributeSet* SourceAttributes = Source.Attributes();
            const FDynamicMeshNormalOverlay* SourceNormals =
                SourceAttributes ? SourceAttributes->PrimaryNormals() : nullptr;
            const FDynamicMeshUVOverlay* SourceUVs =
                SourceAttributes ? SourceAttributes->PrimaryUV() : nullptr;
            FIndex3i NormalTri;
            const FIndex3i SourceNormalTri =
                SourceNormals ? SourceNormals->GetTriangle(SourceTriangle) : FIndex3i::Invalid();
            for (int32 Corner = 0; Corner < 3; ++Corner)
            {
                FVector Normal = FaceNormal;
                if (SourceNormalTri.A >= 0)
                {
                    const FVector Interpolated =
                        FVector(SourceNormals->GetElement(SourceNormalTri.A)) * Bary[Corner].X +
                        FVector(SourceNormals->GetElement(SourceNormalTri.B)) * Bary[Corner].Y +
                        FVector(SourceNormals->GetElement(SourceNormalTri.C)) * Bary[Corner].Z;
                    const FVector Unit = (bFlipped ? -Interpolated : Interpolated).GetSafeNormal(0.0);
                    if (!Unit.IsZero())
                        Normal = Unit;
                }
                NormalTri[Corner] = Normals->AppendElement(FVector3f(Normal));
            }
            Normals->SetTriangle(TriangleID, NormalTri);
            const FIndex3i SourceUVTri =
                SourceUVs ? SourceUVs->GetTriangle(SourceTriangle) : FIndex3i::Invalid();
            if (SourceUVTri.A >= 0)
            {
                FIndex3i UVTri;
                for (int32 Corner = 0; Corner < 3; ++Corner)
                {
                    const FVector2f UV =
                        SourceUVs->GetElement(SourceUVTri.A) * static_cast<float>(Bary[Corner].X) +
                        SourceUVs->GetElement(SourceUVTri.B) * static_cast<float>(Bary[Corner].Y) +
                        SourceUVs->GetElement(SourceUVTri.C) * static_cast<float>(Bary[Corner].Z);
                    UVTri[Corner] = UVs->AppendElement(UV);
                }
                UVs->SetTriangle(TriangleID, UVTri);
            }
        }
    }

private:
    const FDynamicMesh3& A;
    const FDynamicMesh3& B;
    FDynamicMeshAABBTree3 TreeA;
    FDynamicMeshAABBTree3 TreeB;
};

// Appends Source's triangle (own vertices per input, so the two inputs never share an edge) with its
// normal and UV elements; bFlip reverses it and negates its normals.
class FTriangleCopier
{
public:
    FTriangleCopier(const FDynamicMesh3& InSource, FDynamicMesh3& InOut)
        : Source(InSource), Out(InOut), VertexMap(static_cast<size_t>(InSource.VertexCount()), -1)
    {
    }

    void Copy(int32 TriangleID, bool bFlip)
    {
        FIndex3i Tri = Source.GetTriangle(TriangleID);
        for (int32 Corner = 0; Corner < 3; ++Corner)
        {
            int32& Mapped = VertexMap[static_cast<size_t>(Tri[Corner])];
            if (Mapped < 0)
                Mapped = Out.AppendVertex(Source.GetVertex(Tri[Corner]));
            Tri[Corner] = Mapped;
        }
        if (bFlip)
            std::swap(Tri.B, Tri.C);
        const int32 NewID = Out.AppendTriangle(Tri);
        if (NewID < 0)
            return;
        const FDynamicMeshAttributeSet* Attributes = Source.Attributes();
        FDynamicMeshNormalOverlay* Normals = Out.Attributes()->PrimaryNormals();
        FDynamicMeshUVOverlay* UVs = Out.Attributes()->PrimaryUV();
        FIndex3i NormalTri =
            Attributes ? Attributes->PrimaryNormals()->GetTriangle(TriangleID) : FIndex3i::Invalid();
        FIndex3i NewNormals;
        for (int32 Corner = 0; Corner < 3; ++Corner)
        {
            FVector3f N = NormalTri.A >= 0 ? Attributes->PrimaryNormals()->GetElement(NormalTri[Corner])
                                           : FVector3f(Source.GetTriNormal(TriangleID));
            NewNormals[Corner] = Normals->AppendElement(bFlip ? -N : N);
        }
        if (bFlip)
            std::swap(NewNormals.B, NewNormals.C);
        Normals->SetTriangle(NewID, NewNormals);
        FIndex3i UVTri = Attributes ? Attributes->PrimaryUV()->GetTriangle(TriangleID) : FIndex3i::Invalid();
        if (UVTri.A >= 0)
        {
            FIndex3i NewUVs;
            for (int32 Corner = 0; Corner < 3; ++Corner)
                NewUVs[Corner] = UVs->AppendElement(Attributes->PrimaryUV()->GetElement(UVTri[Corner]));
            if (bFlip)
                std::swap(NewUVs.B, NewUVs.C);
            UVs->SetTriangle(NewID, NewUVs);
        }
    }

private:
    const FDynamicMesh3& Source;
    FDynamicMesh3& Out;
    std::vector<int32> VertexMap;
};

void ClassifyByWinding(const FDynamicMesh3& A, const FDynamicMesh3& B, FMeshBoolean::EBooleanOp Operation,
                       FDynamicMesh3& Out)
{
    Out.Clear();
    Out.EnableAttributes();
    FDynamicMeshAABBTree3 TreeA(&A);
    FDynamicMeshAABBTree3 TreeB(&B);
    TFastWindingTree<FDynamicMesh3> WindingA(&TreeA);
    TFastWindingTree<FDynamicMesh3> WindingB(&TreeB);
    // Per input: keep the triangles inside or outside the other input, and whether they flip.
    auto Pass = [&](const FDynamicMesh3& Source, const TFastWindingTree<FDynamicMesh3>& Other,
                    bool bKeepInside, bool bFlip)
    {
        FTriangleCopier Copier(Source, Out);
        for (int32 TriangleID : Source.TriangleIndicesItr())
        {
            const bool bInside = Other.FastWindingNumber(Source.GetTriCentroid(TriangleID)) > 0.5;
            if (bInside == bKeepInside)
                Copier.Copy(TriangleID, bFlip);
        }
    };
    switch (Operation)
    {
    case FMeshBoolean::EBooleanOp::Union:
        Pass(A, WindingB, false, false);
        Pass(B, WindingA, false, false);
        break;
    case FMeshBoolean::EBooleanOp::Difference:
        Pass(A, WindingB, false, false);
        Pass(B, WindingA, true, true);
        break;
    case FMeshBoolean::EBooleanOp::Intersect:
        Pass(A, WindingB, true, false);
        Pass(B, WindingA, true, false);
        break;
    }
}
} // namespace

FMeshBoolean::FMeshBoolean(const FDynamicMesh3* InMeshA, const FTransform& InTransformA,
                           const FDynamicMesh3* InMeshB, const FTransform& InTransformB,
                           FDynamicMesh3* InOutputMesh, EBooleanOp InOperation)
    : MeshA(InMeshA), TransformA(InTransformA), MeshB(InMeshB), TransformB(InTransformB),
      OutputMesh(InOutputMesh), Operation(InOperation)
{
}

bool FMeshBoolean::Compute()
{
    bUsedFallback = false;
    FallbackReason.clear();
    if (!MeshA || !MeshB || !OutputMesh)
    {
        FallbackReason = "an input or the output is missing";
        return false;
    }
    FDynamicMesh3 A = *MeshA;
    FDynamicMesh3 B = *MeshB;
    MeshTransforms::ApplyTransform(A, TransformA, true);
    MeshTransforms::ApplyTransform(B, TransformB, true);

    // An empty input encloses nothing, so these results are exact without cutting.
    if (A.TriangleCount() == 0 || B.TriangleCount() == 0)
    {
        FDynamicMesh3 Result;
        Result.EnableAttributes();
        if (Operation == EBooleanOp::Union)
            Result = A.TriangleCount() == 0 ? B : A;
        else if (Operation == EBooleanOp::Difference)
            Result = A;
        Result.EnableAttributes();
        *OutputMesh = std::move(Result);
        return true;
    }

    FSurfaceMesh SurfaceA, SurfaceB, SurfaceResult;
    bool bExact = false;
    FDynamicMesh3 Result;
    try
    {
        if (!ToSurfaceMesh(A, SurfaceA))
            FallbackReason = "the first input is not a triangle mesh";
        else if (!ToSurfaceMesh(B, SurfaceB))
            FallbackReason = "the second input is not a triangle mesh";
        else if (FallbackReason = WhyNotCuttable(SurfaceA, "the first input"); FallbackReason.empty())
            FallbackReason = WhyNotCuttable(SurfaceB, "the second input");
        if (FallbackReason.empty())
        {
            switch (Operation)
            {
            case EBooleanOp::Union:
                bExact = PMP::corefine_and_compute_union(SurfaceA, SurfaceB, SurfaceResult);
                break;
            case EBooleanOp::Difference:
                bExact = PMP::corefine_and_compute_difference(SurfaceA, SurfaceB, SurfaceResult);
                break;
            case EBooleanOp::Intersect:
                bExact = PMP::corefine_and_compute_intersection(SurfaceA, SurfaceB, SurfaceResult);
                break;
            }
            if (!bExact)
                FallbackReason = "the cut found no manifold result";
            else if (!FromSurfaceMesh(SurfaceResult, Result))
            {
                bExact = false;
                FallbackReason = "the cut's result is not manifold";
            }
        }
    }
    catch (const std::exception& Error)
    {
        // The kernel reports inputs it cannot handle by throwing; they take the best-effort road.
        bExact = false;
        FallbackReason = FString("the cut failed: ") + Error.what();
    }

    if (!bExact)
    {
        bUsedFallback = true;
        ClassifyByWinding(A, B, Operation, *OutputMesh);
        return false;
    }
    FAttributeTransfer(A, B).Apply(Result);
    *OutputMesh = std::move(Result);
    return true;
}
