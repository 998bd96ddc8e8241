// Collision queries and move-collision proxies, each timed in alternation with its reference in
// the same run, so that load from other processes falls on both alike. The figure is "Ratio".
#include "GizmoMoveCollisionProxyUtil.h"
#include "RTGizmoCollisionTransformProxy.h"
#include "RTGizmoSubsystem.h"
#include "RuntimeGizmoTypes.h"
#include "TriangleMeshFixture.h"

#include "EmbreeShim.h"

#include "CollisionQueryParams.h"
#include "CollisionShape.h"
#include "Components/BoxComponent.h"
#include "Components/StaticMeshComponent.h"
#include "Engine/HitResult.h"
#include "Engine/StaticMesh.h"
#include "Engine/World.h"
#include "GameFramework/Actor.h"
#include "PhysicsEngine/BodySetup.h"
#include "UObject/ObjectGlobals.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <random>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point A, Clock::time_point B)
{
    return std::chrono::duration<double>(B - A).count();
}

// A wavy grid of Columns x Rows quads (two triangles each) in the plane x = 0, spanning y and z.
void MakeGrid(int32 Columns, int32 Rows, double Size, std::vector<FVector3f>& Positions,
              std::vector<uint32>& Indices)
{
    // Both bounds are inclusive because n quads need n + 1 vertices along a side: 1000 x 500 quads
    // give 1001 x 501 = 501,501 vertices and 1,000,000 triangles.
    for (int32 R = 0; R <= Rows; ++R)
    {
        for (int32 C = 0; C <= Columns; ++C)
        {
            // Y is centred on zero while Z starts at zero. With Size 2000 the grid covers Y -1000
            // to 1000 and Z 0 to 2000, which is why callers aim around Z = 1000.
            const float Y = static_cast<float>(C * Size / Columns - Size / 2);
            const float Z = static_cast<float>(R * Size / Rows);
            Positions.emplace_back(std::sin(Y * 0.05f) * 2.0f, Y, Z);
        }
    }
    for (int32 R = 0; R < Rows; ++R)
    {
        for (int32 C = 0; C < Columns; ++C)
        {
            // Vertices lie row by row, Columns + 1 to a row. For 1000 columns, the quad at R = 1,
            // C = 2 has A = 1003, B = 1004 and D = 2004.
            const uint32 A = static_cast<uint32>(R * (Columns + 1) + C);
            const uint32 B = A + 1;
            const uint32 D = A + static_cast<uint32>(Columns + 1);
            // The two triangles share the diagonal from A to D + 1 and have the same winding, so
            // the surface faces one way throughout.
            Indices.insert(Indices.end(), {A, B, D + 1, A, D + 1, D});
        }
    }
}

// Spawns an actor whose root is a tagged, query-only box. It blocks the two channels named below
// and ignores the rest, so Visibility rays pass through it.
UBoxComponent* AddProxyActor(UWorld* World, const FVector& Location)
{
    AActor* Actor = World->SpawnActor<AActor>();
    UBoxComponent* Box = NewObject<UBoxComponent>(Actor);
    Box->ComponentTags.push_back(RTGizmoNames::MoveCollisionProxyTag);
    Box->SetCollisionEnabled(ECollisionEnabled::QueryOnly);
    Box->SetCollisionObjectType(ECC_WorldDynamic);
    // Must come before the two channel calls below, since it overwrites the response of every
    // channel.
    Box->SetCollisionResponseToAllChannels(ECR_Ignore);
    Box->SetCollisionResponseToChannel(ECC_GameTraceChannel1, ECR_Block);
    Box->SetCollisionResponseToChannel(ECC_WorldDynamic, ECR_Block);
    // The extent is a half-size, so each box is 20 cm along an edge.
    Box->SetBoxExtent(FVector(10));
    Actor->SetRootComponent(Box);
    Box->RegisterComponent();
    Box->SetWorldLocation(Location);
    return Box;
}

// Leaves the collision responses at their defaults; a caller that needs others sets them on the
// returned component.
UStaticMeshComponent* AddMeshActor(UWorld* World, UStaticMesh* Mesh, const FVector& Location)
{
    AActor* Actor = World->SpawnActor<AActor>();
    UStaticMeshComponent* Component = NewObject<UStaticMeshComponent>(Actor);
    Component->SetStaticMesh(Mesh);
    Component->SetCollisionObjectType(ECC_WorldDynamic);
    Actor->SetRootComponent(Component);
    Component->RegisterComponent();
    Component->SetWorldLocation(Location);
    return Component;
}

