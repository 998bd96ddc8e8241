// The geometry of several mesh records as one vertex and index list. Any thread.
#pragma once
#include "CoreTypes.h"
#include "Math/Vector.h"
#include "MeshLoaderTypes.h"
#include <vector>

// Vertices of every record in order; each record's indices shifted by the vertices before it.
// Indices are not checked here: the collision-proxy builder checks them.
void AppendMeshInfoGeometry(const std::vector<FMeshInfo2>& MeshInfos, std::vector<FVector>& OutVertices,
                            std::vector<int32>& OutIndices);
