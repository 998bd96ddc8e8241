// The ray-query scene of one mesh that the distance-field and card generators measure it with: the
// triangles that take part, whether each is two-sided, and whether the mesh counts as mostly
// two-sided. Filled on a build worker, then read-only from many threads.
#pragma once
#include "CoreTypes.h"
#include "MeshUtilities.h"
#include <vector>

// Keep the ray library's headers out of this header: handles travel as opaque pointers.
using FEmbreeDevice = struct RTCDeviceTy*;
using FEmbreeScene = struct RTCSceneTy*;
using FEmbreeGeometry = struct RTCGeometryTy*;

struct FMeshRayScene
{
    // All triangles of the input, before any are left out.
    int32 NumIndices = 0;
    int32 NumTriangles = 0;
    bool bMostlyTwoSided = false;
    FEmbreeDevice Device = nullptr;
    // Null when the set-up failed or was cancelled before the commit.
    FEmbreeScene Scene = nullptr;
    // The geometry part: shared with the library, so it must outlive the scene.
    std::vector<uint32> Indices;
    std::vector<FVector3f> Vertices;
    std::vector<int16> TwoSided;
    FEmbreeGeometry Geometry = nullptr;
};

void SetupMeshRayScene(const FString& MeshName, const FMeshSourceData& SourceMeshData,
                       const FStaticMeshLODResources& LODModel,
                       const std::vector<FMaterialBuildFlags>& MaterialBlendModes, bool bGenerateAsIfTwoSided,
                       FMeshRayScene& OutScene, const uint8* bCancelled);
void ReleaseMeshRayScene(FMeshRayScene& Scene);
