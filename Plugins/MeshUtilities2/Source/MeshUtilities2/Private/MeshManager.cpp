/*
 * Counts finished jobs against an expected total and tells listeners about progress through the
 * DoneDealJob delegate. Completion calls may come from other threads: DoneJob and FinishAllJobs
 * then post a task, so the finished count and the broadcast are handled on the game thread.
 * AddJob, SetJobNum and ClearJob change the counters directly on the calling thread and broadcast
 * nothing. The registration block exposes the methods to script and makes the delegate assignable
 * there.
 */
#include "MeshManager.h"

#include "MeshBuildQueues.h"

#include "Async/TaskGraphInterfaces.h"
#include "GameFramework/Actor.h"
#include "ThreadingBase.h"
#include "UObject/ReflectionBuilder.h"
#include "UObject/WeakObjectPtr.h"

#include <algorithm>

VELMORA_REGISTER_CLASS(UMeshManager, "MeshUtilities2")
{
    constexpr EFunctionFlags Callable = EFunctionFlags::Public | EFunctionFlags::ScriptCallable;
    constexpr EPropertyFlags EditRW =
        EPropertyFlags::Public | EPropertyFlags::Edit | EPropertyFlags::ScriptReadWrite;
    Class
        .Property("DoneDealJob", &UMeshManager::DoneDealJob,
                  EPropertyFlags::Public | EPropertyFlags::Assignable)
        .Property("FloorActors", &UMeshManager::FloorActors, EditRW)
        .Property("WallActors", &UMeshManager::WallActors, EditRW);
    Class.Function("AddJob", &UMeshManager::AddJob, Callable);
    Class.Function("SetJobNum", &UMeshManager::SetJobNum, {"InJobNum"}, Callable);
    Class.Function("ClearJob", &UMeshManager::ClearJob, Callable);
    Class.Function("DoneJob", &UMeshManager::DoneJob, Callable);
    Class.Function("FinishAllJobs", &UMeshManager::FinishAllJobs, Callable);
    Class.Function("GetJobPercent", &UMeshManager::GetJobPercent, Callable);
    Class.Function("IsBoundDone", &UMeshManager::IsBoundDone, Callable);
    Class.Function("CancelAndWaitForOutstandingMeshBuilds",
                   &UMeshManager::CancelAndWaitForOutstandingMeshBuilds, Callable);
}

UMeshManager::UMeshManager() = default;
UMeshManager::~UMeshManager() = default;

void UMeshManager::AddJob()
{
    ++JobNum;
}

void UMeshManager::SetJobNum(int32 InJobNum)
{
    // Clamps both counters so that 0 <= DoneJobNum <= JobNum. With 5 jobs done of 8, passing 3
    // gives 3 of 3, and passing -2 gives 0 of 0.
    JobNum = std::max(InJobNum, 0);
    DoneJobNum = std::max(0, std::min(DoneJobNum, JobNum));
}

void UMeshManager::ClearJob()
{
    JobNum = 0;
    DoneJobNum = 0;
}

void UMeshManager::CountDoneJob()
{
    // Extra completions do not push the count past the total, but listeners are still called for
    // them.
    DoneJobNum = JobNum <= 0 ? 0 : std::min(DoneJobNum + 1, JobNum);
    DoneDealJob.Broadcast();
}

void UMeshManager::CountAllJobs()
{
    DoneJobNum = JobNum;
    DoneDealJob.Broadcast();
}

void UMeshManager::DoneJob()
{
    if (IsInGameThread())
    {
        CountDoneJob();
        return;
    }
    AsyncTask(ENamedThreads::GameThread,
              [Weak = TWeakObjectPtr<UMeshManager>(this)]
              {
                  if (UMeshManager* Manager = Weak.Get())
                      Manager->CountDoneJob();
              });
}

void UMeshManager::FinishAllJobs()
{
    if (IsInGameThread())
    {
        CountAllJobs();
        return;
    }
    AsyncTask(ENamedThreads::GameThread,
              [Weak = TWeakObjectPtr<UMeshManager>(this)]
              {
                  if (UMeshManager* Manager = Weak.Get())
                      Manager->CountAllJobs();
              });
}

float UMeshManager::GetJobPercent() const
{
    // Avoids dividing by zero. The result is a fraction, not 0 to 100: 3 of 4 jobs gives 0.75.
    if (JobNum == 0)
        return 0.0f;
    return std::clamp(static_cast<float>(DoneJobNum) / static_cast<float>(JobNum), 0.0f, 1.0f);
}

bool UMeshManager::IsBoundDone() const
{
    return DoneDealJob.IsBound();
}

void UMeshManager::CancelAndWaitForOutstandingMeshBuilds()
{
    CancelAllMeshBuildTasks();
}
