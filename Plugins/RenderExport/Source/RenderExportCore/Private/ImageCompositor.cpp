/*
 * Assembles captured tiles into one image and hands it out in the layouts that later steps read.
 * MakeCaptureTilePlan fixes the geometry, Init sizes the buffers, and BlitTile either copies a
 * tile's core into the pixels or adds weighted samples to float accumulators. In the second case
 * the pixels hold no result until ResolveFeather divides by the weights, which is why the
 * conversion, copy and upscale functions call it first. The parallel loops split the image so that
 * no two tasks write the same pixel. Pixel statistics and seam summaries for the log are formatted
 * here too.
 */
#include "ImageCompositor.h"

#include "PanoramaFaces.h"
#include "RenderExportConsoleVariables.h"
#include "RenderExportLog.h"
#include "RenderExportServices.h"

#include "Async/ParallelFor.h"
#include "Math/Float16.h"
#include "String/Printf.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

FCaptureTilePlan MakeCaptureTilePlan(const FIntPoint& Output, const FIntPoint& Grid, double ApronRatio)
{
    FCaptureTilePlan Plan;
    Plan.OutputSize = Output;
    // A count below 1 becomes 1, which also keeps the divisions below from dividing by zero.
    Plan.Grid = FIntPoint(std::max(Grid.X, 1), std::max(Grid.Y, 1));
    // Rounded up so that the grid covers the output: 1000 px over 3 columns gives cores of 334 px,
    // and GetTileRect cuts the last one to 332.
    Plan.CoreSize =
        FIntPoint((Output.X + Plan.Grid.X - 1) / Plan.Grid.X, (Output.Y + Plan.Grid.Y - 1) / Plan.Grid.Y);
    if (Plan.IsTiled())
    {
        // The apron is the extra margin on each side of a core, which feathering blends across. A
        // 334 px core at ratio 0.1 gets 34 px per side and a padded width of 402.
        Plan.Apron = FIntPoint(int32(std::ceil(Plan.CoreSize.X * ApronRatio)),
                               int32(std::ceil(Plan.CoreSize.Y * ApronRatio)));
    }
    Plan.PaddedSize = FIntPoint(Plan.CoreSize.X + 2 * Plan.Apron.X, Plan.CoreSize.Y + 2 * Plan.Apron.Y);
    return Plan;
}

// Any NaN becomes the one quiet NaN 0x7E00, without its sign or payload; other values take the
// normal conversion.
uint16 FloatToHalfExport(float Value)
{
    if (std::isnan(Value))
    {
        return 0x7E00;
    }
    return FFloat16::FloatToHalfBits(Value);
}

// The block is freed through its own callback, and the reset afterwards keeps a second call from
// freeing it again.
void FImageCompositor::ReleaseBorrowed()
{
    if (Borrowed.Size && Borrowed.Free)
    {
        Borrowed.Free(Borrowed.Data, Borrowed.Context);
    }
    Borrowed = FPageBuffer();
}

// The compositor takes over the block and frees it later. The earlier block is freed first, so
// attaching the one already held would leave a dangling pointer.
void FImageCompositor::AttachBorrowed(const FPageBuffer& Block)
{
    ReleaseBorrowed();
    Borrowed = Block;
}

namespace
{
// Grows or shrinks Array; elements added are zero (written in parallel), the others keep their values.
template <typename T> void ResizeZeroed(TImageArray<T>& Array, size_t Count)
{
    const size_t Old = Array.size();
    Array.resize(Count);
    if (Count <= Old)
        return;
    // Counted in elements, not bytes, with a shorter last chunk: growing by 2,500,000 elements
    // makes three chunks.
    constexpr size_t Chunk = size_t(1) << 20;
    const int32 Chunks = int32((Count - Old + Chunk - 1) / Chunk);
    ParallelFor("RenderExport.ZeroImage", Chunks, 1,
                [&](int32 Index)
                {
                    const size_t First = Old + size_t(Index) * Chunk;
                    std::memset(static_cast<void*>(Array.data() + First), 0,
                                std::min(Chunk, Count - First) * sizeof(T));
                });
}
} // namespace

