/*
 * Casts random rays through the whole scene and returns how many hit something. Origins are
 * uniform within the scene bounds and directions uniform over the sphere, so neighbouring rays
 * share little. Work is split into fixed batches whose counts are added at the end.
 */
#include "SceneRayProbe.h"

#include "Async/ParallelFor.h"
#include "Sampling.h"
#include "Scene.h"
#include "SceneAccel.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

uint64 TraceIncoherentRays(FScene& Scene, int64 NumRays, uint32 Seed)
{
    const FSceneAccel& Accel = Scene.PrepareForRendering();
    if (!Accel.TopScene || NumRays <= 0)
        return 0;
    RTCBounds Bounds;
    rtcGetSceneBounds(Accel.TopScene, &Bounds);
    constexpr int64 Batch = 4096;
    // Rounds up: 10000 rays make 3 batches, the last tracing only 1808.
    const int32 NumBatches = static_cast<int32>((NumRays + Batch - 1) / Batch);
    std::atomic<uint64> Hits{0};
    ParallelFor(
        "SceneRayProbe", NumBatches, 1,
        [&](int32 BatchIndex)
        {
            // Seeded by batch index, not by worker, so the same Seed repeats the same rays however
            // the batches are scheduled.
            FPathSampleStream Random(static_cast<uint32>(BatchIndex), 0, Seed, 0x7E57u);
            const int64 Begin = BatchIndex * Batch;
            const int64 End = std::min(NumRays, Begin + Batch);
            uint64 BatchHits = 0;
            for (int64 I = Begin; I < End; ++I)
            {
                const float Org[3] = {Bounds.lower_x + (Bounds.upper_x - Bounds.lower_x) * Random.Next(),
                                      Bounds.lower_y + (Bounds.upper_y - Bounds.lower_y) * Random.Next(),
                                      Bounds.lower_z + (Bounds.upper_z - Bounds.lower_z) * Random.Next()};
                // Uniform Z with uniform Phi covers the sphere evenly, since equal slices of
                // height have equal area.
                const float Z = 1.0f - 2.0f * Random.Next();
                const float R = std::sqrt(std::max(0.0f, 1.0f - Z * Z));
                const float Phi = 2.0f * RendererPi * Random.Next();
                const float Dir[3] = {R * std::cos(Phi), R * std::sin(Phi), Z};
                RTCRayHit RayHit =
                    EmbreeShim::MakeRayHit(Org, Dir, 0.0f, std::numeric_limits<float>::infinity());
                EmbreeShim::Intersect1(Accel.TopScene, RayHit);
                BatchHits += RayHit.hit.geomID != RTC_INVALID_GEOMETRY_ID ? 1 : 0;
            }
            // Relaxed order is enough: only the sum matters, and ParallelFor returns after all
            // batches finish.
            Hits.fetch_add(BatchHits, std::memory_order_relaxed);
        },
        EParallelForFlags::Unbalanced);
    return Hits.load();
}
