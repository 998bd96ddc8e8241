/*
 * Builds distance field volumes and card representations for static meshes in the background and
 * swaps the results into LOD 0 on the game thread. Each kind has its own queue, held in a global
 * pointer between startup and shutdown, and both are instances of one template. A queue function
 * snapshots the material flags into a task, the queue runs it on a worker or inline, and a later
 * apply call installs or discards the result. Applying a distance field queues the card build that
 * reads it. Cancelling takes tasks out of the shared sets under the lock, then waits for their
 * workers without it.
 */
#include "MeshBuildQueues.h"

#include "MeshBuildQueuesInternal.h"
#include "MeshManager.h"

#include "Async/AsyncWork.h"
#include "Async/QueuedThreadPoolWrapper.h"
#include "Async/TaskGraphInterfaces.h"
#include "Components/StaticMeshComponent.h"
#include "DistanceFieldAtlas.h"
#include "Engine/StaticMesh.h"
#include "Engine/World.h"
#include "HAL/IConsoleManager.h"
#include "HAL/PlatformTLS.h"
#include "Logging/LogMacros.h"
#include "Materials/MaterialInterface.h"
#include "MeshCardRepresentation.h"
#include "Misc/DeferredCleanup.h"
#include "Modules/ModuleManager.h"
#include "StaticMeshResources.h"
#include "ThreadingBase.h"
#include "UObject/UObjectIterator.h"
#include "UObject/WeakObjectPtr.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>

namespace
{
TAutoConsoleVariable<int32> CVarAOAsyncBuildQueue("r.AOAsyncBuildQueue2", 1,
                                                  "是否从网格异步构建距离场体数据。", ECVF_ReadOnly);
TAutoConsoleVariable<int32> CVarCardAsync("r.MeshCardRepresentation.Async2", 1, ".", ECVF_ReadOnly);
TAutoConsoleVariable<int32> CVarCardParallelBuild("r.MeshCardRepresentation.ParallelBuild", 1,
                                                  "Whether to use task for mesh card building.",
                                                  ECVF_Scalability);
TAutoConsoleVariable<int32>
    CVarDiagnostics("r.MeshBuild.Diagnostics", 1,
                    "Log mesh rebuild, cancellation and distance field/card task lifecycles. 0: off, 1: on.",
                    ECVF_Default);

// A negative value means no override, so the console variable decides. Zero forces inline builds
// on the game thread and a positive value forces workers.
std::atomic<int32> GDistanceFieldAsyncOverride{-1};
std::atomic<int32> GCardAsyncOverride{-1};
std::atomic<IMeshUtilities*> GTestMeshUtilities{nullptr};
// Task ids come from fetch_add(1) + 1, so the first task of each kind logs as 1 and 0 marks a task
// that was not enqueued.
std::atomic<uint64> GDistanceFieldTaskCounter{0};
std::atomic<uint64> GCardTaskCounter{0};

using FClock = std::chrono::steady_clock;

double MillisecondsSince(FClock::time_point Start)
{
    return std::chrono::duration<double, std::milli>(FClock::now() - Start).count();
}

enum class EBuildKind
{
    DistanceField,
    Card
};

template <EBuildKind Kind> class TMeshBuildQueue;

// State shared by both kinds of build. The meshes are raw pointers and do not keep the objects
// alive, so tasks have to be cancelled before a mesh goes away; the begin-destroy hook does this.
struct FMeshBuildTask
{
    uint64 TaskId = 0;
    FString MeshName = "None";
    UStaticMesh* TargetMesh = nullptr;
    UStaticMesh* SourceMesh = nullptr;
    std::vector<FMaterialBuildFlags> MaterialData;
    FMeshSourceData SourceMeshData;
    bool bBuildAsIfTwoSided = true;
    uint8 RetryCount = 0;
    // Set from the generator's return value. It stays false when RunTask skips generation, which
    // sends the task to Discard.
    bool bSucceeded = false;
    // Written by cancellation, polled by the generator without a lock.
    uint8 bCancelled = 0;

    struct FWork
    {
        std::function<void()> Run;
        void DoWork() { Run(); }
    };
    // Set only for tasks that run on a worker. It has to finish and be reset before the task is
    // deleted, because its lambda holds a raw pointer back to the task.
    std::unique_ptr<FAsyncTask<FWork>> Worker;

