// The user's pawn and the light range lines, each timed in alternation with its reference in the same
// run, so that load from other processes falls on both alike. The figure is "Ratio" (subject time over
// reference time).
#include "DravikCharacter.h"
#include "Light/LightEditorVisualizerComponent.h"
#include "RTGizmoSubsystem.h"
#include "RuntimeGizmoTypes.h"
#include "VelmoraGameInstance.h"

#include "CollisionQueryParams.h"
#include "Components/BoxComponent.h"
#include "Engine/Engine.h"
#include "Engine/GameViewportClient.h"
#include "Engine/HitResult.h"
#include "Engine/World.h"
#include "GameFramework/GameModeBase.h"
#include "GameFramework/PlayerController.h"
#include "HAL/PlatformApplicationMisc.h"
#include "Materials/Material.h"
#include "SceneView.h"
#include "SceneViewMatrices.h"
#include "UObject/ObjectGlobals.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

// Goes through a duration of double, so parts of a second are kept whatever the clock's own tick
// is.
double Seconds(Clock::time_point A, Clock::time_point B)
{
    return std::chrono::duration<double>(B - A).count();
}

// An engine in a map with the user's pawn, editor mode on, the cursor over the viewport.
struct FPawnBenchWorld
{
    // Plain pointers that keep nothing alive by themselves: the constructor roots the engine, and
    // World and Pawn are used only while this struct exists.
    UEngine* Engine = nullptr;
    UWorld* World = nullptr;
    ADravikCharacter* Pawn = nullptr;

    FPawnBenchWorld()
    {
        Engine = NewObject<UEngine>();
        // Keeps garbage collection away from the engine, which only a plain pointer refers to
        // here. The destructor undoes it.
        Engine->AddToRoot();
        Engine->ViewportSize = FIntPoint(640, 480);
        // These classes are set before Init and LoadMap, because the cast below expects the first
        // player's pawn to be an ADravikCharacter.
        Engine->GameInstanceClass = UVelmoraGameInstance::StaticClass();
        Engine->GameModeClass = AGameModeBase::StaticClass();
        Engine->DefaultPawnClass = ADravikCharacter::StaticClass();
        Engine->Init();
        GEngine = Engine;
        World = Engine->LoadMap("PawnBench");
        Pawn = Cast<ADravikCharacter>(World->GetFirstPlayerController()->GetPawn());
        World->GetFirstPlayerController()->bShowMouseCursor = true;
        Cast<UVelmoraGameInstance>(Engine->GameInstance)->EnableEditorMode();
        // The window sits at the desktop origin, so desktop and viewport coordinates agree. Its
        // callback fills in nothing and returns false.
        FHeadlessDesktop::Get().SetWindow(FIntPoint(0, 0),
                                          [](FIntPoint&, std::vector<FColor>&) { return false; });
        // The middle of the 640 x 480 viewport set above.
        FHeadlessDesktop::Get().SetCursorPosition(FVector2D(320, 240));
    }
    ~FPawnBenchWorld()
    {
        // Teardown runs backwards: the window goes first, PreExit runs while GEngine still points
        // at this engine, and the root reference is dropped last.
        FHeadlessDesktop::Get().ClearWindow();
        Engine->PreExit();
        GEngine = nullptr;
        Engine->RemoveFromRoot();
    }
};

