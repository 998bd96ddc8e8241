// The distance-field generator of a closed ~100k-triangle mesh with all workers, beside a reference
// in the same run that makes the same ray-library calls in one flat parallel loop (per voxel of the
// three mips: a point query with that mip's radius and, within it, the 98-ray vote; no bricks, no
// quantisation). Printed as voxels/s and as a ratio of the two times. Also: the card build of that
// mesh in parallel beside single-threaded, and welding a 1M-wedge raw mesh beside a sort of its
// positions.
#include "DistanceFieldGeneration.h"
#include "MeshCardRepresentationUtilities.h"
#include "MeshRayQuery.h"
#include "MeshRayScene.h"

#include "Async/ParallelFor.h"
#include "Async/TaskGraphInterfaces.h"
#include "Containers/Ticker.h"
#include "DistanceFieldAtlas.h"
#include "Engine/StaticMesh.h"
#include "HAL/IConsoleManager.h"
#include "Logging/LogCapture.h"
#include "MeshBuildQueues.h"
#include "MeshBuildSettings.h"
#include "MeshCardRepresentation.h"
#include "MeshUtilities2Module.h"
#include "Modules/ModuleManager.h"
#include "RawMesh.h"
#include "StaticMeshBuildVertex.h"
#include "UObject/ObjectGlobals.h"

#include <memory>
#include <thread>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <vector>

