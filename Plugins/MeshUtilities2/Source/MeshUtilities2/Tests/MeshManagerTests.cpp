/*
 * Exercises the job counters of UMeshManager, its completion delegate, and reports that arrive
 * from another thread. The fixture creates a world for each test, takes the manager from it and
 * counts delegate calls in Fired. Reports from other threads take effect only when the game thread
 * runs its queued tasks, so those tests have to call ProcessGameThreadTasks before they look at
 * the counters.
 */
#include "MeshManager.h"

#include "Async/TaskGraphInterfaces.h"
#include "Engine/World.h"
#include "UObject/GarbageCollection.h"
#include "UObject/WeakObjectPtr.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

namespace
{
class MeshManager : public ::testing::Test
{
protected:
    void SetUp() override
    {
        World = UWorld::CreateWorld(EWorldType::Game, "MeshManagerWorld");
        Manager = World->GetSubsystem<UMeshManager>();
        ASSERT_NE(Manager, nullptr);
        // The lambda writes to the fixture, and it also makes this manager count as bound in the
        // IsBoundDone test.
        Manager->DoneDealJob.AddLambda([this] { ++Fired; });
    }
    void TearDown() override
    {
        // World is null when a test has already destroyed it, and it must not be cleaned up twice.
        if (World)
            World->CleanupWorld();
    }
    UWorld* World = nullptr;
    UMeshManager* Manager = nullptr;
    int32 Fired = 0;
};

// Each row runs its steps on a cleared manager and compares both counters, the fraction and the
// number of notifications. The done count stays between 0 and the announced count, while the
// delegate fires for every DoneJob, even one that is not counted. With no jobs the fraction is 0,
// not a division by zero.
TEST_F(MeshManager, CounterTable)
{
    struct FCase
    {
        const char* Name;
        std::function<void(UMeshManager&)> Steps;
        int32 JobNum;
        int32 DoneJobNum;
        float Percent;
        int32 Fired;
    };
    const FCase Cases[] = {
        {"fresh", [](UMeshManager&) {}, 0, 0, 0.0f, 0},
        {"done without jobs stays at 0",
         [](UMeshManager& M)
         {
             M.DoneJob();
             M.DoneJob();
         },
         0, 0, 0.0f, 2},
        {"negative announcement", [](UMeshManager& M) { M.SetJobNum(-3); }, 0, 0, 0.0f, 0},
        {"shrinking pulls done down",
         [](UMeshManager& M)
         {
             // Four of five jobs are done when the total shrinks to 2, so done drops to 2 and the
             // fraction is 1. SetJobNum itself sends no notification; the four come from DoneJob.
             M.SetJobNum(5);
             for (int32 I = 0; I < 4; ++I)
                 M.DoneJob();
             M.SetJobNum(2);
         },
         2, 2, 1.0f, 4},
        {"more done than announced",
         [](UMeshManager& M)
         {
             // The third report exceeds the two announced jobs: done stays at 2, yet the delegate
             // fires a third time.
             M.AddJob();
             M.AddJob();
             M.DoneJob();
             M.DoneJob();
             M.DoneJob();
         },
         2, 2, 1.0f, 3},
        {"half",
         [](UMeshManager& M)
         {
             M.SetJobNum(4);
             M.DoneJob();
             M.DoneJob();
         },
         4, 2, 0.5f, 2},
        {"finish all without jobs", [](UMeshManager& M) { M.FinishAllJobs(); }, 0, 0, 0.0f, 1},
        {"finish all",
         [](UMeshManager& M)
         {
             // Completes three jobs at once with a single notification, not one per job.
             M.SetJobNum(3);
             M.FinishAllJobs();
         },
         3, 3, 1.0f, 1},
        {"clear",
         [](UMeshManager& M)
         {
             M.SetJobNum(3);
             M.DoneJob();
             M.ClearJob();
         },
         0, 0, 0.0f, 1},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        Manager->ClearJob();
        // Reset after ClearJob and before the steps, so Fired counts just the calls made by this
        // row.
        Fired = 0;
        Case.Steps(*Manager);
        EXPECT_EQ(Manager->GetJobNum(), Case.JobNum);
        EXPECT_EQ(Manager->GetDoneJobNum(), Case.DoneJobNum);
        EXPECT_FLOAT_EQ(Manager->GetJobPercent(), Case.Percent);
        EXPECT_EQ(Fired, Case.Fired);
    }
}

// The second world's manager has no listener, while the fixture's has the lambda from SetUp, so
// the two give opposite answers.
TEST_F(MeshManager, IsBoundDoneFollowsScriptBindings)
{
    UWorld* Other = UWorld::CreateWorld(EWorldType::Game, "UnboundWorld");
    UMeshManager* Unbound = Other->GetSubsystem<UMeshManager>();
    ASSERT_NE(Unbound, nullptr);
    EXPECT_NE(Unbound, Manager) << "one manager per world";
    EXPECT_FALSE(Unbound->IsBoundDone());
    EXPECT_TRUE(Manager->IsBoundDone());
    // Looks the function and the class up by name through reflection. The registered class name
    // drops the U prefix and sits under the module's script package, so renaming either one breaks
    // these lookups.
    EXPECT_NE(UMeshManager::StaticClass()->FindFunctionByName("GetJobPercent"), nullptr);
    EXPECT_EQ(UMeshManager::StaticClass()->GetPathName(), "/Script/MeshUtilities2.MeshManager");
    Other->CleanupWorld();
}

TEST_F(MeshManager, OffThreadReportsArePostedAndDroppedOnceTheWorldIsGone)
{
    Manager->SetJobNum(2);
    // Joining first ensures that the report has been made. The zero that follows therefore means
    // that it is waiting in the queue, not that the thread was late.
    std::thread([this] { Manager->DoneJob(); }).join();
    EXPECT_EQ(Manager->GetDoneJobNum(), 0) << "counted on the game thread only";
    ProcessGameThreadTasks();
    EXPECT_EQ(Manager->GetDoneJobNum(), 1);
    EXPECT_EQ(Fired, 1);

    TWeakObjectPtr<UMeshManager> Weak(Manager);
    // Left in the queue on purpose: the world is destroyed and collected before the tasks run, so
    // the task finds its manager gone.
    std::thread([this] { Manager->DoneJob(); }).join();
    World->CleanupWorld();
    // Tells TearDown that the world has already been cleaned up.
    World = nullptr;
    CollectGarbage();
    EXPECT_FALSE(Weak.IsValid());
    ProcessGameThreadTasks();
    // Still 1 from the first report; the second one was dropped without reaching the delegate.
    EXPECT_EQ(Fired, 1);
}
} // namespace
