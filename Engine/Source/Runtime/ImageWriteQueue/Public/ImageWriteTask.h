// One image to write: the pixels, where to and how. Made on any thread, run by the image write queue.
#pragma once
#include "CoreTypes.h"
#include "IImageWrapper.h"
#include "Math/Color.h"
#include "Math/IntPoint.h"
#include <memory>
#include <vector>

// 8-bit colour pixels, rows top first.
struct FImagePixelData
{
    FImagePixelData() = default;
    FImagePixelData(FIntPoint InSize, std::vector<FColor> InPixels)
        : Size(InSize), Pixels(std::move(InPixels))
    {
    }

    // Pixels must hold Size.X * Size.Y entries.
    bool IsDataWellFormed() const
    {
        return Size.X > 0 && Size.Y > 0 && Pixels.size() == size_t(Size.X) * size_t(Size.Y);
    }

    FIntPoint Size = FIntPoint(0, 0);
    std::vector<FColor> Pixels;
};

struct FImageWriteTask
{
    FString Filename;
    // PNG (lossless, with alpha) or JPEG (no alpha); others fail.
    EImageFormat Format = EImageFormat::PNG;
    // JPEG quality 1..100 (0: 85); PNG ignores it.
    int32 CompressionQuality = 0;
    // Without it an existing file is kept and the task fails.
    bool bOverwriteFile = true;
    std::unique_ptr<FImagePixelData> PixelData;
};