// Adds an actor whose only component is a tagged box that blocks ECC_Visibility, the channel the
// reference trace uses.
void AddProxyActor(UWorld* World, const FVector& Location)
{
    AActor* Actor = World->SpawnActor<AActor>();
    UBoxComponent* Box = NewObject<UBoxComponent>(Actor);
    Box->ComponentTags.push_back(RTGizmoNames::MoveCollisionProxyTag);
    Box->SetCollisionEnabled(ECollisionEnabled::QueryOnly);
    Box->SetCollisionObjectType(ECC_WorldDynamic);
    // Ignoring every channel has to come first. After the two ECR_Block calls it would overwrite
    // them and traces would pass through the box.
    Box->SetCollisionResponseToAllChannels(ECR_Ignore);
    Box->SetCollisionResponseToChannel(ECC_GameTraceChannel1, ECR_Block);
    Box->SetCollisionResponseToChannel(ECC_Visibility, ECR_Block);
    // The extent is half the size, so each box is 20 units wide and neighbours 40 units apart
    // leave gaps of 20.
    Box->SetBoxExtent(FVector(10));
    // The box becomes the root before it is moved, so SetWorldLocation places the actor too.
    Actor->SetRootComponent(Box);
    Box->RegisterComponent();
    Box->SetWorldLocation(Location);
}