namespace
{
// Times mesh building work on generated spheres and a grid, mostly against a reference measured in
// the same iteration so that both see similar machine load. MakeSphere feeds MakeLOD, whose result
// goes straight to the builders or, through MakeMesh, to the build queues. FRounds collects paired
// times and reduces them to ratios. The task graph is started before the distance-field, card and
// queue work, and the queue benchmarks also load their module first. The card benchmark changes a
// process-wide console variable and sets it to 1 before it ends.
struct FSphere
{
    std::vector<FVector3f> Positions;
    std::vector<uint32> Indices;
};

// Gives (Rings + 1) * Segments vertices and 2 * Rings * Segments triangles: 224 by 224 makes
// 50,400 and 100,352. Each pole is a full ring of coinciding vertices, so one triangle of every
// quad touching a pole has practically no area.
FSphere MakeSphere(float Radius, int32 Rings, int32 Segments)
{
    FSphere Sphere;
    constexpr double Pi = std::numbers::pi;
    for (int32 Ring = 0; Ring <= Rings; ++Ring)
        for (int32 Segment = 0; Segment < Segments; ++Segment)
        {
            const double Theta = Pi * Ring / Rings;
            const double Phi = 2.0 * Pi * Segment / Segments;
            Sphere.Positions.emplace_back(static_cast<float>(Radius * std::sin(Theta) * std::cos(Phi)),
                                          static_cast<float>(Radius * std::sin(Theta) * std::sin(Phi)),
                                          static_cast<float>(Radius * std::cos(Theta)));
        }
    // The modulo joins the last segment to the first: with 224 segments, segment 224 becomes 0.
    // The seam therefore shares its vertices and the surface closes without duplicates.
    const auto Vertex = [&](int32 Ring, int32 Segment)
    { return static_cast<uint32>(Ring * Segments + Segment % Segments); };
    for (int32 Ring = 0; Ring < Rings; ++Ring)
        for (int32 Segment = 0; Segment < Segments; ++Segment)
        {
            const uint32 A = Vertex(Ring, Segment), B = Vertex(Ring + 1, Segment),
                         C = Vertex(Ring + 1, Segment + 1), D = Vertex(Ring, Segment + 1);
            // This corner order makes (B - A) x (C - A) point out of the sphere. The inside vote
            // depends on the facing of the triangles, so reversing it would change the result.
            Sphere.Indices.insert(Sphere.Indices.end(), {A, B, C, A, C, D});
        }
    return Sphere;
}

// Fills positions, indices and a single section spanning all triangles; everything else in the LOD
// keeps its default.
FStaticMeshLODResources MakeLOD(const FSphere& Sphere)
{
    FStaticMeshLODResources LOD;
    LOD.VertexBuffers.PositionVertexBuffer.Init(Sphere.Positions);
    LOD.IndexBuffer.SetIndices(Sphere.Indices, EIndexBufferStride::Force32Bit);
    FStaticMeshSection Section;
    Section.NumTriangles = static_cast<uint32>(Sphere.Indices.size() / 3);
    LOD.Sections.push_back(Section);
    return LOD;
}

// Per-query state passed through Embree's user pointer. Each voxel has its own on the stack, so
// workers share only the scene, which must outlive the query. Best is a squared distance.
struct FQuery
{
    const FMeshRayScene* Scene;
    float Best;
};

bool ClosestPoint(RTCPointQueryFunctionArguments* Args)
{
    // The same work per candidate as the generator: closest point on the triangle.
    FQuery* Query = static_cast<FQuery*>(Args->userPtr);
    const FMeshRayScene& S = *Query->Scene;
    const FVector3f P(Args->query->x, Args->query->y, Args->query->z);
    // primID is the triangle's number and three indices belong to each, so triangle 10 reads
    // indices 30, 31 and 32.
    const FVector3f A = S.Vertices[S.Indices[3 * Args->primID]];
    const FVector3f B = S.Vertices[S.Indices[3 * Args->primID + 1]];
    const FVector3f C = S.Vertices[S.Indices[3 * Args->primID + 2]];
    // Distance to the nearest vertex or the plane, a cheap stand-in of the same call pattern.
    const FVector3f N = FVector3f::CrossProduct(B - A, C - A);
    const float Plane = std::abs((P - A) | N) / std::max(N.Size(), 1e-12f);
    const float D2 =
        std::min({Plane * Plane, (P - A).SizeSquared(), (P - B).SizeSquared(), (P - C).SizeSquared()});
    if (D2 < Query->Best)
    {
        Query->Best = D2;
        // Best is squared but Embree's radius is not, hence the root. Returning true tells Embree
        // that the radius changed, so it can cull more of the tree; without it the smaller radius
        // would go unused.
        Args->query->radius = std::sqrt(D2);
        return true;
    }
    return false;
}

// Each round's ratio of a pair timed in alternation, with the median and the spread of the rounds.
struct FRounds
{
    // Seconds, matched by index: entry i of both lists comes from the same round. Add is what
    // keeps the lengths equal, and Ratios relies on that.
    std::vector<double> Road, Reference;
    void Add(double RoadSeconds, double ReferenceSeconds)
    {
        Road.push_back(RoadSeconds);
        Reference.push_back(ReferenceSeconds);
    }
    // Sorts its own copy, so the round order survives in the caller. An even count gives the upper
    // middle, the fifth smallest of eight, and an empty list gives 0.
    static double MedianOf(std::vector<double> Values)
    {
        std::sort(Values.begin(), Values.end());
        return Values.empty() ? 0.0 : Values[Values.size() / 2];
    }
    // Dividing within a round lets a slow spell that hits both sides cancel out. Roads {2, 4, 3}
    // over references {1, 2, 2} give {2, 2, 1.5} and a median of 2, where the quotient of the two
    // medians would be 1.5.
    std::vector<double> Ratios() const
    {
        std::vector<double> Result;
        for (size_t Round = 0; Round < Road.size(); ++Round)
            Result.push_back(Road[Round] / std::max(Reference[Round], 1e-12));
        return Result;
    }
    double MedianRatio() const { return MedianOf(Ratios()); }
    double MinRatio() const
    {
        const std::vector<double> R = Ratios();
        return R.empty() ? 0.0 : *std::min_element(R.begin(), R.end());
    }
    double MaxRatio() const
    {
        const std::vector<double> R = Ratios();
        return R.empty() ? 0.0 : *std::max_element(R.begin(), R.end());
    }
};

// hardware_concurrency may return 0 when the count is unknown. The value is only printed; it does
// not set how many workers run.
unsigned int Threads()
{
    return std::max(1u, std::thread::hardware_concurrency());
}

void BM_DistanceField(benchmark::State& State)
{
    FTaskGraphInterface::Startup();
    FScopedLogCapture Quiet;
    const FSphere Sphere = MakeSphere(100.0f, 224, 224);
    const FStaticMeshLODResources LOD = MakeLOD(Sphere);
    FBoxSphereBounds3f Bounds;
    Bounds.BoxExtent = FVector3f(100.0f, 100.0f, 100.0f);
    // About 100 * sqrt(3), the half diagonal of the bounding box rather than the radius of the
    // sphere inside it.
    Bounds.SphereRadius = 173.2f;
    const std::vector<FMaterialBuildFlags> Flags(1);
    const std::vector<FVector3f> Directions = MakeDistanceFieldSampleDirections();
    double GeneratorSeconds = 0.0, ReferenceSeconds = 0.0;
    int64 Voxels = 0;
    FRounds Rounds;
    for (auto _ : State)
    {
        const auto Start = std::chrono::steady_clock::now();
        // Has to be filled before the reference runs, which takes its mip dimensions, bounds and
        // distance scale from here.
        FDistanceFieldVolumeData Data;
        benchmark::DoNotOptimize(GenerateSignedDistanceFieldVolumeDataImpl(
            "Bench", FMeshSourceData(), LOD, Flags, Bounds, 1.0f, false, Data, nullptr));
        const double RoundGenerator =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
        GeneratorSeconds += RoundGenerator;

        // The reference: the same scene, the same grid of each mip, one flat loop.
        const auto RefStart = std::chrono::steady_clock::now();
        // Scene set-up lies inside the reference's timing, as does the release further down, so
        // the reference pays for more than its queries.
        FMeshRayScene Scene;
        SetupMeshRayScene("Bench", FMeshSourceData(), LOD, Flags, false, Scene, nullptr);
        std::atomic<int64> Inside{0};
        // Restarted each round, so after the loop it holds the voxels of one round and not their
        // sum.
        Voxels = 0;
        for (const FSparseDistanceFieldMip& Mip : Data.Mips)
        {
            const FIntVector Dims = Mip.IndirectionDimensions;
            const FVector3f Min = Data.LocalSpaceMeshBounds.Min, Max = Data.LocalSpaceMeshBounds.Max;
            const FVector3f Size = Max - Min;
            const float L = 2.0f / std::max({Size.X, Size.Y, Size.Z});
            // Recovers the mip's distance limit in mesh units. L scales the longest side to 2, and
            // the bias is the negated limit in that scale: a longest side of 200 gives L = 0.01,
            // and a bias of -0.04 then gives T = 4. T serves as both query radius and ray length.
            const float T = -Mip.DistanceFieldToVolumeScaleBias.Y / L;
            // Every indirection cell stands for 8 voxels a side, so 10 cells make 80 voxels. The
            // reference visits them all, whether or not the generator stored a brick there.
            const int32 NX = Dims.X * 8, NY = Dims.Y * 8, NZ = Dims.Z * 8;
            // Dividing by the count minus one puts the first and last voxel exactly on the bounds.
            // With at least one cell per axis the divisor is 7 or more.
            const FVector3f Step(Size.X / (NX - 1), Size.Y / (NY - 1), Size.Z / (NZ - 1));
            // Widened before multiplying so the total cannot wrap. The loop count below is a plain
            // int32, so a single mip must stay under 2^31 voxels.
            Voxels += static_cast<int64>(NX) * NY * NZ;
            ParallelFor(
                "Reference", NX * NY * NZ, 64,
                [&](int32 Index)
                {
                    // Unpacks the flat index with X fastest, then Y, then Z. On an 80 x 80 x 80
                    // grid, index 6485 becomes (5, 1, 1).
                    const FVector3f P = Min + FVector3f(Step.X * (Index % NX), Step.Y * ((Index / NX) % NY),
                                                        Step.Z * (Index / (NX * NY)));
                    RTCPointQueryContext Context;
                    rtcInitPointQueryContext(&Context);
                    RTCPointQuery Query{P.X, P.Y, P.Z, 0.0f, T};
                    // Starts at the square of 2T, so a query that finds nothing ends with a
                    // distance of 2T and fails the test against T below. With T = 3, Best starts
                    // at 36 and its root is 6.
                    FQuery Data{&Scene, 4.0f * T * T};
                    rtcPointQuery(Scene.Scene, &Query, &Context, ClosestPoint, &Data);
                    // Only voxels near the surface pay for the rays. That makes the cost per index
                    // very uneven, which is why the loop is flagged Unbalanced.
                    if (std::sqrt(Data.Best) > T)
                        return;
                    int32 Back = 0;
                    for (const FVector3f& U : Directions)
                    {
                        const float Origin[3] = {P.X, P.Y, P.Z};
                        // The direction carries the length, so the ray range 0 to 1 ends at U * T
                        // and no surface beyond the mip's limit is hit.
                        const float Ray[3] = {U.X * T, U.Y * T, U.Z * T};
                        RTCRayHit Hit = EmbreeShim::MakeRayHit(Origin, Ray, 0.0f, 1.0f);
                        FMeshRayContext RayContext;
                        IntersectWithContext(Scene.Scene, RayContext, Hit);
                        // A hit whose normal points along the ray is seen from behind, as happens
                        // when leaving a closed mesh. A miss keeps the invalid geometry ID and
                        // adds nothing.
                        Back += Hit.hit.geomID != RTC_INVALID_GEOMETRY_ID &&
                                (U.X * Hit.hit.Ng_x + U.Y * Hit.hit.Ng_y + U.Z * Hit.hit.Ng_z) > 0.0f;
                    }
                    // 25 back hits count as inside and 24 do not. The counter is atomic because
                    // many workers add to it at once.
                    Inside += Back > 24 ? 1 : 0;
                },
                EParallelForFlags::Unbalanced);
        }
        ReleaseMeshRayScene(Scene);
        // Using the total keeps the compiler from discarding the votes as dead work.
        benchmark::DoNotOptimize(Inside.load());
        const double RoundReference =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - RefStart).count();
        ReferenceSeconds += RoundReference;
        Rounds.Add(RoundGenerator, RoundReference);
    }
    const double Iterations = static_cast<double>(State.iterations());
    State.counters["generator_s"] = GeneratorSeconds / Iterations;
    State.counters["reference_s"] = ReferenceSeconds / Iterations;
    // Voxels is per round and GeneratorSeconds is a sum over rounds, hence the factor: 1,000,000
    // voxels in 5 rounds taking 2 s together give 2,500,000 per second.
    State.counters["voxels_per_s"] = static_cast<double>(Voxels) * Iterations / GeneratorSeconds;
    State.counters["ratio"] = Rounds.MedianRatio();
    // The seconds printed here are medians, whereas the counters above hold means, so the two can
    // differ slightly.
    std::printf("distance field, 100k triangles: generator %.3f s, reference %.3f s (medians), %.0f "
                "voxels/s, ratio %.3f "
                "(median of %zu alternating rounds, rounds %.3f-%.3f, %u threads; target <= 1.2)\n",
                FRounds::MedianOf(Rounds.Road), FRounds::MedianOf(Rounds.Reference),
                static_cast<double>(Voxels) * Iterations / GeneratorSeconds, Rounds.MedianRatio(),
                Rounds.Road.size(), Rounds.MinRatio(), Rounds.MaxRatio(), Threads());
}
// An odd number of rounds makes the median a true middle value.
BENCHMARK(BM_DistanceField)->Unit(benchmark::kMillisecond)->Iterations(5);

