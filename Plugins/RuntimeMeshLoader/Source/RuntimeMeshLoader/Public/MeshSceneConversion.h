// Imported scenes into mesh records: the node walk that bakes each node's own transformation
// into the vertices. Shared by every model import of the module. Any thread; nothing is shared.
#pragma once
#include "CoreTypes.h"
#include "MeshLoaderTypes.h"

struct aiNode;
struct aiScene;

// Post-processing of every model import of the module: tangent space, left-handed coordinates,
// triangulation, smooth normals and mesh optimisation. No vertex joining, winding or UV flip, and
// no pre-transformed vertices: the walk applies the node transformations itself.
inline constexpr unsigned int MeshImportPostProcessFlags = 0x20004D;

// One record per scene mesh, in scene order. A scene without meshes leaves OutResult unchanged.
// Only triangle faces whose indices name vertices of their mesh enter Triangles.
void SceneToMeshInfos(const aiScene* Scene, FReturnedData& OutResult);
void SceneToTempData(const aiScene* Scene, FTempData& OutResult);

// Appends the vertices of Node's meshes to their records, corrected by Node's own transformation
// (parents are not accumulated) and a half turn about X. Logs "FindMeshInfo. <node>" per mesh slot.
void FindMeshInfo(const aiScene* Scene, const aiNode* Node, FReturnedData& OutResult);
// The FMeshData form: the node transformation first, then Y and Z negated.
void FindMeshInfo(const aiScene* Scene, const aiNode* Node, FTempData& OutResult);
