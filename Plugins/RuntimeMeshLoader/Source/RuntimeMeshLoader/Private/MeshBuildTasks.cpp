/*
 * Routes the module's mesh build requests to a replaceable implementation: one forwards them to
 * the build queues and the mesh manager, the other only records them. A single shared state holds
 * both, the pointer to the one in use and the rebuild counter. Callers fetch the current
 * implementation for their requests, and a scoped object can swap it and put the earlier one back.
 */
#include "MeshBuildTasks.h"

#include "MeshRebuildCounter.h"

#include "Engine/StaticMesh.h"
#include "Engine/World.h"
#include "MeshBuildQueues.h"
#include "MeshManager.h"

#include <algorithm>
#include <atomic>

namespace
{
// The owner of the module's build state: which implementation is in use, the module's recorder
// and the rebuild number. Everything that reads or changes the state goes through it.
class FMeshBuildTasksState
{
public:
    FRecordedMeshBuildTasks Recorder;
    FMeshUtilitiesBuildTasks Background;
    // Not owned. Null is a valid value and selects the recorder.
    IMeshBuildTasks* Installed = &Background;
    // Atomic, so threads taking numbers at the same time get different ones.
    std::atomic<uint64> RebuildCounter{0};

    // Leaves the recorder in use, emptied, and numbering starts again at 1.
    void Reset()
    {
        Installed = nullptr;
        Recorder.Reset();
        RebuildCounter.store(0);
    }
};

FMeshBuildTasksState& State()
{
    // Made on first use, so nothing binds it during static initialisation.
    static FMeshBuildTasksState Instance;
    return Instance;
}
} // namespace

// The leading :: reaches the free function; without it the method would call itself.
void FMeshUtilitiesBuildTasks::CancelMeshBuildTasks(UStaticMesh* Mesh)
{
    ::CancelMeshBuildTasks(Mesh);
}

void FMeshUtilitiesBuildTasks::QueueMeshDistanceFieldBuild(UStaticMesh* Mesh, int32 RetryCount)
{
    uint8 Retry = static_cast<uint8>(RetryCount);
    ::QueueMeshDistanceFieldBuild(Mesh, Retry);
}

bool FMeshUtilitiesBuildTasks::IsMeshBuildDiagnosticsEnabled() const
{
    return ::IsMeshBuildDiagnosticsEnabled();
}

void FMeshUtilitiesBuildTasks::DoneJob(UWorld* World)
{
    // A null world, or one without the manager, makes this a no-op.
    if (UMeshManager* Manager = World ? World->GetSubsystem<UMeshManager>() : nullptr)
    {
        Manager->DoneJob();
    }
}

void FRecordedMeshBuildTasks::CancelMeshBuildTasks(UStaticMesh* Mesh)
{
    Requests.push_back({EMeshBuildRequest::Cancel, Mesh, nullptr, 0});
    // Entries whose mesh is gone are cleared along the way, so a null Mesh removes only those.
    std::erase_if(Pending, [Mesh](const TWeakObjectPtr<UStaticMesh>& Entry)
                  { return !Entry.IsValid() || Entry.Get() == Mesh; });
}

void FRecordedMeshBuildTasks::QueueMeshDistanceFieldBuild(UStaticMesh* Mesh, int32 RetryCount)
{
    Requests.push_back({EMeshBuildRequest::QueueDistanceField, Mesh, nullptr, RetryCount});
    // The request is logged every time, the pending entry only once: queueing a mesh twice gives
    // two requests and one pending build.
    if (Mesh && !HasPendingBuild(Mesh))
    {
        Pending.emplace_back(Mesh);
    }
}

void FRecordedMeshBuildTasks::DoneJob(UWorld* World)
{
    Requests.push_back({EMeshBuildRequest::DoneJob, nullptr, World, 0});
}

// Validity is tested first, so a null Mesh never matches an entry whose object is gone.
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

// The caller keeps ownership, so Tasks must outlive its time as the installed implementation.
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
    // fetch_add returns the value before the increment, hence the + 1: a counter at 0 yields 1.
    return State().RebuildCounter.fetch_add(1) + 1;
}

void ResetMeshBuildTasks()
{
    State().Reset();
}

// Previous is read before the pointer is overwritten. Nested scopes must end in reverse order, or
// an outer implementation is restored too early.
FScopedMeshBuildTasks::FScopedMeshBuildTasks(IMeshBuildTasks& Tasks) : Previous(State().Installed)
{
    State().Installed = &Tasks;
}

FScopedMeshBuildTasks::~FScopedMeshBuildTasks()
{
    State().Installed = Previous;
}
