// State one view keeps from frame to frame: the settling history of the Lumen and RayTracing
// techniques, eye adaptation and the path tracer's accumulation. Render thread.
#pragma once
#include "CoreTypes.h"
#include "Math/IntPoint.h"
#include "Math/Matrix.h"
#include "Math/Vector.h"
#include "PathTracingDenoiser.h"
#include "PathTracingExportAdaptiveState.h"
#include "RenderImage.h"
#include "SceneView.h"
#include <memory>
#include <vector>

// Per-pixel sums of the path tracer; one entry per pixel of the view rect.
struct FPathTracingAccumulation
{
    FIntPoint Size = FIntPoint(0, 0);
    std::vector<FLinearColor> RadianceSum;
    std::vector<FLinearColor> AlbedoSum;
    std::vector<FLinearColor> NormalSum;
    std::vector<double> LuminanceSum;
    std::vector<double> LuminanceSquaredSum;
    std::vector<uint32> SampleCount;

    bool IsAllocated() const { return !SampleCount.empty(); }
    void Allocate(const FIntPoint& InSize);
    void Release();
};

// What a change of restarts the path tracer's accumulation.
struct FPathTracingConfig
{
    FIntPoint Size = FIntPoint(0, 0);
    FVector ViewLocation = FVector::ZeroVector;
    FMatrix ViewRotation = FMatrix::Identity;
    FMatrix Projection = FMatrix::Identity;
    FIntPoint TileOffsetInFrame = FIntPoint(0, 0);
    int32 MaxBounces = 0;
    float MaxPathIntensity = 0.0f;
    int32 DispatchSize = 0;
    int32 TilesPerSlice = 0;
    uint64 SceneRevision = 0;
    bool bOffline = false;
    // Export views carry the capture's sampling choices; a change of any of them restarts too.
    bool bExportView = false;
    bool bLockedSampling = true;
    bool bAdaptive = false;
    bool bFastSampler = false;
    float ErrorThreshold = 0.0f;
    int32 AdaptiveMinSamples = 0;
    int32 AdaptiveCheckInterval = 0;
    bool bAdaptiveErrorCache = false;
    int32 AdaptiveIndirectDispatch = 0;
    bool bMultiGPU = false;
    // The pixels traced; those outside keep no samples.
    FIntRect TracedRect;

    bool operator==(const FPathTracingConfig& Other) const = default;
};

// What a change of restarts the Lumen and RayTracing history.
struct FTemporalHistoryKey
{
    FIntPoint Size = FIntPoint(0, 0);
    FVector ViewLocation = FVector::ZeroVector;
    FMatrix ViewRotation = FMatrix::Identity;
    FMatrix Projection = FMatrix::Identity;
    FIntPoint TileOffsetInFrame = FIntPoint(0, 0);
    ESceneRenderTechnique Technique = ESceneRenderTechnique::Lumen;
    uint64 SceneRevision = 0;

    bool operator==(const FTemporalHistoryKey& Other) const = default;
};

class FSceneViewState
{
public:
    // Empties the path tracer's accumulation and its resolved outputs (a full reset also drops the
    // denoised output), and tells the shot notifier that rendering starts again from nothing.
    void InvalidatePathTracingState(bool bFullReset = true);
    // Drops the settling history of the Lumen and RayTracing techniques.
    void InvalidateTemporalHistory();

    // Path tracing. SampleIndex counts completed sweeps of the current accumulation, FrameIndex
    // completed sweeps since the state was created; NextTile is the first internal tile of the next
    // slice (0 at the start of a sweep).
    uint32 SampleIndex = 0;
    uint32 FrameIndex = 0;
    uint32 NextTile = 0;
    // Path-traced export calls since the last reset, for the 1-in-32 GPU timing sample.
    uint64 TimingCounter = 0;
    FPathTracingExportAdaptiveState ExportAdaptive;
    FPathTracingConfig PathTracingConfig;
    bool bHasPathTracingConfig = false;
    FPathTracingAccumulation Accumulation;
    // Resolved after every path-tracer call: mean radiance, albedo, normal, and the variance of the
    // mean luminance (in R, G and B).
    FRenderImage PathTracingRadiance;
    FRenderImage PathTracingAlbedo;
    FRenderImage PathTracingNormal;
    FRenderImage PathTracingVariance;
    // Written by the denoiser hook when one ran on the current accumulation.
    FRenderImage PathTracingDenoised;
    bool bDenoisedValid = false;
    // The denoise request the current denoised output was made with (0 before any).
    int32 LastDenoiseRequest = 0;
    // What a spatial-temporal denoiser keeps for the next frame.
    std::shared_ptr<IPathTracingDenoiserHistory> DenoiserHistory;
    // Decision lines of export denoising: at most a first and a first final one per capture.
    FString DiagCaptureName;
    bool bDecisionLogged = false;
    bool bFinalDecisionLogged = false;

    // Lumen and RayTracing history: running means of the per-frame samples.
    FTemporalHistoryKey HistoryKey;
    bool bHasHistory = false;
    uint32 HistoryFrameCount = 0;
    std::vector<FLinearColor> HistoryDirect;
    std::vector<FLinearColor> HistoryIndirect;
    std::vector<FLinearColor> HistoryReflection;
    // Rays the Lumen and RayTracing techniques traced for reflections in their last frame.
    uint64 LastReflectionRays = 0;

    // Exposure scale the post-process applies to scene colour; updated after every render. A state that
    // shares another's origin keeps no eye adaptation of its own: all of them adapt the origin's.
    float EyeAdaptation = 1.0f;
    bool bEyeAdaptationValid = false;

    // Makes Origin's eye adaptation this state's (null: its own again). Origins do not chain.
    void ShareOrigin(FSceneViewState* Origin);
    FSceneViewState& GetEyeAdaptationState() { return EyeAdaptationOrigin ? *EyeAdaptationOrigin : *this; }
    const FSceneViewState& GetEyeAdaptationState() const
    {
        return EyeAdaptationOrigin ? *EyeAdaptationOrigin : *this;
    }
    // The exposure as read back after a frame: the value the frame before it left, one frame late as
    // the engine's read-back is (0 before two frames have adapted it).
    float GetLastEyeAdaptationExposure() const { return GetEyeAdaptationState().ExposureReadback; }
    bool HasValidEyeAdaptationBuffer() const { return GetEyeAdaptationState().bEyeAdaptationValid; }

    // Render thread, once per rendered family for each state its views adapt: the views of one family
    // adapt together to their combined average.
    void BeginEyeAdaptationFrame();
    void EndEyeAdaptationFrame() { bAdaptFrameOpen = false; }
    bool bAdaptFrameOpen = false;
    FSceneViewState* EyeAdaptationOrigin = nullptr;
    float ExposureBeforeFrame = 1.0f;
    bool bExposureBeforeFrameValid = false;
    float ExposureReadback = 0.0f;
    double AdaptLogSum = 0.0;
    int64 AdaptCount = 0;
};
