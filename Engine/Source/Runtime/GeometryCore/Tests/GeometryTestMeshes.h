// Meshes and measurements shared by the geometry tests: generated shapes, enclosed volume by the divergence
// theorem, closedness, and two-sided Hausdorff distance.
#pragma once
#include "DynamicMesh/DynamicMesh3.h"
#include "Math/Vector.h"

namespace GeometryTest
{
FDynamicMesh3 MakeBox(const FVector& Center, const FVector& Extents, int32 EdgeVertices = 2);
FDynamicMesh3 MakeSphere(double Radius, int32 NumPhi, int32 NumTheta,
                         const FVector& Center = FVector::ZeroVector);
// Signed volume enclosed by the triangles (positive for a closed mesh with outward triangles).
double EnclosedVolume(const FDynamicMesh3& Mesh);
// Every edge has exactly two triangles, and both use it in opposite directions.
bool IsClosedManifold(const FDynamicMesh3& Mesh);
// As IsClosedManifold after merging vertices at identical positions.
bool IsClosedAfterWelding(const FDynamicMesh3& Mesh);
// Largest distance from a sample of either mesh's triangles (corners, edge midpoints, centroids) to the
// other.
double HausdorffDistance(const FDynamicMesh3& A, const FDynamicMesh3& B);
// The mesh without the triangles whose normal points along Direction (within 1e-6).
FDynamicMesh3 WithoutFacesFacing(const FDynamicMesh3& Mesh, const FVector& Direction);
} // namespace GeometryTest