void BM_LineTraceVsRawEmbree(benchmark::State& State)
{
    UWorld* World = UWorld::CreateWorld(EWorldType::Game, "TraceBench");
    std::vector<FVector3f> Positions;
    std::vector<uint32> Indices;
    MakeGrid(1000, 500, 2000.0, Positions, Indices);
    UStaticMesh* Mesh = TestSupport::MakeTriangleStaticMesh(Positions, Indices);
    AddMeshActor(World, Mesh, FVector(1000, 0, 0));
    // A fixed seed repeats the same boxes and rays in every run with the same standard library, so
    // that results can be compared.
    std::mt19937 Random(7);
    std::uniform_real_distribution<double> Spread(-900.0, 900.0);
    for (int32 I = 0; I < 200; ++I)
    {
        // X falls between 40 and 760, in front of the wall at 1000, so the boxes stand in the
        // space the rays cross and add to the world query's work without stopping a ray.
        AddProxyActor(World, FVector(Spread(Random) * 0.4 + 400, Spread(Random), Spread(Random) + 1000));
    }
    // The reference queries the mesh's own Embree scene directly, leaving out the world, its
    // channels and the proxy boxes.
    const RTCScene Scene = static_cast<RTCScene>(Mesh->GetBodySetup()->GetTriMesh()->Scene);
    constexpr int32 RaysPerRound = 4096;
    std::vector<FVector> Starts;
    std::vector<FVector> Ends;
    for (int32 I = 0; I < RaysPerRound; ++I)
    {
        // Rays run from X = -500 to 2500 and meet the wall at X = 1000, about halfway. There Y is
        // at most (90 + 900) / 2 = 495 from the centre, and Z likewise from 1000, so they all
        // cross the grid well inside its edges.
        Starts.emplace_back(-500, Spread(Random) * 0.1, 1000 + Spread(Random) * 0.1);
        Ends.emplace_back(2500, Spread(Random), 1000 + Spread(Random));
    }
    // The true asks for complex collision, so the world trace tests triangles as the raw query
    // does.
    const FCollisionQueryParams Complex("Bench", true);
    double TraceSeconds = 0.0;
    double RawSeconds = 0.0;
    int64 Hits = 0;
    for (auto _ : State)
    {
        const auto T0 = Clock::now();
        for (int32 I = 0; I < RaysPerRound; ++I)
        {
            FHitResult Hit;
            Hits += World->LineTraceSingleByChannel(Hit, Starts[I], Ends[I], ECC_Visibility, Complex) ? 1 : 0;
        }
        const auto T1 = Clock::now();
        for (int32 I = 0; I < RaysPerRound; ++I)
        {
            // The same rays in the mesh's space (it only moved by 1000 along X).
            const FVector Local = Starts[I] - FVector(1000, 0, 0);
            // Left unnormalised on purpose of the range below: with the full segment as direction,
            // 0 to 1 spans exactly start to end, as in the world trace.
            const FVector Dir = Ends[I] - Starts[I];
            const float Org[3] = {float(Local.X), float(Local.Y), float(Local.Z)};
            const float D[3] = {float(Dir.X), float(Dir.Y), float(Dir.Z)};
            RTCRayHit RayHit = EmbreeShim::MakeRayHit(Org, D, 0.0f, 1.0f);
            EmbreeShim::Intersect1(Scene, RayHit);
            // Both loops add to the same counter, which is handed to DoNotOptimize at the end, so
            // neither loop's results can be discarded.
            Hits += RayHit.hit.geomID != RTC_INVALID_GEOMETRY_ID ? 1 : 0;
        }
        const auto T2 = Clock::now();
        TraceSeconds += Seconds(T0, T1);
        RawSeconds += Seconds(T1, T2);
    }
    benchmark::DoNotOptimize(Hits);
    const double Rays = static_cast<double>(RaysPerRound) * State.iterations();
    State.counters["TraceRays/s"] = Rays / TraceSeconds;
    State.counters["RawEmbreeRays/s"] = Rays / RawSeconds;
    // World-trace speed as a share of raw Embree speed: 4 ms against 2 ms raw gives 0.5. Higher is
    // better, and 1 would mean no overhead.
    State.counters["Ratio"] = RawSeconds / TraceSeconds;
    World->CleanupWorld();
}
BENCHMARK(BM_LineTraceVsRawEmbree)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

