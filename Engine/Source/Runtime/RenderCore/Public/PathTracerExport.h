// What a path-traced still export hands the renderer (a settings copy per scene view) and what the
// renderer reports back (one shared record per capture). The export builds and fills the settings; the
// renderer only reads them, and only in export views (IsPathTracingExportView).
#pragma once
#include "CoreTypes.h"
#include "HAL/CriticalSection.h"
#include "Math/Color.h"
#include "Math/IntRect.h"
#include "RHIResources.h"
#include <memory>
#include <vector>

class FSceneView;
struct FDenoiserFailureRecord;

// Where the path tracer stands in an export render, after its latest call.
struct FPathTracerExportProgress
{
    int32 NextInternalTile = 0;  // first internal tile of the next slice of the current sample
    int32 InternalTileCount = 0; // internal dispatch tiles per sample
    bool bSliced = false;        // the sample is traced in slices of TilesPerSlice tiles
    bool bAdaptiveActive = false;
    // Adaptive: the adaptive state has finished; otherwise the sample count has reached the cap.
    bool bComplete = false;
    int32 Activity = 0;     // changes whenever adaptive work advances
    int32 Phase = 0;        // 0 sampling, 1-2 convergence check, 3 final pass
    int32 MaskNextTile = 0; // next tile of the adaptive mask build
    int32 MinSpp = 0;       // per-pixel sample counts at the last completed check
    int32 MaxSpp = 0;
    uint64 SppSum = 0;
    uint64 PixelCount = 0;
    uint64 ActivePixels = 0;  // not yet converged
    uint64 InvalidPixels = 0; // pixels or records whose statistics are invalid
    // Empty in the record itself; a snapshot copied by the export carries the failure message here.
    FString Message;
};

// One pair of GPU timestamps around a piece of the path tracer's work.
struct FPathTracerGpuTimingSample
{
    enum EKind : int32
    {
        BounceDispatch = 0,
        AdaptiveMask = 1,
        TraceWork = 2, // the whole tracing work of one call
        Display = 3,
    };

    FRenderQueryRHIRef BeginQuery;
    FRenderQueryRHIRef EndQuery;
    int32 InternalTile = 0;
    int32 Bounce = 0;
    bool bIndirect = false; // the dispatch took its arguments from a buffer
    int32 Kind = BounceDispatch;
};

// Edge in pixels of the image-aligned blocks whose pooled error adaptive export sampling also checks.
constexpr int32 PathTracedErrorBlockSize = 8;

// Final traced pixels of a tile that tiles still to come also cover (their aprons overlap), so each
// image pixel is traced once. Output-image coordinates; rows of Rect, left to right.
struct FPathTracedBorderPatch
{
    FIntRect Rect;
    // The part of Rect whose pixels are final; the rest was traced beside an unfinished neighbour (an
    // adaptive error block cut by the tile's edge) and gives way to any final copy of the same pixel.
    FIntRect FinalRect;
    std::vector<FLinearColor> Radiance, Albedo, Normal, Variance;
};

// The border patches of one capture: written and read on the rendering thread only.
struct FPathTracedBorderCache
{
    std::vector<FPathTracedBorderPatch> Patches;
    // Bytes one cached pixel takes (the four planes).
    static constexpr uint64 BytesPerPixel = 4 * sizeof(FLinearColor);
};

// Per-capture switches of the path-traced export, copied into every scene view of the capture. The
// defaults are the record of views that belong to no export.
struct FPathTracerExportSettings
{
    bool bExportPipeline = false;
    bool bSamplePassFlag = true;
    bool bIndirectDispatch = false;
    bool bFastSampler = false;
    bool bMeasureGPU = true;
    bool bAdaptiveSampling = false;
    bool bAdaptiveErrorCache = false;
    int32 AdaptiveIndirectDispatch = 0; // 0 never, 1 tiles at most half active, 2 every adaptive tile
    int32 AdaptiveMinSamples = 64;
    int32 AdaptiveCheckInterval = 32; // complete sweeps between convergence checks
    float AdaptiveErrorThreshold = 0.001f;
    int32 MaxBounces = 8;
    int32 DispatchSize = 512; // edge of the internal tiles in pixels
    int32 TilesPerSlice = 4;  // internal tiles per call; 0 traces the whole sample in one call
    // The capture's one record, the same in every view of the capture; null outside captures.
    std::shared_ptr<FDenoiserFailureRecord> FailureRecord;
    int32 CompactionDepth = -1; // -1 every bounce, 0 none, N from bounce N on
    int32 FlushDispatch = 1;    // 0 off, 1 after each bounce, 2 after each tile
    // Flushes become render-graph dispatch hints rather than submissions from inside a pass.
    bool bGraphDispatchHints = true;
    // The pixels of the view inside the output image (a tile's apron reaches past the image's edges);
    // empty means the whole view. Only they are traced; the denoiser sees the rest as their edge.
    FIntRect ImageRect;
    // With BorderCache: the part of ImageRect this view traces; the rest of ImageRect is taken from the
    // cache, whose patches name the view's pixel P as image pixel P + TileOffsetInFrame.
    FIntRect TraceRect;
    std::shared_ptr<const FPathTracedBorderCache> BorderCache;
    // Whole samples one call may trace together when it covers the whole sweep without adaptive
    // sampling: fewer, larger calls for views of few pixels (export tiles).
    int32 SamplesPerCall = 1;

    // Copies every field and moves the record reference: this copy's old reference is released and
    // Source is left without one. Copying onto itself changes nothing.
    void CopyFrom(FPathTracerExportSettings& Source);
};

// One per path-traced capture, shared by the capture and every view of it. Only FirstFailureMessage is
// guarded by Lock. Progress and GpuTimingSamples are written by the path tracer on the rendering thread
// without the lock and are read there too (the export copies them out from a render command), so they
// need none.
struct FDenoiserFailureRecord
{
    FPathTracerExportProgress Progress;
    FString CaptureName; // written once when the record is created
    // Emptied when the path tracer starts an export call and appended during it.
    std::vector<FPathTracerGpuTimingSample> GpuTimingSamples;
    FCriticalSection Lock;
    FString FirstFailureMessage; // empty until the first denoiser failure of the capture
};

// A new, empty record; null when memory runs out (the capture then carries none).
std::shared_ptr<FDenoiserFailureRecord> MakeDenoiserFailureRecord();

// Stores Message as the capture's failure unless one is stored already, so the message the user sees
// names the first failure of a cascade. Any thread.
void SetFirstDenoiserFailure(FDenoiserFailureRecord& Record, FString Message);
// A copy of the capture's first failure message, empty while none is stored. Any thread.
FString GetFirstDenoiserFailure(FDenoiserFailureRecord& Record);

// The capture name of the settings' record, or an empty string without one.
const FString& GetDenoiserCaptureName(const FPathTracerExportSettings& Settings);

// The name diagnostic lines print for a capture: "unassigned" for none or an empty one.
FString GetDenoiserCaptureLabel(const FPathTracerExportSettings& Settings);

// True when the view renders for a path-traced export: its settings have the export pipeline on, it is
// an offline render, and its family is a path-traced export family with path tracing shown.
bool IsPathTracingExportView(const FSceneView& View);