double SecondsSince(std::chrono::steady_clock::time_point Start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
}

// The card build of the distance-field benchmark's mesh with "r.MeshCardRepresentation.ParallelBuild"
// 1 and 0, beside that mesh's distance-field time, all in the same run. A parallel card build takes
// a few tens of milliseconds, so on a shared machine one busy moment moves a mean a lot: the ratio
// is of the best of the iterations of each, the means are printed beside it.
void BM_CardBuildParallel(benchmark::State& State)
{
    FTaskGraphInterface::Startup();
    FScopedLogCapture Quiet;
    const FSphere Sphere = MakeSphere(100.0f, 224, 224);
    const FStaticMeshLODResources LOD = MakeLOD(Sphere);
    FBoxSphereBounds3f Bounds3f;
    Bounds3f.BoxExtent = FVector3f(100.0f, 100.0f, 100.0f);
    Bounds3f.SphereRadius = 173.2f;
    // The same box and radius as Bounds3f in double precision; the card build takes this type and
    // the distance field the float one.
    const FBoxSphereBounds Bounds(FVector(0, 0, 0), FVector(100, 100, 100), 173.2);
    const std::vector<FMaterialBuildFlags> Flags(1);
    // May be null if the variable is not registered. Both passes then run with the same setting,
    // and the ratio says nothing about parallelism.
    IConsoleVariable* Parallel =
        IConsoleManager::Get().FindConsoleVariable("r.MeshCardRepresentation.ParallelBuild");
    // Indexed by the console variable's value: [1] is parallel, [0] single-threaded. Best starts
    // huge so the first round always replaces it.
    double Total[2] = {0.0, 0.0}, Best[2] = {1e30, 1e30};
    double DistanceFieldSeconds = 0.0, BestDistanceField = 1e30;
    int32 Cards = 0;
    FRounds Rounds; // ParallelBuild 0 over ParallelBuild 1, round by round
    for (auto _ : State)
    {
        double RoundSeconds[2] = {0.0, 0.0};
        auto Start = std::chrono::steady_clock::now();
        // Both card builds of the round read this distance field, so it is finished first and its
        // time is kept apart from theirs.
        FDistanceFieldVolumeData DistanceField;
        benchmark::DoNotOptimize(GenerateSignedDistanceFieldVolumeDataImpl(
            "Bench", FMeshSourceData(), LOD, Flags, Bounds3f, 1.0f, true, DistanceField, nullptr));
        const double DistanceFieldTime = SecondsSince(Start);
        DistanceFieldSeconds += DistanceFieldTime;
        BestDistanceField = std::min(BestDistanceField, DistanceFieldTime);
        for (int32 Value : {1, 0})
        {
            if (Parallel)
                Parallel->Set(Value);
            Start = std::chrono::steady_clock::now();
            FCardRepresentationData Data;
            benchmark::DoNotOptimize(GenerateMeshCardRepresentation(
                "Bench", FMeshSourceData(), LOD, Flags, Bounds, &DistanceField, 12, true, Data, nullptr));
            const double Seconds = SecondsSince(Start);
            Total[Value] += Seconds;
            Best[Value] = std::min(Best[Value], Seconds);
            RoundSeconds[Value] = Seconds;
            Cards = static_cast<int32>(Data.MeshCardsBuildData.CardBuildData.size());
        }
        // Single-threaded time goes in as the road and parallel as the reference, so a ratio of 4
        // means the parallel build took a quarter of the time.
        Rounds.Add(RoundSeconds[0], RoundSeconds[1]);
    }
    // The last pass of every round leaves the variable at 0, which would otherwise carry over into
    // benchmarks that run later in this process.
    if (Parallel)
        Parallel->Set(1);
    const double Iterations = static_cast<double>(State.iterations());
    // These counters hold the best round, not the mean as in BM_DistanceField.
    State.counters["parallel_s"] = Best[1];
    State.counters["single_s"] = Best[0];
    State.counters["distance_field_s"] = BestDistanceField;
    State.counters["ratio"] = Rounds.MedianRatio();
    std::printf(
        "mesh cards, 100k triangles (%d cards), best of %d: ParallelBuild 1 %.3f s, ParallelBuild 0 %.3f s, "
        "distance field %.3f s (means %.3f / %.3f / %.3f s), best ratio %.2f, ratio %.2f (median of %d "
        "alternating rounds, rounds %.2f-%.2f, %u threads; target >= 3.5 on 6+ free cores, at most 6 "
        "directions at once)\n",
        Cards, static_cast<int32>(Iterations), Best[1], Best[0], BestDistanceField, Total[1] / Iterations,
        Total[0] / Iterations, DistanceFieldSeconds / Iterations, Best[0] / Best[1], Rounds.MedianRatio(),
        static_cast<int32>(Iterations), Rounds.MinRatio(), Rounds.MaxRatio(), Threads());
}
BENCHMARK(BM_CardBuildParallel)->Unit(benchmark::kMillisecond)->Iterations(8);