// One pawn tick while the cursor hovers over a selection among 500 proxies, against one click trace.
void BM_PawnHoverTickVsLineTrace(benchmark::State& State)
{
    FPawnBenchWorld Bench;
    // 20 rows of 25 boxes: X runs from 500 to 1460, Y from -400 to 360 and Z from 0 to 180. Index
    // 252, for example, lands at (580, 0, 0), the first proxy on the reference trace's line along
    // X.
    for (int32 Index = 0; Index < 500; ++Index)
    {
        AddProxyActor(Bench.World,
                      FVector(500 + (Index % 25) * 40, (Index / 25 - 10) * 40, (Index % 7) * 30));
    }
    AActor* Selected = Bench.World->GetActors().back();
    Bench.Pawn->SelectRuntimeGizmoActor(Selected);
    FCollisionQueryParams Params;
    Params.TraceTag = "RuntimeGizmoSelect";
    Params.bTraceComplex = true;
    // The pawn must not be what stops the reference trace.
    Params.AddIgnoredActor(Bench.Pawn);
    // Fifty calls between clock readings make the cost and the resolution of the clock itself
    // negligible.
    constexpr int32 PerRound = 50;
    double TickSeconds = 0, TraceSeconds = 0;
    for (auto _ : State)
    {
        const Clock::time_point A = Clock::now();
        for (int32 Tick = 0; Tick < PerRound; ++Tick)
        {
            // A simulated step of a 60 Hz frame. Nothing waits for real time to pass.
            Bench.Pawn->Tick(1.0f / 60.0f);
        }
        // One reading ends the ticks and starts the traces, so no time falls between the two
        // spans.
        const Clock::time_point B = Clock::now();
        for (int32 Trace = 0; Trace < PerRound; ++Trace)
        {
            FHitResult Hit;
            benchmark::DoNotOptimize(Bench.World->LineTraceSingleByChannel(
                Hit, FVector(0, 0, 0), FVector(1000000, 0, 0), ECC_Visibility, Params));
        }
        const Clock::time_point C = Clock::now();
        TickSeconds += Seconds(A, B);
        TraceSeconds += Seconds(B, C);
    }
    // Turns the sums into time per call: 100 iterations are 5000 calls, so 0.05 s in total would
    // show as 10 us. The ratio needs no such division, as both sides made the same number of
    // calls.
    const double Count = static_cast<double>(PerRound) * State.iterations();
    State.counters["PawnTick_us"] = TickSeconds / Count * 1e6;
    State.counters["LineTrace_us"] = TraceSeconds / Count * 1e6;
    State.counters["Ratio"] = TickSeconds / TraceSeconds;
}
// The time the library prints per iteration covers 50 ticks and 50 traces together; the counters
// hold the separate figures.
BENCHMARK(BM_PawnHoverTickVsLineTrace)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// The ribbons of 200 rect lights for one view, against copying the bytes of their vertices.
void BM_RectLightRibbonsVsMemcpy(benchmark::State& State)
{
    UMaterial* Line = NewObject<UMaterial>(nullptr, "M_LightVisualizerLine");
    Line->AddToRoot();
    // Registered before any component is created, so that the material can be found under this
    // path from the start.
    RegisterAsset(ULightEditorVisualizerComponent::LineMaterialPath, Line);
    UWorld* World = UWorld::CreateWorld(EWorldType::Game, "RibbonBench");
    // Owns the proxies, which are built once and reused by every iteration, so creating them is
    // not timed.
    std::vector<std::unique_ptr<FPrimitiveSceneProxy>> Proxies;
    // Ten rows of 20 lights, X from 1000 to 2900 and Y from 0 to 900.
    for (int32 Index = 0; Index < 200; ++Index)
    {
        AActor* Actor = World->SpawnActor<AActor>();
        auto* Range = NewObject<ULightEditorVisualizerComponent>(Actor);
        Actor->SetRootComponent(Range);
        Range->RegisterComponent();
        Range->SetWorldLocation(FVector(1000 + (Index % 20) * 100, (Index / 20) * 100, 0));
        Range->ConfigureRect(100, 60, 45, 20, 500);
        Range->SetRangeVisible(true);
        Proxies.emplace_back(Range->CreateSceneProxy());
    }
    FSceneView View;
    View.UnscaledViewRect = FIntRect(0, 0, 1280, 720);
    // The angle is half the field of view in radians, so a quarter of pi gives 90 degrees.
    View.ProjectionMatrix = MakeReversedZPerspectiveMatrix(3.14159265358979323846 / 4, 1280, 720, 10);
    const FSceneViewFamily Family;
    const std::vector<const FSceneView*> Views{&View};
    // The reference: the same vertex bytes copied once.
    size_t VertexCount = 0;
    {
        // An untimed pass that only counts vertices, so the copy can be sized to what the proxies
        // really emit.
        FMeshElementCollector Probe(1);
        for (const auto& Proxy : Proxies)
        {
            // The mask has one bit per view; 1u selects the single entry of Views.
            Proxy->GetDynamicMeshElements(Views, Family, 1u, Probe);
        }
        for (const FMeshBatch& Mesh : Probe.GetMeshBatches(0))
        {
            VertexCount += Mesh.Vertices.size();
        }
    }
    const size_t Bytes = VertexCount * sizeof(FDynamicMeshVertex);
    // Both buffers are written on construction, so the first timed copy does not pay for touching
    // new memory.
    std::vector<uint8> Source(Bytes, 7), Target(Bytes);
    double RibbonSeconds = 0, CopySeconds = 0;
    for (auto _ : State)
    {
        const Clock::time_point A = Clock::now();
        // A new collector each time, so its growth counts as ribbon time. It is destroyed after
        // the last clock reading, outside both spans.
        FMeshElementCollector Collector(1);
        for (const auto& Proxy : Proxies)
        {
            Proxy->GetDynamicMeshElements(Views, Family, 1u, Collector);
        }
        benchmark::DoNotOptimize(Collector.GetMeshBatchCount(0));
        const Clock::time_point B = Clock::now();
        std::memcpy(Target.data(), Source.data(), Bytes);
        benchmark::DoNotOptimize(Target.data());
        // Together with the line above, makes the compiler treat the copied bytes as read, so it
        // cannot drop the memcpy.
        benchmark::ClobberMemory();
        const Clock::time_point C = Clock::now();
        RibbonSeconds += Seconds(A, B);
        CopySeconds += Seconds(B, C);
    }
    State.counters["Vertices"] = static_cast<double>(VertexCount);
    State.counters["Ribbons_ms"] = RibbonSeconds / State.iterations() * 1e3;
    State.counters["Memcpy_ms"] = CopySeconds / State.iterations() * 1e3;
    State.counters["Ratio"] = RibbonSeconds / CopySeconds;
    // The proxies are freed before the world whose components created them.
    Proxies.clear();
    World->CleanupWorld();
}
BENCHMARK(BM_RectLightRibbonsVsMemcpy)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
} // namespace

BENCHMARK_MAIN();
