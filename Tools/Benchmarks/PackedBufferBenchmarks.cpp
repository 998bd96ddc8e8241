// The packed geometry and transform buffers, each timed in alternation with its reference in the
// same run, so that load from other processes falls on both alike. The figure is "Ratio": the
// buffer call's time over the reference's.
#include "AnimationCollisionLibrary.h"
#include "AnimationTransformLibrary.h"
#include "TriangleMeshFixture.h"

#include "Components/SceneComponent.h"
#include "Engine/StaticMesh.h"
#include "Engine/World.h"
#include "GameFramework/Actor.h"
#include "Math/Matrix.h"
#include "Math/Transform.h"
#include "UObject/ObjectGlobals.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point A, Clock::time_point B)
{
    return std::chrono::duration<double>(B - A).count();
}

// A wavy grid of Columns x Rows quads, two triangles each.
void MakeGrid(int32 Columns, int32 Rows, std::vector<FVector3f>& Positions, std::vector<uint32>& Indices)
{
    for (int32 R = 0; R <= Rows; ++R)
    {
        for (int32 C = 0; C <= Columns; ++C)
        {
            Positions.emplace_back(static_cast<float>(C), static_cast<float>(R), std::sin(C * 0.05f) * 2.0f);
        }
    }
    for (int32 R = 0; R < Rows; ++R)
    {
        for (int32 C = 0; C < Columns; ++C)
        {
            const uint32 A = static_cast<uint32>(R * (Columns + 1) + C);
            const uint32 D = A + static_cast<uint32>(Columns + 1);
            Indices.insert(Indices.end(), {A, A + 1, D + 1, A, D + 1, D});
        }
    }
}

// ReadStaticMeshPacked of a 1M-triangle mesh's render data (one allocation, the position copy,
// the index check and copy) beside one memcpy of as many bytes into a buffer made beforehand.
void BM_ReadStaticMeshPackedVsMemcpy(benchmark::State& State)
{
    std::vector<FVector3f> Positions;
    std::vector<uint32> Indices;
    MakeGrid(1000, 500, Positions, Indices);
    UStaticMesh* Mesh = TestSupport::MakeTriangleStaticMesh(Positions, Indices, false);
    Mesh->AddToRoot();
    const size_t Bytes = 12 + Positions.size() * sizeof(FVector3f) + Indices.size() * sizeof(uint32);
    std::vector<uint8> Source(Bytes, 1);
    std::vector<uint8> Destination(Bytes);
    double ReadSeconds = 0.0;
    double CopySeconds = 0.0;
    int64 Total = 0;
    for (auto _ : State)
    {
        const auto T0 = Clock::now();
        const FArrayBufferValue Packed = UAnimationCollisionLibrary::ReadStaticMeshPacked(Mesh, false);
        const auto T1 = Clock::now();
        std::memcpy(Destination.data(), Source.data(), Bytes);
        benchmark::DoNotOptimize(Destination.data());
        benchmark::ClobberMemory();
        const auto T2 = Clock::now();
        if (static_cast<size_t>(Packed.Num()) != Bytes)
        {
            State.SkipWithError("the packed buffer does not have the expected size");
            break;
        }
        Total += Packed.Num();
        ReadSeconds += Seconds(T0, T1);
        CopySeconds += Seconds(T1, T2);
    }
    Mesh->RemoveFromRoot();
    State.counters["Ratio"] = ReadSeconds / CopySeconds;
    State.counters["MB"] = static_cast<double>(Bytes) / 1e6;
    State.SetBytesProcessed(Total);
}
BENCHMARK(BM_ReadStaticMeshPackedVsMemcpy)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