void FImageCompositor::Init(const FIntPoint& InSize, EPixelFormat InPixelFormat, bool bTiled)
{
    ReleaseBorrowed();
    Size = InSize;
    PixelFormat = InPixelFormat;
    BytesPerPixel = InPixelFormat == PF_FloatRGBA ? 8 : 4;
    // Feathering needs both a tiled capture and the console setting; the choice holds until the
    // next Init or ConvertToBGRA8.
    bFeather = bTiled && RenderExportCVars::GetInt("r.RenderExport.TileBlend") != 0;
    bResolved = false;
    const size_t Count = size_t(std::max(Size.X, 0)) * size_t(std::max(Size.Y, 0));
    ResizeZeroed(Pixels, Count * BytesPerPixel);
    if (bFeather)
    {
        // ColorAccum holds weighted R, G, B and the weight sum, AlphaAccum the weighted alpha,
        // together 20 bytes a pixel. Only added elements are zeroed, so a compositor reused at the
        // same size keeps its old sums until ResetAccumulation.
        ResizeZeroed(ColorAccum, Count * 4);
        ResizeZeroed(AlphaAccum, Count);
    }
    else
    {
        // Swapping with an empty array gives the memory back, which clear() would not do.
        TImageArray<float>().swap(ColorAccum);
        TImageArray<float>().swap(AlphaAccum);
    }
    UE_LOG(LogRenderExport, Log, "Compositor: %dx%d fmt=%d mode=%s", Size.X, Size.Y, int32(PixelFormat),
           bFeather ? "feather" : "hard-cut");
}

void FImageCompositor::ReleaseCompositorImage()
{
    ReleaseBorrowed();
    TImageArray<uint8>().swap(Pixels);
    TImageArray<float>().swap(ColorAccum);
    TImageArray<float>().swap(AlphaAccum);
    Size = FIntPoint(0, 0);
    bResolved = false;
}

// Starts a new accumulation at the same size. Clearing bResolved lets ResolveFeather run again;
// the pixels keep their old values until it does.
void FImageCompositor::ResetAccumulation()
{
    std::fill(ColorAccum.begin(), ColorAccum.end(), 0.0f);
    std::fill(AlphaAccum.begin(), AlphaAccum.end(), 0.0f);
    bResolved = false;
}

// The tile's core in output pixels, clipped at the right and bottom. Cores do not overlap; only
// the aprons around them do.
FIntRect GetTileRect(const FCaptureTilePlan& Plan, int32 Column, int32 Row)
{
    const int32 Left = Column * Plan.CoreSize.X;
    const int32 Top = Row * Plan.CoreSize.Y;
    return FIntRect(Left, Top, std::min(Left + Plan.CoreSize.X, Plan.OutputSize.X),
                    std::min(Top + Plan.CoreSize.Y, Plan.OutputSize.Y));
}

// The same core inside the padded read-back, so it starts after the apron. In the last column of a
// 1000 px output with 334 px cores and a 34 px apron it spans x 34 to 366.
FIntRect GetTileSourceRect(const FCaptureTilePlan& Plan, int32 Column, int32 Row)
{
    return FIntRect(Plan.Apron.X, Plan.Apron.Y,
                    Plan.Apron.X + std::min(Plan.CoreSize.X, Plan.OutputSize.X - Column * Plan.CoreSize.X),
                    Plan.Apron.Y + std::min(Plan.CoreSize.Y, Plan.OutputSize.Y - Row * Plan.CoreSize.Y));
}

namespace
{
// Shape 2 is a smoothstep, any other value is linear: 0.25 gives 0.15625 or 0.25. In both, the
// results for T and 1 - T add up to 1, so two neighbours share a seam without changing its
// brightness.
float Ramp(float T, int32 Shape)
{
    const float U = std::clamp(T, 0.0f, 1.0f);
    return Shape == 2 ? U * U * (3.0f - 2.0f * U) : U;
}

// The scale depends on the format: half floats come out as stored, 8-bit channels as 0 to 255.
// Callers need thresholds to match, as in FormatPixelStats.
void ReadChannels(const uint8* Pixel, EPixelFormat Format, float Out[4])
{
    if (Format == PF_FloatRGBA)
    {
        uint16 Bits[4];
        std::memcpy(Bits, Pixel, sizeof(Bits));
        for (int32 C = 0; C < 4; ++C)
            Out[C] = FFloat16::HalfBitsToFloat(Bits[C]);
    }
    else
    {
        // B, G, R, A in memory; kept as 0..255 codes, not linearised.
        Out[0] = Pixel[2], Out[1] = Pixel[1], Out[2] = Pixel[0], Out[3] = Pixel[3];
    }
}
} // namespace

