// The seam through which a denoiser plugs into the path tracer after accumulation. Render thread.
#pragma once
#include "CoreTypes.h"
#include "RenderImage.h"

struct FPathTracingDenoiserInputs
{
    const FRenderImage* Radiance = nullptr;
    const FRenderImage* Albedo = nullptr;
    const FRenderImage* Normal = nullptr;
    const FRenderImage* Variance = nullptr;
    uint32 SampleIndex = 0;
};

class IPathTracingDenoiser
{
public:
    virtual ~IPathTracingDenoiser() = default;
    // Writes a denoised image of the radiance's size into OutDenoised. Returning false keeps the noisy
    // radiance as the view's output.
    virtual bool Denoise(const FPathTracingDenoiserInputs& Inputs, FRenderImage& OutDenoised) = 0;
};
