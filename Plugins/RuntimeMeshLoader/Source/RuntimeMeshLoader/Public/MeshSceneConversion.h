// Imported scenes into mesh records: the node walk that bakes each node's transformation,
// accumulated from the root, into the vertices. Shared by every model import of the module. Any
// thread; nothing is shared.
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
// Each node that uses a mesh adds a copy of its vertices and its own triangles, in walk order; a
// mesh no node uses keeps an empty record. Only triangle faces whose indices name vertices of
// their mesh enter Triangles; a copy whose transformation mirrors takes its corners as (a, c, b)
// so it faces out. Triangles touching a non-finite position are dropped (one warning per record),
// the position replaced by a finite one of its copy; non-finite normals and UVs become zero.
void SceneToMeshInfos(const aiScene* Scene, FReturnedData& OutResult);
void SceneToTempData(const aiScene* Scene, FTempData& OutResult);

// Appends a copy of Node's meshes to their records, corrected by Node's transformation accumulated
// over its parents and a half turn about X. Logs "FindMeshInfo. <node>" per mesh slot.
void FindMeshInfo(const aiScene* Scene, const aiNode* Node, FReturnedData& OutResult);
// The FMeshData form: the accumulated transformation first, then Y and Z negated.
void FindMeshInfo(const aiScene* Scene, const aiNode* Node, FTempData& OutResult);

// Triangles over all records.
int64 CountTriangles(const FReturnedData& Data);