    virtual ~FMeshBuildTask() = default;
};

struct FDistanceFieldBuildTask : FMeshBuildTask
{
    // Weak because the world and its subsystem can be torn down while the build is still running.
    TWeakObjectPtr<UMeshManager> Manager;
    float ResolutionScale = 1.0f;
    // Owned by the task until Apply moves it into the LOD or a discard or cancel passes it to
    // deferred cleanup. Deleting the task does not free it.
    FDistanceFieldVolumeData* GeneratedData = nullptr;
};

struct FCardBuildTask : FMeshBuildTask
{
    int32 MaxCards = 12;
    FCardRepresentationData* GeneratedData = nullptr;
};

template <EBuildKind Kind>
using TTaskOf =
    std::conditional_t<Kind == EBuildKind::DistanceField, FDistanceFieldBuildTask, FCardBuildTask>;

// The volatile read makes the compiler load the byte on each call instead of reusing an earlier
// value, so a cancel during a build is noticed.
bool IsCancelledFlag(const uint8& Flag)
{
    return *reinterpret_cast<const volatile uint8*>(&Flag) != 0;
}

template <EBuildKind Kind> class TMeshBuildQueue
{
public:
    using FTask = TTaskOf<Kind>;
    static constexpr const char* KindName = Kind == EBuildKind::DistanceField ? "DistanceField" : "Card";

    // The wrapper shares the engine's global pool but runs one job of this queue at a time, with
    // priorities mapped to Lowest, so mesh builds do not crowd out other work.
    TMeshBuildQueue()
    {
        if (GThreadPool)
        {
            ThreadPool = std::make_unique<FQueuedThreadPoolWrapper>(
                GThreadPool, 1, [](EQueuedWorkPriority) { return EQueuedWorkPriority::Lowest; });
        }
    }

    // Takes ownership of the task. The task is then freed at once, parked until its mesh has
    // compiled, given to a worker, or run here before returning. The result is not applied here,
    // even for an inline run; that waits for ApplyCompletedTasks.
    void EnqueueTask(FTask* Task)
    {
        Task->TaskId =
            (Kind == EBuildKind::DistanceField ? GDistanceFieldTaskCounter : GCardTaskCounter).fetch_add(1) +
            1;
        Task->MeshName = Task->TargetMesh ? Task->TargetMesh->GetPathName() : FString("None");
        if (IsMeshBuildDiagnosticsEnabled())
        {
            UE_LOG(LogStaticMesh, Log, "[MeshBuild] event=Queue kind=%s task=%llu mesh=%s source=%p retry=%u",
                   FString(KindName), static_cast<unsigned long long>(Task->TaskId), Task->MeshName,
                   static_cast<const void*>(Task->SourceMesh), static_cast<uint32>(Task->RetryCount));
        }
        // A mesh already marked by garbage collection must not be read by a build. The task is in
        // none of the sets yet, so it can go straight to CancelTasks, which frees it.
        if (IsTaskMeshUnreachable(*Task))
        {
            std::set<FTask*> Single{Task};
            CancelTasks(Single);
            return;
        }
        // Looked up on the first enqueue and kept. If the module is not loaded the pointer stays
        // null, the next enqueue tries again, and RunTask skips generation for this task.
        if (!MeshUtilities)
        {
            MeshUtilities = FModuleManager::GetModulePtr<IMeshUtilities>("MeshUtilities2");
        }
        const int32 Override =
            (Kind == EBuildKind::DistanceField ? GDistanceFieldAsyncOverride : GCardAsyncOverride).load();
        // With an override of -1 and the console variable at 1 this gives 1. With an override of 0
        // it gives 0, whatever the console variable says.
        const int32 AsyncSetting =
            Override >= 0 ? Override
                          : (Kind == EBuildKind::DistanceField ? CVarAOAsyncBuildQueue : CVarCardAsync)
                                .GetValueOnAnyThread();
        // Off the game thread a worker is used even when the setting is 0, so inline builds happen
        // only on the game thread.
        const bool bAsync = AsyncSetting != 0 || !IsInGameThread();
        bool bWaitForCompile;
        // A distance field build waits for both meshes to compile, while a card build waits for
        // the source mesh alone.
        if constexpr (Kind == EBuildKind::DistanceField)
        {
            bWaitForCompile = (Task->SourceMesh && Task->SourceMesh->IsCompiling()) ||
                              (Task->TargetMesh && Task->TargetMesh->IsCompiling());
        }
        else
        {
            bWaitForCompile = Task->SourceMesh && Task->SourceMesh->IsCompiling();
        }
        {
            // The task is registered before its worker starts. RunTask records completion only for
            // tasks found in ReferencedTasks, so a fast worker finishing before registration would
            // have its result lost.
            std::lock_guard Guard(Lock);
            ReferencedTasks.insert(Task);
            if (bWaitForCompile)
                PendingTasks.insert(Task);
            else if (bAsync)
                StartWorker(Task);
        }
        // Runs outside the lock, so a long generation does not block other threads that use the
        // queue.
        if (!bWaitForCompile && !bAsync)
        {
            FQueuedThreadPoolTaskGraphWrapper Pool(ENamedThreads::AnyBackgroundThreadNormalTask);
            RunTask(Task, Pool);
        }
    }

    // Caller holds the lock.
    void StartWorker(FTask* Task)
    {
        // The lambda captures the queue and the task as raw pointers. Both must outlive the
        // worker, which is why the cancel and apply paths call EnsureCompletion before deleting a
        // task.
        Task->Worker = std::make_unique<FAsyncTask<FMeshBuildTask::FWork>>(FMeshBuildTask::FWork{
            [this, Task]
            {
                FQueuedThreadPoolTaskGraphWrapper Pool(ENamedThreads::AnyBackgroundThreadNormalTask);
                RunTask(Task, Pool);
            }});
        // The busy-wait flag keeps a thread that is waiting on other work from picking up this
        // long job and stalling until it ends.
        Task->Worker->StartBackgroundTask(ThreadPool.get(), EQueuedWorkPriority::Lowest,
                                          EQueuedWorkFlags::DoNotRunInsideBusyWait, -1, "DistanceField");
    }

    // Generates the data into the task's own buffer and records completion. It leaves the mesh's
    // render data unchanged, so a cancelled or failed build has nothing to undo there.
    void RunTask(FTask* Task, FQueuedThreadPool& Pool)
    {
        const FClock::time_point Start = FClock::now();
        if (IsMeshBuildDiagnosticsEnabled())
        {
            UE_LOG(LogStaticMesh, Log,
                   "[MeshBuild] event=WorkerBegin kind=%s task=%llu mesh=%s thread=%u cancelled=%d",
                   FString(KindName), static_cast<unsigned long long>(Task->TaskId), Task->MeshName,
                   FPlatformTLS::GetCurrentThreadId(), IsCancelledFlag(Task->bCancelled) ? 1 : 0);
        }
        // A task cancelled before it got a thread skips generation but still reaches the
        // bookkeeping below.
        if (!IsCancelledFlag(Task->bCancelled) && Task->TargetMesh && Task->SourceMesh && MeshUtilities)
        {
            FStaticMeshRenderData* RenderData = Task->SourceMesh->GetRenderData();
            if (RenderData && !RenderData->LODResources.empty())
            {
                const FStaticMeshLODResources& LOD = RenderData->LODResources[0];
                if constexpr (Kind == EBuildKind::DistanceField)
                {
                    // The distance field generator takes single-precision bounds, so they are
                    // converted member by member. The card generator gets the render data's bounds
                    // as they are.
                    FBoxSphereBounds3f Bounds;
                    Bounds.Origin = FVector3f(RenderData->Bounds.Origin);
                    Bounds.BoxExtent = FVector3f(RenderData->Bounds.BoxExtent);
                    Bounds.SphereRadius = static_cast<float>(RenderData->Bounds.SphereRadius);
                    // The generator gets the address of the cancel flag, so it can stop part way
                    // when CancelTasks sets it.
                    Task->bSucceeded = MeshUtilities->GenerateSignedDistanceFieldVolumeData(
                        Task->TargetMesh->GetName(), Task->SourceMeshData, LOD, Pool, Task->MaterialData,
                        Bounds, Task->ResolutionScale, Task->bBuildAsIfTwoSided, *Task->GeneratedData,
                        &Task->bCancelled);
                }
                else
                {
                    // Reads the distance field currently in the LOD, so the finished volume has to
                    // be installed before a card build for the same mesh is queued.
                    Task->bSucceeded = MeshUtilities->GenerateCardRepresentationData(
                        Task->TargetMesh->GetName(), Task->SourceMeshData, LOD, Pool, Task->MaterialData,
                        RenderData->Bounds, LOD.DistanceFieldData.get(), Task->MaxCards,
                        Task->bBuildAsIfTwoSided, *Task->GeneratedData, &Task->bCancelled);
                }
            }
        }
        if (IsMeshBuildDiagnosticsEnabled())
        {
            UE_LOG(LogStaticMesh, Log,
                   "[MeshBuild] event=WorkerEnd kind=%s task=%llu mesh=%s success=%d cancelled=%d "
                   "elapsedMs=%.2f",
                   FString(KindName), static_cast<unsigned long long>(Task->TaskId), Task->MeshName,
                   Task->bSucceeded ? 1 : 0, IsCancelledFlag(Task->bCancelled) ? 1 : 0,
                   MillisecondsSince(Start));
        }
        // The finished job is reported by the game thread once the result is applied or discarded
        // (ApplyCompletedTasks): reported from here, a listener that saves the mesh's distance field
        // on the report would read the placeholder the result has not replaced yet.
        std::lock_guard Guard(Lock);
        // A cancel removes the task from the sets before it waits for this worker. Inserting the
        // task regardless would leave CompletedTasks with a pointer that is about to be deleted.
        if (ReferencedTasks.count(Task) != 0)
            CompletedTasks.insert(Task);
        if constexpr (Kind == EBuildKind::DistanceField)
        {
            UE_LOG(LogTemp, Log, "CompletedTasks.num: %u, PendingTasks.num: %u, ReferencedTasks.num: %u ",
                   static_cast<uint32>(CompletedTasks.size()), static_cast<uint32>(PendingTasks.size()),
                   static_cast<uint32>(ReferencedTasks.size()));
        }
    }

    // Starts parked tasks whose meshes have finished compiling. They go to a worker even if the
    // async setting is 0, because the inline path exists only in EnqueueTask.
    void StartReadyPendingTasks()
    {
        std::lock_guard Guard(Lock);
        for (auto It = PendingTasks.begin(); It != PendingTasks.end();)
        {
            FTask* Task = *It;
            bool bCompiling = Task->SourceMesh && Task->SourceMesh->IsCompiling();
            if constexpr (Kind == EBuildKind::DistanceField)
                bCompiling = bCompiling || (Task->TargetMesh && Task->TargetMesh->IsCompiling());
            if (bCompiling)
            {
                ++It;
                continue;
            }
            StartWorker(Task);
            // Leaves only the pending set; the task stays in ReferencedTasks so that a cancel can
            // still find it.
            It = PendingTasks.erase(It);
        }
    }

    // Drains finished tasks one by one. The lock covers only the removal from the sets, so Apply
    // and DoneJob run without it and may queue new builds. The sets are ordered by pointer, so
    // results are not applied in the order they finished.
    void ApplyCompletedTasks()
    {
        StartReadyPendingTasks();
        for (;;)
        {
            FTask* Task = nullptr;
            {
                std::lock_guard Guard(Lock);
                if (CompletedTasks.empty())
                    break;
                Task = *CompletedTasks.begin();
                CompletedTasks.erase(CompletedTasks.begin());
                // From here a cancel no longer finds the task, and this function alone is
                // responsible for freeing it.
                ReferencedTasks.erase(Task);
            }
            // The worker marks the task complete from inside its own job, so the job may still be
            // returning. Waiting here keeps the task alive until it has. Inline tasks have no
            // worker.
            if (Task->Worker)
            {
                Task->Worker->EnsureCompletion();
                Task->Worker.reset();
            }
            // Conditions are checked again because the mesh may have been collected or lost its
            // render data since the build was queued. Apply relies on them and does no null checks
            // of its own.
            const bool bApply = !IsCancelledFlag(Task->bCancelled) && Task->bSucceeded && Task->TargetMesh &&
                                Task->SourceMesh && !IsTaskMeshUnreachable(*Task) &&
                                Task->TargetMesh->GetRenderData() &&
                                !Task->TargetMesh->GetRenderData()->LODResources.empty();
            // A cancelled task was superseded or its mesh went away; only a finished one is a job done,
            // whether its result was applied or discarded.
            bool bReport = false;
            // Copied out of the task, which is deleted before the report is sent.
            TWeakObjectPtr<UMeshManager> Manager;
            if constexpr (Kind == EBuildKind::DistanceField)
            {
                bReport = !IsCancelledFlag(Task->bCancelled);
                Manager = Task->Manager;
            }
            if (bApply)
                Apply(*Task);
            else
                Discard(*Task);
            delete Task;
            // A build that ran but failed still reports, so a manager counting jobs is not left
            // waiting for it. Card builds never set bReport.
            if (bReport)
            {
                // Resolves to null if the manager is gone, and the report is then dropped.
                if (UMeshManager* Resolved = Manager.Get())
                    Resolved->DoneJob();
            }
        }
    }

    // Moves the generated data into LOD 0, refreshes components that show the mesh and retires the
    // old data. The caller must have checked the mesh, its render data and that LOD 0 exists.
    void Apply(FTask& Task)
    {
        FStaticMeshRenderData* RenderData = Task.TargetMesh->GetRenderData();
        // Clears the in-progress mark set at queue time, so the installed volume no longer counts
        // as a placeholder.
        if constexpr (Kind == EBuildKind::DistanceField)
            Task.GeneratedData->bAsyncBuilding = false;
        if (IsMeshBuildDiagnosticsEnabled())
        {
            UE_LOG(LogStaticMesh, Log, "[MeshBuild] event=ApplyBegin kind=%s task=%llu mesh=%s renderData=%p",
                   FString(KindName), static_cast<unsigned long long>(Task.TaskId), Task.MeshName,
                   static_cast<const void*>(RenderData));
        }
        FStaticMeshLODResources& LOD = RenderData->LODResources[0];
        FDeferredCleanupInterface* Previous = nullptr;
        if constexpr (Kind == EBuildKind::DistanceField)
        {
            // Released rather than destroyed by the reset, because rendering may still be using
            // the old volume. BeginCleanup frees it later.
            Previous = LOD.DistanceFieldData.release();
            LOD.DistanceFieldData.reset(Task.GeneratedData);
        }
        else
        {
            Previous = LOD.CardRepresentationData.release();
            LOD.CardRepresentationData.reset(Task.GeneratedData);
        }
        Task.GeneratedData = nullptr;
        if (Task.TargetMesh->AreRenderingResourcesInitialized())
        {
            // Components with a live render state have to rebuild it, or they would keep drawing
            // with the data being retired. Others pick up the new data when their state is
            // created.
            for (TObjectIterator<UStaticMeshComponent> It; It; ++It)
            {
                if (It->GetStaticMesh() == Task.TargetMesh && It->IsRegistered() &&
                    It->IsRenderStateCreated())
                    It->MarkRenderStateDirty();
            }
        }
        BeginCleanup(Previous);
        // Has to follow the swap above, since the card build reads the volume from this LOD. The
        // source data is copied into the card task, so this task can be deleted afterwards.
        if constexpr (Kind == EBuildKind::DistanceField)
            QueueMeshCardBuild(Task.TargetMesh, &LOD, &Task.SourceMeshData, 0);
        if (IsMeshBuildDiagnosticsEnabled())
        {
            UE_LOG(LogStaticMesh, Log, "[MeshBuild] event=ApplyEnd kind=%s task=%llu mesh=%s",
                   FString(KindName), static_cast<unsigned long long>(Task.TaskId), Task.MeshName);
        }
    }

    // Drops the result and leaves the LOD holding whatever it had before.
    void Discard(FTask& Task)
    {
        if (IsMeshBuildDiagnosticsEnabled())
        {
            UE_LOG(LogStaticMesh, Log,
                   "[MeshBuild] event=Discard kind=%s task=%llu mesh=%s success=%d cancelled=%d target=%p "
                   "source=%p",
                   FString(KindName), static_cast<unsigned long long>(Task.TaskId), Task.MeshName,
                   Task.bSucceeded ? 1 : 0, IsCancelledFlag(Task.bCancelled) ? 1 : 0,
                   static_cast<const void*>(Task.TargetMesh), static_cast<const void*>(Task.SourceMesh));
        }
        BeginCleanup(Task.GeneratedData);
        Task.GeneratedData = nullptr;
    }

    // Stops and frees the given tasks. They must already be out of the three sets, and the caller
    // must not hold the lock, because a running worker needs it to leave RunTask and the wait
    // below would then never end. All tasks are flagged before the first wait, so running builds
    // wind down together instead of one after another.
    void CancelTasks(const std::set<FTask*>& Tasks)
    {
        const bool bDiagnostics = IsMeshBuildDiagnosticsEnabled();
        for (FTask* Task : Tasks)
        {
            if (bDiagnostics)
            {
                UE_LOG(LogStaticMesh, Log,
                       "[MeshBuild] event=CancelBegin kind=%s task=%llu mesh=%s hasWorker=%d",
                       FString(KindName), static_cast<unsigned long long>(Task->TaskId), Task->MeshName,
                       Task->Worker ? 1 : 0);
            }
            *reinterpret_cast<volatile uint8*>(&Task->bCancelled) = 1;
            // Withdraws a job that has not started yet. One already running has to notice the
            // flag.
            if (Task->Worker)
                Task->Worker->Cancel();
        }
        for (FTask* Task : Tasks)
        {
            if (Task->Worker)
            {
                // Passing false waits for the job without running it on this thread if it has not
                // started.
                Task->Worker->EnsureCompletion(false);
                Task->Worker.reset();
            }
            if (bDiagnostics)
            {
                UE_LOG(LogStaticMesh, Log, "[MeshBuild] event=CancelEnd kind=%s task=%llu mesh=%s",
                       FString(KindName), static_cast<unsigned long long>(Task->TaskId), Task->MeshName);
            }
        }
        for (FTask* Task : Tasks)
        {
            BeginCleanup(Task->GeneratedData);
            Task->GeneratedData = nullptr;
            delete Task;
        }
    }

    // Cancels tasks that use the mesh as target or source and blocks until their workers have
    // stopped, so the mesh can be changed or destroyed afterwards.
    void CancelForMesh(const UStaticMesh* Mesh)
    {
        std::set<FTask*> Local;
        {
            std::lock_guard Guard(Lock);
            // Flags the matches before collecting them, so running generators can begin to stop
            // while the sets are still being sorted out.
            for (FTask* Task : ReferencedTasks)
            {
                if (Task->TargetMesh == Mesh || Task->SourceMesh == Mesh)
                    *reinterpret_cast<volatile uint8*>(&Task->bCancelled) = 1;
            }
            // A task can sit in two sets at once, such as pending and referenced. Local is a set,
            // so it is collected once and freed once.
            const auto MoveMatching = [&](std::set<FTask*>& From)
            {
                for (auto It = From.begin(); It != From.end();)
                {
                    if ((*It)->TargetMesh == Mesh || (*It)->SourceMesh == Mesh)
                    {
                        Local.insert(*It);
                        It = From.erase(It);
                    }
                    else
                        ++It;
                }
            };
            MoveMatching(PendingTasks);
            MoveMatching(ReferencedTasks);
            MoveMatching(CompletedTasks);
        }
        if (!Local.empty())
            CancelTasks(Local);
    }

    // Swapping out ReferencedTasks is enough to reach every queued task, because the other two
    // sets hold only tasks that are in it too.
    void CancelAll()
    {
        std::set<FTask*> Local;
        {
            std::lock_guard Guard(Lock);
            PendingTasks.clear();
            CompletedTasks.clear();
            Local.swap(ReferencedTasks);
        }
        CancelTasks(Local);
    }

    // Call after CancelAll, once no worker is left on the pool.
    void DestroyPool()
    {
        if (ThreadPool)
        {
            ThreadPool->Destroy();
            ThreadPool.reset();
        }
    }

    static bool IsTaskMeshUnreachable(const FTask& Task)
    {
        return (Task.TargetMesh && Task.TargetMesh->IsUnreachable()) ||
               (Task.SourceMesh && Task.SourceMesh->IsUnreachable());
    }

    // The first count includes the other two. With one task parked, one running and one finished
    // the result is 3, 1, 1.
    FMeshBuildQueueCounts Counts()
    {
        std::lock_guard Guard(Lock);
        return {static_cast<int32>(ReferencedTasks.size()), static_cast<int32>(PendingTasks.size()),
                static_cast<int32>(CompletedTasks.size()), true};
    }

private:
    std::unique_ptr<FQueuedThreadPoolWrapper> ThreadPool;
    // Holds each task from enqueue until it is applied, discarded or cancelled. PendingTasks and
    // CompletedTasks are subsets of it, so removing a task here means removing it from them under
    // the same lock.
    std::set<FTask*> ReferencedTasks;
    std::set<FTask*> PendingTasks;
    std::set<FTask*> CompletedTasks;
    IMeshUtilities* MeshUtilities = nullptr;
    std::recursive_mutex Lock;

public:
    // Test generators replace the module's object from the next build on.
    void UseUtilities(IMeshUtilities* Utilities) { MeshUtilities = Utilities; }
    IMeshUtilities* GetUtilities() const { return MeshUtilities; }
};

using FDistanceFieldBuildQueue = TMeshBuildQueue<EBuildKind::DistanceField>;
using FCardBuildQueue = TMeshBuildQueue<EBuildKind::Card>;

// Null before startup and after shutdown. The functions below load the pointer and do nothing, or
// return default counts, when it is null.
std::atomic<FDistanceFieldBuildQueue*> GDistanceFieldQueue{nullptr};
std::atomic<FCardBuildQueue*> GCardQueue{nullptr};

// Runs before each enqueue so that a test generator is in place before EnqueueTask would look up
// the module. Without one the queues keep what they have.
void ResolveTestUtilities()
{
    if (IMeshUtilities* Test = GTestMeshUtilities.load())
    {
        if (FDistanceFieldBuildQueue* Queue = GDistanceFieldQueue.load())
            Queue->UseUtilities(Test);
        if (FCardBuildQueue* Queue = GCardQueue.load())
            Queue->UseUtilities(Test);
    }
}

void OnMeshBeginDestroy(UStaticMesh* Mesh)
{
    CancelMeshBuildTasks(Mesh);
}
} // namespace

