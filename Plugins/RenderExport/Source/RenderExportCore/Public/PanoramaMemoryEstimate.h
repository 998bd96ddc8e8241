// Memory estimates of a panorama run, the measured render-memory curve of one capture and the neural
// upscaler's input-size rule. Pure arithmetic; any thread (the margin variable is read where set).
#pragma once
#include "CoreTypes.h"
#include "Math/IntPoint.h"
#include "RenderCaptureTypes.h"

// The memory estimate of one export. Moved between owners, never copied: a move takes every field and
// leaves the source's Detail empty.
struct FExportMemoryEstimate
{
    FIntPoint FaceRender = FIntPoint(0, 0);
    bool bUpscale = false;
    uint64 RenderBytes = 0;
    uint64 UpscaleStageBytes = 0;
    uint64 EquirectBytes = 0;
    uint64 EncodeBytes = 0;
    uint64 PredictedPeakBytes = 0;
    uint64 NeedBytes = 0;
    FString Detail;

    FExportMemoryEstimate() = default;
    FExportMemoryEstimate(const FExportMemoryEstimate&) = delete;
    FExportMemoryEstimate& operator=(const FExportMemoryEstimate&) = delete;
    FExportMemoryEstimate(FExportMemoryEstimate&& Other) noexcept { *this = std::move(Other); }
    FExportMemoryEstimate& operator=(FExportMemoryEstimate&& Other) noexcept;
};

// Fills Out for a panorama run; false (Out left fresh) when a face size is not positive. Margin is
// r.RenderExport.Memory.ReserveMargin (values not above 1, NaN included, count as 1).
bool EstimatePanoramaMemoryPeak(int32 RenderFaceSize, int32 CaptureFaceSize, bool bUpscale,
                                bool bKeepFacesInMemory, bool bTiled, int32 EquirectWidth,
                                int32 EquirectHeight, uint64 RowScratchBytes, FExportMemoryEstimate& Out);
bool EstimatePanoramaMemoryPeak(int32 RenderFaceSize, int32 CaptureFaceSize, bool bUpscale,
                                bool bKeepFacesInMemory, bool bTiled, int32 EquirectWidth,
                                int32 EquirectHeight, uint64 RowScratchBytes, double Margin,
                                FExportMemoryEstimate& Out);

// Measured render memory in GiB of one capture of that many megapixels.
double EstimateRenderMemoryGiB(double Megapixels);

// The neural upscaler's input size for an output size, per side, rounding toward zero.
FIntPoint GetUpscaleInputSize(FIntPoint OutputSize, EStillUpscaleInputResolution Mode);
