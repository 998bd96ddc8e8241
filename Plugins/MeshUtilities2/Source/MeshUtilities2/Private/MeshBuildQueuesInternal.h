// The queues' life, driven by the module: made at start-up, shut down at exit.
#pragma once

void StartupMeshBuildQueues();
void ShutdownMeshBuildQueues();
