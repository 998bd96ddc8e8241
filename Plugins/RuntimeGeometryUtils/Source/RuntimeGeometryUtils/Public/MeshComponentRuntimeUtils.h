// Dynamic meshes into engine mesh components at run time. Game thread.
#pragma once
#include "CoreTypes.h"

class FDynamicMesh3;
class UProceduralMeshComponent;
class UStaticMesh;

// Replaces every section of Component with one section of unshared vertices (three per triangle, in
// triangle order): normals from the mesh's primary normal layer (face normals where a triangle has none,
// or everywhere with bUseFaceNormals; area- and angle-weighted vertex normals for a mesh without
// attributes), UV channel 0 from the primary UV layer with bInitializeUV0 (triangles without UVs write
// none), vertex colours with bInitializePerVertexColors when the mesh has them.
void CopyDynamicMeshToProceduralMesh(UProceduralMeshComponent* Component, const FDynamicMesh3& Mesh,
                                     bool bUseFaceNormals, bool bInitializeUV0,
                                     bool bInitializePerVertexColors, bool bCreateCollision);

// Rebuilds StaticMesh from Mesh through a mesh description and queues its background distance-field build.
// The mesh's running builds are cancelled before its render data is replaced (they read LOD 0).
void CopyDynamicMeshToStaticMesh(UStaticMesh* StaticMesh, const FDynamicMesh3& Mesh);

namespace RuntimeGeometryUtilsTestHooks
{
// The background-build calls CopyDynamicMeshToStaticMesh makes; null restores the build module's.
using FCancelFn = void (*)(UStaticMesh*);
using FQueueFn = void (*)(UStaticMesh*, uint8&);
void SetMeshBuildCallsForTests(FCancelFn Cancel, FQueueFn Queue);
} // namespace RuntimeGeometryUtilsTestHooks