bool IsMeshBuildDiagnosticsEnabled()
{
    return (IsInGameThread() ? CVarDiagnostics.GetValueOnGameThread()
                             : CVarDiagnostics.GetValueOnAnyThread()) != 0;
}

// Starts a fresh build for the mesh, replacing builds already queued for it. Returns without
// queuing if there is no render data, no LOD or no queue.
void QueueMeshDistanceFieldBuild(UStaticMesh* Mesh, uint8& RetryCount)
{
    if (!Mesh)
        return;
    // Comes before the LOD is touched, so no worker is still reading the data and a superseded
    // result cannot land on top of the new one.
    CancelMeshBuildTasks(Mesh);
    FStaticMeshRenderData* RenderData = Mesh->GetRenderData();
    FDistanceFieldBuildQueue* Queue = GDistanceFieldQueue.load();
    if (!RenderData || RenderData->LODResources.empty() || !Queue)
        return;
    FStaticMeshLODResources& LOD = RenderData->LODResources[0];
    // An existing volume stays in place and usable until the new one is applied.
    if (!LOD.DistanceFieldData)
    {
        // A placeholder until the build's volume is applied: it says so, so a save refuses it.
        LOD.DistanceFieldData = std::make_unique<FDistanceFieldVolumeData>();
        LOD.DistanceFieldData->AssetName = Mesh->GetName();
        LOD.DistanceFieldData->bAsyncBuilding = true;
    }
    auto* Task = new FDistanceFieldBuildTask();
    Task->RetryCount = RetryCount;
    Task->TargetMesh = Mesh;
    Task->SourceMesh = Mesh;
    Task->ResolutionScale = 1.0f;
    Task->bBuildAsIfTwoSided = true;
    // The worker fills a separate object, so the volume in the LOD is never seen half built.
    Task->GeneratedData = new FDistanceFieldVolumeData();
    Task->GeneratedData->AssetName = Mesh->GetName();
    Task->GeneratedData->bAsyncBuilding = true;
    if (UWorld* World = Mesh->GetWorld())
        Task->Manager = World->GetSubsystem<UMeshManager>();

    const std::vector<FStaticMaterial>& Slots = Mesh->GetStaticMaterials();
    // One entry per material slot, filled from the sections of LOD 0. With three slots and
    // sections using 0 and 2, entry 1 keeps its defaults, and a section index of -1 or 3 is
    // skipped. If two sections share a slot, the later one decides its lighting flag.
    Task->MaterialData.assign(Slots.size(), FMaterialBuildFlags());
    for (const FStaticMeshSection& Section : LOD.Sections)
    {
        if (Section.MaterialIndex < 0 || Section.MaterialIndex >= static_cast<int32>(Slots.size()))
            continue;
        FMaterialBuildFlags& Flags = Task->MaterialData[Section.MaterialIndex];
        Flags.bAffectDistanceFieldLighting = Section.bAffectDistanceFieldLighting;
        if (const UMaterialInterface* Material = Slots[Section.MaterialIndex].MaterialInterface)
        {
            Flags.BlendMode = static_cast<int32>(Material->GetBlendMode());
            Flags.bTwoSided = Material->IsTwoSided();
        }
    }
    ResolveTestUtilities();
    Queue->EnqueueTask(Task);
}

