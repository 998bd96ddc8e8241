// Entry points of the CPU renderer: one scene, three techniques. Render thread; the work itself runs
// on the task workers through ParallelFor.
#pragma once
#include "CoreTypes.h"
#include "RenderImage.h"
#include "SceneView.h"

class FScene;

// How one path-tracer call of a viewport walks the internal tiles of a sweep; export views take both
// from their settings instead.
struct FPathTracingDispatch
{
    // Edge of the square internal tiles in pixels; values below 64 are used as 64.
    int32 DispatchSize = 2048;
    // Tiles traced per call; 0 or less traces the whole sweep in one call.
    int32 TilesPerSlice = 0;
};

struct FPathTracingCallResult
{
    uint32 FirstTile = 0; // traced tiles [FirstTile, EndTile)
    uint32 EndTile = 0;
    uint32 TileCount = 0; // internal tiles of one sweep
    bool bTraced = false; // false once the cap is reached
    bool bSweepCompleted = false;
    bool bComplete = false; // SampleIndex has reached the samples-per-pixel cap
    uint64 RaysTraced = 0;  // intersection and shadow rays of this call
};

// Renders every view of the family with the family's technique into Family.RenderTarget (resized to
// TargetSize when it differs). Views need a family pointer to this family.
void RenderViewFamily(FScene& Scene, const FSceneViewFamily& Family);

// One frame of the Lumen stand-in or the RayTracing technique for View into OutColor (the view rect's
// size): one new sample per pixel folded into the view state's history. Returns the rays traced.
uint64 RenderHybridView(FScene& Scene, const FSceneView& View, ESceneRenderTechnique Technique,
                        FRenderImage& OutColor);

// One path-tracer call: traces one slice of internal tiles of the current sample into the view state's
// accumulation (View.State must be set) and resolves the outputs into the state and OutColor.
FPathTracingCallResult RenderPathTracedView(FScene& Scene, const FSceneView& View,
                                            const FPathTracingDispatch& Dispatch, FRenderImage& OutColor);
