// The denoise dispatch of the path tracer: which registered denoiser runs for a view, the fallbacks,
// the decision lines of export views, and the hand-over from the view state's outputs. Rendering thread.
#pragma once
#include "CoreTypes.h"
#include "PathTracingDenoiser.h"
#include "RenderGraphBuilder.h"
#include <memory>

class FSceneView;
class FSceneViewState;

struct FPathTracingDenoiserDispatchInputs
{
    FRDGTextureRef Radiance = nullptr;
    FRDGTextureRef Albedo = nullptr;
    FRDGTextureRef Normal = nullptr;
    FRDGTextureRef Depth = nullptr;
    FRDGTextureRef Variance = nullptr;
    // Last frame's images; null when there is none.
    FRDGTextureRef HistoryDenoised = nullptr;
    FRDGTextureRef HistoryRadiance = nullptr;
    FRDGTextureRef HistoryAlbedo = nullptr;
    FRDGTextureRef HistoryNormal = nullptr;
    int32 FrameIndex = 0;
    FRDGTextureRef OpticalFlow = nullptr; // filled by the dispatch
    // Kept by the view state from one spatial-temporal denoise to the next.
    std::shared_ptr<IPathTracingDenoiserHistory> History;
};

// The texture that holds the denoised image: a denoiser's output, the built-in temporal output, or the
// input radiance when nothing ran.
FRDGTextureRef AddPathTracingDenoiserPasses(FRDGBuilder& GraphBuilder, const FSceneView& View, int32 Mode,
                                            FPathTracingDenoiserDispatchInputs& Inputs);
// One spatial denoise into Output, with the fallback chain; Output is always written.
void SelectSpatialDenoiser(FRDGBuilder& GraphBuilder, const FSceneView& View, int32 Mode,
                           const FPathTracingDenoiserDispatchInputs& Inputs, FRDGTextureRef Output);
void SelectSpatialTemporalDenoiser(FRDGBuilder& GraphBuilder, const FSceneView& View, int32 Mode,
                                   FPathTracingDenoiserDispatchInputs& Inputs, FRDGTextureRef HistoryImage,
                                   FRDGTextureRef Output, bool bForceSpatial);
void RecordDenoiserDecision(const FSceneView& View, int32 Mode, const char* Event, const char* Stage,
                            const FString& Requested, const FString& Selected, const char* SelectedKind,
                            bool bFallback, const char* Reason, bool bForceSpatial);

// Denoises the view state's resolved radiance, albedo and normal through the dispatch into its denoised
// output. Rendering thread.
void DenoisePathTracedOutputs(const FSceneView& View, FSceneViewState& State, int32 Mode);
