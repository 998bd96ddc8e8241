// An imported scene into one static mesh: the build step of ImportMeshByPath. Game thread.
#pragma once
#include "CoreTypes.h"
#include "MeshLoaderTypes.h"

struct aiScene;
class UStaticMesh;

// Fills OutData from Scene (SceneToMeshInfos), then, when MeshOut is set, cancels its background
// builds and rebuilds it as one LOD: a polygon group, section and appended material slot per
// scene mesh, the section taking the scene mesh's material index, and last the distance-field
// decision. A scene mesh whose record lacks positions (no node uses it) keeps its group and slot
// but adds no geometry, with a warning.
void SceneToStaticMesh(const aiScene* Scene, UStaticMesh* MeshOut, bool bForceSkipDistanceField,
                       FReturnedData& OutData);
