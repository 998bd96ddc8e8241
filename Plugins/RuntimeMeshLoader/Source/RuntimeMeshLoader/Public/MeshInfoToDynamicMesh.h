// One mesh record into a dynamic mesh, the first step of the static-mesh build. Any thread that
// owns both.
#pragma once
#include "CoreTypes.h"
#include "MeshLoaderTypes.h"

class FDynamicMesh3;

// Appends Info to an empty OutMesh: vertex i is record vertex i, with its colour (black without
// one); normal, UV and tangent elements are the record's entries in order, and each triangle's
// corners take the elements of its own vertex indices, in the same corner order. Triangle t takes
// the group and material id TriangleGroups[t], or the last entry when the record holds fewer
// (0 when it holds none). A triangle the mesh refuses is dropped; returns how many. A triangle on a
// non-finite position is dropped too (counted in OutNonFiniteDropped), the position replaced by a
// finite one of the record; non-finite normals and UVs become zero.
int32 MeshInfoToDynamicMesh(const FMeshInfo2& Info, FDynamicMesh3& OutMesh, int32* OutNonFiniteDropped = nullptr);
