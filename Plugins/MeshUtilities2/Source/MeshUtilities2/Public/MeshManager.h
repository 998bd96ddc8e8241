// The world's count of announced and finished mesh builds, which the scripts' loading bar follows,
// and the way to cancel every outstanding background build. One per world. Game thread; DoneJob
// and FinishAllJobs from other threads post their work to the game thread.
#pragma once
#include "CoreTypes.h"
#include "Subsystems/WorldSubsystem.h"
#include "UObject/DynamicDelegates.h"
#include <vector>

class AActor;

DECLARE_DYNAMIC_MULTICAST_DELEGATE(FDoneDealJob);

class UMeshManager : public UWorldSubsystem
{
    VELMORA_CLASS(UMeshManager, UWorldSubsystem)
    UMeshManager();
    ~UMeshManager() override;

    void AddJob();
    void SetJobNum(int32 InJobNum);
    void ClearJob();
    // Counts one finished job (never past JobNum) and fires DoneDealJob, also when nothing counted.
    void DoneJob();
    void FinishAllJobs();
    float GetJobPercent() const;
    bool IsBoundDone() const;
    // Cancels every distance-field build, then every card build; returns once their workers stopped.
    void CancelAndWaitForOutstandingMeshBuilds();

    int32 GetJobNum() const { return JobNum; }
    int32 GetDoneJobNum() const { return DoneJobNum; }

    FDoneDealJob DoneDealJob;
    std::vector<AActor*> FloorActors;
    std::vector<AActor*> WallActors;

private:
    void CountDoneJob();
    void CountAllJobs();

    int32 JobNum = 0;
    int32 DoneJobNum = 0;
};