void BlitTile(FImageCompositor& Compositor, const uint8* Bytes, int64 ByteCount, int32 Column, int32 Row,
              const FCaptureTilePlan& Plan)
{
    const int32 Bpp = Compositor.BytesPerPixel;
    // Widened before multiplying: a padded tile of 20000 x 20000 at 8 bytes is 3.2 billion bytes,
    // more than int32 holds.
    const int64 Needed = int64(Plan.PaddedSize.X) * Plan.PaddedSize.Y * Bpp;
    if (!Bytes || ByteCount < Needed)
    {
        UE_LOG(LogRenderExport, Warning, "BlitTile: readback too small (%lld < %lld) tile(%d,%d).",
               (long long)ByteCount, (long long)Needed, Column, Row);
        return;
    }
    const FIntRect Dest = GetTileRect(Plan, Column, Row);
    const int32 OutW = Compositor.Size.X;
    const int32 OutH = Compositor.Size.Y;
    uint8* Out = Compositor.GetPixelData();
    if (!Compositor.bFeather)
    {
        const FIntRect Source = GetTileSourceRect(Plan, Column, Row);
        const int32 Rows = std::min(Source.Height(), Dest.Height());
        const int32 Cols = std::min(Source.Width(), Dest.Width());
        // Rounded-up cores can leave a trailing tile outside the output: 5 px over 4 columns gives
        // cores of 2 px, so column 3 starts at 6 and has a negative width.
        if (Rows <= 0 || Cols <= 0)
            return;
        for (int32 J = 0; J < Rows; ++J)
        {
            std::memcpy(Out + (size_t(Dest.Min.Y + J) * OutW + Dest.Min.X) * Bpp,
                        Bytes + (size_t(Source.Min.Y + J) * Plan.PaddedSize.X + Source.Min.X) * Bpp,
                        size_t(Cols) * Bpp);
        }
        return;
    }

    // A compositor with its own blend parameters ignores the console settings for both band and
    // shape.
    const float F = Compositor.bOwnBlendParams
                        ? Compositor.BandFraction
                        : RenderExportCVars::GetFloat("r.RenderExport.TileBlend.Percent");
    const int32 Shape = Compositor.bOwnBlendParams
                            ? Compositor.RampShape
                            : RenderExportCVars::GetInt("r.RenderExport.TileBlend.Mode");
    // Half the width of the blend band, at least 1 px so that the divisions by it are defined. An
    // apron of 32 px and a fraction of 0.5 give 16, so the band runs from 16 px before the seam to
    // 16 px after it.
    const float Hx = std::max(Plan.Apron.X * std::max(F, 0.01f), 1.0f);
    const float Hy = std::max(Plan.Apron.Y * std::max(F, 0.01f), 1.0f);
    const bool bFirstRow = Row == 0, bLastRow = Row == Plan.Grid.Y - 1;
    const bool bFirstCol = Column == 0, bLastCol = Column == Plan.Grid.X - 1;
    const int32 X0 = Dest.Min.X, X1 = Dest.Max.X, Y0 = Dest.Min.Y, Y1 = Dest.Max.Y;

    // Column weights do not depend on the row: work them out once.
    std::vector<float> Wx(size_t(Plan.PaddedSize.X));
    // On the seam both neighbours weigh 0.5. With Hx 16 and a linear ramp, a pixel 8 px inside
    // this tile gets (8 + 16) / 32 = 0.75 here and 0.25 from the neighbour. At an outer edge of
    // the grid the weight stays 1, as no neighbour would supply the rest.
    for (int32 I = 0; I < Plan.PaddedSize.X; ++I)
    {
        const float X = float(X0 - Plan.Apron.X + I);
        float W = bFirstCol ? 1.0f : Ramp((X - X0 + Hx) / (2 * Hx), Shape);
        if (!bLastCol)
            W *= Ramp((X1 - X + Hx) / (2 * Hx), Shape);
        Wx[size_t(I)] = W;
    }
    // Each read-back row lands in its own output row, so rows blend in parallel.
    ParallelFor("RenderExport.BlitTile", Plan.PaddedSize.Y, 16,
                [&](int32 J)
                {
                    const int32 Y = Y0 - Plan.Apron.Y + J;
                    // The aprons of outer tiles reach past the image; those rows, and such columns
                    // below, have no output pixel.
                    if (Y < 0 || Y >= OutH)
                        return;
                    float Wy = bFirstRow ? 1.0f : Ramp((Y - Y0 + Hy) / (2 * Hy), Shape);
                    if (!bLastRow)
                        Wy *= Ramp((Y1 - Y + Hy) / (2 * Hy), Shape);
                    // Written as a negated comparison so that a NaN weight is skipped as well, and
                    // not only 0.
                    if (!(Wy > 0.0f))
                        return;
                    const uint8* SourceRow = Bytes + size_t(J) * Plan.PaddedSize.X * Bpp;
                    for (int32 I = 0; I < Plan.PaddedSize.X; ++I)
                    {
                        const int32 X = X0 - Plan.Apron.X + I;
                        if (X < 0 || X >= OutW)
                            continue;
                        const float W = Wx[size_t(I)] * Wy;
                        if (!(W > 0.0f))
                            continue;
                        float C[4];
                        ReadChannels(SourceRow + size_t(I) * Bpp, Compositor.PixelFormat, C);
                        const size_t P = size_t(Y) * OutW + X;
                        // Neighbouring tiles add to the same pixels where they overlap. Only the
                        // rows of one tile run in parallel, so tiles of one compositor have to be
                        // blitted one after another.
                        float* Acc = &Compositor.ColorAccum[P * 4];
                        Acc[0] += W * C[0];
                        Acc[1] += W * C[1];
                        Acc[2] += W * C[2];
                        // The fourth slot carries the weight sum and not alpha, which is why alpha
                        // has an array of its own.
                        Acc[3] += W;
                        Compositor.AlphaAccum[P] += W * C[3];
                    }
                });
}

