#include "MeshBuildTasks.h"

#include "MeshRebuildCounter.h"

#include "Engine/StaticMesh.h"
#include "Engine/World.h"

#include <algorithm>
#include <atomic>

namespace
{
// The module's process-wide build state: which implementation is in use, and the rebuild number.
struct FMeshBuildTasksState
{
    FRecordedMeshBuildTasks Recorder;
    IMeshBuildTasks* Installed = nullptr;
    std::atomic<uint64> RebuildCounter{0};
};

FMeshBuildTasksState& State()
{
    // Function-local so that it exists before any static-initialisation-time caller.
    static FMeshBuildTasksState Instance;
    return Instance;
}
} // namespace

void FRecordedMeshBuildTasks::CancelMeshBuildTasks(UStaticMesh* Mesh)
{
    Requests.push_back({EMeshBuildRequest::Cancel, Mesh, nullptr, 0});
    std::erase_if(Pending, [Mesh](const TWeakObjectPtr<UStaticMesh>& Entry)
                  { return !Entry.IsValid() || Entry.Get() == Mesh; });
}

void FRecordedMeshBuildTasks::QueueMeshDistanceFieldBuild(UStaticMesh* Mesh, int32 RetryCount)
{
    Requests.push_back({EMeshBuildRequest::QueueDistanceField, Mesh, nullptr, RetryCount});
    if (Mesh && !HasPendingBuild(Mesh))
    {
        Pending.emplace_back(Mesh);
    }
}

void FRecordedMeshBuildTasks::DoneJob(UWorld* World)
{
    Requests.push_back({EMeshBuildRequest::DoneJob, nullptr, World, 0});
}

bool FRecordedMeshBuildTasks::HasPendingBuild(const UStaticMesh* Mesh) const
{
    return std::any_of(Pending.begin(), Pending.end(),
                       [Mesh](const TWeakObjectPtr<UStaticMesh>& Entry)
                       { return Entry.IsValid() && Entry.Get() == Mesh; });
}

void FRecordedMeshBuildTasks::Reset()
{
    Requests.clear();
    Pending.clear();
    bDiagnostics = false;
}

IMeshBuildTasks& GetMeshBuildTasks()
{
    FMeshBuildTasksState& Current = State();
    return Current.Installed ? *Current.Installed : Current.Recorder;
}

void SetMeshBuildTasks(IMeshBuildTasks* Tasks)
{
    State().Installed = Tasks;
}

FRecordedMeshBuildTasks& GetRecordedMeshBuildTasks()
{
    return State().Recorder;
}

uint64 TakeNextMeshRebuildNumber()
{
    return State().RebuildCounter.fetch_add(1) + 1;
}
