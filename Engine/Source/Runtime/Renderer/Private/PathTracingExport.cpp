#include "PathTracingExport.h"

#include "Math/Float16.h"
#include "PathTracingCVars.h"
#include "RendererLog.h"
#include "RHI.h"
#include "RHICommandList.h"
#include "SceneViewState.h"

#include <algorithm>
#include <cmath>

float RoundMaxPathIntensity(float Value)
{
    if (!(Value >= 0.0f))
        return 0.0f;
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
    Call.MaxPathIntensity =
        RoundMaxPathIntensity(IntensityCVar > 0.0f ? IntensityCVar : PP.PathTracingMaxPathIntensity);

    Call.bMultiGPU = CVarPathTracingMultiGPU.GetValueOnRenderThread() != 0;
    Call.NumGPUs = static_cast<int32>(
        std::max(1u, Call.bMultiGPU ? GNumExplicitGPUsForRendering : View.GPUMask.GetNumActive()));
    Call.DispatchSize = std::max(64, Call.bExportView ? Export.DispatchSize : Dispatch.DispatchSize);
    Call.TilesPerSlice = Call.bExportView ? (Call.NumGPUs == 1 ? std::max(0, Export.TilesPerSlice) : 0)
                                          : std::max(0, Dispatch.TilesPerSlice);
    const int32 Compaction =
        Call.bExportView ? Export.CompactionDepth : CVarPathTracingCompactionDepth.GetValueOnRenderThread();
    Call.CompactionDepth = Compaction < 0 || Compaction > Call.MaxBounces ? Call.MaxBounces : Compaction;
    Call.bIndirectDispatch =
        GRHISupportsRayTracingDispatchIndirect &&
        (Call.bExportView ? Export.bIndirectDispatch
                          : CVarPathTracingIndirectDispatch.GetValueOnRenderThread() != 0);
    Call.FlushDispatch =
        Call.bExportView ? Export.FlushDispatch : CVarPathTracingFlushDispatch.GetValueOnRenderThread();
    Call.bLockedSampling =
        Call.bExportView || CVarPathTracingFrameIndependentTemporalSeed.GetValueOnRenderThread() == 0;
    // Adaptive sampling is not built here, so the fast sampler is never displaced by it.
    Call.bFastSampler = Call.bExportView && Export.bFastSampler;
    Call.ErrorThreshold = CVarPathTracingAdaptiveSamplingErrorThreshold.GetValueOnRenderThread();
    return Call;
}

bool IsTimedCall(FSceneViewState& State, const FPathTracerExportSettings& Settings, int32 NumGPUs)
{
    const uint64 Counter = State.TimingCounter++;
    return IsSampledTimingCounter(Counter) && Settings.bMeasureGPU && NumGPUs == 1;
}

FExportGpuTimingScope::FExportGpuTimingScope(FDenoiserFailureRecord* Record, int32 Kind, bool bEnabled)
{
    if (!bEnabled || !Record || !GRHISupportsTimestampRenderQueries)
        return;
    FPathTracerGpuTimingSample Sample;
    Sample.BeginQuery = RHICreateRenderQuery(RQT_AbsoluteTime);
    Sample.EndQuery = RHICreateRenderQuery(RQT_AbsoluteTime);
    Sample.Kind = Kind;
    if (!Sample.BeginQuery || !Sample.EndQuery)
        return;
    // The CPU device executes commands as they are recorded, so the stamps fall around the work itself.
    FRHICommandListImmediate CommandList;
    CommandList.EndRenderQuery(Sample.BeginQuery.get());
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
           static_cast<uint32>(Bounces->GetFlags()) & 0xff000000u, Call.DispatchSize, Call.TilesPerSlice, 0,
           0, static_cast<double>(Call.ErrorThreshold), 0, 0u, Call.bFastSampler ? 1 : 0,
           Call.bIndirectDispatch ? 1 : 0, /* no shader execution reordering on this device */ 0, 0u, 0u, 0,
           GRHISupportsRayTracingDispatchIndirect ? 1 : 0, 0, GetDenoiserCaptureLabel(Export).c_str(),
           static_cast<double>(Call.MaxPathIntensity), 1.0, 2u, 1u, 0u, 0.0, Call.bLockedSampling ? 1 : 0,
           View.PathTracingSeedOffset, View.bIsOfflineRender ? 1 : 0);
}
