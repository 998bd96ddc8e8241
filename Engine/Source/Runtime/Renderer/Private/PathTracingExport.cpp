/*
 * Settles what a path-tracer call uses for a view, along with its tile rects and GPU timing.
 * ResolvePathTracingCall picks each value from the export settings, the console variables, the
 * view's post-process settings or the caller's dispatch and limits it, and
 * LogEffectiveConfiguration prints the result. GetExportTracedRect gives the pixels to trace;
 * FillSharedBorders takes such a rect once the planes are resolved and copies the untraced
 * remainder from the border cache. IsTimedCall advances a counter in the view state to sample
 * calls, while FExportGpuTimingScope leaves its timestamp queries in the failure record.
 */
#include "PathTracingExport.h"

#include "Math/Float16.h"
#include "PathTracingAdaptive.h"
#include "PathTracingCVars.h"
#include "RendererLog.h"
#include "RHI.h"
#include "RHICapabilities.h"
#include "RHICommandList.h"
#include "SceneViewState.h"

#include <algorithm>
#include <cmath>

float RoundMaxPathIntensity(float Value)
{
    // Written as a negated test because NaN fails every ordered comparison and so lands here too.
    if (!(Value >= 0.0f))
        return 0.0f;
    // The largest finite half is 65504, so an input of 70000 or infinity ends as 65504 and the cap
    // stays finite.
    const float Rounded = FFloat16(Value).GetFloat();
    return std::isinf(Rounded) ? 65504.0f : Rounded;
}

FExportCallConfig ResolvePathTracingCall(const FSceneView& View, const FPathTracingDispatch& Dispatch)
{
    FExportCallConfig Call;
    const FFinalPostProcessSettings& PP = View.FinalPostProcessSettings;
    const FPathTracerExportSettings& Export = View.PathTracerExportSettings;
    Call.bExportView = IsPathTracingExportView(View);

    const int32 SppCVar = CVarPathTracingSamplesPerPixel.GetValueOnRenderThread();
    // Offline renders ignore the console variable, and a negative one defers to the post-process
    // settings. Zero does not defer: it reaches the max below and gives a cap of 1.
    const int32 Spp = View.bIsOfflineRender || SppCVar < 0 ? PP.PathTracingSamplesPerPixel : SppCVar;
    Call.SppCap = static_cast<uint32>(std::max(1, Spp));

    if (Call.bExportView)
    {
        Call.MaxBounces = std::clamp(Export.MaxBounces, 0, 100);
    }
    else
    {
        const int32 BouncesCVar = CVarPathTracingMaxBounces.GetValueOnRenderThread();
        Call.MaxBounces = std::clamp(BouncesCVar >= 0 ? BouncesCVar : PP.PathTracingMaxBounces, 0, 100);
    }
    const float IntensityCVar = CVarPathTracingMaxPathIntensity.GetValueOnRenderThread();
    // Only a positive console value overrides. Zero there falls back to the post-process value, so
    // the cap is removed through that setting and not through the variable.
    Call.MaxPathIntensity =
        RoundMaxPathIntensity(IntensityCVar > 0.0f ? IntensityCVar : PP.PathTracingMaxPathIntensity);

    Call.bMultiGPU = CVarPathTracingMultiGPU.GetValueOnRenderThread() != 0;
    // The max covers a view whose GPU mask is empty. TilesPerSlice below depends on this count, so
    // it has to be set first.
    Call.NumGPUs = static_cast<int32>(
        std::max(1u, Call.bMultiGPU ? GNumExplicitGPUsForRendering : View.GPUMask.GetNumActive()));
    Call.DispatchSize = std::max(64, Call.bExportView ? Export.DispatchSize : Dispatch.DispatchSize);
    // An export spread over several GPUs gets 0 whatever its settings ask for; other views keep
    // the caller's value on any GPU count.
    Call.TilesPerSlice = Call.bExportView ? (Call.NumGPUs == 1 ? std::max(0, Export.TilesPerSlice) : 0)
                                          : std::max(0, Dispatch.TilesPerSlice);
    const int32 Compaction =
        Call.bExportView ? Export.CompactionDepth : CVarPathTracingCompactionDepth.GetValueOnRenderThread();
    // Needs the clamped MaxBounces from above. With 8 bounces, a depth of -1 or 12 becomes 8,
    // while 0 and 3 stay as they are.
    Call.CompactionDepth = Compaction < 0 || Compaction > Call.MaxBounces ? Call.MaxBounces : Compaction;
    Call.bIndirectDispatch =
        RHIGetCapabilities().bSupportsRayTracingDispatchIndirect &&
        (Call.bExportView ? Export.bIndirectDispatch
                          : CVarPathTracingIndirectDispatch.GetValueOnRenderThread() != 0);
    Call.FlushDispatch =
        Call.bExportView ? Export.FlushDispatch : CVarPathTracingFlushDispatch.GetValueOnRenderThread();
    Call.bLockedSampling =
        Call.bExportView || CVarPathTracingFrameIndependentTemporalSeed.GetValueOnRenderThread() == 0;
    // Decided before the fast sampler and the error threshold, which both read it.
    Call.bAdaptive = Call.bExportView && IsExportAdaptiveAllowed(View);
    // The per-pixel progressive sequence of adaptive sampling never combines with the fast sampler.
    Call.bFastSampler = Call.bExportView && Export.bFastSampler && !Call.bAdaptive;
    // An export view without adaptive sampling also takes the console threshold, so the field is
    // filled in either case.
    Call.ErrorThreshold = Call.bAdaptive
                              ? Export.AdaptiveErrorThreshold
                              : CVarPathTracingAdaptiveSamplingErrorThreshold.GetValueOnRenderThread();
    // Otherwise these fields keep the zero and false defaults of FExportCallConfig.
    if (Call.bAdaptive)
    {
        Call.AdaptiveMinSamples = Export.AdaptiveMinSamples;
        Call.AdaptiveCheckInterval = Export.AdaptiveCheckInterval;
        Call.bAdaptiveErrorCache = Export.bAdaptiveErrorCache;
        Call.AdaptiveIndirectDispatch = Export.AdaptiveIndirectDispatch;
    }
    return Call;
}