// A gently waved grid of about a million wedges, UV-mapped, one material.
FRawMesh MakeRawGrid(int32 Quads)
{
    FRawMesh Mesh;
    for (int32 Y = 0; Y <= Quads; ++Y)
        for (int32 X = 0; X <= Quads; ++X)
            Mesh.VertexPositions.emplace_back(
                static_cast<float>(X), static_cast<float>(Y),
                static_cast<float>(std::sin(0.05 * X) * std::cos(0.07 * Y) * 4.0));
    // A row has Quads + 1 vertices, one more than its quads: with 408 quads, vertex (0, 1) is
    // number 409.
    const auto Vertex = [&](int32 X, int32 Y) { return static_cast<uint32>(Y * (Quads + 1) + X); };
    for (int32 Y = 0; Y < Quads; ++Y)
        for (int32 X = 0; X < Quads; ++X)
        {
            const uint32 A = Vertex(X, Y), B = Vertex(X + 1, Y), C = Vertex(X + 1, Y + 1),
                         D = Vertex(X, Y + 1);
            for (uint32 Index : {A, B, C, A, C, D})
            {
                Mesh.WedgeIndices.push_back(Index);
                const FVector3f& P = Mesh.VertexPositions[Index];
                // Texture coordinates depend only on the vertex, so the wedges meeting at a vertex
                // agree and can weld. They are added together with the index to keep both arrays
                // the same length.
                Mesh.WedgeTexCoords[0].emplace_back(P.X / static_cast<float>(Quads),
                                                    P.Y / static_cast<float>(Quads));
            }
            // One entry per triangle, not per wedge, hence two for each quad. The shared smoothing
            // mask leaves no hard edges that would split normals between neighbours.
            Mesh.FaceMaterialIndices.insert(Mesh.FaceMaterialIndices.end(), {0, 0});
            Mesh.FaceSmoothingMasks.insert(Mesh.FaceSmoothingMasks.end(), {1u, 1u});
        }
    return Mesh;
}