// Queues a card build from the LOD's current distance field. Unlike the distance field path, it
// takes flags from every material slot, used by a section or not, and marks each as affecting
// distance field lighting.
void QueueMeshCardBuild(UStaticMesh* Mesh, FStaticMeshLODResources* LODResources,
                        const FMeshSourceData* SourceData, uint8 RetryCount)
{
    FCardBuildQueue* Queue = GCardQueue.load();
    if (!Mesh || !LODResources || !Queue)
        return;
    if (!LODResources->CardRepresentationData)
        LODResources->CardRepresentationData = std::make_unique<FCardRepresentationData>();
    auto* Task = new FCardBuildTask();
    Task->RetryCount = RetryCount;
    Task->TargetMesh = Mesh;
    Task->SourceMesh = Mesh;
    Task->bBuildAsIfTwoSided = true;
    Task->MaxCards = 12;
    Task->GeneratedData = new FCardRepresentationData();
    for (const FStaticMaterial& Slot : Mesh->GetStaticMaterials())
    {
        FMaterialBuildFlags Flags;
        if (const UMaterialInterface* Material = Slot.MaterialInterface)
        {
            Flags.BlendMode = static_cast<int32>(Material->GetBlendMode());
            Flags.bTwoSided = Material->IsTwoSided();
        }
        Flags.bAffectDistanceFieldLighting = true;
        Task->MaterialData.push_back(Flags);
    }
    // Copied because the task outlives the call; Apply passes a pointer into a task it is about to
    // lose.
    if (SourceData)
        Task->SourceMeshData = *SourceData;
    ResolveTestUtilities();
    Queue->EnqueueTask(Task);
}

