/*
 * Resets the state a view carries between frames: path tracing sums and images, temporal history
 * and eye adaptation. Each group has its own entry point, so dropping one leaves the others
 * intact.
 */
#include "SceneViewState.h"

#include "PathTracingShotNotifier.h"

void FPathTracingAccumulation::Allocate(const FIntPoint& InSize)
{
    Size = InSize;
    // Widened before multiplying so that a large image does not overflow 32 bits. The assigns also
    // zero old contents, so a call with the same size restarts the sums.
    const size_t Count = static_cast<size_t>(InSize.X) * InSize.Y;
    RadianceSum.assign(Count, FLinearColor(0, 0, 0, 0));
    AlbedoSum.assign(Count, FLinearColor(0, 0, 0, 0));
    NormalSum.assign(Count, FLinearColor(0, 0, 0, 0));
    LuminanceSum.assign(Count, 0.0);
    LuminanceSquaredSum.assign(Count, 0.0);
    SampleCount.assign(Count, 0);
}

void FPathTracingAccumulation::Release()
{
    *this = FPathTracingAccumulation();
}

void FSceneViewState::InvalidatePathTracingState(bool bFullReset)
{
    Accumulation.Release();
    PathTracingRadiance = FRenderImage();
    PathTracingAlbedo = FRenderImage();
    PathTracingNormal = FRenderImage();
    PathTracingVariance = FRenderImage();
    SampleIndex = 0;
    NextTile = 0;
    TimingCounter = 0;
    ExportAdaptive = FPathTracingExportAdaptiveState();
    // A partial reset keeps the last denoised image and the denoiser's history, so they survive a
    // restart of accumulation.
    if (bFullReset)
    {
        PathTracingDenoised = FRenderImage();
        bDenoisedValid = false;
        LastDenoiseRequest = 0;
        DenoiserHistory.reset();
    }
    PublishPathTracingProgress(true, 0.0f);
}

void FSceneViewState::InvalidateTemporalHistory()
{
    bHasHistory = false;
    HistoryFrameCount = 0;
    HistoryDirect.clear();
    HistoryIndirect.clear();
    HistoryReflection.clear();
}

void FSceneViewState::ShareOrigin(FSceneViewState* Origin)
{
    // A view that names itself is stored as having no origin, which avoids a self-reference.
    EyeAdaptationOrigin = Origin == this ? nullptr : Origin;
}

void FSceneViewState::BeginEyeAdaptationFrame()
{
    // What a read-back after this frame sees: the exposure the previous frame left.
    ExposureReadback = bEyeAdaptationValid ? EyeAdaptation : 0.0f;
    // Value and validity are saved together, before the new frame can change either.
    ExposureBeforeFrame = EyeAdaptation;
    bExposureBeforeFrameValid = bEyeAdaptationValid;
    AdaptLogSum = 0.0;
    AdaptCount = 0;
    bAdaptFrameOpen = true;
}
