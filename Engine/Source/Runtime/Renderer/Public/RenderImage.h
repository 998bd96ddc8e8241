// CPU image of linear float RGBA pixels, row-major from the top-left; the renderer's output until the
// RHI's textures take over. Any thread; not synchronised.
#pragma once
#include "CoreTypes.h"
#include "Math/Color.h"
#include "Math/IntPoint.h"
#include <vector>

struct FRenderImage
{
    int32 Width = 0;
    int32 Height = 0;
    std::vector<FLinearColor> Pixels;

    FRenderImage() = default;
    FRenderImage(int32 InWidth, int32 InHeight, const FLinearColor& Fill = FLinearColor::Black);

    // Resizes to at least 0 x 0 and fills every pixel.
    void Reset(int32 InWidth, int32 InHeight, const FLinearColor& Fill = FLinearColor::Black);
    FIntPoint Size() const { return {Width, Height}; }
    bool IsEmpty() const { return Width <= 0 || Height <= 0; }
    FLinearColor& At(int32 X, int32 Y) { return Pixels[static_cast<size_t>(Y) * Width + X]; }
    const FLinearColor& At(int32 X, int32 Y) const { return Pixels[static_cast<size_t>(Y) * Width + X]; }
};
