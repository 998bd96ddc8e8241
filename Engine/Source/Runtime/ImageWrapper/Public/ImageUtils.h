// Small whole-image helpers over the codecs. Any thread.
#pragma once
#include "CoreTypes.h"
#include "Math/Color.h"
#include <span>
#include <vector>

class FImageUtils
{
public:
    // Encodes Width × Height BGRA8 pixels (sRGB, rows top first) as PNG. OutPNG is empty on failure
    // (no pixels, a count that does not match the size).
    static void PNGCompressImageArray(int32 Width, int32 Height, std::span<const FColor> Pixels,
                                      std::vector<uint8>& OutPNG);
    // Writes Width × Height BGRA8 sRGB pixels to Filename in the container its extension names
    // (".png", any case). False, writing nothing, for another extension, a bad size or a failed
    // encode; false when the file cannot be written completely.
    static bool SaveImageByExtension(const FString& Filename, int32 Width, int32 Height,
                                     std::span<const FColor> Pixels);

    // OpenCV's encoder, for outputs defined as what OpenCV writes: Width × Height pixels of four
    // 8-bit channels (OpenCV reads them as BGRA), with bDropAlpha first converted to BGR; Extension
    // picks the container (".png", ".jpg", ".webp") and Parameters are OpenCV's flag/value pairs,
    // passed unchanged. False with OutBytes empty when OpenCV refuses; OutErrorCode (when given)
    // receives the code of an OpenCV error, 0 otherwise.
    static bool EncodeWithOpenCV(const char* Extension, int32 Width, int32 Height, const void* Pixels,
                                 bool bDropAlpha, const std::vector<int>& Parameters,
                                 std::vector<uint8>& OutBytes, int32* OutErrorCode = nullptr);
};