// Blocks until running builds for the mesh have stopped, which can take a while if a generator is
// slow to see the flag. The wait is logged when it exceeds 16 ms.
void CancelMeshBuildTasks(UStaticMesh* Mesh)
{
    if (!Mesh)
        return;
    const FClock::time_point Start = FClock::now();
    if (FDistanceFieldBuildQueue* Queue = GDistanceFieldQueue.load())
        Queue->CancelForMesh(Mesh);
    if (FCardBuildQueue* Queue = GCardQueue.load())
        Queue->CancelForMesh(Mesh);
    const double Elapsed = MillisecondsSince(Start);
    if (Elapsed > 16.0)
    {
        UE_LOG(LogStaticMesh, Log, "[MeshBuild] Cancel distance field/card tasks for %s took %.2f ms",
               Mesh->GetName(), Elapsed);
    }
}

void CancelAllMeshBuildTasks()
{
    if (FDistanceFieldBuildQueue* Queue = GDistanceFieldQueue.load())
        Queue->CancelAll();
    if (FCardBuildQueue* Queue = GCardQueue.load())
        Queue->CancelAll();
}

// Distance fields go first because applying them queues card builds. A card build that runs inline
// is then finished in time to be applied in this same call.
void ApplyCompletedMeshBuildTasks()
{
    if (FDistanceFieldBuildQueue* Queue = GDistanceFieldQueue.load())
        Queue->ApplyCompletedTasks();
    if (FCardBuildQueue* Queue = GCardQueue.load())
        Queue->ApplyCompletedTasks();
}