// Turns the sums into pixels once per accumulation. Tiles blitted afterwards do not show until
// Init or ResetAccumulation has cleared bResolved.
void ResolveFeather(FImageCompositor& Compositor)
{
    if (!Compositor.bFeather || Compositor.bResolved)
        return;
    uint8* Out = Compositor.GetPixelData();
    const int64 Width = Compositor.Size.X;
    ParallelFor("RenderExport.ResolveFeather", Compositor.Size.Y, 16,
                [&](int32 Row)
                {
                    for (int64 P = Row * Width; P < (Row + 1) * Width; ++P)
                    {
                        const float* Acc = &Compositor.ColorAccum[size_t(P) * 4];
                        const float W = Acc[3];
                        float V[4] = {0, 0, 0, 0};
                        // A pixel that no tile reached stays zero in all channels, alpha included,
                        // instead of being divided by zero. Elsewhere the division evens out
                        // weights that do not add up to 1: 200 at 0.5 and 100 at 0.25 give 125 /
                        // 0.75 = 166.7.
                        if (W > 1e-6f)
                        {
                            V[0] = Acc[0] / W, V[1] = Acc[1] / W, V[2] = Acc[2] / W,
                            V[3] = Compositor.AlphaAccum[size_t(P)] / W;
                        }
                        if (Compositor.PixelFormat == PF_FloatRGBA)
                        {
                            uint16 Bits[4];
                            for (int32 C = 0; C < 4; ++C)
                                Bits[C] = FloatToHalfExport(V[C]);
                            std::memcpy(Out + size_t(P) * 8, Bits, sizeof(Bits));
                        }
                        else
                        {
                            // The sums of an 8-bit image are already on the 0 to 255 scale, so
                            // this only rounds to nearest: 166.7 becomes 167.
                            const auto Code = [](float X)
                            { return uint8(std::clamp(X + 0.5f, 0.0f, 255.0f)); };
                            uint8* Pixel = Out + size_t(P) * 4;
                            Pixel[0] = Code(V[2]), Pixel[1] = Code(V[1]), Pixel[2] = Code(V[0]),
                            Pixel[3] = Code(V[3]);
                        }
                    }
                });
    Compositor.bResolved = true;
}