FIntRect GetExportTracedRect(const FSceneView& View, const FIntPoint& Size)
{
    const FIntRect Whole(0, 0, Size.X, Size.Y);
    const FPathTracerExportSettings& Export = View.PathTracerExportSettings;
    if (!IsPathTracingExportView(View))
        return Whole;
    // TraceRect counts only when a border cache can supply the rest; without one the whole
    // ImageRect has to be traced.
    FIntRect Traced = Export.BorderCache && !Export.TraceRect.IsEmpty() ? Export.TraceRect : Export.ImageRect;
    if (Traced.IsEmpty())
        return Whole;
    // Clipping can empty a rect that lies wholly outside the view, hence the second test. In a
    // 512x512 view, (16,16)-(600,600) becomes (16,16)-(512,512).
    Traced.Clip(Whole);
    return Traced.IsEmpty() ? Whole : Traced;
}

FIntRect FillSharedBorders(const FSceneView& View, FSceneViewState& State, const FIntRect& Traced)
{
    const FPathTracerExportSettings& Export = View.PathTracerExportSettings;
    const FPathTracedBorderCache* Cache = Export.BorderCache.get();
    const FIntPoint Size = State.PathTracingRadiance.Size();
    if (!Cache || !IsPathTracingExportView(View) || Export.ImageRect.IsEmpty())
        return Traced;
    FIntRect Known = Export.ImageRect;
    Known.Clip(FIntRect(0, 0, Size.X, Size.Y));
    if (Known.IsEmpty())
        return Traced;
    // Patch rects are in frame pixels and the planes in view pixels; subtracting this offset goes
    // from frame to view.
    const FIntPoint Offset = View.TileOffsetInFrame;
    FRenderImage* const Planes[] = {&State.PathTracingRadiance, &State.PathTracingAlbedo,
                                    &State.PathTracingNormal, &State.PathTracingVariance};
    // Provisional pixels first, so a final copy of the same pixel is the one that stays.
    for (const bool bFinal : {false, true})
        for (const FPathTracedBorderPatch& Patch : Cache->Patches)
        {
            // Same order as Planes, since one index picks both the source and its destination.
            const std::vector<FLinearColor>* const Sources[] = {&Patch.Radiance, &Patch.Albedo, &Patch.Normal,
                                                                &Patch.Variance};
            const size_t PatchPixels = static_cast<size_t>(std::max<int64>(Patch.Rect.Area(), 0));
            // FinalRect is indexed with the origin and row width of Rect, so it must lie inside
            // Rect.
            const FIntRect Part = bFinal ? Patch.FinalRect : Patch.Rect;
            for (int32 Y = std::max(Part.Min.Y - Offset.Y, Known.Min.Y);
                 Y < std::min(Part.Max.Y - Offset.Y, Known.Max.Y); ++Y)
                for (int32 X = std::max(Part.Min.X - Offset.X, Known.Min.X);
                     X < std::min(Part.Max.X - Offset.X, Known.Max.X); ++X)
                {
                    // The view's own traced pixels take precedence over any cached copy.
                    if (Traced.Contains(FIntPoint(X, Y)))
                        continue;
                    // Row-major index into the patch. With an offset of 100, a patch starting at
                    // frame X 90 supplies view X 3 from its column 13.
                    const size_t From =
                        static_cast<size_t>(Y + Offset.Y - Patch.Rect.Min.Y) * Patch.Rect.Width() +
                        static_cast<size_t>(X + Offset.X - Patch.Rect.Min.X);
                    // Each plane is checked separately, so one that is absent or of another size
                    // is skipped while the others are still copied.
                    for (int32 Plane = 0; Plane < 4; ++Plane)
                        if (Planes[Plane]->Size() == Size && Sources[Plane]->size() == PatchPixels)
                            Planes[Plane]->At(X, Y) = (*Sources[Plane])[From];
                }
        }
    return Known;
}

