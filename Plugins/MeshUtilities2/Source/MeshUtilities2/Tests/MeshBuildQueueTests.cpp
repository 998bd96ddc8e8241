/*
 * Drives the distance field and card build queues from the outside. A test queues a mesh, waits
 * for the worker, then ticks the game thread, which applies the finished volume and queues the
 * card build that depends on it. Most tests swap the real generators for a fake whose builds
 * succeed, fail or hang on demand. Results are read from the queue counts, the mesh's LOD data,
 * the manager's job percentage and the captured log. The queues, the generator override and the
 * diagnostics switch outlive a single test, so the fixture resets them after each one.
 */
#include "MeshBuildQueues.h"
#include "MeshBuildTestMeshes.h"
#include "MeshManager.h"
#include "MeshUtilities2Module.h"

#include "Async/TaskGraphInterfaces.h"
#include "Containers/Ticker.h"
#include "Engine/StaticMesh.h"
#include "Engine/World.h"
#include "HAL/IConsoleManager.h"
#include "Logging/LogCapture.h"
#include "Misc/DeferredCleanup.h"
#include "Modules/ModuleManager.h"
#include "StaticMeshResources.h"
#include "UObject/GarbageCollection.h"

#include <array>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <numbers>
#include <thread>

namespace
{
using namespace std::chrono_literals;

// Generators the queue tests control: each call can succeed, fail, or spin until cancelled or
// released.
class FTestUtilities : public FMeshUtilities2Module
{
public:
    enum class EMode
    {
        Succeed,
        Fail,
        Spin
    };
    // Set by the test thread and read on a worker, so it is atomic like the counters below. The
    // card generator ignores it and succeeds in each mode.
    std::atomic<EMode> DistanceFieldMode{EMode::Succeed};
    // Ends a spin without a cancel, and the spinning build then returns success.
    std::atomic<bool> bRelease{false};
    std::atomic<int32> DistanceFieldCalls{0};
    std::atomic<int32> CardCalls{0};
    // Raised on entry and lowered just before the return: 1 tells a test that a worker is inside
    // the generator, 0 after a cancel that it has left.
    std::atomic<int32> Running{0};
    std::atomic<int32> StoppedOnCancel{0};

