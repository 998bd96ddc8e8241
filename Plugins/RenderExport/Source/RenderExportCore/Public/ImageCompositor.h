// The CPU image a tiled capture is composed into: 8-bit BGRA (sRGB) or half-float RGBA (linear), tiles
// placed by cutting the apron away or by cross-fading over it. One writer at a time; no lock.
#pragma once
#include "CaptureTilePlan.h"
#include "CoreTypes.h"
#include "Math/Color.h"
#include "Math/IntPoint.h"
#include "Math/IntRect.h"
#include "PixelFormat.h"
#include "RenderCaptureTypes.h"
#include <array>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

// Leaves new elements of a resize uninitialised, so a large image can be zeroed in parallel instead.
template <typename T> struct TNoInitAllocator : std::allocator<T>
{
    template <typename U> struct rebind
    {
        using other = TNoInitAllocator<U>;
    };
    TNoInitAllocator() = default;
    template <typename U> TNoInitAllocator(const TNoInitAllocator<U>&) noexcept {}
    template <typename U> void construct(U* Where) noexcept(std::is_nothrow_default_constructible_v<U>)
    {
        ::new (static_cast<void*>(Where)) U;
    }
    template <typename U, typename... Args> void construct(U* Where, Args&&... Arguments)
    {
        ::new (static_cast<void*>(Where)) U(std::forward<Args>(Arguments)...);
    }
};
template <typename T> using TImageArray = std::vector<T, TNoInitAllocator<T>>;

// A large block allocated outside the engine's allocator (the upscaler's tensors and images). Empty when
// Data is null and Size 0.
struct FPageBuffer
{
    using FAllocate = void* (*)(uint64 Bytes, void* Context, bool bZeroFill);
    using FFree = void (*)(void* Data, void* Context);
    FAllocate Allocate = nullptr;
    FFree Free = nullptr;
    void* Context = nullptr;
    void* Data = nullptr;
    uint64 Size = 0;
};

class FImageCompositor
{
public:
    FImageCompositor() = default;
    FImageCompositor(const FImageCompositor&) = delete;
    FImageCompositor& operator=(const FImageCompositor&) = delete;
    ~FImageCompositor() { ReleaseBorrowed(); }

    // Sizes the image; feather mode when tiled and r.RenderExport.TileBlend is not 0.
    void Init(const FIntPoint& InSize, EPixelFormat InPixelFormat, bool bTiled);
    // Frees the borrowed block, empties pixels and sums, size 0.
    void ReleaseCompositorImage();
    // Zeroes the feather sums and clears bResolved (per video frame).
    void ResetAccumulation();
    // Replaces the pixel storage with a borrowed block (freed on release, re-init or conversion).
    void AttachBorrowed(const FPageBuffer& Block);

    uint8* GetPixelData() { return Borrowed.Size ? static_cast<uint8*>(Borrowed.Data) : Pixels.data(); }
    const uint8* GetPixelData() const
    {
        return Borrowed.Size ? static_cast<const uint8*>(Borrowed.Data) : Pixels.data();
    }
    uint64 GetPixelByteCount() const { return Borrowed.Size ? Borrowed.Size : Pixels.size(); }
    int64 GetPixelCount() const { return int64(Size.X) * Size.Y; }

    FIntPoint Size = FIntPoint(0, 0);
    EPixelFormat PixelFormat = PF_B8G8R8A8;
    int32 BytesPerPixel = 4;
    bool bFeather = false;
    bool bResolved = false;
    bool bOwnBlendParams = false;
    int32 RampShape = 2;
    float BandFraction = 0.5f;
    TImageArray<uint8> Pixels;
    FPageBuffer Borrowed;
    TImageArray<float> ColorAccum; // weighted R, G, B and the weight, per pixel
    TImageArray<float> AlphaAccum; // weighted alpha per pixel

private:
    void ReleaseBorrowed();
};

// The tile's own rectangle in output pixels (max exclusive), and where it sits in the tile's read-back.
FIntRect GetTileRect(const FCaptureTilePlan& Plan, int32 Column, int32 Row);
FIntRect GetTileSourceRect(const FCaptureTilePlan& Plan, int32 Column, int32 Row);

// Places one read-back tile (padded size, the compositor's layout, tightly packed).
void BlitTile(FImageCompositor& Compositor, const uint8* Bytes, int64 ByteCount, int32 Column, int32 Row,
              const FCaptureTilePlan& Plan);
// Divides the feather sums into the pixels once.
void ResolveFeather(FImageCompositor& Compositor);
// Resolves the feathering and makes the image the upscaler's input: half-float RGBA, negative channels 0,
// alpha 1. False for another format, a wrong byte count or a non-finite colour.
bool PrepareImageForUpscale(FImageCompositor& Compositor);
// Half-float images become 8-bit BGRA through the sRGB curve (8-bit ones are left); false when empty.
bool ConvertToBGRA8(FImageCompositor& Compositor);
// Copies as half-float RGBA, alpha 1 (8-bit pixels decoded from sRGB).
bool CopyHalf(FImageCompositor& Compositor, std::vector<uint16>& OutHalfRGBA, FIntPoint& OutSize);
// Copies as linear colours: 8-bit keeps its alpha (byte / 255), half-float gets alpha 1.
bool CopyLinear(FImageCompositor& Compositor, std::vector<FLinearColor>& OutColors, FIntPoint& OutSize);

// The "[PxStats]" line of a pixel buffer in format 2 or 10.
FString FormatPixelStats(const uint8* Pixels, int64 PixelCount, EPixelFormat Format);
bool IsPixelStatsEnabled();

// Float to binary16 with round-to-nearest-even, overflow to infinity and NaN as the quiet NaN 0x7E00.
uint16 FloatToHalfExport(float Value);

// Panorama seam statistics: 12 cube edges.
struct FSeamEntry
{
    uint8 FaceA = 0;
    uint8 FaceB = 0;
    uint64 SampleCount = 0; // 0: not measured
    float Dc = 0.0f;
    float Median = 0.0f;
    float Max = 0.0f;
};
struct FSeamSet
{
    std::array<FSeamEntry, 12> Entries{};
};
FString FormatSeamSummary(const FSeamSet& Seams, int32 MaxEntries);
