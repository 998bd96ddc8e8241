// The path tracer: unidirectional paths with next-event estimation and multiple importance sampling,
// traced in internal tiles so one call can cover only a slice of a sample. Render thread; pixels are
// traced on the task workers.
#include "SceneRenderer.h"

#include "Async/ParallelFor.h"
#include "CameraRays.h"
#include "PathTracingAdaptive.h"
#include "PathTracingDenoise.h"
#include "PathTracingExport.h"
#include "PathTracingShotNotifier.h"
#include "RendererLog.h"
#include "RenderGraphUtils.h"
#include "RHICapabilities.h"
#include "RHICommandList.h"
#include "Sampling.h"
#include "Scene.h"
#include "SceneAccel.h"
#include "SceneViewState.h"
#include "Shading.h"
#include "ViewResolve.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <limits>
#include <memory>

namespace
{
constexpr float Infinity = std::numeric_limits<float>::infinity();

struct FPathSettings
{
    int32 MaxBounces = 0;
    float MaxPathIntensity = Infinity;
};

struct FPathResult
{
    FLinearColor Radiance{0, 0, 0, 0};
    FLinearColor Albedo{0, 0, 0, 0};
    FLinearColor Normal{0, 0, 0, 0};
};

// Contributions of paths that scattered at least once are capped to tame fireflies.
[[gnu::always_inline]] inline void AddContribution(FLinearColor& Sum, const FLinearColor& Value, bool bClamp,
                                                   float MaxIntensity)
{
    FLinearColor C = Value;
    const float Peak = MaxComponent(C);
    if (!(Peak >= 0.0f) || !std::isfinite(Peak))
        return;
    if (bClamp && Peak > MaxIntensity)
        C = Scaled(C, MaxIntensity / Peak);
    Sum = AddRgb(Sum, C);
}

// One path between bounces: where its next ray goes and what it has gathered so far.
struct FPathState
{
    FVector3f Origin;
    FVector3f Direction;
    FLinearColor Throughput{1, 1, 1, 1};
    float PrevPdf = 0.0f;
    FVector3f PrevNormal;
    ERayKind Kind = ERayKind::Camera;
    int32 Depth = 0;
    FPathResult Result;
};

// Traces one bounce of the path: its ray, the light it reaches, next-event estimation and the next
// direction. False when the path has ended. The same arithmetic whether a path is traced to its end in
// one go or a bounce at a time.
[[gnu::always_inline]] inline bool StepPath(const FSceneAccel& Accel, FPathState& Path,
                                            FPathSampleStream& Random, const FPathSettings& Settings,
                                            uint64& RayCount)
{
    FPathResult& Result = Path.Result;
    FLinearColor& Throughput = Path.Throughput;
    FVector3f& Origin = Path.Origin;
    FVector3f& Direction = Path.Direction;
    const int32 Depth = Path.Depth;
    {
        const bool bClamp = Depth > 1;
        const FSurfaceHit Hit = Accel.Trace(Origin, Direction, Infinity, Path.Kind, Random, RayCount);
        if (Depth > 0)
        {
            // Area lights a bounce ray reaches before any surface; weighted against their light samples.
            const float MaxT = Hit.bHit ? Hit.T : Infinity;
            for (const FRenderLight& Light : Accel.Lights)
            {
                float T = 0.0f, LightPdf = 0.0f;
                FLinearColor Le;
                // A light without shadows is unshadowed in its light samples, so also here.
                const float LightMaxT = Light.bCastShadows ? MaxT : Infinity;
                if (IntersectAreaLight(Light, Origin, Direction, LightMaxT, T, Le, LightPdf))
                    AddContribution(Result.Radiance,
                                    Scaled(Modulate(Throughput, Le), PowerHeuristic(Path.PrevPdf, LightPdf)),
                                    bClamp, Settings.MaxPathIntensity);
            }
        }
        if (!Hit.bHit)
        {
            if (Accel.HasEnvironment())
            {
                float Weight = 1.0f;
                if (Depth > 0)
                    Weight = PowerHeuristic(Path.PrevPdf,
                                            std::max(0.0f, Path.PrevNormal | Direction) / RendererPi);
                AddContribution(Result.Radiance,
                                Scaled(Modulate(Throughput, Accel.EnvironmentRadiance(Direction)), Weight),
                                bClamp, Settings.MaxPathIntensity);
            }
            return false;
        }
        const FShadingPoint Point = MakeShadingPoint(Hit);
        const FVector3f V = -Direction;
        if (Depth == 0)
        {
            Result.Albedo = Point.BaseColor;
            Result.Normal = FLinearColor(Point.Normal.X, Point.Normal.Y, Point.Normal.Z, 1.0f);
        }
        AddContribution(Result.Radiance, Modulate(Throughput, Point.Emissive), bClamp,
                        Settings.MaxPathIntensity);
        if (Depth >= Settings.MaxBounces)
            return false;

        const bool bClampNext = Depth >= 1;
        SampleDirectLights(Accel, Point, V, true, Random, RayCount,
                           [&](const FLinearColor& Light, float Scale)
                           {
                               AddContribution(Result.Radiance, Scaled(Modulate(Throughput, Light), Scale),
                                               bClampNext, Settings.MaxPathIntensity);
                           });
        if (Accel.HasEnvironment())
        {
            // The sky is sampled by the cosine around the shading normal.
            const float U1 = Random.Next();
            const float U2 = Random.Next();
            const FVector3f L =
                FastNormalize(FShadingFrame(Point.Normal).ToWorld(SampleCosineHemisphere(U1, U2)));
            const float SkyPdf = std::max(0.0f, Point.Normal | L) / RendererPi;
            const FBsdfEval Eval = EvaluateBsdf(Point, V, L);
            if (SkyPdf > 0.0f && MaxComponent(Eval.Value) > 0.0f)
            {
                const float Visible = Accel.Visibility(OffsetOrigin(Point, L), L, Infinity, RayCount);
                if (Visible > 0.0f)
                {
                    const FLinearColor Li = Accel.EnvironmentRadiance(L);
                    AddContribution(Result.Radiance,
                                    Scaled(Modulate(Throughput, Modulate(Eval.Value, Li)),
                                           Visible * PowerHeuristic(SkyPdf, Eval.Pdf) / SkyPdf),
                                    bClampNext, Settings.MaxPathIntensity);
                }
            }
        }

        const float U0 = Random.Next();
        const float U1 = Random.Next();
        const float U2 = Random.Next();
        const FBsdfSample Sample = SampleBsdf(Point, V, U0, U1, U2);
        if (!Sample.bValid)
            return false;
        Throughput = Modulate(Throughput, Sample.Weight);
        Path.PrevPdf = Sample.Pdf;
        Path.PrevNormal = Point.Normal;
        Origin = OffsetOrigin(Point, Sample.Direction);
        Direction = Sample.Direction;
        Path.Kind = ERayKind::Secondary;
        if (Depth >= 3)
        {
            const float Survive = std::min(0.95f, MaxComponent(Throughput));
            if (Random.Next() >= Survive)
                return false;
            Throughput = Scaled(Throughput, 1.0f / Survive);
        }
    }
    ++Path.Depth;
    return true;
}

FLinearColor Finite(const FLinearColor& C)
{
    const bool bOk = std::isfinite(C.R) && std::isfinite(C.G) && std::isfinite(C.B);
    return bOk ? FLinearColor(C.R, C.G, C.B, 1.0f) : FLinearColor(0, 0, 0, 1.0f);
}

// The camera ray of pixel (X, Y) of the view rect, jittered and through the lens, from the pixel's stream.
[[gnu::always_inline]] inline FPathState StartCameraPath(const FCameraRays& Camera, int32 X, int32 Y,
                                                         FPathSampleStream& Random)
{
    const float JX = Random.Next();
    const float JY = Random.Next();
    // Summed in double: a float sum would round differently for the same pixel in different tiles.
    FVector3f Dir = Camera.Direction(static_cast<double>(X) + JX, static_cast<double>(Y) + JY);
    FVector3f Org = Camera.Origin;
    if (Camera.ApertureRadius > 0.0f)
    {
        const FVector3f Focus = Org + Dir * (Camera.FocalDistance / std::max(Dir | Camera.Forward, 1e-4f));
        const float Phi = 2.0f * RendererPi * Random.Next();
        const float Radius = std::sqrt(Random.Next()) * Camera.ApertureRadius;
        const FVector3f Planar(std::cos(Phi), std::sin(Phi), 0.0f);
        Org = Org + Camera.Right * (Planar.X * Radius) + Camera.Up * (Planar.Y * Radius);
        Dir = FastNormalize(Focus - Org);
    }
    FPathState Path;
    Path.Origin = Org;
    Path.Direction = Dir;
    return Path;
}

[[gnu::always_inline]] inline void AccumulatePath(FPathTracingAccumulation& Acc, size_t I,
                                                  const FPathResult& Path)
{
    const FLinearColor L = Finite(Path.Radiance);
    Acc.RadianceSum[I] = AddRgb(Acc.RadianceSum[I], L);
    Acc.AlbedoSum[I] = AddRgb(Acc.AlbedoSum[I], Path.Albedo);
    Acc.NormalSum[I] = AddRgb(Acc.NormalSum[I], Path.Normal);
    const double Lum = Luminance(L.R, L.G, L.B);
    Acc.LuminanceSum[I] += Lum;
    Acc.LuminanceSquaredSum[I] += Lum * Lum;
    ++Acc.SampleCount[I];
}

struct FRowItem
{
    int32 X0, X1, Y;
};

// The resolved outputs are emptied whenever the accumulation is, so a fresh set starts black like the
// untraced pixels it stands for.
void PrepareResolvedOutputs(FSceneViewState& State)
{
    const FIntPoint Size = State.Accumulation.Size;
    for (FRenderImage* Image : {&State.PathTracingRadiance, &State.PathTracingAlbedo,
                                &State.PathTracingNormal, &State.PathTracingVariance})
        if (Image->Size() != Size)
            Image->Reset(Size.X, Size.Y);
}

// Brings pixel I's resolved outputs up to date, right after its sample is added while its sums are still
// in cache: mean radiance, albedo and normal, and the variance of the mean luminance.
[[gnu::always_inline]] inline void ResolvePixel(FSceneViewState& State, size_t I)
{
    const FPathTracingAccumulation& Acc = State.Accumulation;
    const uint32 N = Acc.SampleCount[I];
    if (N == 0)
        return;
    const float Inv = 1.0f / static_cast<float>(N);
    const FLinearColor& R = Acc.RadianceSum[I];
    State.PathTracingRadiance.Pixels[I] = FLinearColor(R.R * Inv, R.G * Inv, R.B * Inv, 1.0f);
    const FLinearColor& A = Acc.AlbedoSum[I];
    State.PathTracingAlbedo.Pixels[I] = FLinearColor(A.R * Inv, A.G * Inv, A.B * Inv, 1.0f);
    const FLinearColor& Nm = Acc.NormalSum[I];
    State.PathTracingNormal.Pixels[I] = FLinearColor(Nm.R * Inv, Nm.G * Inv, Nm.B * Inv, 1.0f);
    const double Mean = Acc.LuminanceSum[I] / N;
    const double Variance = std::max(0.0, Acc.LuminanceSquaredSum[I] / N - Mean * Mean) / N;
    const float V = static_cast<float>(Variance);
    State.PathTracingVariance.Pixels[I] = FLinearColor(V, V, V, 1.0f);
}

// A whole frame copied on one thread is a visible share of a sweep, so rows go to the workers; a small
// one is copied faster than they wake.
void CopyImage(const FRenderImage& Source, FRenderImage& Dest)
{
    if (Dest.Size() != Source.Size())
    {
        Dest.Width = Source.Width;
        Dest.Height = Source.Height;
        Dest.Pixels.resize(Source.Pixels.size());
    }
    const int32 Width = Source.Width;
    ParallelFor(
        "PathTracer.Output", Source.Height, 16,
        [&](int32 Y)
        {
            const size_t Start = static_cast<size_t>(Y) * Width;
            std::copy_n(Source.Pixels.data() + Start, Width, Dest.Pixels.data() + Start);
        },
        Source.Pixels.size() < 65536 ? EParallelForFlags::ForceSingleThread : EParallelForFlags::None);
}

struct FExportTileContext
{
    const FSceneAccel& Accel;
    const FSceneView& View;
    FSceneViewState& State;
    const FExportCallConfig& Call;
    const FPathSettings& Settings;
    const FCameraRays& Camera;
    uint32 Seed;
    bool bMasked;
    uint32 SppCap;
    int32 TilesX;
    FIntRect Traced;
    // Consecutive samples each pixel takes in this call, in order, seeded Seed, Seed + 1, ...
    uint32 Samples = 1;
};

uint32 ReadWord(FRHICommandListImmediate& CmdList, FRDGBufferRef Buffer, uint32 Word)
{
    FRHIBuffer* RHI = Buffer->GetRHI();
    const uint32* Data =
        RHI ? static_cast<const uint32*>(CmdList.LockBuffer(RHI, 4 * Word, 4, RLM_ReadOnly)) : nullptr;
    const uint32 Value = Data ? *Data : 0;
    if (Data)
        CmdList.UnlockBuffer(RHI);
    return Value;
}

void WriteWord(FRHICommandListImmediate& CmdList, FRDGBufferRef Buffer, uint32 Word, uint32 Value)
{
    FRHIBuffer* RHI = Buffer->GetRHI();
    if (uint32* Data =
            RHI ? static_cast<uint32*>(CmdList.LockBuffer(RHI, 4 * Word, 4, RLM_WriteOnly)) : nullptr)
    {
        *Data = Value;
        CmdList.UnlockBuffer(RHI);
    }
}

// Export views trace their tiles as bounce dispatches on a render graph: per tile, dispatch b traces
// bounce b of the surviving paths up to the compaction depth C, whose dispatch traces every remaining
// bounce. Each dispatch takes its path count from the active-path counter buffer (three words per
// bounce), an indirect one from a 16-byte snapshot of it.
// On this CPU device a wavefront of bounces only adds barriers, path-state copies and survivor lists, so
// the slice's paths are traced to their end in one pass over the rows of all its tiles, exactly as a
// whole sweep traces them; each path notes how many bounces it survived, and the bounce dispatches
// publish those counts as the counter words the next dispatch launches from. Streams stay keyed by pixel
// and sample, so the image is the same for every dispatch shape.
uint64 TraceExportTiles(FExportTileContext& Ctx, const std::vector<uint32>& Tiles,
                        FPathTracingCallResult& Result)
{
    const FExportCallConfig& Call = Ctx.Call;
    const FPathTracerExportSettings& Export = Ctx.View.PathTracerExportSettings;
    const FIntPoint Size = Ctx.State.Accumulation.Size;
    const int32 D = Call.DispatchSize;
    const int32 B = Call.MaxBounces;
    const int32 C = Call.CompactionDepth;
    const FPathTracingExportAdaptiveState& Adaptive = Ctx.State.ExportAdaptive;

    // Paths alive at the start of each dispatch, per tile: entry 0 is the admitted count, entry b + 1
    // the paths still going after bounce b.
    const size_t Stride = static_cast<size_t>(C) + 2;
    std::vector<std::atomic<uint32>> Alive(Tiles.size() * Stride);
    for (std::atomic<uint32>& Count : Alive)
        Count.store(0, std::memory_order_relaxed);
    struct FRow
    {
        int32 X0, X1, Y;
        uint32 Slot;
    };
    std::vector<FRow> Rows;
    for (uint32 Slot = 0; Slot < Tiles.size(); ++Slot)
    {
        const int32 X0 = static_cast<int32>(Tiles[Slot] % Ctx.TilesX) * D,
                    Y0 = static_cast<int32>(Tiles[Slot] / Ctx.TilesX) * D;
        // Only the traced part of the tile has rows.
        const int32 TX0 = std::max(X0, Ctx.Traced.Min.X), TX1 = std::min({Size.X, X0 + D, Ctx.Traced.Max.X});
        const int32 TY0 = std::max(Y0, Ctx.Traced.Min.Y), TY1 = std::min({Size.Y, Y0 + D, Ctx.Traced.Max.Y});
        // Rows go in pieces, so the workers finish a slice of few rows together.
        constexpr int32 Piece = 64;
        for (int32 Y = TY0; TX0 < TX1 && Y < TY1; ++Y)
            for (int32 X = TX0; X < TX1; X += Piece)
                Rows.push_back({X, std::min(X + Piece, TX1), Y, Slot});
    }
    // Late adaptive sweeps admit few pixels: rows with none are dropped, and so few paths that waking
    // the workers would cost more than tracing them run on this thread.
    EParallelForFlags Flags = EParallelForFlags::Unbalanced;
    if (Ctx.bMasked)
    {
        size_t Admitted = 0;
        std::erase_if(Rows,
                      [&](const FRow& Row)
                      {
                          size_t InRow = 0;
                          for (int32 X = Row.X0; X < Row.X1; ++X)
                          {
                              const size_t I = static_cast<size_t>(Row.Y) * Size.X + X;
                              InRow +=
                                  Adaptive.Mask[I] != 0 && Ctx.State.Accumulation.SampleCount[I] < Ctx.SppCap;
                          }
                          Admitted += InRow;
                          return InRow == 0;
                      });
        if (Admitted < 32)
            Flags = EParallelForFlags::ForceSingleThread;
    }
    std::atomic<uint64> Rays{0};

    // The CPU device's command list holds no state: passes execute as the graph runs them.
    FRHICommandListImmediate CmdList;
    FRDGBuilder GraphBuilder(CmdList, RDG_EVENT_NAME("PathTracer.Export"));
    GraphBuilder.AddPass(
        RDG_EVENT_NAME("PathTracer.Trace tiles=%u", static_cast<uint32>(Tiles.size())),
        ERDGPassFlags::NeverCull,
        [&]
        {
            ParallelFor(
                "PathTracer.ExportRows", static_cast<int32>(Rows.size()), 1,
                [&](int32 Item)
                {
                    const FRow& Row = Rows[Item];
                    uint64 RowRays = 0;
                    // Survivor counts of the row, folded into its tile once.
                    uint32 Local[102] = {};
                    for (int32 X = Row.X0; X < Row.X1; ++X)
                    {
                        const size_t I = static_cast<size_t>(Row.Y) * Size.X + X;
                        // From the second sweep on, adaptive tiles admit only the pixels the mask keeps.
                        if (Ctx.bMasked &&
                            (Adaptive.Mask[I] == 0 || Ctx.State.Accumulation.SampleCount[I] >= Ctx.SppCap))
                            continue;
                        for (uint32 S = 0; S < Ctx.Samples; ++S)
                        {
                            FPathSampleStream Random(
                                static_cast<uint32>(X + Ctx.View.TileOffsetInFrame.X),
                                static_cast<uint32>(Row.Y + Ctx.View.TileOffsetInFrame.Y), Ctx.Seed + S,
                                0x5A17u);
                            FPathState Path = StartCameraPath(Ctx.Camera, X, Row.Y, Random);
                            int32 Survived = 0;
                            while (StepPath(Ctx.Accel, Path, Random, Ctx.Settings, RowRays))
                                ++Survived;
                            // Dispatch C traces every remaining bounce: no path is left after it.
                            ++Local[std::min(Survived, C + 1)];
                            AccumulatePath(Ctx.State.Accumulation, I, Path.Result);
                        }
                        ResolvePixel(Ctx.State, I);
                    }
                    // Local[s] paths ended after surviving s dispatches: each was alive at dispatches 0..s.
                    std::atomic<uint32>* TileAlive = &Alive[Row.Slot * Stride];
                    uint32 Running = 0;
                    for (int32 S = C + 1; S >= 0; --S)
                    {
                        Running += Local[S];
                        if (Running != 0 && S <= C)
                            TileAlive[S].fetch_add(Running, std::memory_order_relaxed);
                    }
                    Rays.fetch_add(RowRays, std::memory_order_relaxed);
                },
                Flags);
        });

    // Three words per bounce, and three spare so the 16-byte copy of the last bounce stays inside.
    FRDGBufferRef Counter = GraphBuilder.CreateBuffer(FRDGBufferDesc::CreateIndirectDesc(3 * (C + 1) + 3),
                                                      "PathTracer.NumActivePaths");
    for (uint32 Slot = 0; Slot < Tiles.size(); ++Slot)
    {
        const uint32 Tile = Tiles[Slot];
        const std::atomic<uint32>* TileAlive = &Alive[Slot * Stride];
        const int32 X0 = static_cast<int32>(Tile % Ctx.TilesX) * D,
                    Y0 = static_cast<int32>(Tile / Ctx.TilesX) * D;
        const int32 X1 = std::min(Size.X, X0 + D), Y1 = std::min(Size.Y, Y0 + D);
        const uint32 PixelsInTile = static_cast<uint32>((X1 - X0) * (Y1 - Y0));
        // Sparse adaptive tiles launch every bounce from the counter.
        bool bTileIndirect = false;
        if (Call.bAdaptive && RHIGetCapabilities().bSupportsRayTracingDispatchIndirect &&
            Ctx.State.SampleIndex > 0 && Adaptive.TileActivity.size() > Tile)
        {
            const uint32 Activity = Adaptive.TileActivity[Tile];
            bTileIndirect =
                Call.AdaptiveIndirectDispatch == 2 ||
                (Call.AdaptiveIndirectDispatch == 1 && PixelsInTile != 0 && PixelsInTile / 2 >= Activity);
        }
        AddClearUAVPass(GraphBuilder, Counter, 0);
        // The start pass admits the tile's pixels the mask keeps (all of them before the first check).
        GraphBuilder.AddPass(
            RDG_EVENT_NAME("PathTracer.Start tile=%u", Tile), FRDGPassParameters().Write(Counter),
            ERDGPassFlags::Compute,
            [Counter, TileAlive](FRHICommandListImmediate& PassCmdList)
            { WriteWord(PassCmdList, Counter, 0, TileAlive[0].load(std::memory_order_relaxed)); });
        for (int32 Bounce = 0; Bounce <= C; ++Bounce)
        {
            const bool bCompactionStep = Bounce < C || Bounce == B;
            const bool bIndirect = bTileIndirect || (Call.bIndirectDispatch && Bounce > 0);
            FRDGBufferRef Arguments = Counter;
            uint32 ArgumentWord = 3 * static_cast<uint32>(Bounce);
            if (bIndirect)
            {
                Arguments = GraphBuilder.CreateBuffer(FRDGBufferDesc::CreateIndirectDesc(4),
                                                      "PTExport.IndirectArgsSnapshot");
                AddCopyBufferPass(GraphBuilder, Arguments, 0, Counter, 12 * static_cast<uint64>(Bounce), 16);
                ArgumentWord = 0;
                ++Result.IndirectArgsSnapshots;
                ++Result.IndirectDispatches;
            }
            ++Result.BounceDispatches;
            GraphBuilder.AddPass(
                RDG_EVENT_NAME("PathTracer.Bounce tile=%u bounce=%d compaction=%d indirect=%d", Tile, Bounce,
                               bCompactionStep ? 1 : 0, bIndirect ? 1 : 0),
                FRDGPassParameters().Read(Arguments).Write(Counter),
                ERDGPassFlags::Compute | ERDGPassFlags::NeverCull,
                [Counter, Arguments, ArgumentWord, Bounce, TileAlive](FRHICommandListImmediate& PassCmdList)
                {
                    // The launch covers the paths its arguments name; those that go on are the next
                    // dispatch's.
                    const uint32 Launched = ReadWord(PassCmdList, Arguments, ArgumentWord);
                    const uint32 Next = TileAlive[Bounce + 1].load(std::memory_order_relaxed);
                    WriteWord(PassCmdList, Counter, 3 * static_cast<uint32>(Bounce + 1),
                              std::min(Launched, Next));
                });
            if (Call.FlushDispatch == 1 || (Call.FlushDispatch == 2 && Bounce == C))
            {
                if (Export.bGraphDispatchHints)
                    GraphBuilder.AddDispatchHint();
                else
                    GraphBuilder.AddPass(RDG_EVENT_NAME("PathTracer.Flush"), ERDGPassFlags::NeverCull,
                                         [](FRHICommandListImmediate& PassCmdList)
                                         { PassCmdList.SubmitCommandsHint(); });
                ++Result.Flushes;
            }
        }
    }
    GraphBuilder.Execute();
    return Rays.load();
}

// Pixels outside the traced rect hold no samples; the denoiser reads them as the nearest traced pixel,
// as if the picture ended at the rect's edge.
void ExtendTracedEdges(FSceneViewState& State, const FIntRect& Traced)
{
    const FIntPoint Size = State.PathTracingRadiance.Size();
    if (Traced.IsEmpty() || (Traced.Min == FIntPoint(0, 0) && Traced.Max == Size))
        return;
    for (FRenderImage* Image : {&State.PathTracingRadiance, &State.PathTracingAlbedo,
                                &State.PathTracingNormal, &State.PathTracingVariance})
    {
        if (Image->Size() != Size)
            continue;
        auto Fill = [&](int32 X, int32 Y, int32 SY)
        { Image->At(X, Y) = Image->At(std::clamp(X, Traced.Min.X, Traced.Max.X - 1), SY); };
        for (int32 Y = 0; Y < Size.Y; ++Y)
        {
            const int32 SY = std::clamp(Y, Traced.Min.Y, Traced.Max.Y - 1);
            if (SY != Y)
            {
                for (int32 X = 0; X < Size.X; ++X)
                    Fill(X, Y, SY);
                continue;
            }
            for (int32 X = 0; X < Traced.Min.X; ++X)
                Fill(X, Y, SY);
            for (int32 X = Traced.Max.X; X < Size.X; ++X)
                Fill(X, Y, SY);
        }
    }
}

// Whether this call denoises, the capture's failure text when no denoiser exists, and the decision
// line of export views; runs the dispatch when the decision says so.
void DecideAndDenoise(const FSceneView& View, FSceneViewState& State, const FExportCallConfig& Call,
                      const FPathTracingCallResult& Result, uint32 TracedSample, bool bFreshStart,
                      bool bNeedsMoreRays, bool bFinalizing)
{
    const int32 Request = GetPathTracingDenoiseRequest(View);
    const bool bAvailable = IsPathTracingDenoiserAvailable(View);
    if (FDenoiserFailureRecord* Record = View.PathTracerExportSettings.FailureRecord.get();
        Record && Request != 0 && !bAvailable)
        SetFirstDenoiserFailure(
            *Record, "路径追踪降噪失败：已启用降噪，但没有可用的降噪器。请检查降噪插件和模型是否随安装包"
                     "完整发布。");
    const bool bSlicing = Call.TilesPerSlice > 0;
    // The sample traced last; a call that traced nothing names the next one, so it never matches the cap.
    const uint32 Iteration = Result.bTraced ? TracedSample : State.SampleIndex;
    // With adaptive sampling the one denoise is the finalizing call's.
    const bool bDenoise =
        Call.bAdaptive
            ? bAvailable && bFinalizing
            : bAvailable && !(bSlicing && !Result.bSweepCompleted && bNeedsMoreRays) &&
                  (Iteration + 1 == Call.SppCap || (!bNeedsMoreRays && Request != State.LastDenoiseRequest));
    const bool bFinal = Call.bAdaptive ? bFinalizing : State.SampleIndex >= Call.SppCap;

    if (Call.bExportView)
    {
        const FString& CaptureName = GetDenoiserCaptureName(View.PathTracerExportSettings);
        const bool bSameCapture =
            CaptureName.size() == State.DiagCaptureName.size() &&
            std::equal(CaptureName.begin(), CaptureName.end(), State.DiagCaptureName.begin(),
                       [](char A, char B) { return std::tolower(uint8(A)) == std::tolower(uint8(B)); });
        if (bFreshStart || !bSameCapture)
        {
            State.DiagCaptureName = CaptureName;
            State.bDecisionLogged = false;
            State.bFinalDecisionLogged = false;
        }
        if (!State.bDecisionLogged || (bFinal && !State.bFinalDecisionLogged))
        {
            const char* Reason = !bAvailable ? (Request == 0 ? "mode_disabled" : "no_registered_denoiser")
                                 : bDenoise  ? "denoise_requested"
                                 : bFinal    ? "denoise_not_requested_at_final"
                                             : "not_final";
            const FIntRect& Rect = View.UnscaledViewRect;
            const uint32 Seed = (Call.bLockedSampling ? Iteration : State.FrameIndex) +
                                static_cast<uint32>(View.PathTracingSeedOffset);
            UE_LOG(
                LogRenderer, Log,
                "[PTDenoiserDiag] event=decision capture=%s viewState=%p decision=%s reason=%s "
                "finalDecision=%d "
                "needsDenoise=%d enabled=%d mode=%d exportFinalize=%d adaptive=%d adaptivePhase=%u "
                "adaptiveFinalized=%d invalidPixels=%llu slicing=%d sampleCompleted=%d needsMoreRays=%d "
                "sampleIndex=%u iteration=%u sppCap=%u temporalSeed=%u historyRadiance=%d historyDenoised=%d "
                "viewRect=%d,%d,%d,%d preExposure=%.9g",
                GetDenoiserCaptureLabel(View.PathTracerExportSettings), static_cast<const void*>(&State),
                bDenoise ? "denoise" : "skip", Reason, bFinal ? 1 : 0, bDenoise ? 1 : 0, bAvailable ? 1 : 0,
                Request, bFinalizing ? 1 : 0, Call.bAdaptive ? 1 : 0, State.ExportAdaptive.Phase,
                State.ExportAdaptive.bFinalized ? 1 : 0,
                static_cast<unsigned long long>(State.ExportAdaptive.InvalidCount), bSlicing ? 1 : 0,
                Result.bSweepCompleted ? 1 : 0, bNeedsMoreRays ? 1 : 0, State.SampleIndex, Iteration,
                Call.SppCap, Seed, 0, State.bDenoisedValid ? 1 : 0, Rect.Min.X, Rect.Min.Y, Rect.Max.X,
                Rect.Max.Y, static_cast<double>(View.PreExposure));
            State.bDecisionLogged = true;
            State.bFinalDecisionLogged |= bFinal;
        }
    }
    if (bDenoise && (!bSlicing || Result.bSweepCompleted || !bNeedsMoreRays))
    {
        ExtendTracedEdges(State, FillSharedBorders(View, State, State.PathTracingConfig.TracedRect));
        DenoisePathTracedOutputs(View, State, Request);
    }
}
} // namespace

