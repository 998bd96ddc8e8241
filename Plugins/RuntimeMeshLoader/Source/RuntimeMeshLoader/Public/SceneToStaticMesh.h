// An imported scene into one static mesh: the build step of ImportMeshByPath. Game thread.
#pragma once
#include "CoreTypes.h"
#include "MeshLoaderTypes.h"

struct aiScene;
class UStaticMesh;

// Fills OutData from Scene (SceneToMeshInfos), then, when MeshOut is set, cancels its background
// builds and rebuilds it from the records as one LOD: a polygon group and section per scene mesh,
// material slots grown to one per material of the scene, each section drawing with the slot of
// its mesh's material, and last the distance-field decision. A scene mesh that no node uses keeps
// its group and section but adds no geometry, with a warning. A scene without triangles leaves
// MeshOut untouched and OutData empty and returns false; otherwise true.
bool SceneToStaticMesh(const aiScene* Scene, UStaticMesh* MeshOut, bool bForceSkipDistanceField,
                       FReturnedData& OutData);