// Replaces a half-float image by an sRGB-encoded 8-bit one inside the same compositor. An image in
// another format returns true unchanged, apart from being resolved.
bool ConvertToBGRA8(FImageCompositor& Compositor)
{
    ResolveFeather(Compositor);
    if (Compositor.PixelFormat != PF_FloatRGBA)
        return true;
    const int64 Count = Compositor.GetPixelCount();
    if (Count <= 0 || Compositor.GetPixelByteCount() < uint64(Count) * 8)
        return false;
    // The half-float source has to last until the loop ends, so 12 bytes a pixel are held for a
    // while, plus 20 if the accumulators exist.
    TImageArray<uint8> Converted(size_t(Count) * 4);
    const uint8* Source = Compositor.GetPixelData();
    const int64 Width = Compositor.Size.X;
    ParallelFor("RenderExport.ConvertToBGRA8", Compositor.Size.Y, 16,
                [&](int32 Row)
                {
                    for (int64 P = Row * Width; P < (Row + 1) * Width; ++P)
                    {
                        uint16 Bits[4];
                        std::memcpy(Bits, Source + size_t(P) * 8, sizeof(Bits));
                        const FLinearColor Linear(
                            FFloat16::HalfBitsToFloat(Bits[0]), FFloat16::HalfBitsToFloat(Bits[1]),
                            FFloat16::HalfBitsToFloat(Bits[2]), FFloat16::HalfBitsToFloat(Bits[3]));
                        const FColor Encoded = Linear.ToFColorSRGB();
                        // FColor lies in memory as B, G, R, A, which is the order of PF_B8G8R8A8,
                        // so its four bytes are copied as they are.
                        std::memcpy(&Converted[size_t(P) * 4], &Encoded, 4);
                    }
                });
    const FIntPoint Size = Compositor.Size;
    // Done only after the loop, which may have been reading from that block.
    Compositor.AttachBorrowed(FPageBuffer()); // frees a borrowed block
    Compositor.Pixels = std::move(Converted);
    TImageArray<float>().swap(Compositor.ColorAccum);
    TImageArray<float>().swap(Compositor.AlphaAccum);
    Compositor.PixelFormat = PF_B8G8R8A8;
    Compositor.BytesPerPixel = 4;
    // The accumulators are gone, so feathering has to be off too; a later BlitTile would otherwise
    // write into empty arrays.
    Compositor.bFeather = false;
    Compositor.bResolved = true;
    UE_LOG(
        LogRenderExport, Log,
        "[ExportMem] compositor %dx%d converted RGBA16F -> BGRA8 before encode (half-float buffer released)",
        Size.X, Size.Y);
    return true;
}

namespace
{
// Accepts 1 to 2147483647 pixels and requires a buffer that covers them all, so the copy loops
// need no bounds checks of their own.
bool CheckReadable(const FImageCompositor& Compositor, const char* What)
{
    const int64 Count = Compositor.GetPixelCount();
    if (Count < 1 || Count > 2147483647LL ||
        Compositor.GetPixelByteCount() < uint64(Count) * uint64(Compositor.BytesPerPixel))
    {
        UE_LOG(LogRenderExport, Error, "%s: empty/short compositor (%lld px, %lld bytes).", What,
               (long long)Count, (long long)Compositor.GetPixelByteCount());
        return false;
    }
    return true;
}
} // namespace