FPathTracingCallResult RenderPathTracedView(FScene& Scene, const FSceneView& View,
                                            const FPathTracingDispatch& Dispatch, FRenderImage& OutColor)
{
    FPathTracingCallResult Result;
    FSceneViewState* State = View.State;
    const FIntPoint Size = View.UnscaledViewRect.Size();
    const bool bExport = IsPathTracingExportView(View);
    const FPathTracerExportSettings& Export = View.PathTracerExportSettings;
    FDenoiserFailureRecord* const Record = bExport ? Export.FailureRecord.get() : nullptr;
    if (Record)
        Record->GpuTimingSamples.clear();
    if (!State)
        UE_LOG(LogRenderer, Warning, "Path tracing needs a view state; nothing rendered");
    if (!State || !CheckViewIsRenderable(View))
    {
        // No pixel to trace: no sweep is counted and the image is never complete.
        OutColor.Reset(std::max(0, Size.X), std::max(0, Size.Y));
        if (Record)
            Record->Progress = FPathTracerExportProgress();
        return Result;
    }
    const FSceneAccel& Accel = Scene.PrepareForRendering();
    const FExportCallConfig Call = ResolvePathTracingCall(View, Dispatch);
    FPathSettings Settings;
    Settings.MaxBounces = Call.MaxBounces;
    Settings.MaxPathIntensity = Call.MaxPathIntensity > 0.0f ? Call.MaxPathIntensity : Infinity;
    const uint32 SppCap = Call.SppCap;
    const int32 DispatchSize = Call.DispatchSize;
    const int32 TilesPerSlice = Call.TilesPerSlice;
    // A tile's apron past the output image's edge is not part of any picture, and pixels a finished tile
    // traced come from its border cache: export views trace only the rest.
    const FIntRect Traced = GetExportTracedRect(View, Size);

    FPathTracingConfig Config;
    Config.Size = Size;
    Config.ViewLocation = View.ViewLocation;
    Config.ViewRotation = View.GetViewRotationMatrix();
    Config.Projection = View.ProjectionMatrix;
    Config.TileOffsetInFrame = View.TileOffsetInFrame;
    Config.MaxBounces = Settings.MaxBounces;
    Config.MaxPathIntensity = Settings.MaxPathIntensity;
    Config.DispatchSize = DispatchSize;
    Config.TilesPerSlice = TilesPerSlice;
    Config.SceneRevision = Scene.GetRevision();
    Config.bOffline = View.bIsOfflineRender;
    Config.bExportView = bExport;
    Config.bLockedSampling = Call.bLockedSampling;
    Config.bFastSampler = Call.bFastSampler;
    Config.ErrorThreshold = Call.ErrorThreshold;
    Config.bMultiGPU = Call.bMultiGPU;
    Config.bAdaptive = Call.bAdaptive;
    Config.AdaptiveMinSamples = Call.AdaptiveMinSamples;
    Config.AdaptiveCheckInterval = Call.AdaptiveCheckInterval;
    Config.bAdaptiveErrorCache = Call.bAdaptiveErrorCache;
    Config.AdaptiveIndirectDispatch = Call.AdaptiveIndirectDispatch;
    Config.TracedRect = Traced;
    const bool bFreshStart = !State->Accumulation.IsAllocated();
    if (!State->bHasPathTracingConfig || !(Config == State->PathTracingConfig) || View.bCameraCut ||
        bFreshStart)
    {
        State->PathTracingConfig = Config;
        State->bHasPathTracingConfig = true;
        State->InvalidatePathTracingState(true);
        State->Accumulation.Allocate(Size);
        if (bExport && Export.TilesPerSlice > 0 && Call.NumGPUs > 1)
            UE_LOG(LogRenderer, Warning,
                   "[PTExport] internal slicing disabled for %d GPUs; using whole samples.", Call.NumGPUs);
    }
    if (bExport && bFreshStart)
    {
        if (Export.bAdaptiveSampling && !Call.bAdaptive)
            UE_LOG(LogRenderer, Warning,
                   "[PTExport] adaptive disabled for this view: requires a single GPU, <=2^24 spp and a "
                   "denoiser "
                   "without uniform-count variance/temporal history. Falling back to full samples.");
        LogEffectiveConfiguration(View, Call);
    }

    const int32 TilesX = (Size.X + DispatchSize - 1) / DispatchSize;
    const int32 TilesY = (Size.Y + DispatchSize - 1) / DispatchSize;
    const uint32 TileCount = static_cast<uint32>(TilesX * TilesY);
    Result.TileCount = TileCount;

    // Adaptive export: a convergence check in progress advances first, and traces nothing meanwhile.
    FPathTracingExportAdaptiveState& Adaptive = State->ExportAdaptive;
    FExportAdaptiveCall AdaptiveCall;
    AdaptiveCall.DispatchSize = DispatchSize;
    AdaptiveCall.TilesPerSlice = TilesPerSlice;
    AdaptiveCall.SppCap = SppCap;
    AdaptiveCall.MinSamples = static_cast<uint32>(std::min<int64>(Call.AdaptiveMinSamples, SppCap));
    AdaptiveCall.ErrorThreshold = Call.ErrorThreshold;
    AdaptiveCall.bErrorCache = Call.bAdaptiveErrorCache;
    AdaptiveCall.bMeasureGPU = Export.bMeasureGPU;
    AdaptiveCall.Traced = Traced;
    AdaptiveCall.ImageOffset = View.TileOffsetInFrame;
    bool bFinalizing = false;
    if (Call.bAdaptive)
    {
        AddPathTracingExportAdaptivePasses(View, *State, AdaptiveCall, Record);
        bFinalizing = Adaptive.Phase == 3 && Adaptive.InvalidCount == 0 && !Adaptive.bFinalized;
    }
    const bool bActivityList = Call.bAdaptive && Adaptive.TileActivity.size() == TileCount;
    auto IsTileActive = [&](uint32 Tile) { return !bActivityList || Adaptive.TileActivity[Tile] != 0; };

    const bool bTimed = bExport && IsTimedCall(*State, Export, Call.NumGPUs);
    std::vector<FRowItem> Rows;
    const uint32 TracedSample = State->SampleIndex;
    uint32 Samples = 1;
    const bool bNeedsMoreRays = Call.bAdaptive ? Adaptive.Phase == 0 : State->SampleIndex < SppCap;
    if (bNeedsMoreRays)
    {
        FExportGpuTimingScope TraceScope(Record, FPathTracerGpuTimingSample::TraceWork, bTimed);
        uint32 First = (TilesPerSlice <= 0 || State->NextTile >= TileCount) ? 0 : State->NextTile;
        uint32 End =
            (TilesPerSlice <= 0 || First + TilesPerSlice >= TileCount) ? TileCount : First + TilesPerSlice;
        if (bActivityList && TilesPerSlice > 0)
        {
            // Slices hold at most TilesPerSlice active tiles; converged ones are walked over.
            while (First < TileCount && !IsTileActive(First))
                ++First;
            End = First;
            for (int32 Active = 0; End < TileCount; ++End)
                if (IsTileActive(End) && ++Active > TilesPerSlice)
                    break;
        }
        const int32 StarvedTile = GetExportAdaptiveStarvedTileForTests();
        // One work item per pixel row of a tile, so a slice of few tiles still spreads over the workers.
        for (uint32 Tile = First; Tile < End; ++Tile)
        {
            if (!IsTileActive(Tile) || (bActivityList && static_cast<int32>(Tile) == StarvedTile))
                continue;
            const int32 X0 = static_cast<int32>(Tile % TilesX) * DispatchSize;
            const int32 Y0 = static_cast<int32>(Tile / TilesX) * DispatchSize;
            const int32 X1 = std::min(Size.X, X0 + DispatchSize);
            const int32 Y1 = std::min(Size.Y, Y0 + DispatchSize);
            for (int32 Y = Y0; Y < Y1; ++Y)
                Rows.push_back({X0, X1, Y});
        }
        // From the second sweep on, adaptive tiles admit only the pixels the mask keeps, below the cap.
        const bool bMasked = Call.bAdaptive && State->SampleIndex > 0 && !Adaptive.Mask.empty();
        const FCameraRays Camera(View);
        const uint32 Sample = Call.bLockedSampling ? State->SampleIndex : State->FrameIndex;
        const uint32 Seed = Sample + static_cast<uint32>(View.PathTracingSeedOffset);
        FPathTracingAccumulation& Acc = State->Accumulation;
        PrepareResolvedOutputs(*State);
        std::atomic<uint64> Rays{0};
        if (bExport)
        {
            std::vector<uint32> Tiles;
            for (uint32 Tile = First; Tile < End; ++Tile)
                if (IsTileActive(Tile) && !(bActivityList && static_cast<int32>(Tile) == StarvedTile))
                    Tiles.push_back(Tile);
            // A non-adaptive call that covers the whole sweep may take several: each pixel's samples still
            // add up in the same order.
            if (!Call.bAdaptive && First == 0 && End == TileCount)
                Samples = std::clamp<uint32>(static_cast<uint32>(std::max(Export.SamplesPerCall, 1)), 1u,
                                             SppCap - State->SampleIndex);
            FExportTileContext Context{Accel, View,    *State, Call,   Settings, Camera,
                                       Seed,  bMasked, SppCap, TilesX, Traced,   Samples};
            Rays = TraceExportTiles(Context, Tiles, Result);
        }
        else
            ParallelFor(
                "PathTracer.Rows", static_cast<int32>(Rows.size()), 1,
                [&](int32 Item)
                {
                    const FRowItem& Row = Rows[Item];
                    uint64 RowRays = 0;
                    for (int32 X = Row.X0; X < Row.X1; ++X)
                    {
                        if (bMasked)
                        {
                            const size_t Pixel = static_cast<size_t>(Row.Y) * Size.X + X;
                            if (Adaptive.Mask[Pixel] == 0 || Acc.SampleCount[Pixel] >= SppCap)
                                continue;
                        }
                        FPathSampleStream Random(static_cast<uint32>(X + View.TileOffsetInFrame.X),
                                                 static_cast<uint32>(Row.Y + View.TileOffsetInFrame.Y), Seed,
                                                 0x5A17u);
                        FPathState Path = StartCameraPath(Camera, X, Row.Y, Random);
                        while (StepPath(Accel, Path, Random, Settings, RowRays))
                        {
                        }
                        const size_t I = static_cast<size_t>(Row.Y) * Size.X + X;
                        AccumulatePath(Acc, I, Path.Result);
                        ResolvePixel(*State, I);
                    }
                    Rays.fetch_add(RowRays, std::memory_order_relaxed);
                },
                EParallelForFlags::Unbalanced);

        Result.FirstTile = First;
        Result.EndTile = End;
        Result.bTraced = true;
        Result.RaysTraced = Rays.load();
        State->NextTile = (TilesPerSlice <= 0 || End == TileCount) ? 0 : End;
        if (End == TileCount)
        {
            State->SampleIndex += Samples;
            State->FrameIndex += Samples;
            Result.bSweepCompleted = true;
            if (Call.bAdaptive)
                ScheduleExportAdaptiveCheck(*State, SppCap, AdaptiveCall.MinSamples,
                                            static_cast<uint32>(std::max(1, Call.AdaptiveCheckInterval)));
        }
        if (Call.bAdaptive)
            ++Adaptive.AdaptiveActivity;
    }
    Result.bComplete = Call.bAdaptive ? (Adaptive.bFinalized || bFinalizing) : State->SampleIndex >= SppCap;

    PrepareResolvedOutputs(*State);
    // The finished tile shows the pixels it shares with tiles before it whether or not it denoises.
    if (Result.bComplete)
        FillSharedBorders(View, *State, Traced);
    DecideAndDenoise(View, *State, Call, Result, TracedSample + Samples - 1, bFreshStart, bNeedsMoreRays,
                     bFinalizing);
    {
        FExportGpuTimingScope DisplayScope(Record, FPathTracerGpuTimingSample::Display, bTimed);
        CopyImage(State->bDenoisedValid ? State->PathTracingDenoised : State->PathTracingRadiance, OutColor);
    }
    UpdateEyeAdaptation(View, OutColor);

    if (View.Family && View.Family->bPathTracedExportFamily)
    {
        const uint32 Done = bExport ? State->SampleIndex : std::min(State->SampleIndex, SppCap);
        const float Fraction = static_cast<float>(Done) / static_cast<float>(SppCap);
        if (Call.bAdaptive && (bFinalizing || Adaptive.bFinalized))
            PublishPathTracingProgress(false, 1.0f);
        else if (Call.bAdaptive)
            PublishPathTracingProgress(true, std::clamp(Fraction, 0.0f, 0.99f));
        else
            PublishPathTracingProgress(Done < SppCap, std::clamp(Fraction, 0.0f, 1.0f));
    }
    if (bFinalizing)
        Adaptive.bFinalized = true;
    if (Record)
    {
        FPathTracerExportProgress& Progress = Record->Progress;
        Progress = FPathTracerExportProgress();
        Progress.NextInternalTile = static_cast<int32>(State->NextTile);
        Progress.InternalTileCount = static_cast<int32>(TileCount);
        Progress.bSliced = TilesPerSlice > 0;
        Progress.bAdaptiveActive = Call.bAdaptive;
        Progress.bComplete = Result.bComplete;
        if (Call.bAdaptive)
        {
            Progress.Activity = static_cast<int32>(Adaptive.AdaptiveActivity);
            Progress.Phase = static_cast<int32>(Adaptive.Phase);
            Progress.MaskNextTile = static_cast<int32>(Adaptive.MaskNextTile);
            Progress.MinSpp = static_cast<int32>(Adaptive.MinSpp);
            Progress.MaxSpp = static_cast<int32>(Adaptive.MaxSpp);
            Progress.SppSum = Adaptive.TotalSamples;
            Progress.PixelCount = Adaptive.PixelCount;
            Progress.ActivePixels = Adaptive.ActivePixels;
            Progress.InvalidPixels = Adaptive.InvalidCount;
        }
    }
    return Result;
}
