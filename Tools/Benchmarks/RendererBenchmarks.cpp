// CPU renderer throughput: path-tracer rays per second against raw Embree rays on the same scene of
// 200k+ triangles at 1280x720 with all cores, and the time to 64 samples per pixel.
#include "Scene.h"
#include "SceneRayProbe.h"
#include "SceneRenderer.h"
#include "SceneViewMatrices.h"
#include "SceneViewState.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>

namespace
{
constexpr int32 Width = 1280;
constexpr int32 Height = 720;

FMeshPrimitiveDesc MakeSphere(float Radius, int32 Segments, const FRenderMaterial& Material)
{
    FMeshPrimitiveDesc Mesh;
    Mesh.Materials = {Material};
    const int32 Rings = Segments / 2;
    const double Pi = 3.14159265358979323846;
    for (int32 R = 0; R <= Rings; ++R)
        for (int32 S = 0; S <= Segments; ++S)
        {
            const double Theta = Pi * R / Rings, Phi = 2.0 * Pi * S / Segments;
            const FVector3f N(static_cast<float>(std::sin(Theta) * std::cos(Phi)),
                              static_cast<float>(std::sin(Theta) * std::sin(Phi)),
                              static_cast<float>(std::cos(Theta)));
            Mesh.Positions.push_back(N * Radius);
            Mesh.Normals.push_back(N);
        }
    for (int32 R = 0; R < Rings; ++R)
        for (int32 S = 0; S < Segments; ++S)
        {
            const uint32 A = R * (Segments + 1) + S, B = A + Segments + 1;
            Mesh.Indices.insert(Mesh.Indices.end(), {A, B, A + 1, B, B + 1, A + 1});
        }
    return Mesh;
}

FMeshPrimitiveDesc MakeQuad(float HalfSize, const FRenderMaterial& Material, const FTransform& Transform)
{
    FMeshPrimitiveDesc Mesh;
    Mesh.Materials = {Material};
    Mesh.Positions = {{-HalfSize, -HalfSize, 0},
                      {HalfSize, -HalfSize, 0},
                      {HalfSize, HalfSize, 0},
                      {-HalfSize, HalfSize, 0}};
    Mesh.Indices = {0, 1, 2, 0, 2, 3};
    Mesh.LocalToWorld = Transform;
    return Mesh;
}

// A room with a 5 x 5 grid of smooth spheres in mixed materials, two lights and a sky.
struct FBenchScene
{
    FScene Scene;
    FSceneViewFamily Family;
    FSceneView View;
    FSceneViewState State;

    FBenchScene()
    {
        FRenderMaterial Floor;
        Floor.BaseColor = FLinearColor(0.6f, 0.6f, 0.6f, 1.0f);
        Scene.AddPrimitive(MakeQuad(1500.0f, Floor, FTransform()));
        FRenderMaterial Wall;
        Wall.BaseColor = FLinearColor(0.7f, 0.4f, 0.3f, 1.0f);
        Scene.AddPrimitive(MakeQuad(1500.0f, Wall, FTransform(FRotator(90, 0, 0), FVector(900, 0, 0))));
        for (int32 I = 0; I < 25; ++I)
        {
            FRenderMaterial M;
            M.BaseColor = FLinearColor(0.2f + 0.03f * I, 0.5f, 0.9f - 0.03f * I, 1.0f);
            M.Metallic = (I % 3 == 0) ? 1.0f : 0.0f;
            M.Roughness = 0.2f + 0.03f * I;
            FMeshPrimitiveDesc Sphere = MakeSphere(45.0f, 96, M);
            Sphere.LocalToWorld =
                FTransform(FVector(100.0 + 120.0 * (I / 5), -240.0 + 120.0 * (I % 5), 45.0));
            Scene.AddPrimitive(Sphere);
        }
        FLightDesc Point;
        Point.Location = FVector(300, 0, 500);
        Point.Intensity = 2000.0f;
        Point.AttenuationRadius = 3000.0f;
        Point.SourceRadius = 20.0f;
        Scene.AddLight(Point);
        FLightDesc Rect;
        Rect.Type = ELightType::Rect;
        Rect.Location = FVector(400, 500, 250);
        Rect.Rotation = FRotator(-20, -90, 0);
        Rect.Intensity = 1500.0f;
        Rect.AttenuationRadius = 3000.0f;
        Scene.AddLight(Rect);
        FSceneEnvironment Sky;
        Sky.Type = EEnvironmentType::SkyLight;
        Sky.Color = FLinearColor(0.3f, 0.4f, 0.6f, 1.0f);
        Scene.SetEnvironment(Sky);

        Family.TargetSize = FIntPoint(Width, Height);
        Family.EngineShowFlags.PathTracing = true;
        Family.Views = {&View};
        View.Family = &Family;
        View.State = &State;
        View.ViewLocation = FVector(-350, 0, 220);
        View.ViewRotation = FRotator(-18, 0, 0);
        View.UnscaledViewRect = FIntRect(0, 0, Width, Height);
        View.ProjectionMatrix =
            MakeReversedZPerspectiveMatrix(35.0 * 3.14159265358979323846 / 180.0, Width, Height, 10.0);
        View.FinalPostProcessSettings.PathTracingMaxBounces = 4;
        View.FinalPostProcessSettings.PathTracingSamplesPerPixel = 1 << 20;
        Scene.PrepareForRendering();
    }
};

FBenchScene& GetBenchScene()
{
    // Built once for the whole run: the BVH build is not what these benchmarks measure.
    static FBenchScene Scene;
    return Scene;
}

void BM_PathTracerSample(benchmark::State& State)
{
    FBenchScene& Bench = GetBenchScene();
    FRenderImage Color;
    uint64 Rays = 0;
    for (auto _ : State)
    {
        const FPathTracingCallResult Result =
            RenderPathTracedView(Bench.Scene, Bench.View, FPathTracingDispatch(), Color);
        Rays += Result.RaysTraced;
        benchmark::DoNotOptimize(Color.Pixels.data());
    }
    State.counters["Rays/s"] = benchmark::Counter(static_cast<double>(Rays), benchmark::Counter::kIsRate);
    State.counters["Triangles"] = static_cast<double>(Bench.Scene.GetNumTriangles());
}
BENCHMARK(BM_PathTracerSample)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5.0);