// Delivers linear RGB with alpha forced to 1. 8-bit input is decoded through the sRGB table,
// half-float input is taken as already linear. OutSize is set even when the copy fails.
bool CopyHalf(FImageCompositor& Compositor, std::vector<uint16>& OutHalfRGBA, FIntPoint& OutSize)
{
    ResolveFeather(Compositor);
    OutSize = Compositor.Size;
    if (!CheckReadable(Compositor, "CopyHalf"))
        return false;
    const int64 Count = Compositor.GetPixelCount();
    OutHalfRGBA.resize(size_t(Count) * 4);
    const uint8* Source = Compositor.GetPixelData();
    const uint16 One = FFloat16::FloatToHalfBits(1.0f);
    for (int64 P = 0; P < Count; ++P)
    {
        uint16* Dest = &OutHalfRGBA[size_t(P) * 4];
        if (Compositor.PixelFormat == PF_FloatRGBA)
        {
            // Six bytes are R, G and B; their bits pass unchanged, so nothing is lost in a round
            // trip through float.
            std::memcpy(Dest, Source + size_t(P) * 8, 6);
        }
        else
        {
            const uint8* Pixel = Source + size_t(P) * 4;
            Dest[0] = FFloat16::FloatToHalfBits(FLinearColor::sRGBToLinearTable[Pixel[2]]);
            Dest[1] = FFloat16::FloatToHalfBits(FLinearColor::sRGBToLinearTable[Pixel[1]]);
            Dest[2] = FFloat16::FloatToHalfBits(FLinearColor::sRGBToLinearTable[Pixel[0]]);
        }
        Dest[3] = One;
    }
    return true;
}

// Works like CopyHalf but in full floats, and with one difference in alpha: 8-bit input keeps its
// own, scaled to 0..1, while half-float input gets 1.
bool CopyLinear(FImageCompositor& Compositor, std::vector<FLinearColor>& OutColors, FIntPoint& OutSize)
{
    ResolveFeather(Compositor);
    OutSize = Compositor.Size;
    if (!CheckReadable(Compositor, "CopyLinear"))
        return false;
    const int64 Count = Compositor.GetPixelCount();
    // The statistics cost another pass over the image, so they are computed only if the line would
    // really be logged.
    if (IsPixelStatsEnabled() && UE_LOG_ACTIVE(LogRenderExport, Log))
    {
        UE_LOG(LogRenderExport, Log, "CopyLinear: %s",
               FormatPixelStats(Compositor.GetPixelData(), Count, Compositor.PixelFormat).c_str());
    }
    OutColors.resize(size_t(Count));
    const uint8* Source = Compositor.GetPixelData();
    for (int64 P = 0; P < Count; ++P)
    {
        if (Compositor.PixelFormat == PF_FloatRGBA)
        {
            uint16 Bits[4];
            std::memcpy(Bits, Source + size_t(P) * 8, sizeof(Bits));
            OutColors[size_t(P)] =
                FLinearColor(FFloat16::HalfBitsToFloat(Bits[0]), FFloat16::HalfBitsToFloat(Bits[1]),
                             FFloat16::HalfBitsToFloat(Bits[2]), 1.0f);
        }
        else
        {
            const uint8* Pixel = Source + size_t(P) * 4;
            OutColors[size_t(P)] = FLinearColor(FLinearColor::sRGBToLinearTable[Pixel[2]],
                                                FLinearColor::sRGBToLinearTable[Pixel[1]],
                                                FLinearColor::sRGBToLinearTable[Pixel[0]], Pixel[3] / 255.0f);
        }
    }
    return true;
}

bool IsPixelStatsEnabled()
{
    return RenderExportCVars::GetInt("r.RenderExport.Log.PixelStats") != 0;
}

namespace
{
// The infinities let the first sample set both bounds, and a part without samples leaves the
// totals unchanged when it is merged.
struct FPixelStatsPart
{
    float Min[4] = {INFINITY, INFINITY, INFINITY, INFINITY};
    float Max[4] = {-INFINITY, -INFINITY, -INFINITY, -INFINITY};
    double Sum[4] = {0, 0, 0, 0};
    int64 Samples = 0, Black = 0, Transparent = 0, White = 0, Partial = 0;
};
} // namespace

