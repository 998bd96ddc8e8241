/*
 * Sizes an image's pixel buffer and fills it with one colour; a negative width or height becomes
 * zero, leaving no pixels.
 */
#include "RenderImage.h"

#include <algorithm>

FRenderImage::FRenderImage(int32 InWidth, int32 InHeight, const FLinearColor& Fill)
{
    Reset(InWidth, InHeight, Fill);
}

void FRenderImage::Reset(int32 InWidth, int32 InHeight, const FLinearColor& Fill)
{
    Width = std::max(0, InWidth);
    Height = std::max(0, InHeight);
    Pixels.assign(static_cast<size_t>(Width) * Height, Fill);
}