// BuildRawMeshBuffers (default settings: normals and MikkTSpace tangents recomputed, then welded)
// of a 1M-wedge raw mesh, beside a sort of its wedges' positions in the same run.
void BM_BuildRawMeshBuffers(benchmark::State& State)
{
    FScopedLogCapture Quiet;
    // 408 * 408 quads of 6 wedges make 998,784 wedges over 167,281 positions.
    const FRawMesh Source = MakeRawGrid(408);
    FMeshUtilities2Module Utilities;
    double BuildSeconds = 0.0, SortSeconds = 0.0;
    size_t NumVertices = 0;
    for (auto _ : State)
    {
        // A fresh copy, made before the clock starts, so each round begins from the same input
        // whatever the build does to it.
        FRawMesh Mesh = Source;
        std::vector<FStaticMeshBuildVertex> Vertices;
        std::vector<std::vector<uint32>> Sections;
        auto Start = std::chrono::steady_clock::now();
        Utilities.BuildRawMeshBuffers(Mesh, FMeshBuildSettings(), 0, Vertices, Sections);
        BuildSeconds += SecondsSince(Start);
        NumVertices = Vertices.size();

        std::vector<FVector3f> Positions;
        // One position per wedge, duplicates included, so the sort handles as many elements as the
        // build. Filling the array is left out of the timing.
        Positions.reserve(Source.WedgeIndices.size());
        for (uint32 Index : Source.WedgeIndices)
            Positions.push_back(Source.VertexPositions[Index]);
        Start = std::chrono::steady_clock::now();
        // Orders by X, then Y, then Z. Equal positions compare false both ways, as std::sort
        // requires, and repeated wedges of a vertex end up adjacent.
        std::sort(Positions.begin(), Positions.end(),
                  [](const FVector3f& A, const FVector3f& B)
                  { return A.X != B.X ? A.X < B.X : (A.Y != B.Y ? A.Y < B.Y : A.Z < B.Z); });
        SortSeconds += SecondsSince(Start);
        benchmark::DoNotOptimize(Positions.data());
    }
    const double Iterations = static_cast<double>(State.iterations());
    State.counters["build_s"] = BuildSeconds / Iterations;
    State.counters["sort_s"] = SortSeconds / Iterations;
    // The ratio divides the summed times directly, because the iteration count would cancel.
    std::printf(
        "BuildRawMeshBuffers, %zu wedges -> %zu vertices: %.3f s, sort of its positions %.3f s, ratio %.1f\n",
        Source.WedgeIndices.size(), NumVertices, BuildSeconds / Iterations, SortSeconds / Iterations,
        BuildSeconds / SortSeconds);
}
BENCHMARK(BM_BuildRawMeshBuffers)->Unit(benchmark::kMillisecond)->Iterations(2);