FString FormatPixelStats(const uint8* Pixels, int64 PixelCount, EPixelFormat Format)
{
    if (!Pixels || PixelCount <= 0)
        return "[PxStats] 空缓冲";
    if (Format != PF_B8G8R8A8 && Format != PF_FloatRGBA)
        return Printf("[PxStats] 不支持的格式 fmt=%d", int32(Format));
    const bool bHalf = Format == PF_FloatRGBA;
    // Caps the work at fewer than 4 million samples. Up to 3,999,999 pixels each one is read; 7680
    // x 4320 gives a step of 16 and 2,073,600 samples.
    const int64 Step = std::max<int64>(PixelCount / 2000000, 1);
    const float WhiteLevel = bHalf ? 1.0f : 254.0f;
    const float FullAlpha = bHalf ? 1.0f : 255.0f;
    // Samples are split into chunks that are summed apart and then combined in order.
    const int64 SampleCount = (PixelCount + Step - 1) / Step;
    // A fixed chunk size makes the split independent of the number of threads, so the
    // floating-point sums come out the same on each run.
    constexpr int64 SamplesPerChunk = 65536;
    const int32 Chunks = int32((SampleCount + SamplesPerChunk - 1) / SamplesPerChunk);
    std::vector<FPixelStatsPart> Parts(size_t(std::max(Chunks, 1)));
    ParallelFor("RenderExport.PixelStats", Chunks, 1,
                [&](int32 Chunk)
                {
                    FPixelStatsPart& Part = Parts[size_t(Chunk)];
                    const int64 End = std::min<int64>((int64(Chunk) + 1) * SamplesPerChunk, SampleCount);
                    for (int64 S = int64(Chunk) * SamplesPerChunk; S < End; ++S)
                    {
                        float C[4];
                        ReadChannels(Pixels + size_t(S * Step) * (bHalf ? 8 : 4), Format, C);
                        ++Part.Samples;
                        // The negated tests count NaN and negative values as black or transparent.
                        Part.Black += !(C[0] > 0 || C[1] > 0 || C[2] > 0);
                        Part.Transparent += !(C[3] > 0);
                        Part.White += C[0] >= WhiteLevel && C[1] >= WhiteLevel && C[2] >= WhiteLevel;
                        Part.Partial += C[3] < FullAlpha;
                        for (int32 I = 0; I < 4; ++I)
                        {
                            // A NaN fails both comparisons and leaves the bounds alone, but it
                            // carries into the sum, so the mean shows it.
                            Part.Min[I] = std::min(Part.Min[I], C[I]);
                            Part.Max[I] = std::max(Part.Max[I], C[I]);
                            Part.Sum[I] += C[I];
                        }
                    }
                });
    FPixelStatsPart Total;
    for (const FPixelStatsPart& Part : Parts)
    {
        Total.Samples += Part.Samples, Total.Black += Part.Black, Total.Transparent += Part.Transparent;
        Total.White += Part.White, Total.Partial += Part.Partial;
        for (int32 I = 0; I < 4; ++I)
        {
            Total.Min[I] = std::min(Total.Min[I], Part.Min[I]);
            Total.Max[I] = std::max(Total.Max[I], Part.Max[I]);
            Total.Sum[I] += Part.Sum[I];
        }
    }
    const int64 Samples = std::max<int64>(Total.Samples, 1);
    FString Channel[4];
    for (int32 I = 0; I < 4; ++I)
        Channel[I] = Printf(bHalf ? "%.4f..%.4f 均 %.4f" : "%.1f..%.1f 均 %.1f", Total.Min[I], Total.Max[I],
                            Total.Sum[I] / Samples);
    const auto Pct = [Samples](int64 N) { return 100.0 * double(N) / double(Samples); };
    return Printf(
        "[PxStats] %s px=%lld(抽样 1/%lld) R[%s] G[%s] B[%s] A[%s] 饱和白=%.1f%% 纯黑=%.1f%% 全透明=%.1f%% "
        "Alpha未满=%.1f%%",
        bHalf ? "RGBA16F" : "BGRA8", (long long)PixelCount, (long long)Step, Channel[0].c_str(),
        Channel[1].c_str(), Channel[2].c_str(), Channel[3].c_str(), Pct(Total.White), Pct(Total.Black),
        Pct(Total.Transparent), Pct(Total.Partial));
}

