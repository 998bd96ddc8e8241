// Whole-mesh placement edits: positions move, normal elements follow (with the inverse transpose), and a
// mirroring transform optionally flips the triangles so the surface keeps facing outward. Any single thread
// that owns the mesh.
#pragma once
#include "Math/Transform.h"
#include "Math/Vector.h"

class FDynamicMesh3;

namespace MeshTransforms
{
void Translate(FDynamicMesh3& Mesh, const FVector& Translation);
// Scales about Origin. With bReverseOrientationIfNeeded, a scale with an odd number of negative components
// also reverses every triangle (normals keep the direction the scale gave them).
void Scale(FDynamicMesh3& Mesh, const FVector& Scale, const FVector& Origin,
           bool bReverseOrientationIfNeeded = false);
// Positions through Transform.TransformPosition, normals through its inverse transpose.
void ApplyTransform(FDynamicMesh3& Mesh, const FTransform& Transform,
                    bool bReverseOrientationIfNeeded = false);
// Positions through Transform.InverseTransformPosition, normals alike.
void ApplyTransformInverse(FDynamicMesh3& Mesh, const FTransform& Transform,
                           bool bReverseOrientationIfNeeded = false);
} // namespace MeshTransforms
