// Spatial queries of a dynamic-mesh actor on a 100k-triangle sphere (placed with rotation and non-uniform
// scale): IntersectRay and DistanceToPoint beside brute force over every triangle, and IntersectRay beside
// raw Embree single rays on the same triangles in the actor's local space. Printed as queries/s and ratios.
#include "DynamicMeshBaseActor.h"
#include "DynamicPMCActor.h"
#include "EmbreeShim.h"

#include "Distance/DistPoint3Triangle3.h"
#include "Engine/World.h"
#include "Generators/SphereGenerator.h"
#include "Intersection/IntrRay3Triangle3.h"
#include "Math/Rotator.h"
#include "MeshComponentRuntimeUtils.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;
// Takes both ends, so one clock reading can close a section and open the next with no gap between
// them.
double Seconds(Clock::time_point A, Clock::time_point B)
{
    return std::chrono::duration<double>(B - A).count();
}

// These stand in for the mesh build calls while the scene exists. The second leaves its reference
// argument unchanged.
void NoCancel(UStaticMesh*) {}
void NoQueue(UStaticMesh*, uint8&) {}

// The actor under test: a sphere of exactly 100,000 triangles (NumPhi 202, NumTheta 250).
struct FQueryScene
{
    FQueryScene()
    {
        RuntimeGeometryUtilsTestHooks::SetMeshBuildCallsForTests(&NoCancel, &NoQueue);
        World = UWorld::CreateWorld(EWorldType::Game, "DynamicMeshQueryBench");
        // Rooting keeps garbage collection from destroying the world, which is held here only by a
        // raw pointer. The destructor removes the root again.
        World->AddToRoot();
        // The unequal scale stretches the sphere of radius 100 to half axes of 200, 50 and 150, so
        // lengths and directions differ between world and actor space.
        Placement = FTransform(FRotator(20, 35, -15), FVector(300, -120, 40), FVector(2.0, 0.5, 1.5));
        Actor = World->SpawnActor<ADynamicPMCActor>(ADynamicPMCActor::StaticClass(), Placement);
        Actor->bEnableSpatialQueries = true;
        Actor->EditActorMesh(
            [](FDynamicMesh3& Mesh)
            {
                FSphereGenerator Sphere;
                Sphere.Radius = 100.0;
                // NumPhi counts both poles, leaving 200 rings of 250 vertices. The 199 bands
                // between them give 99,500 triangles and the two caps 500, together 100,000.
                Sphere.NumPhi = 202;
                Sphere.NumTheta = 250;
                Sphere.Generate().MakeDynamicMesh(Mesh);
            });
        const FDynamicMesh3& Mesh = Actor->GetActorMesh();
        // Flattens the mesh into three corners per triangle, unshared and in actor space: 300,000
        // entries. The brute force loops and Embree both use this list, so they see the triangles
        // the actor holds.
        for (int32 TriangleID : Mesh.TriangleIndicesItr())
        {
            FVector A, B, C;
            Mesh.GetTriVertices(TriangleID, A, B, C);
            Corners.insert(Corners.end(), {A, B, C});
        }
        // The fixed seed lets both benchmarks, and repeated runs of one build, use the same
        // queries.
        std::mt19937 Random(7);
        std::uniform_real_distribution<double> Spread(-1.0, 1.0);
        // The benchmarks index these arrays up to their own constant of 4096, so the counts must
        // be raised together.
        for (int32 I = 0; I < 4096; ++I)
        {
            // Origins lie on a plane 800 units above the actor, up to 400 to each side. Targets
            // fall in a box of 150 units each way, larger than the ellipsoid's short half axis of
            // 50, so some rays can miss.
            const FVector Origin =
                Placement.GetLocation() + FVector(Spread(Random), Spread(Random), 2.0) * 400.0;
            const FVector Target =
                Placement.GetLocation() + FVector(Spread(Random), Spread(Random), Spread(Random)) * 150.0;
            RayOrigins.push_back(Origin);
            RayDirections.push_back(Target - Origin);
            Points.push_back(Placement.GetLocation() +
                             FVector(Spread(Random), Spread(Random), Spread(Random)) * 400.0);
        }
    }
    // The hooks are cleared last, after the world and its actor have been cleaned up.
    ~FQueryScene()
    {
        World->CleanupWorld();
        World->RemoveFromRoot();
        RuntimeGeometryUtilsTestHooks::SetMeshBuildCallsForTests(nullptr, nullptr);
    }

    // The ray in the actor's space, as IntersectRay forms it.
    FRay3d LocalRay(int32 Index) const
    {
        // Normalized twice: first in world space, because the stored direction spans origin to
        // target, then again because the inverse scale changes the length. A unit vector along the
        // actor's X axis comes out 0.5 long under the scale of 2. Distances along the resulting
        // ray are therefore in actor units.
        const FVector Direction =
            Placement.InverseTransformVector(RayDirections[Index].GetSafeNormal()).GetSafeNormal();
        return FRay3d(Placement.InverseTransformPosition(RayOrigins[Index]), Direction, true);
    }