    // In Spin mode bCancelled must point at a live flag, since the loop reads it on each pass.
    bool GenerateSignedDistanceFieldVolumeData(FString, const FMeshSourceData&,
                                               const FStaticMeshLODResources&, FQueuedThreadPool&,
                                               const std::vector<FMaterialBuildFlags>&,
                                               const FBoxSphereBounds3f&, float, bool,
                                               FDistanceFieldVolumeData& OutData,
                                               const uint8* bCancelled) override
    {
        ++DistanceFieldCalls;
        ++Running;
        bool bResult = DistanceFieldMode.load() != EMode::Fail;
        if (DistanceFieldMode.load() == EMode::Spin)
        {
            // The flag is a plain byte set from another thread, so it is read through volatile to
            // make each pass look at memory again.
            while (!bRelease.load() && *reinterpret_cast<const volatile uint8*>(bCancelled) == 0)
                std::this_thread::sleep_for(1ms);
            // Either condition can end the loop, so the flag is read once more; a cancel turns the
            // result into a failure even if the release came as well.
            if (*reinterpret_cast<const volatile uint8*>(bCancelled) != 0)
            {
                ++StoppedOnCancel;
                bResult = false;
            }
        }
        // Written whatever the result. A mesh that still shows 0 bricks after a failed build
        // therefore proves that the queue dropped the output, not that there was none.
        OutData.Mips[0].NumDistanceFieldBricks = 7;
        --Running;
        return bResult;
    }
    bool GenerateCardRepresentationData(FString, const FMeshSourceData&, const FStaticMeshLODResources&,
                                        FQueuedThreadPool&, const std::vector<FMaterialBuildFlags>&,
                                        const FBoxSphereBounds&, const FDistanceFieldVolumeData*,
                                        int32 MaxCards, bool, FCardRepresentationData& OutData,
                                        const uint8*) override
    {
        // One card is made for each card allowed, so the array's size reveals the MaxCards value
        // that the queue passed in.
        ++CardCalls;
        OutData.MeshCardsBuildData.CardBuildData.resize(static_cast<size_t>(MaxCards));
        return true;
    }
};

// Polls every millisecond and gives up after 20 seconds, so a stuck build fails the test instead
// of hanging it. It does not tick the game thread, so a condition that needs a finished build to
// be applied cannot come true in here.
bool WaitFor(const std::function<bool()>& Condition)
{
    const auto Deadline = std::chrono::steady_clock::now() + 20s;
    while (!Condition())
    {
        if (std::chrono::steady_clock::now() > Deadline)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// The console variable must be registered before this is called, because the pointer found is used
// directly.
void SetDiagnostics(int32 Value)
{
    IConsoleManager::Get().FindConsoleVariable("r.MeshBuild.Diagnostics")->Set(Value);
}

class MeshBuildQueues : public ::testing::Test
{
protected:
    // Runs once for the whole suite, so the tests share one loaded module, and a test that shuts
    // the module down has to start it again before it ends.
    static void SetUpTestSuite()
    {
        FTaskGraphInterface::Startup();
        FModuleManager::Get().LoadModule("MeshUtilities2");
    }
    void SetUp() override
    {
        World = UWorld::CreateWorld(EWorldType::Game, "MeshBuildQueueWorld");
        Manager = World->GetSubsystem<UMeshManager>();
        SetDiagnostics(1);
    }
    void TearDown() override
    {
        // Builds are cancelled before the overrides are undone and the world is cleaned up, so
        // that no task is still working on a mesh of that world. Clean-up objects are flushed last
        // to catch those released by the earlier steps.
        CancelAllMeshBuildTasks();
        SetMeshUtilitiesForTests(nullptr);
        SetMeshBuildAsyncOverrideForTests(-1, -1);
        SetDiagnostics(1);
        ProcessGameThreadTasks();
        World->CleanupWorld();
        FlushPendingCleanupObjects();
    }
    // Stands for one frame. The ticker half is what applies finished builds: running the game
    // thread tasks alone leaves the placeholder on the mesh, which the first test relies on.
    void Tick()
    {
        ProcessGameThreadTasks();
        FTSTicker::GetCoreTicker().Tick(0.016f);
    }
    // The world is the mesh's outer, which is what lets its build count towards the manager's
    // jobs.
    UStaticMesh* NewMesh(const char* Name) { return MakeMesh(World, Name, MakeBox(50.0f)); }

    UWorld* World = nullptr;
    UMeshManager* Manager = nullptr;
};

// Returns the first match at or after From, or npos. As npos is the largest size_t, a missing line
// compares as later than any found one, so an order check must also rule out npos for its last
// line.
size_t IndexOfLine(const std::vector<FCapturedLogLine>& Lines, const FString& Part, size_t From = 0)
{
    for (size_t I = From; I < Lines.size(); ++I)
    {
        if (Lines[I].Text.find(Part) != FString::npos)
            return I;
    }
    return FString::npos;
}

// Uses the real generators to pin down when the job report fires: after the volume has been
// swapped in, so a listener can read the final data from the mesh.
TEST_F(MeshBuildQueues, TheJobIsReportedOnceItsVolumeIsOnTheMesh)
{
    ASSERT_NE(Manager, nullptr);
    constexpr float Radius = 40.0f;
    const FTestTriangles Sphere = MakeSphere(Radius, 12, 24);
    UStaticMesh* Mesh = MakeMesh(World, "SM_Sphere", Sphere);
    FStaticMeshLODResources& LOD = Mesh->GetRenderData()->LODResources[0];
    Manager->SetJobNum(1);
    // What a listener that saves the volume on the report would read.
    struct FSeen
    {
        int32 Fired = 0;
        // Starts as true so that the later check for false can only pass if the listener ran and
        // read a finished volume.
        bool bAsyncBuilding = true;
        int32 Bricks = 0;
        std::vector<uint8> Mip0;
    } Seen;
    // The listener goes through LOD.DistanceFieldData at the moment of the report. Were the report
    // sent before the swap, it would find the placeholder, still marked as building and with no
    // bricks.
    Manager->DoneDealJob.AddLambda(
        [&]
        {
            ++Seen.Fired;
            Seen.bAsyncBuilding = LOD.DistanceFieldData->bAsyncBuilding;
            Seen.Bricks = LOD.DistanceFieldData->Mips[0].NumDistanceFieldBricks;
            Seen.Mip0 = MipBytes(*LOD.DistanceFieldData, 0);
        });
    uint8 Retry = 0;
    QueueMeshDistanceFieldBuild(Mesh, Retry);
    ASSERT_NE(LOD.DistanceFieldData, nullptr);
    EXPECT_TRUE(LOD.DistanceFieldData->bAsyncBuilding) << "the placeholder says it is not built yet";

    ASSERT_TRUE(WaitFor([] { return GetDistanceFieldQueueCounts().Completed == 1; }));
    // Only the first half of Tick, run alone to show that a completed worker task is not enough
    // for a report.
    ProcessGameThreadTasks();
    EXPECT_EQ(Seen.Fired, 0) << "the worker's end is no finished job: the volume is not on the mesh yet";
    Tick();
    ASSERT_EQ(Seen.Fired, 1);
    EXPECT_FALSE(Seen.bAsyncBuilding);
    EXPECT_GT(Seen.Bricks, 0);
    // Ten more frames give later work, such as the card build queued by the apply, a chance to
    // disturb the volume before the bytes are compared.
    for (int32 Frame = 0; Frame < 10; ++Frame)
        Tick();
    EXPECT_EQ(Seen.Mip0, MipBytes(*LOD.DistanceFieldData, 0)) << "what the report saw is what stays";
    // And it is the sphere's field: within a step and the tessellation's depth of the analytic one,
    // unsigned since the queue builds as if two-sided.
    const double Tessellation = Radius * (1.0 - std::cos(std::numbers::pi / 12));
    // Counts the voxels really compared, so the test cannot pass by skipping them all. More than
    // 1000 takes at least two bricks of 512 voxels.
    int32 Checked = 0;
    ForEachMip0Voxel(*LOD.DistanceFieldData,
                     [&](const FVector& P, double Decoded, double Step, uint8 Q)
                     {
                         // 0 and 255 are the ends of the encoded range, where a larger distance
                         // may have been clamped, so they say nothing exact about the position.
                         if (Q == 0 || Q == 255)
                             return;
                         ++Checked;
                         // Tessellation is 40 * (1 - cos 15°), about 1.36 units, as 12 rings and
                         // 24 segments both put neighbouring vertices 15 degrees apart.
                         EXPECT_NEAR(Decoded, std::abs(P.Size() - Radius), Step + Tessellation)
                             << P.ToString();
                     });
    EXPECT_GT(Checked, 1000);
}

// Follows one mesh through both real builds, from placeholder to volume to cards, and then checks
// the order of the steps in the log.
TEST_F(MeshBuildQueues, RealBuildIsAppliedOnTheNextTickAndQueuesTheCards)
{
    ASSERT_NE(Manager, nullptr);
    ASSERT_TRUE(GetDistanceFieldQueueCounts().bExists);
    FScopedLogCapture Log;
    UStaticMesh* Mesh = NewMesh("SM_Real");
    Manager->SetJobNum(1);
    int32 Fired = 0;
    Manager->DoneDealJob.AddLambda([&] { ++Fired; });
    uint8 Retry = 0;
    QueueMeshDistanceFieldBuild(Mesh, Retry);
    FStaticMeshLODResources& LOD = Mesh->GetRenderData()->LODResources[0];
    ASSERT_NE(LOD.DistanceFieldData, nullptr) << "an empty volume stands in until the build is applied";
    // Kept only to compare addresses, which shows whether the volume object itself was replaced.
    const FDistanceFieldVolumeData* Placeholder = LOD.DistanceFieldData.get();
    EXPECT_EQ(Placeholder->Mips[0].NumDistanceFieldBricks, 0);

    ASSERT_TRUE(WaitFor([] { return GetDistanceFieldQueueCounts().Completed == 1; }));
    EXPECT_EQ(LOD.DistanceFieldData.get(), Placeholder) << "nothing reaches the mesh off the game thread";
    // Taken just before the tick as a baseline, since objects from elsewhere may already be
    // waiting for clean-up.
    const int32 PendingCleanups = GetNumPendingCleanupObjects();
    Tick();
    EXPECT_EQ(Fired, 1);
    EXPECT_FLOAT_EQ(Manager->GetJobPercent(), 1.0f);
    ASSERT_NE(LOD.DistanceFieldData.get(), Placeholder);
    EXPECT_GT(LOD.DistanceFieldData->Mips[0].NumDistanceFieldBricks, 0);
    EXPECT_FALSE(LOD.DistanceFieldData->bAsyncBuilding);
    EXPECT_EQ(GetNumPendingCleanupObjects(), PendingCleanups + 1)
        << "the old volume waits for deferred clean-up";
    // The card task was queued while the volume was being applied, and it stays referenced until a
    // later tick applies it.
    EXPECT_EQ(GetCardQueueCounts().Referenced, 1);
    ASSERT_NE(LOD.CardRepresentationData, nullptr);

    // The card task applies real cards: the queue builds as if two-sided, so at most one per direction.
    ASSERT_TRUE(WaitFor([] { return GetCardQueueCounts().Completed == 1; }));
    Tick();
    EXPECT_EQ(GetCardQueueCounts().Referenced, 0);
    EXPECT_TRUE(LinesContaining(Log, "event=Discard kind=Card").empty());
    ASSERT_EQ(LinesContaining(Log, "event=ApplyEnd kind=Card").size(), 1u);
    ASSERT_NE(LOD.CardRepresentationData, nullptr);
    const std::vector<FLumenCardBuildData>& Cards =
        LOD.CardRepresentationData->MeshCardsBuildData.CardBuildData;
    EXPECT_FALSE(Cards.empty());
    EXPECT_LE(Cards.size(), 6u);
    std::array<int32, 6> PerDirection = {};
    // The count is raised before the comparison, so a second card for the same direction gives 2
    // and fails.
    for (const FLumenCardBuildData& Card : Cards)
        EXPECT_LE(++PerDirection[static_cast<size_t>(Card.AxisAlignedDirectionIndex)], 1);

    const std::vector<FCapturedLogLine> Lines = Log.GetLines();
    const size_t ApplyBegin = IndexOfLine(Lines, "event=ApplyBegin kind=DistanceField");
    const size_t CardQueue = IndexOfLine(Lines, "event=Queue kind=Card");
    const size_t ApplyEnd = IndexOfLine(Lines, "event=ApplyEnd kind=DistanceField");
    // Checking the last line is enough: the two strict comparisons that follow cannot hold if
    // either earlier line is missing.
    ASSERT_NE(ApplyEnd, FString::npos);
    EXPECT_LT(ApplyBegin, CardQueue);
    EXPECT_LT(CardQueue, ApplyEnd);
    // The trailing space in the pattern keeps a count such as 10 from matching as 1.
    EXPECT_FALSE(
        LinesContaining(Log, "CompletedTasks.num: 1, PendingTasks.num: 0, ReferencedTasks.num: 1 ").empty());
    EXPECT_NE(IndexOfLine(Lines, "mesh=" + Mesh->GetPathName()), FString::npos);
}

TEST_F(MeshBuildQueues, SynchronousPathBuildsInsideTheQueueCallAndAppliesOnTick)
{
    FTestUtilities Utilities;
    SetMeshUtilitiesForTests(&Utilities);
    // Zeros turn off the async path for this test, so the build has already run when the queue
    // call returns and no wait is needed.
    SetMeshBuildAsyncOverrideForTests(0, 0);
    UStaticMesh* Mesh = NewMesh("SM_Sync");
    uint8 Retry = 0;
    QueueMeshDistanceFieldBuild(Mesh, Retry);
    EXPECT_EQ(Utilities.DistanceFieldCalls.load(), 1);
    EXPECT_EQ(GetDistanceFieldQueueCounts().Completed, 1);
    // Even a synchronous build only lands in the completed list; the mesh keeps its empty
    // placeholder until the tick.
    EXPECT_EQ(Mesh->GetRenderData()->LODResources[0].DistanceFieldData->Mips[0].NumDistanceFieldBricks, 0);
    Tick();
    EXPECT_EQ(Mesh->GetRenderData()->LODResources[0].DistanceFieldData->Mips[0].NumDistanceFieldBricks, 7);
    EXPECT_EQ(Utilities.CardCalls.load(), 1) << "the card build runs inside the tick that applied the volume";
    Tick();
    ASSERT_NE(Mesh->GetRenderData()->LODResources[0].CardRepresentationData, nullptr);
    // The fake sizes the array by MaxCards, so 12 is the limit that the queue asked for.
    EXPECT_EQ(Mesh->GetRenderData()
                  ->LODResources[0]
                  .CardRepresentationData->MeshCardsBuildData.CardBuildData.size(),
              12u);
}

TEST_F(MeshBuildQueues, QueuingTwiceCancelsTheFirstBuild)
{
    FTestUtilities Utilities;
    Utilities.DistanceFieldMode = FTestUtilities::EMode::Spin;
    SetMeshUtilitiesForTests(&Utilities);
    FScopedLogCapture Log;
    UStaticMesh* Mesh = NewMesh("SM_Twice");
    // With two jobs expected, one report gives 0.5 and a wrong second report from the cancelled
    // build would give 1.0.
    Manager->SetJobNum(2);
    uint8 Retry = 0;
    QueueMeshDistanceFieldBuild(Mesh, Retry);
    // The first build must be inside the generator before the second call, or it could be
    // cancelled before it starts and StoppedOnCancel would stay 0.
    ASSERT_TRUE(WaitFor([&] { return Utilities.Running.load() == 1; }));
    QueueMeshDistanceFieldBuild(Mesh, Retry);
    EXPECT_EQ(Utilities.StoppedOnCancel.load(), 1) << "the cancel returned only after the worker stopped";
    EXPECT_EQ(LinesContaining(Log, "event=CancelBegin kind=DistanceField").size(), 1u);
    EXPECT_NE(LinesContaining(Log, "event=CancelBegin kind=DistanceField")[0].find("hasWorker=1"),
              FString::npos);
    EXPECT_EQ(LinesContaining(Log, "event=CancelEnd kind=DistanceField").size(), 1u);
    // The second build spins too, so without the release it would never complete and the wait
    // below would time out.
    Utilities.bRelease = true;
    ASSERT_TRUE(WaitFor([] { return GetDistanceFieldQueueCounts().Completed == 1; }));
    Tick();
    EXPECT_EQ(LinesContaining(Log, "event=ApplyEnd kind=DistanceField").size(), 1u);
    EXPECT_FLOAT_EQ(Manager->GetJobPercent(), 0.5f) << "the cancelled build reported nothing";
}

// A failed build must still report its job, or the manager's percentage could never reach 1.
TEST_F(MeshBuildQueues, FailedBuildIsDiscardedButStillCountsAsDone)
{
    FTestUtilities Utilities;
    Utilities.DistanceFieldMode = FTestUtilities::EMode::Fail;
    SetMeshUtilitiesForTests(&Utilities);
    FScopedLogCapture Log;
    UStaticMesh* Mesh = NewMesh("SM_Fail");
    Manager->SetJobNum(1);
    uint8 Retry = 0;
    QueueMeshDistanceFieldBuild(Mesh, Retry);
    ASSERT_TRUE(WaitFor([] { return GetDistanceFieldQueueCounts().Completed == 1; }));
    Tick();
    ASSERT_EQ(LinesContaining(Log, "event=Discard kind=DistanceField").size(), 1u);
    EXPECT_NE(LinesContaining(Log, "event=Discard kind=DistanceField")[0].find("success=0 cancelled=0"),
              FString::npos);
    // Cards are built from the volume, so a discarded volume must not queue any.
    EXPECT_TRUE(LinesContaining(Log, "event=Queue kind=Card").empty());
    EXPECT_FLOAT_EQ(Manager->GetJobPercent(), 1.0f);
    // The fake did write 7 bricks before it failed, so 0 shows that the output never reached the
    // mesh.
    EXPECT_EQ(Mesh->GetRenderData()->LODResources[0].DistanceFieldData->Mips[0].NumDistanceFieldBricks, 0);
}

TEST_F(MeshBuildQueues, DiagnosticsOffSilencesOnlyTheEventLines)
{
    FTestUtilities Utilities;
    SetMeshUtilitiesForTests(&Utilities);
    SetDiagnostics(0);
    FScopedLogCapture Log;
    uint8 Retry = 0;
    QueueMeshDistanceFieldBuild(NewMesh("SM_Quiet"), Retry);
    ASSERT_TRUE(WaitFor([] { return GetDistanceFieldQueueCounts().Completed == 1; }));
    Tick();
    EXPECT_FALSE(IsMeshBuildDiagnosticsEnabled());
    EXPECT_TRUE(LinesContaining(Log, "[MeshBuild] event=").empty());
    // The task count lines do not depend on the diagnostics switch and must still appear.
    EXPECT_FALSE(LinesContaining(Log, "CompletedTasks.num: ").empty());
}

TEST_F(MeshBuildQueues, TaskIdsCountPerKind)
{
    FTestUtilities Utilities;
    SetMeshUtilitiesForTests(&Utilities);
    SetMeshBuildAsyncOverrideForTests(0, 0);
    FScopedLogCapture Log;
    UStaticMesh* Mesh = NewMesh("SM_Ids");
    uint8 Retry = 0;
    QueueMeshDistanceFieldBuild(Mesh, Retry);
    // Applying the volume also queues and runs the card build, so a card task comes between the
    // two distance field tasks.
    Tick();
    QueueMeshDistanceFieldBuild(Mesh, Retry);
    Tick();
    const auto IdOf = [](const FString& Line)
    {
        // The 5 skips the characters of "task=", and stoull stops at the first non-digit, so the
        // rest of the line does not matter.
        const size_t At = Line.find("task=") + 5;
        return std::stoull(Line.substr(At));
    };
    const std::vector<FString> DistanceFields = LinesContaining(Log, "event=Queue kind=DistanceField");
    const std::vector<FString> Cards = LinesContaining(Log, "event=Queue kind=Card");
    ASSERT_EQ(DistanceFields.size(), 2u);
    ASSERT_EQ(Cards.size(), 2u);
    // With one counter for both kinds, the card task in between would make this difference 2.
    EXPECT_EQ(IdOf(DistanceFields[1]), IdOf(DistanceFields[0]) + 1);
    EXPECT_EQ(IdOf(Cards[1]), IdOf(Cards[0]) + 1);
    EXPECT_NE(DistanceFields[0].find("retry=0"), FString::npos);
}

// Spin is never released here, so only a cancel made during garbage collection can end the build.
TEST_F(MeshBuildQueues, MeshDestroyedMidBuildCancelsFirst)
{
    FTestUtilities Utilities;
    Utilities.DistanceFieldMode = FTestUtilities::EMode::Spin;
    SetMeshUtilitiesForTests(&Utilities);
    FScopedLogCapture Log;
    UStaticMesh* Mesh = NewMesh("SM_Doomed");
    uint8 Retry = 0;
    QueueMeshDistanceFieldBuild(Mesh, Retry);
    ASSERT_TRUE(WaitFor([&] { return Utilities.Running.load() == 1; }));
    Mesh->MarkAsGarbage();
    CollectGarbage();
    // Checked without waiting, because the cancel has to block until the worker has let go of the
    // mesh's data.
    EXPECT_EQ(Utilities.Running.load(), 0);
    EXPECT_EQ(Utilities.StoppedOnCancel.load(), 1);
    EXPECT_EQ(GetDistanceFieldQueueCounts().Referenced, 0);
    EXPECT_EQ(LinesContaining(Log, "event=CancelEnd kind=DistanceField").size(), 1u);
}

TEST_F(MeshBuildQueues, CompilingMeshWaitsAsPending)
{
    FTestUtilities Utilities;
    SetMeshUtilitiesForTests(&Utilities);
    UStaticMesh* Mesh = NewMesh("SM_Compiling");
    Mesh->SetCompilingForTests(true);
    uint8 Retry = 0;
    QueueMeshDistanceFieldBuild(Mesh, Retry);
    EXPECT_EQ(GetDistanceFieldQueueCounts().Pending, 1);
    // A tick retries pending meshes, and this one must stay pending without a generator call while
    // it is still compiling.
    Tick();
    EXPECT_EQ(GetDistanceFieldQueueCounts().Pending, 1);
    EXPECT_EQ(Utilities.DistanceFieldCalls.load(), 0);
    Mesh->SetCompilingForTests(false);
    Tick();
    EXPECT_EQ(GetDistanceFieldQueueCounts().Pending, 0);
    // A fast worker can finish inside that tick, which then applies and drops the task, so the build
    // is waited for by its call rather than by the completed list.
    ASSERT_TRUE(WaitFor([&Utilities] { return Utilities.DistanceFieldCalls.load() >= 1; }));
    EXPECT_EQ(Utilities.DistanceFieldCalls.load(), 1);
}

TEST_F(MeshBuildQueues, MeshesWithoutLODOrWorld)
{
    FTestUtilities Utilities;
    SetMeshUtilitiesForTests(&Utilities);
    SetMeshBuildAsyncOverrideForTests(0, 0);
    Manager->SetJobNum(1);
    // Has no render data and therefore no LOD to build from, so queuing it creates no task.
    UStaticMesh* Empty = NewObject<UStaticMesh>(World, "SM_Empty");
    uint8 Retry = 0;
    QueueMeshDistanceFieldBuild(Empty, Retry);
    EXPECT_EQ(GetDistanceFieldQueueCounts().Referenced, 0);
    // Has geometry but no outer, so it is built like any other mesh while no manager can be found
    // to report to.
    UStaticMesh* Loose = MakeMesh(nullptr, nullptr, MakeBox(10.0f));
    QueueMeshDistanceFieldBuild(Loose, Retry);
    Tick();
    // The single call belongs to the loose mesh; the empty one added none.
    EXPECT_EQ(Utilities.DistanceFieldCalls.load(), 1);
    EXPECT_FLOAT_EQ(Manager->GetJobPercent(), 0.0f) << "a mesh without a world reports no job";
    // Nothing is asserted about the null mesh: the test only needs the call to return.
    CancelMeshBuildTasks(nullptr);
}

TEST_F(MeshBuildQueues, ShutdownCancelsEverythingAndAppliesNothing)
{
    FTestUtilities Utilities;
    Utilities.DistanceFieldMode = FTestUtilities::EMode::Spin;
    SetMeshUtilitiesForTests(&Utilities);
    UStaticMesh* Mesh = NewMesh("SM_Shutdown");
    uint8 Retry = 0;
    QueueMeshDistanceFieldBuild(Mesh, Retry);
    ASSERT_TRUE(WaitFor([&] { return Utilities.Running.load() == 1; }));
    FMeshUtilities2Module* Module = FModuleManager::GetModulePtr<FMeshUtilities2Module>("MeshUtilities2");
    ASSERT_NE(Module, nullptr);
    {
        // The capture covers the shutdown and the calls made without a queue, and ends before the
        // module starts again.
        FScopedLogCapture Log;
        Module->ShutdownModule();
        const std::vector<FCapturedLogLine> Lines = Log.GetLines();
        const size_t CancelEnd = IndexOfLine(Lines, "event=CancelEnd kind=DistanceField");
        const size_t Abandon =
            IndexOfLine(Lines, "Abandoning remaining async distance field tasks for shutdown");
        const size_t CardAbandon =
            IndexOfLine(Lines, "Abandoning remaining async card representation tasks for shutdown");
        ASSERT_NE(CardAbandon, FString::npos);
        // The running build is stopped first, then the distance field queue is abandoned, then the
        // card queue.
        EXPECT_LT(CancelEnd, Abandon);
        EXPECT_LT(Abandon, CardAbandon);
        EXPECT_FALSE(GetDistanceFieldQueueCounts().bExists);
        // With no queue the entry points do nothing.
        QueueMeshDistanceFieldBuild(Mesh, Retry);
        CancelMeshBuildTasks(Mesh);
        EXPECT_TRUE(LinesContaining(Log, "event=ApplyBegin").empty());
    }
    // Brings the queues back for the tests that follow, since the suite loads the module only
    // once.
    Module->StartupModule();
    EXPECT_TRUE(GetDistanceFieldQueueCounts().bExists);
}
} // namespace