FString FormatSeamSummary(const FSeamSet& Seams, int32 MaxEntries)
{
    std::vector<const FSeamEntry*> Measured;
    // Entries without samples are left out; they count neither as shown nor in the "more" figure.
    for (const FSeamEntry& Entry : Seams.Entries)
        if (Entry.SampleCount > 0)
            Measured.push_back(&Entry);
    if (Measured.empty())
        return "(no overlap measured)";
    // Largest absolute Dc first, so the cut below drops the mildest seams. The stable sort keeps
    // ties in their original order.
    std::stable_sort(Measured.begin(), Measured.end(),
                     [](const FSeamEntry* A, const FSeamEntry* B)
                     { return std::fabs(A->Dc) > std::fabs(B->Dc); });
    // At least one seam is listed even for a limit of 0 or less. Five measured seams with a limit
    // of 2 list two and end in "(+3 more)".
    const int32 Shown = std::max(std::min(MaxEntries, int32(Measured.size())), 1);
    FString Text;
    for (int32 I = 0; I < Shown; ++I)
    {
        const FSeamEntry& E = *Measured[size_t(I)];
        if (I > 0)
            Text += "  ";
        Text += Printf("%s/%s dc=%+.2f med=%.1f max=%.0f", GetPanoramaCubeFace(E.FaceA).Name.c_str(),
                       GetPanoramaCubeFace(E.FaceB).Name.c_str(), E.Dc, E.Median, E.Max);
    }
    if (int32(Measured.size()) > Shown)
        Text += Printf("  (+%d more)", int32(Measured.size()) - Shown);
    return Text;
}

// Works in place and needs a half-float image of exactly 8 bytes a pixel. If it fails on an
// infinite or NaN channel, some pixels may already be clamped and their alpha set, so the image is
// not as it was.
bool PrepareImageForUpscale(FImageCompositor& Compositor)
{
    ResolveFeather(Compositor);
    const int64 Count = Compositor.GetPixelCount();
    if (Compositor.PixelFormat != PF_FloatRGBA || Compositor.Size.X <= 0 || Compositor.Size.Y <= 0 ||
        Compositor.GetPixelByteCount() != uint64(Count) * 8)
        return false;
    uint16* Pixels = reinterpret_cast<uint16*>(Compositor.GetPixelData());
    std::atomic<int64> Clamped{0};
    std::atomic<bool> bNonFinite{false};
    const int64 Width = Compositor.Size.X;
    // On the bits: an all-ones exponent is infinite or NaN; a set sign on a non-zero value is negative.
    ParallelFor("RenderExport.PrepareUpscale", Compositor.Size.Y, 16,
                [&](int32 Row)
                {
                    int64 RowClamped = 0;
                    for (int64 P = Row * Width; P < (Row + 1) * Width; ++P)
                    {
                        uint16* Pixel = Pixels + P * 4;
                        bool bNegative = false;
                        for (int32 C = 0; C < 3; ++C)
                        {
                            if ((Pixel[C] & 0x7C00) == 0x7C00)
                            {
                                // The return ends only this row; other rows carry on, and the flag
                                // is checked after the loop.
                                bNonFinite.store(true);
                                return;
                            }
                            // Negative zero, 0x8000, passes untouched since its value is zero,
                            // while -0.5, stored as 0xB800, becomes 0.
                            if ((Pixel[C] & 0x8000) != 0 && (Pixel[C] & 0x7FFF) != 0)
                            {
                                Pixel[C] = 0;
                                bNegative = true;
                            }
                        }
                        Pixel[3] = 0x3C00; // 1.0
                        // Counts pixels and not channels: one with two negative channels adds 1.
                        // The row total keeps the shared atomic down to one update per row.
                        RowClamped += bNegative;
                    }
                    Clamped += RowClamped;
                });
    if (bNonFinite.load())
        return false;
    // bFeather stays set, and bResolved alone keeps ResolveFeather off the emptied arrays. A
    // further tile or ResetAccumulation therefore needs a new Init first.
    Compositor.ColorAccum.clear();
    Compositor.ColorAccum.shrink_to_fit();
    Compositor.AlphaAccum.clear();
    Compositor.AlphaAccum.shrink_to_fit();
    UE_LOG(LogRenderExport, Log,
           "[StillUpscale] finalized %dx%d linear RGBA16F, negative RGB pixels clamped=%lld",
           Compositor.Size.X, Compositor.Size.Y, (long long)Clamped.load());
    return true;
}