void BM_EmbreeIncoherentRays(benchmark::State& State)
{
    FBenchScene& Bench = GetBenchScene();
    constexpr int64 RaysPerIteration = 4 << 20;
    uint32 Seed = 1;
    for (auto _ : State)
        benchmark::DoNotOptimize(TraceIncoherentRays(Bench.Scene, RaysPerIteration, Seed++));
    State.counters["Rays/s"] = benchmark::Counter(static_cast<double>(RaysPerIteration) * State.iterations(),
                                                  benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EmbreeIncoherentRays)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5.0);

// The two rates measured in alternation, so that load from other processes falls on both alike.
void BM_PathTracerVsEmbree(benchmark::State& State)
{
    FBenchScene& Bench = GetBenchScene();
    FRenderImage Color;
    double TraceSeconds = 0.0, RawSeconds = 0.0;
    uint64 TraceRays = 0, RawRays = 0;
    uint32 Seed = 1000;
    for (auto _ : State)
    {
        const auto T0 = std::chrono::steady_clock::now();
        const uint64 Rays =
            RenderPathTracedView(Bench.Scene, Bench.View, FPathTracingDispatch(), Color).RaysTraced;
        const auto T1 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(TraceIncoherentRays(Bench.Scene, static_cast<int64>(Rays), Seed++));
        const auto T2 = std::chrono::steady_clock::now();
        TraceSeconds += std::chrono::duration<double>(T1 - T0).count();
        RawSeconds += std::chrono::duration<double>(T2 - T1).count();
        TraceRays += Rays;
        RawRays += Rays;
    }
    const double TraceRate = TraceRays / std::max(TraceSeconds, 1e-9);
    const double RawRate = RawRays / std::max(RawSeconds, 1e-9);
    State.counters["PathTracerRays/s"] = TraceRate;
    State.counters["EmbreeRays/s"] = RawRate;
    State.counters["Ratio"] = TraceRate / std::max(RawRate, 1e-9);
}
BENCHMARK(BM_PathTracerVsEmbree)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(10.0);

void BM_PathTracerTo64Spp(benchmark::State& State)
{
    FBenchScene& Bench = GetBenchScene();
    Bench.View.FinalPostProcessSettings.PathTracingSamplesPerPixel = 64;
    FRenderImage Color;
    for (auto _ : State)
    {
        Bench.State.InvalidatePathTracingState();
        while (!RenderPathTracedView(Bench.Scene, Bench.View, FPathTracingDispatch(), Color).bComplete)
        {
        }
        benchmark::DoNotOptimize(Color.Pixels.data());
    }
    Bench.View.FinalPostProcessSettings.PathTracingSamplesPerPixel = 1 << 20;
}
BENCHMARK(BM_PathTracerTo64Spp)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
} // namespace

BENCHMARK_MAIN();
