// Steps of the static-mesh builds that the module's other import roads share.
#pragma once
#include "Engine/StaticMesh.h"

// The build options every static-mesh build of the module uses.
FBuildMeshDescriptionsParams MakeMeshBuildParams();
// Queues a distance-field build of Mesh, or reports its job as done to its world. True when queued.
bool DecideMeshDistanceField(UStaticMesh* Mesh, bool bForceSkipDistanceField);
// The warnings for triangles a build could not form, numbered by the record of the model.
void WarnMeshRecordDroppedTriangles(int32 RecordNumber, int32 BadIndices, int32 NonFinite);
