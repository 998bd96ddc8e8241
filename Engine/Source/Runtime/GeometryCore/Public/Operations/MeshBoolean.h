// Boolean union, difference and intersection of two triangle meshes. When both inputs are closed,
// consistently oriented and free of self-intersections, the surfaces are cut along their intersection
// curves with exact predicates (intersection points rounded to double) and the result is the boundary of the
// set operation of the enclosed solids. Other inputs cannot be cut exactly: Compute then returns false and
// gives a best-effort result in which each input triangle is kept whole or dropped by the other input's
// winding number at its centroid. The exact result's new vertices are welded where they coincide in single
// precision (the precision the renderer and the static meshes store), and the triangles that collapse are
// dropped, so it stays closed and has no zero-length edge once stored. The result carries normals and UVs
// taken from the input triangle each result triangle lies on. Any single thread.
#pragma once
#include "CoreTypes.h"
#include "Math/Transform.h"

class FDynamicMesh3;

class FMeshBoolean
{
public:
    enum class EBooleanOp : uint8
    {
        Union,
        // A minus B.
        Difference,
        Intersect,
    };

    // The inputs are read through their transforms; the result is in that common (world) space. The meshes
    // are not owned and must live through Compute.
    FMeshBoolean(const FDynamicMesh3* InMeshA, const FTransform& InTransformA, const FDynamicMesh3* InMeshB,
                 const FTransform& InTransformB, FDynamicMesh3* InOutputMesh, EBooleanOp InOperation);

    // Fills the output mesh (replacing what it held). True when the result is exact; false for the
    // best-effort result, or when an input or the output is null (the output is then left as it was).
    bool Compute();

    // Whether the last Compute fell back to the winding-number classification, and why (which input is
    // open, intersects itself or faces inward, or that the cut failed); empty after an exact result.
    bool UsedFallback() const { return bUsedFallback; }
    const FString& GetFallbackReason() const { return FallbackReason; }

    // The result's placement: always the identity here (the result is written in the inputs' space).
    FTransform ResultTransform;

private:
    const FDynamicMesh3* MeshA = nullptr;
    FTransform TransformA;
    const FDynamicMesh3* MeshB = nullptr;
    FTransform TransformB;
    FDynamicMesh3* OutputMesh = nullptr;
    EBooleanOp Operation = EBooleanOp::Union;
    bool bUsedFallback = false;
    FString FallbackReason;
};
