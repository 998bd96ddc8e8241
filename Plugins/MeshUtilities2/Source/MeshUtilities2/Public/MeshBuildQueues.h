// Background distance-field and card builds of static meshes built at run time: one queue per kind,
// each running one build at a time at the lowest pool priority and applying finished builds to LOD 0
// on the game thread once per frame. The queues keep no mesh alive; a mesh whose destruction begins
// has its builds cancelled first. Entry points: game thread.
#pragma once
#include "CoreTypes.h"
#include "MeshUtilities.h"

class UStaticMesh;
struct FStaticMeshLODResources;

// Cancels the mesh's builds, then queues a distance-field build; the card build follows its apply.
// Needs render data; a mesh without a LOD queues nothing.
void QueueMeshDistanceFieldBuild(UStaticMesh* Mesh, uint8& RetryCount);
// Cancels and deletes every build of the mesh; returns once their running workers have stopped.
void CancelMeshBuildTasks(UStaticMesh* Mesh);
// Whether "r.MeshBuild.Diagnostics" is non-zero, read for the calling thread.
bool IsMeshBuildDiagnosticsEnabled();
// Queues the card build of a mesh whose distance field was just applied.
void QueueMeshCardBuild(UStaticMesh* Mesh, FStaticMeshLODResources* LODResources,
                        const FMeshSourceData* SourceData, uint8 RetryCount);
// Cancels every build of both queues (distance fields first).
void CancelAllMeshBuildTasks();
// Applies finished builds; the module's ticker calls it each frame.
void ApplyCompletedMeshBuildTasks();

// Test hooks. "r.AOAsyncBuildQueue2" and "r.MeshCardRepresentation.Async2" are read-only, so tests
// run the synchronous path by overriding them here (-1: use the variable).
void SetMeshBuildAsyncOverrideForTests(int32 DistanceFieldAsync, int32 CardAsync);
// Generators the queues call instead of the module's own (null: the module's).
void SetMeshUtilitiesForTests(IMeshUtilities* Utilities);

struct FMeshBuildQueueCounts
{
    int32 Referenced = 0;
    int32 Pending = 0;
    int32 Completed = 0;
    bool bExists = false;
};
FMeshBuildQueueCounts GetDistanceFieldQueueCounts();
FMeshBuildQueueCounts GetCardQueueCounts();