void BM_ConstrainedDragVsBruteForce(benchmark::State& State)
{
    UWorld* World = UWorld::CreateWorld(EWorldType::Game, "DragBench");
    URTGizmoSubsystem* Gizmo = World->GetSubsystem<URTGizmoSubsystem>();
    std::vector<FVector3f> Positions;
    std::vector<uint32> Indices;
    MakeGrid(250, 200, 2000.0, Positions, Indices);
    UStaticMesh* WallMesh = TestSupport::MakeTriangleStaticMesh(Positions, Indices);
    // Makes simple queries use the triangles too, so a drag that sweeps against simple collision
    // still meets the wall.
    WallMesh->GetBodySetup()->CollisionTraceFlag = CTF_UseComplexAsSimple;
    UStaticMeshComponent* Wall = AddMeshActor(World, WallMesh, FVector(300, 0, 0));
    // The proxy boxes block this same channel.
    Wall->SetCollisionResponseToChannel(ECC_GameTraceChannel1, ECR_Block);
    // The oracle's copy: the same triangles without their Embree scene, so every one is tested.
    UStaticMesh* OracleMesh = TestSupport::MakeTriangleStaticMesh(Positions, Indices);
    {
        auto& Cooked = const_cast<FCookedTriMesh&>(*OracleMesh->GetBodySetup()->GetTriMesh());
        // Release the scene before clearing the pointer, which holds the handle needed for the
        // release. Clearing it keeps later queries from following a freed scene.
        rtcReleaseScene(static_cast<RTCScene>(Cooked.Scene));
        Cooked.Scene = nullptr;
    }
    UStaticMeshComponent* OracleWall = AddMeshActor(World, OracleMesh, FVector(300, 0, 0));
    // The copy stands in the same place as the real wall. Ignoring all channels keeps it out of
    // the drag's channel queries, while the reference sweeps the component directly.
    OracleWall->SetCollisionResponseToAllChannels(ECR_Ignore);
    std::mt19937 Random(11);
    std::uniform_real_distribution<double> Spread(-900.0, 900.0);
    std::vector<UBoxComponent*> Proxies;
    for (int32 I = 0; I < 500; ++I)
    {
        // X lies between -470 and -200, behind the mover, which starts at 100 and travels towards
        // +X. The boxes add candidates to search without blocking the path.
        Proxies.push_back(AddProxyActor(
            World, FVector(-200 - std::abs(Spread(Random)) * 0.3, Spread(Random), 1000 + Spread(Random))));
    }
    // The dragged model: one proxy box, moving towards the wall and back.
    UBoxComponent* Mover = AddProxyActor(World, FVector(100, 0, 1000));
    // Select first: the proxy fetched on the next line is the one that belongs to the current
    // selection.
    Gizmo->SelectActor(Mover->GetOwner());
    auto* Proxy = Cast<URTGizmoCollisionTransformProxy>(Gizmo->GetProxy());
    double DragSeconds = 0.0;
    double OracleSeconds = 0.0;
    int64 Blocked = 0;
    constexpr int32 RequestsPerRound = 64;
    for (auto _ : State)
    {
        const auto T0 = Clock::now();
        Proxy->BeginTransformEditSequence();
        // The previous round left the mover near the wall. Component and proxy are both put back
        // to the start, the proxy without notification so that the reset does not count as a drag
        // request.
        Mover->SetWorldLocation(FVector(100, 0, 1000));
        Proxy->SetTransformNoNotify(FTransform(FVector(100, 0, 1000)));
        for (int32 I = 1; I <= RequestsPerRound; ++I)
        {
            // Targets are absolute, from 104 to 356 in 4 cm steps. The box reaches 10 cm ahead and
            // the wall is near 300, so from about request 48 (X = 292) the target lies beyond
            // contact and the move has to be constrained.
            Proxy->SetTransform(FTransform(FVector(100 + 4.0 * I, 0, 1000)));
        }
        Blocked += Proxy->bHadBlockedMove ? 1 : 0;
        Proxy->EndTransformEditSequence();
        const auto T1 = Clock::now();
        for (int32 I = 1; I <= RequestsPerRound; ++I)
        {
            // Nothing moves the mover in this loop, so all 64 reference sweeps repeat the same 4
            // cm step from where the drag ended.
            const FVector Start = Mover->GetComponentLocation();
            const FVector End = Start + FVector(4.0, 0, 0);
            const FCollisionShape Shape = FCollisionShape::MakeBox(Mover->GetScaledBoxExtent());
            // Hit times are fractions of the step, and 1 means the whole step is free. The minimum
            // over all candidates is the earliest contact.
            double Best = 1.0;
            // Every box is swept in turn with no spatial search, the cost that the drag's queries
            // are compared with.
            for (UBoxComponent* Other : Proxies)
            {
                FHitResult Hit;
                if (Other->SweepComponent(Hit, Start, End, FQuat::Identity, Shape, true))
                {
                    Best = std::min(Best, Hit.Time);
                }
            }
            FHitResult Hit;
            if (OracleWall->SweepComponent(Hit, Start, End, FQuat::Identity, Shape, true))
            {
                Best = std::min(Best, Hit.Time);
            }
            benchmark::DoNotOptimize(Best);
        }
        const auto T2 = Clock::now();
        DragSeconds += Seconds(T0, T1);
        OracleSeconds += Seconds(T1, T2);
    }
    benchmark::DoNotOptimize(Blocked);
    State.counters["DragRequests/s"] = RequestsPerRound * State.iterations() / DragSeconds;
    State.counters["OracleRequests/s"] = RequestsPerRound * State.iterations() / OracleSeconds;
    // How many times faster the drag is than brute force: 8 ms against 2 ms gives 4. Higher is
    // better.
    State.counters["Ratio"] = OracleSeconds / DragSeconds;
    World->CleanupWorld();
}
BENCHMARK(BM_ConstrainedDragVsBruteForce)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