    UWorld* World = nullptr;
    FTransform Placement;
    ADynamicPMCActor* Actor = nullptr;
    std::vector<FVector> Corners;
    std::vector<FVector> RayOrigins, RayDirections, Points;
};

// Built on first use and shared by both benchmarks. Each fetches it before its loop, so making the
// sphere and queries is never timed.
FQueryScene& Scene()
{
    static FQueryScene Instance;
    return Instance;
}

// Tests each triangle and keeps the smallest ray parameter, so the cost does not depend on where
// the hit lies. A miss returns the largest double.
double BruteForceRay(const std::vector<FVector>& Corners, const FRay3d& Ray)
{
    double Best = std::numeric_limits<double>::max();
    for (size_t I = 0; I < Corners.size(); I += 3)
    {
        FIntrRay3Triangle3d Intersection(Ray, Corners[I], Corners[I + 1], Corners[I + 2]);
        if (Intersection.Find())
            Best = std::min(Best, Intersection.RayParameter);
    }
    return Best;
}

// The point must already be in actor space, like the corners, and the result is a distance in that
// space.
double BruteForceDistance(const std::vector<FVector>& Corners, const FVector& Point)
{
    double Best = std::numeric_limits<double>::max();
    for (size_t I = 0; I < Corners.size(); I += 3)
        Best = std::min(
            Best, FDistPoint3Triangle3d(Point, Corners[I], Corners[I + 1], Corners[I + 2]).ComputeResult());
    return Best;
}

