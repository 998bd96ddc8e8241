// Tangent frames of a raw mesh: per-triangle frames, per-wedge normals and tangents averaged over
// the corners that meet at a point and share a smoothing group, and MikkTSpace tangents. The mesh
// must be well formed (FRawMesh::IsWellFormed); the callers check. Any thread.
#pragma once
#include "CoreTypes.h"
#include "Math/Vector.h"
#include <vector>

class FOverlappingCorners;
struct FRawMesh;

namespace RawMeshTangents
{
// Two points closer than this on every axis count as one: 0.00002 when degenerate triangles are
// removed or ignored, else 0 (only equal positions).
float GetPointThreshold(bool bIgnoreDegenerates);

// Per face: the unit normal (from the winding, counter-clockwise seen from the front) and the unit
// tangent and bitangent along texture channel 0, orthonormalised against the normal. A vector that
// is near zero (every component at most 1e-4) or not finite comes out as zero.
void ComputeTriangleFrames(const FRawMesh& RawMesh, uint32 TangentOptions,
                           std::vector<FVector3f>& OutTangentX, std::vector<FVector3f>& OutTangentY,
                           std::vector<FVector3f>& OutTangentZ);

// Fills each zero wedge normal with the average face normal of the corners at its point that share
// a smoothing group with it. Sizes WedgeTangentZ to the wedge count.
void ComputeRawMeshNormals(FRawMesh& RawMesh, const FOverlappingCorners& OverlappingCorners,
                           uint32 TangentOptions);

// The same averaging for whichever of tangent X, tangent Y and normal is zero at a wedge; tangents
// are also split where texture channel 0 jumps (coordinates more than 1/1024 apart).
void ComputeRawMeshTangents(FRawMesh& RawMesh, const FOverlappingCorners& OverlappingCorners,
                            uint32 TangentOptions);

// MikkTSpace tangents from the wedge normals and texture channel 0, unless every wedge already has
// non-zero tangents X and Y. Tangent Y = sign * (normal x tangent X).
void ComputeMikkTSpaceTangents(FRawMesh& RawMesh, bool bIgnoreDegenerateTriangles);
} // namespace RawMeshTangents