void BM_BoxesFromTrianglesVsBoundsPass(benchmark::State& State)
{
    std::vector<FVector3f> Positions;
    std::vector<uint32> Raw;
    MakeGrid(1000, 500, 2000.0, Positions, Raw);
    std::vector<FVector> Vertices;
    for (const FVector3f& P : Positions)
    {
        // Lay the grid flat so the decomposition has work in X and Y.
        Vertices.emplace_back(P.Y, P.Z - 1000, P.X);
    }
    // A signed copy for the function under test, made outside the timed loop. The highest index is
    // 501,500, far within int32.
    std::vector<int32> Indices(Raw.begin(), Raw.end());
    double BoxSeconds = 0.0;
    double BoundsSeconds = 0.0;
    size_t Boxes = 0;
    for (auto _ : State)
    {
        const auto T0 = Clock::now();
        // Summing the sizes gives the result a use, so the decomposition cannot be dropped as dead
        // code.
        Boxes += GizmoMoveCollisionProxy::BoxesFromTriangles(Vertices, Indices)->size();
        const auto T1 = Clock::now();
        // The reference: one pass over the triangles' bounds.
        FBox Bounds;
        // Adding 2 to I, instead of subtracting it from the unsigned size, avoids wrap-around on
        // an empty list and skips an incomplete last triangle.
        for (size_t I = 0; I + 2 < Indices.size(); I += 3)
        {
            const FVector& A = Vertices[Indices[I]];
            const FVector& B = Vertices[Indices[I + 1]];
            const FVector& C = Vertices[Indices[I + 2]];
            Bounds += A.ComponentMin(B).ComponentMin(C);
            Bounds += A.ComponentMax(B).ComponentMax(C);
        }
        benchmark::DoNotOptimize(Bounds);
        const auto T2 = Clock::now();
        BoxSeconds += Seconds(T0, T1);
        BoundsSeconds += Seconds(T1, T2);
    }
    benchmark::DoNotOptimize(Boxes);
    // Here the measured code is on top, unlike in the other two benchmarks: 30 ms against a 3 ms
    // bounds pass gives 10, and lower is better.
    State.counters["Ratio"] = BoxSeconds / BoundsSeconds;
}
BENCHMARK(BM_BoxesFromTrianglesVsBoundsPass)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
} // namespace

BENCHMARK_MAIN();