void BM_IntersectRayVsBruteForceAndEmbree(benchmark::State& State)
{
    FQueryScene& S = Scene();
    RTCDevice Device = rtcNewDevice(nullptr);
    RTCScene EmbreeScene = rtcNewScene(Device);
    RTCGeometry Geometry = rtcNewGeometry(Device, RTC_GEOMETRY_TYPE_TRIANGLE);
    // Embree allocates the buffers and the geometry owns them, so they are filled in place and
    // never freed here. Positions are narrowed to float.
    auto* Vertices = static_cast<float*>(rtcSetNewGeometryBuffer(
        Geometry, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, 3 * sizeof(float), S.Corners.size()));
    auto* Indices = static_cast<unsigned*>(rtcSetNewGeometryBuffer(
        Geometry, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, 3 * sizeof(unsigned), S.Corners.size() / 3));
    for (size_t I = 0; I < S.Corners.size(); ++I)
    {
        Vertices[3 * I] = static_cast<float>(S.Corners[I].X);
        Vertices[3 * I + 1] = static_cast<float>(S.Corners[I].Y);
        Vertices[3 * I + 2] = static_cast<float>(S.Corners[I].Z);
        // Corners are not shared between triangles, so the index list is simply 0, 1, 2 and so on.
        Indices[I] = static_cast<unsigned>(I);
    }
    // The commit follows the buffer writes, because Embree takes up the data at that point.
    rtcCommitGeometry(Geometry);
    rtcAttachGeometry(EmbreeScene, Geometry);
    // The scene holds its own reference after the attach, so the local one can go.
    rtcReleaseGeometry(Geometry);
    // Builds the acceleration structure, ahead of the timed loop.
    rtcCommitScene(EmbreeScene);

    constexpr int32 Rays = 4096;
    // Far fewer than the 4096 accelerated rays, as each one tests 100,000 triangles: 32 rays are
    // already 3.2 million tests per iteration. The times are compared per ray, so the unequal
    // counts do not matter.
    constexpr int32 BruteRays = 32;
    double ActorSeconds = 0, EmbreeSeconds = 0, BruteSeconds = 0;
    int64 Hits = 0, EmbreeHits = 0;
    double Sink = 0;
    for (auto _ : State)
    {
        const auto T0 = Clock::now();
        for (int32 I = 0; I < Rays; ++I)
        {
            FVector Hit, Bary;
            float Distance = 0;
            int32 Triangle = -1;
            Hits += S.Actor->IntersectRay(S.RayOrigins[I], S.RayDirections[I], Hit, Distance, Triangle, Bary,
                                          0.0f);
        }
        const auto T1 = Clock::now();
        for (int32 I = 0; I < Rays; ++I)
        {
            // Embree gets the local ray ready-made: the transform is part of the actor's cost, not the ray's.
            const FRay3d Ray = S.LocalRay(I);
            const float Org[3] = {float(Ray.Origin.X), float(Ray.Origin.Y), float(Ray.Origin.Z)};
            const float Dir[3] = {float(Ray.Direction.X), float(Ray.Direction.Y), float(Ray.Direction.Z)};
            RTCRayHit RayHit = EmbreeShim::MakeRayHit(Org, Dir, 0.0f, std::numeric_limits<float>::infinity());
            EmbreeShim::Intersect1(EmbreeScene, RayHit);
            // The geometry ID stays at the invalid value when nothing is hit, so the comparison
            // adds 1 for a hit and 0 for a miss.
            EmbreeHits += RayHit.hit.geomID != RTC_INVALID_GEOMETRY_ID;
        }
        const auto T2 = Clock::now();
        for (int32 I = 0; I < BruteRays; ++I)
            Sink += BruteForceRay(S.Corners, S.LocalRay(I));
        const auto T3 = Clock::now();
        ActorSeconds += Seconds(T0, T1);
        EmbreeSeconds += Seconds(T1, T2);
        BruteSeconds += Seconds(T2, T3);
    }
    // The brute force results feed only this sum; consuming it keeps the compiler from removing
    // the loop.
    benchmark::DoNotOptimize(Sink);
    const double N = static_cast<double>(State.iterations());
    // Total time over rays times iterations: 4.096 ms for 4096 rays in one iteration is 1
    // microsecond per ray, or a million rays per second.
    const double ActorPerRay = ActorSeconds / (Rays * N);
    const double EmbreePerRay = EmbreeSeconds / (Rays * N);
    const double BrutePerRay = BruteSeconds / (BruteRays * N);
    State.counters["IntersectRay/s"] = 1.0 / ActorPerRay;
    State.counters["RawEmbree/s"] = 1.0 / EmbreePerRay;
    State.counters["BruteForce/s"] = 1.0 / BrutePerRay;
    // Mean hits per iteration out of 4096. Both sides trace the same rays at the same triangles,
    // so a clear gap between the two counters means that the timings do not compare like with
    // like.
    State.counters["HitsActor"] = static_cast<double>(Hits) / N;
    State.counters["HitsEmbree"] = static_cast<double>(EmbreeHits) / N;
    std::printf("IntersectRay on 100k triangles: %.2f us per ray; raw Embree %.2f us; brute force %.0f us\n",
                ActorPerRay * 1e6, EmbreePerRay * 1e6, BrutePerRay * 1e6);
    std::printf("IntersectRay / raw Embree time ratio %.2f; brute force / IntersectRay time ratio %.0f\n",
                ActorPerRay / EmbreePerRay, BrutePerRay / ActorPerRay);
    rtcReleaseScene(EmbreeScene);
    rtcReleaseDevice(Device);
}
BENCHMARK(BM_IntersectRayVsBruteForceAndEmbree)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_DistanceToPointVsBruteForce(benchmark::State& State)
{
    FQueryScene& S = Scene();
    constexpr int32 Queries = 4096;
    constexpr int32 BruteQueries = 32;
    double ActorSeconds = 0, BruteSeconds = 0, Sink = 0;
    for (auto _ : State)
    {
        const auto T0 = Clock::now();
        for (int32 I = 0; I < Queries; ++I)
        {
            FVector Nearest, Bary;
            int32 Triangle = -1;
            // Takes the world-space point, so the actor's time includes its transform. Adding the
            // result to Sink keeps the call's value in use.
            Sink += S.Actor->DistanceToPoint(S.Points[I], Nearest, Triangle, Bary);
        }
        const auto T1 = Clock::now();
        // Brute force reuses the first 32 points, brought into actor space to match Corners.
        for (int32 I = 0; I < BruteQueries; ++I)
            Sink += BruteForceDistance(S.Corners, S.Placement.InverseTransformPosition(S.Points[I]));
        const auto T2 = Clock::now();
        ActorSeconds += Seconds(T0, T1);
        BruteSeconds += Seconds(T1, T2);
    }
    benchmark::DoNotOptimize(Sink);
    const double N = static_cast<double>(State.iterations());
    // Divided by each side's own query count, 4096 against 32, before the ratio is formed.
    const double ActorPerQuery = ActorSeconds / (Queries * N);
    const double BrutePerQuery = BruteSeconds / (BruteQueries * N);
    State.counters["DistanceToPoint/s"] = 1.0 / ActorPerQuery;
    State.counters["BruteForce/s"] = 1.0 / BrutePerQuery;
    std::printf("DistanceToPoint on 100k triangles: %.2f us per query; brute force %.0f us; brute force / "
                "DistanceToPoint time ratio %.0f\n",
                ActorPerQuery * 1e6, BrutePerQuery * 1e6, BrutePerQuery / ActorPerQuery);
}
BENCHMARK(BM_DistanceToPointVsBruteForce)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
} // namespace

BENCHMARK_MAIN();
