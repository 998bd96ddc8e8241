// The edge-aware filter behind the "RT" filter: a joint bilateral filter whose range terms compare the
// colour in a log space (so bright highlights do not dominate) and, when given, albedo and normal.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace OidnImpl
{
// One shared image as the caller described it: channel count, element type and strides in bytes.
struct FImageView
{
    uint8_t* Base = nullptr; // first pixel (pointer plus byte offset)
    int Channels = 0;        // 1..3 channels used
    bool bHalf = false;
    size_t Width = 0;
    size_t Height = 0;
    size_t PixelStride = 0;
    size_t RowStride = 0;
    bool IsSet() const { return Base != nullptr; }
    float Get(size_t X, size_t Y, int C) const;
    void Set(size_t X, size_t Y, int C, float V) const;
};

float HalfToFloat(uint16_t H);
uint16_t FloatToHalf(float F);

struct FDenoiseParams
{
    FImageView Color;  // the image filtered (an auxiliary image itself for prefiltering)
    FImageView Albedo; // optional guides
    FImageView Normal;
    FImageView Output;
    bool bHdr = false;
    bool bGuideIsSelf = false; // prefiltering an auxiliary image: no log space
    int Radius = 3;
    // Rows processed at once; 0 means the whole image. The result does not depend on it.
    size_t BandRows = 0;
    int Threads = 1;
};

// Window radius for a quality value of the library.
int RadiusForQuality(int Quality);
// Bytes of working memory per pixel of a band.
size_t WorkingBytesPerPixel();
// Rows per band for a memory limit (<= 0: no limit, 0 returned).
size_t BandRowsForMemory(size_t Width, int Radius, int MaxMemoryMB);

void Denoise(const FDenoiseParams& Params);
} // namespace OidnImpl