// Takes effect at the next enqueue; tasks already queued keep their mode. Pass -1 to hand control
// back to the console variables.
void SetMeshBuildAsyncOverrideForTests(int32 DistanceFieldAsync, int32 CardAsync)
{
    GDistanceFieldAsyncOverride.store(DistanceFieldAsync);
    GCardAsyncOverride.store(CardAsync);
}

// Passing null puts the module's own object back. The pointer is also stored globally so that
// later enqueues pick it up, and it must stay valid while builds use it.
void SetMeshUtilitiesForTests(IMeshUtilities* Utilities)
{
    GTestMeshUtilities.store(Utilities);
    IMeshUtilities* Effective =
        Utilities ? Utilities : FModuleManager::GetModulePtr<IMeshUtilities>("MeshUtilities2");
    if (FDistanceFieldBuildQueue* Queue = GDistanceFieldQueue.load())
        Queue->UseUtilities(Effective);
    if (FCardBuildQueue* Queue = GCardQueue.load())
        Queue->UseUtilities(Effective);
}

FMeshBuildQueueCounts GetDistanceFieldQueueCounts()
{
    FDistanceFieldBuildQueue* Queue = GDistanceFieldQueue.load();
    return Queue ? Queue->Counts() : FMeshBuildQueueCounts();
}

