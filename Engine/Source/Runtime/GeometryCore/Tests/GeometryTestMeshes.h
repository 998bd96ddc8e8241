// Meshes and measurements shared by the geometry tests: generated shapes, enclosed volume by the divergence
// theorem, closedness, and two-sided Hausdorff distance.
#pragma once
#include "DynamicMesh/DynamicMesh3.h"
#include "DynamicMeshMeasures.h"
#include "Math/Vector.h"

namespace GeometryTest
{
FDynamicMesh3 MakeBox(const FVector& Center, const FVector& Extents, int32 EdgeVertices = 2);
FDynamicMesh3 MakeSphere(double Radius, int32 NumPhi, int32 NumTheta,
                         const FVector& Center = FVector::ZeroVector);
using TestSupport::EnclosedVolume;
using TestSupport::IsClosedAfterWelding;
using TestSupport::IsClosedManifold;
// Largest distance from a sample of either mesh's triangles (corners, edge midpoints, centroids) to the
// other.
double HausdorffDistance(const FDynamicMesh3& A, const FDynamicMesh3& B);
// The mesh without the triangles whose normal points along Direction (within 1e-6).
FDynamicMesh3 WithoutFacesFacing(const FDynamicMesh3& Mesh, const FVector& Direction);
} // namespace GeometryTest