// Bounds are computed after the LOD is in place and before the render data moves into the mesh.
// The mesh is rooted because the vectors and locals holding it here do not protect it from garbage
// collection.
UStaticMesh* MakeMesh(const FSphere& Sphere)
{
    UStaticMesh* Mesh = NewObject<UStaticMesh>();
    auto RenderData = std::make_unique<FStaticMeshRenderData>();
    RenderData->LODResources.push_back(MakeLOD(Sphere));
    RenderData->ComputeBoundsFromLOD0();
    Mesh->SetRenderData(std::move(RenderData));
    Mesh->SetStaticMaterials(std::vector<FStaticMaterial>(1));
    Mesh->AddToRoot();
    return Mesh;
}

// Ticks on the calling thread until neither queue references a mesh. Both counts matter because
// cards follow distance fields; watching only the first could return with cards still pending.
// There is no time limit, and the short sleep between ticks is part of the measured queue time.
void DrainQueues()
{
    while (GetDistanceFieldQueueCounts().Referenced > 0 || GetCardQueueCounts().Referenced > 0)
    {
        FTSTicker::GetCoreTicker().Tick(0.0f);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

// 16 meshes of ~10k triangles queued and ticked to completion, beside the same builds called one
// after another on this thread.
void BM_QueuedBuilds(benchmark::State& State)
{
    FTaskGraphInterface::Startup();
    FModuleManager::Get().LoadModule("MeshUtilities2");
    FScopedLogCapture Quiet;
    std::vector<UStaticMesh*> Meshes;
    // Radii of 40 to 55 make every mesh different, and 70 rings by 72 segments give 10,080
    // triangles each.
    for (int32 I = 0; I < 16; ++I)
        Meshes.push_back(MakeMesh(MakeSphere(40.0f + I, 70, 72)));
    double QueuedSeconds = 0.0, DirectSeconds = 0.0;
    FRounds Rounds;
    for (auto _ : State)
    {
        const auto Start = std::chrono::steady_clock::now();
        for (UStaticMesh* Mesh : Meshes)
        {
            uint8 Retry = 0;
            QueueMeshDistanceFieldBuild(Mesh, Retry);
        }
        DrainQueues();
        const double RoundQueued =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
        QueuedSeconds += RoundQueued;

        const auto DirectStart = std::chrono::steady_clock::now();
        for (UStaticMesh* Mesh : Meshes)
        {
            const FStaticMeshRenderData& RenderData = *Mesh->GetRenderData();
            // The mesh's bounds are narrowed to float for the distance field, while the card build
            // below receives the originals.
            FBoxSphereBounds3f Bounds;
            Bounds.Origin = FVector3f(RenderData.Bounds.Origin);
            Bounds.BoxExtent = FVector3f(RenderData.Bounds.BoxExtent);
            FDistanceFieldVolumeData Data;
            benchmark::DoNotOptimize(GenerateSignedDistanceFieldVolumeDataImpl(
                "Bench", FMeshSourceData(), RenderData.LODResources[0], std::vector<FMaterialBuildFlags>(1),
                Bounds, 1.0f, true, Data, nullptr));
            // The queue builds each mesh's cards after its distance field, so the reference does too.
            FCardRepresentationData Cards;
            benchmark::DoNotOptimize(GenerateMeshCardRepresentation(
                "Bench", FMeshSourceData(), RenderData.LODResources[0], std::vector<FMaterialBuildFlags>(1),
                RenderData.Bounds, &Data, 12, true, Cards, nullptr));
        }
        const double RoundDirect =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - DirectStart).count();
        DirectSeconds += RoundDirect;
        // The direct loop handles one mesh at a time, though each build can still spread over the
        // workers. A ratio below 1 means the queue was faster; the target of 1.05 allows it 5%
        // overhead.
        Rounds.Add(RoundQueued, RoundDirect);
    }
    const double Iterations = static_cast<double>(State.iterations());
    State.counters["ratio"] = Rounds.MedianRatio();
    std::printf(
        "16 queued builds of ~10k triangles (distance field and cards): queued %.3f s, one after another "
        "%.3f s (means), ratio %.3f (median of %zu alternating rounds, rounds %.3f-%.3f, %u threads; "
        "target <= 1.05)\n",
        QueuedSeconds / Iterations, DirectSeconds / Iterations, Rounds.MedianRatio(), Rounds.Road.size(),
        Rounds.MinRatio(), Rounds.MaxRatio(), Threads());
}
BENCHMARK(BM_QueuedBuilds)->Unit(benchmark::kMillisecond)->Iterations(5);

// The game-thread stall of cancelling a running 100k-triangle build.
void BM_CancelRunningBuild(benchmark::State& State)
{
    FTaskGraphInterface::Startup();
    FModuleManager::Get().LoadModule("MeshUtilities2");
    FScopedLogCapture Quiet;
    UStaticMesh* Mesh = MakeMesh(MakeSphere(100.0f, 224, 224));
    double WorstMs = 0.0;
    for (auto _ : State)
    {
        uint8 Retry = 0;
        QueueMeshDistanceFieldBuild(Mesh, Retry);
        // Gives the build time to get under way, so the cancel meets running work and not just a
        // waiting entry. A mesh that finished sooner than this would defeat the measurement.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        // Started after the sleep, so only the cancel call itself is measured.
        const auto Start = std::chrono::steady_clock::now();
        CancelMeshBuildTasks(Mesh);
        // Keeps the worst round instead of a mean, since one long stall is enough to delay a
        // frame.
        WorstMs = std::max(
            WorstMs,
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - Start).count());
    }
    // A worst stall of 8 ms prints as 0.5 of the budget.
    std::printf(
        "cancel of a running 100k-triangle build: worst stall %.2f ms, ratio %.3f of the 16 ms budget "
        "(target <= 1)\n",
        WorstMs, WorstMs / 16.0);
}
BENCHMARK(BM_CancelRunningBuild)->Unit(benchmark::kMillisecond)->Iterations(5);
} // namespace

// Runs the registered benchmarks in one process, so Startup can be called several times and
// console variables persist from one benchmark to the next.
BENCHMARK_MAIN();