bool IsTimedCall(FSceneViewState& State, const FPathTracerExportSettings& Settings, int32 NumGPUs)
{
    // Counted before the other conditions, so calls that cannot be timed still move the sequence
    // on. Counters 0, 33 and 66 are the first to be sampled.
    const uint64 Counter = State.TimingCounter++;
    return IsSampledTimingCounter(Counter) && Settings.bMeasureGPU && NumGPUs == 1;
}

FExportGpuTimingScope::FExportGpuTimingScope(FDenoiserFailureRecord* Record, int32 Kind, bool bEnabled)
{
    // EndQuery stays null on this path, which makes the destructor do nothing.
    if (!bEnabled || !Record || !RHIGetCapabilities().bSupportsTimestampRenderQueries)
        return;
    FPathTracerGpuTimingSample Sample;
    Sample.BeginQuery = RHICreateRenderQuery(RQT_AbsoluteTime);
    Sample.EndQuery = RHICreateRenderQuery(RQT_AbsoluteTime);
    Sample.Kind = Kind;
    // Both queries must exist before anything is stamped or recorded, so the record never receives
    // half a pair.
    if (!Sample.BeginQuery || !Sample.EndQuery)
        return;
    // The CPU device executes commands as they are recorded, so the stamps fall around the work itself.
    FRHICommandListImmediate CommandList;
    // An absolute-time query has no begin; ending it writes the timestamp.
    CommandList.EndRenderQuery(Sample.BeginQuery.get());
    // Shared with the destructor, and taken before Sample is moved into the record. The sample is
    // therefore in the record before its end stamp is written, and can be resolved only after this
    // scope closes.
    EndQuery = Sample.EndQuery;
    Record->GpuTimingSamples.push_back(std::move(Sample));
}

FExportGpuTimingScope::~FExportGpuTimingScope()
{
    if (!EndQuery)
        return;
    FRHICommandListImmediate CommandList;
    CommandList.EndRenderQuery(EndQuery.get());
}

void LogEffectiveConfiguration(const FSceneView& View, const FExportCallConfig& Call)
{
    const FPathTracerExportSettings& Export = View.PathTracerExportSettings;
    IConsoleVariable* const Bounces = CVarPathTracingMaxBounces.AsVariable();
    const FIntPoint Size = View.UnscaledViewRect.Size();
    // Arguments must follow the format's order and types. The sampler, maxSSS, volumeFlags,
    // filterWidth, both MIS modes, approximateCaustics and maxNormalBias are constants here. The
    // setBy mask keeps the top byte of the flags, where the console manager stores which source
    // set the variable.
    UE_LOG(LogRenderer, Log,
           "[PTExportEffective] resolution=%dx%d sppCap=%u ppvBounces=%d effectiveBounces=%u "
           "globalBounceCVar=%d "
           "setBy=0x%x dispatch=%d tilesPerSlice=%d adaptive=%d minSpp=%d threshold=%.6f checkEvery=%d "
           "sampler=%u "
           "fast=%d indirect=%d SER=%d maxSSS=%u volumeFlags=%u adaptiveIndirect=%d indirectSupported=%d "
           "errorCache=%d capture=%s maxPathIntensity=%.9g filterWidth=%.9g MISMode=%u volumeMISMode=%u "
           "approximateCaustics=%u maxNormalBias=%.9g lockedSampling=%d seedOffset=%d offline=%d",
           Size.X, Size.Y, Call.SppCap, View.FinalPostProcessSettings.PathTracingMaxBounces,
           static_cast<uint32>(Call.MaxBounces), Bounces->GetInt(),
           static_cast<uint32>(Bounces->GetFlags()) & 0xff000000u, Call.DispatchSize, Call.TilesPerSlice,
           Call.bAdaptive ? 1 : 0, Call.AdaptiveMinSamples, static_cast<double>(Call.ErrorThreshold),
           Call.AdaptiveCheckInterval, 0u, Call.bFastSampler ? 1 : 0, Call.bIndirectDispatch ? 1 : 0,
           RHIGetCapabilities().bSupportsShaderExecutionReordering &&
                   CVarPathTracingShaderExecutionReordering.GetValueOnRenderThread() != 0
               ? 1
               : 0,
           0u, 0u, Call.AdaptiveIndirectDispatch,
           RHIGetCapabilities().bSupportsRayTracingDispatchIndirect ? 1 : 0, Call.bAdaptiveErrorCache ? 1 : 0,
           GetDenoiserCaptureLabel(Export).c_str(), static_cast<double>(Call.MaxPathIntensity), 1.0, 2u, 1u,
           0u, 0.0, Call.bLockedSampling ? 1 : 0, View.PathTracingSeedOffset, View.bIsOfflineRender ? 1 : 0);
}