FMeshBuildQueueCounts GetCardQueueCounts()
{
    FCardBuildQueue* Queue = GCardQueue.load();
    return Queue ? Queue->Counts() : FMeshBuildQueueCounts();
}

// The global thread pool should exist by now, since the queue constructors wrap it only if it is
// there.
void StartupMeshBuildQueues()
{
    GDistanceFieldQueue.store(new FDistanceFieldBuildQueue());
    GCardQueue.store(new FCardBuildQueue());
    UStaticMesh::SetOnBeginDestroy(&OnMeshBeginDestroy);
}

// The destroy hook goes first so it cannot call into a queue being torn down. For each queue the
// order matters: cancelling waits for the workers, then the pool can go, and the global pointer is
// cleared before the delete so later calls find null.
void ShutdownMeshBuildQueues()
{
    UStaticMesh::SetOnBeginDestroy(nullptr);
    if (FDistanceFieldBuildQueue* Queue = GDistanceFieldQueue.load())
    {
        Queue->CancelAll();
        UE_LOG(LogStaticMesh, Log, "Abandoning remaining async distance field tasks for shutdown");
        Queue->DestroyPool();
        GDistanceFieldQueue.store(nullptr);
        delete Queue;
    }
    if (FCardBuildQueue* Queue = GCardQueue.load())
    {
        Queue->CancelAll();
        UE_LOG(LogStaticMesh, Log, "Abandoning remaining async card representation tasks for shutdown");
        Queue->DestroyPool();
        GCardQueue.store(nullptr);
        delete Queue;
    }
}
