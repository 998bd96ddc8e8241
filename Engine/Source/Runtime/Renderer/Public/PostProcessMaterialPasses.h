// The post-process materials the renderer draws on a view's linear scene colour, chosen by base
// material name (there is no material compiler here): "M_Blur", a depth-of-field blur, and
// "M_SelectionOutline", a ring around custom-depth stencilled objects. Render thread; the passes run
// their rows on the task workers.
#pragma once
#include "CoreTypes.h"
#include "Math/Color.h"
#include "RenderImage.h"
#include <vector>

class FScene;
class FSceneView;

// "M_Blur" parameters, already cleaned (see SanitizeBlurParams).
struct FBlurPassParams
{
    float KernelScale = 1.0f;
    float KernelTapCap = 64.0f;
    float Intensity = 1.0f;       // the material's parameter is spelled "Instensity"
    float FocalDistance = 0.0f;   // cm; at or below 0 the pass is off
    float Width = 0.0f;           // cm of sharp depth either side of the focal distance
    float TransitionWidth = 1.0f; // cm over which the blur grows to full; at or below 0 a step
};

// Non-finite values fall back to the defaults; KernelScale <= 0 becomes 1, KernelTapCap < 8 becomes 8,
// Intensity is clamped to 0..1.
FBlurPassParams SanitizeBlurParams(const FBlurPassParams& In);

// The blur radius in pixels at view depth Depth (SceneDepthNoHit: the sky, infinitely far):
// 18 x KernelScale x Intensity x clamp((|Depth - FocalDistance| - Width) / TransitionWidth, 0, 1).
float ComputeBlurRadius(const FBlurPassParams& Params, float Depth);

// Each pixel becomes the mean of the taps within its radius (dx^2 + dy^2 <= r^2): tap rows spaced
// max(1, 2r / KernelTapCap) apart, every pixel of a row's span taken through a row prefix sum, so the
// cost is O(r) per pixel. Taps outside the image take its nearest edge pixel. Depth holds one value
// per pixel of In. Out may not be In.
void ApplyBlurPass(const FRenderImage& In, const std::vector<float>& Depth, const FBlurPassParams& Params,
                   FRenderImage& Out);

struct FOutlinePassParams
{
    int32 Width = 2; // px, clamped to 0..64
    FLinearColor Color = FLinearColor(1.0f, 0.35f, 0.0f, 1.0f);
};

// Stencil-0 pixels within Width px (Euclidean) of a pixel with a non-zero stencil take the outline
// colour. Stencil holds one value per pixel of InOut.
void ApplyOutlinePass(FRenderImage& InOut, const std::vector<int32>& Stencil,
                      const FOutlinePassParams& Params);

// The stencil of the nearest custom-depth primitive along each pixel's ray (0 where none is hit).
void RenderCustomDepthStencil(FScene& Scene, const FSceneView& View, std::vector<int32>& OutStencil);

// Draws the view's post-process materials over Color (the view rect's size) by blendable location
// (SSRInput, AfterDOF, TranslucencyAfterDOF, ReplacingTonemapper, AfterTonemapping), each blended by
// its weight. Depth and stencil are made only when a pass needs them; the stencil only when
// "r.CustomDepth" is 3. Materials of other names are skipped with one warning each per run.
void ApplyPostProcessMaterials(FScene& Scene, const FSceneView& View, FRenderImage& Color);
