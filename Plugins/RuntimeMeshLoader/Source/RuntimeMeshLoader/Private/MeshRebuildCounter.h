// The process-wide rebuild number that labels the "[MeshBuild]" lines. Any thread.
#pragma once
#include "CoreTypes.h"

// Increments the counter and returns the new value: the first rebuild is 1.
uint64 TakeNextMeshRebuildNumber();