// ApplyTransformsPacked with 10,000 records (every check, decode and SetActorTransform) beside
// 10,000 direct SetActorTransform calls with the same transforms already decoded.
void BM_ApplyTransformsPackedVsSetActorTransform(benchmark::State& State)
{
    constexpr int32 Count = 10000;
    UWorld* World = UWorld::CreateWorld(EWorldType::Game, "PackedTransformBench");
    std::vector<AActor*> Actors;
    std::vector<USceneComponent*> Roots;
    for (int32 I = 0; I < Count; ++I)
    {
        AActor* Actor = World->SpawnActor<AActor>();
        USceneComponent* Root = NewObject<USceneComponent>(Actor);
        Actor->SetRootComponent(Root);
        Root->RegisterComponent();
        Actors.push_back(Actor);
        Roots.push_back(Root);
    }
    // Two poses per actor, alternated, so every call really moves every actor.
    std::vector<FTransform> Poses[2];
    std::vector<uint8> Packets[2];
    for (int32 Pose = 0; Pose < 2; ++Pose)
    {
        std::vector<uint8>& Packet = Packets[Pose];
        Packet.resize(16 + 136 * static_cast<size_t>(Count));
        const uint32 Header[4] = {UAnimationTransformLibrary::TransformPacketMagic, Count, Count, 0};
        std::memcpy(Packet.data(), Header, sizeof(Header));
        for (int32 I = 0; I < Count; ++I)
        {
            const FTransform Transform(FRotator(Pose * 10.0 + I * 0.01, 20, 30), FVector(I, Pose * 5.0, 7),
                                       FVector(1 + Pose, 1, 2));
            Poses[Pose].push_back(Transform);
            const uint64 Index = static_cast<uint64>(I);
            const FMatrix Matrix = Transform.ToMatrixWithScale();
            uint8* Record = Packet.data() + 16 + 136 * static_cast<size_t>(I);
            std::memcpy(Record, &Index, 8);
            std::memcpy(Record + 8, &Matrix.M[0][0], 128);
        }
    }
    double PackedSeconds = 0.0;
    double DirectSeconds = 0.0;
    std::vector<double> RoundRatios;
    int32 Pose = 0;
    for (auto _ : State)
    {
        const auto T0 = Clock::now();
        const FAnimationTransformBatchResult Result = UAnimationTransformLibrary::ApplyTransformsPacked(
            Actors, Roots, {Packets[Pose].data(), static_cast<int64>(Packets[Pose].size())});
        const auto T1 = Clock::now();
        const std::vector<FTransform>& Direct = Poses[1 - Pose];
        for (int32 I = 0; I < Count; ++I)
        {
            Actors[static_cast<size_t>(I)]->SetActorTransform(Direct[static_cast<size_t>(I)]);
        }
        const auto T2 = Clock::now();
        if (Result.ErrorCode != 0 || Result.AppliedCount != Count)
        {
            State.SkipWithError("the batch was not applied whole");
            break;
        }
        PackedSeconds += Seconds(T0, T1);
        DirectSeconds += Seconds(T1, T2);
        RoundRatios.push_back(Seconds(T0, T1) / std::max(Seconds(T1, T2), 1e-12));
        Pose = 1 - Pose;
    }
    std::sort(RoundRatios.begin(), RoundRatios.end());
    const double Median = RoundRatios.empty() ? 0.0 : RoundRatios[RoundRatios.size() / 2];
    State.counters["Ratio"] = PackedSeconds / DirectSeconds;
    State.counters["MedianRatio"] = Median;
    if (!RoundRatios.empty())
    {
        // Each round is one packed call and one direct pass, timed back to back.
        std::printf(
            "ApplyTransformsPacked, %d records, beside as many SetActorTransform calls: ratio %.3f (median "
            "of %zu alternating rounds, rounds %.3f-%.3f, quartiles %.3f-%.3f, %u threads; target <= "
            "1.3)\n",
            Count, Median, RoundRatios.size(), RoundRatios.front(), RoundRatios.back(),
            RoundRatios[RoundRatios.size() / 4], RoundRatios[RoundRatios.size() * 3 / 4],
            std::max(1u, std::thread::hardware_concurrency()));
    }
    State.SetItemsProcessed(State.iterations() * Count);
    World->CleanupWorld();
}
// A fixed round count, so the rounds are all one run and printed once.
BENCHMARK(BM_ApplyTransformsPackedVsSetActorTransform)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(300);
} // namespace

BENCHMARK_MAIN();
