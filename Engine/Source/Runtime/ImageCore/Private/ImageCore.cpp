/*
 * Stores images as tightly packed rows of 8-bit, half-float or float pixels and resizes them with
 * either a tent or a Mitchell filter. Both resizers first work out which source pixels feed each
 * destination column and row, with weights that add up to 1. A horizontal pass then writes linear
 * floats, and a vertical pass blends those rows and encodes them in the input's format. The
 * horizontal pass must be complete before the vertical one starts, because a destination row draws
 * on several intermediate rows. sRGB bytes are decoded before filtering and encoded after it, so
 * blending happens in linear light.
 */
#include "ImageCore.h"

#include "Async/ParallelFor.h"
#include "Math/Float16.h"

#include <algorithm>
#include <cmath>
#include <cstring>

int32 GetBytesPerPixel(ERawImageFormat Format)
{
    switch (Format)
    {
    case ERawImageFormat::RGBA16F:
        return 8;
    case ERawImageFormat::RGBA32F:
        return 16;
    // Other formats count as four 8-bit channels. A format of another size needs its own case here
    // and in the readers and writers below, since buffer sizes and pixel offsets both come from
    // this number.
    default:
        return 4;
    }
}

// Negative sizes become 0, which gives an empty buffer. RawData is sized from the clamped members,
// so SizeX and SizeY must be declared before it. The size_t cast comes first because 40000 x 40000
// pixels of 4 bytes is 6.4 billion bytes, too many for int32.
FImage::FImage(int32 InSizeX, int32 InSizeY, ERawImageFormat InFormat, bool bInSRGB)
    : SizeX(std::max(InSizeX, 0)), SizeY(std::max(InSizeY, 0)), Format(InFormat), bSRGB(bInSRGB),
      RawData(size_t(SizeX) * SizeY * GetBytesPerPixel(InFormat))
{
}

FLinearColor FImage::GetLinear(int32 X, int32 Y) const
{
    // Rows follow each other without padding: in an RGBA16F image 10 wide, pixel (3, 2) starts at
    // (2 * 10 + 3) * 8 = 184. X and Y are not checked, so the caller must keep them inside the
    // image.
    const uint8* P = RawData.data() + (size_t(Y) * SizeX + X) * GetBytesPerPixel(Format);
    switch (Format)
    {
    case ERawImageFormat::RGBA16F:
    {
        uint16 Bits[4];
        // Copying out of the byte buffer avoids reading it through a pointer of another type.
        std::memcpy(Bits, P, sizeof(Bits));
        return FLinearColor(FFloat16::HalfBitsToFloat(Bits[0]), FFloat16::HalfBitsToFloat(Bits[1]),
                            FFloat16::HalfBitsToFloat(Bits[2]), FFloat16::HalfBitsToFloat(Bits[3]));
    }
    case ERawImageFormat::RGBA32F:
    {
        float F[4];
        std::memcpy(F, P, sizeof(F));
        return FLinearColor(F[0], F[1], F[2], F[3]);
    }
    default:
        // Bytes are stored blue, green, red, alpha, hence the indices 2, 1, 0. Alpha is linear in
        // both branches and bypasses the sRGB table.
        if (bSRGB)
            return FLinearColor(FLinearColor::sRGBToLinearTable[P[2]], FLinearColor::sRGBToLinearTable[P[1]],
                                FLinearColor::sRGBToLinearTable[P[0]], P[3] / 255.0f);
        return FLinearColor(P[2] / 255.0f, P[1] / 255.0f, P[0] / 255.0f, P[3] / 255.0f);
    }
}

void FImage::SetLinear(int32 X, int32 Y, const FLinearColor& Color)
{
    uint8* P = RawData.data() + (size_t(Y) * SizeX + X) * GetBytesPerPixel(Format);
    switch (Format)
    {
    case ERawImageFormat::RGBA16F:
    {
        const uint16 Bits[4] = {FFloat16::FloatToHalfBits(Color.R), FFloat16::FloatToHalfBits(Color.G),
                                FFloat16::FloatToHalfBits(Color.B), FFloat16::FloatToHalfBits(Color.A)};
        std::memcpy(P, Bits, sizeof(Bits));
        break;
    }
    case ERawImageFormat::RGBA32F:
    {
        const float F[4] = {Color.R, Color.G, Color.B, Color.A};
        std::memcpy(P, F, sizeof(F));
        break;
    }
    default:
    {
        const FColor Encoded = bSRGB ? Color.ToFColorSRGB() : Color.ToFColor(false);
        // Copies the colour's memory as it is, so FColor must be laid out blue, green, red, alpha
        // for GetLinear to read it back correctly.
        std::memcpy(P, &Encoded, 4);
        break;
    }
    }
}

namespace
{
// The source taps of one destination coordinate: a tent of half-width max(scale, 1) around its centre.
struct FTaps
{
    int32 First = 0;
    std::vector<float> Weights;
};

std::vector<FTaps> MakeTaps(int32 SourceSize, int32 DestSize)
{
    const double Scale = double(SourceSize) / DestSize;
    // When shrinking, the tent widens with the scale so that no source pixel is skipped; when
    // enlarging it stays at 1, which is plain linear interpolation.
    const double Radius = std::max(Scale, 1.0);
    std::vector<FTaps> Taps(static_cast<size_t>(DestSize));
    for (int32 D = 0; D < DestSize; ++D)
    {
        // Maps pixel centres rather than corners. For 4 pixels to 2, destination 0 lands at 0.5 *
        // 2 - 0.5 = 0.5, midway between source 0 and 1.
        const double Centre = (D + 0.5) * Scale - 0.5;
        // The + 1 here and the - 1 below leave out pixels exactly Radius away, whose weight is
        // zero. In the 4 to 2 case, destination 0 spans -1 to 2, clipped to 0 to 2, with weights
        // 0.75, 0.75 and 0.25.
        const int32 First = std::max(int32(std::floor(Centre - Radius)) + 1, 0);
        const int32 Last = std::min(int32(std::ceil(Centre + Radius)) - 1, SourceSize - 1);
        FTaps& T = Taps[size_t(D)];
        double Sum = 0.0;
        for (int32 S = First; S <= Last; ++S)
        {
            const double W = std::max(0.0, 1.0 - std::fabs(S - Centre) / Radius);
            T.Weights.push_back(float(W));
            Sum += W;
        }
        if (T.Weights.empty() || Sum <= 0.0)
        {
            // A destination pixel between two source pixels with zero weight each takes the nearest one.
            T.First = std::clamp(int32(std::lround(Centre)), 0, SourceSize - 1);
            T.Weights.assign(1, 1.0f);
            continue;
        }
        T.First = First;
        // Makes the weights add up to 1, also where the image edge cut some taps off, so a flat
        // colour stays the same up to the border. Above, 0.75 / 1.75 gives 3/7, then 3/7 and 1/7.
        for (float& W : T.Weights)
            W = float(W / Sum);
    }
    return Taps;
}
} // namespace

bool FImageCore::ResizeImage(const FImage& In, FImage& Out, int32 DestSizeX, int32 DestSizeY)
{
    // Cleared before any check, so a failed call leaves an empty image. In and Out must therefore
    // be different objects.
    Out = FImage();
    if (!In.IsValid() || DestSizeX < 1 || DestSizeY < 1)
        return false;
    const std::vector<FTaps> TapsX = MakeTaps(In.SizeX, DestSizeX);
    const std::vector<FTaps> TapsY = MakeTaps(In.SizeY, DestSizeY);
    // Horizontal pass into linear floats, then the vertical pass into the destination format.
    std::vector<FLinearColor> Rows(size_t(DestSizeX) * In.SizeY);
    // Only the width changes in this pass, so it runs over source rows. Each Y writes its own part
    // of Rows, which is why the tasks need no lock.
    ParallelFor("ImageCore.ResizeRows", In.SizeY, 8,
                [&](int32 Y)
                {
                    for (int32 X = 0; X < DestSizeX; ++X)
                    {
                        const FTaps& T = TapsX[size_t(X)];
                        FLinearColor Sum(0, 0, 0, 0);
                        for (size_t K = 0; K < T.Weights.size(); ++K)
                        {
                            const FLinearColor C = In.GetLinear(T.First + int32(K), Y);
                            const float W = T.Weights[K];
                            Sum = FLinearColor(Sum.R + C.R * W, Sum.G + C.G * W, Sum.B + C.B * W,
                                               Sum.A + C.A * W);
                        }
                        Rows[size_t(Y) * DestSizeX + X] = Sum;
                    }
                });
    Out = FImage(DestSizeX, DestSizeY, In.Format, In.bSRGB);
    ParallelFor("ImageCore.ResizeColumns", DestSizeY, 8,
                [&](int32 Y)
                {
                    const FTaps& T = TapsY[size_t(Y)];
                    for (int32 X = 0; X < DestSizeX; ++X)
                    {
                        FLinearColor Sum(0, 0, 0, 0);
                        for (size_t K = 0; K < T.Weights.size(); ++K)
                        {
                            // The taps now select intermediate rows: the row stride is DestSizeX,
                            // while the row index still counts in source height.
                            const FLinearColor& C = Rows[size_t(T.First + int32(K)) * DestSizeX + X];
                            const float W = T.Weights[K];
                            Sum = FLinearColor(Sum.R + C.R * W, Sum.G + C.G * W, Sum.B + C.B * W,
                                               Sum.A + C.A * W);
                        }
                        Out.SetLinear(X, Y, Sum);
                    }
                });
    return true;
}

namespace
{
// Mitchell-Netravali with B = C = 1/3 on |x| in source texels at unit scale.
double MitchellWeight(double X)
{
    // With these constants the weight is 8/9 at 0 and 1/18 at 1, and both pieces agree at 1.
    // Further out it turns negative, about -0.035 at 1.5; this keeps edges crisp but can push
    // results beyond the range of the input.
    constexpr double B = 1.0 / 3.0, C = 1.0 / 3.0;
    X = std::fabs(X);
    if (X < 1.0)
        return ((12 - 9 * B - 6 * C) * X * X * X + (-18 + 12 * B + 6 * C) * X * X + (6 - 2 * B)) / 6.0;
    if (X < 2.0)
        return ((-B - 6 * C) * X * X * X + (6 * B + 30 * C) * X * X + (-12 * B - 48 * C) * X +
                (8 * B + 24 * C)) /
               6.0;
    return 0.0;
}

// For every destination index: its taps' source indices (edges already clamped) and normalised weights.
struct FFilterTaps
{
    std::vector<int32> Count;
    std::vector<size_t> Offset;
    std::vector<int32> Source;
    std::vector<float> Weights;
};

FFilterTaps MakeMitchellTaps(int32 SourceSize, int32 Dest)
{
    FFilterTaps Taps;
    const double Scale = double(SourceSize) / double(Dest);
    const double Width = std::max(Scale, 1.0); // widen the kernel when shrinking
    // The kernel is zero from 2 outwards at unit scale, so its reach is twice the width.
    const double Support = 2.0 * Width;
    for (int32 I = 0; I < Dest; ++I)
    {
        const double Centre = (I + 0.5) * Scale - 0.5;
        // For 4 pixels to 2, destination 0 has centre 0.5 and support 4, giving Lo = -3 and Hi =
        // 4, so 8 taps. Positions outside the image are kept here, unlike in MakeTaps.
        const int32 Lo = int32(std::ceil(Centre - Support));
        const int32 Hi = int32(std::floor(Centre + Support));
        Taps.Offset.push_back(Taps.Weights.size());
        double Sum = 0.0;
        const size_t Start = Taps.Weights.size();
        for (int32 S = Lo; S <= Hi; ++S)
        {
            const double W = MitchellWeight((S - Centre) / Width);
            // The weight comes from the unclamped position but the pixel from the clamped one, so
            // the edge pixel stands in for everything beyond it. In that example source 0 is
            // listed four times and source 3 twice.
            Taps.Source.push_back(std::clamp(S, 0, SourceSize - 1));
            Taps.Weights.push_back(float(W));
            Sum += W;
        }
        // A widened kernel sums to more than 1, to 2 when halving, so without this division a
        // smaller image would come out brighter.
        for (size_t N = Start; N < Taps.Weights.size(); ++N)
            Taps.Weights[N] = float(Taps.Weights[N] / Sum);
        Taps.Count.push_back(Hi - Lo + 1);
    }
    return Taps;
}

// Every half-float bit pattern as a float: the resize decodes tens of millions of values per image.
const std::vector<float>& GetHalfTable()
{
    // A function-local static is built once even if several worker threads arrive together; the
    // others wait until it is ready.
    static const std::vector<float> Table = []
    {
        std::vector<float> Result(65536);
        // The counter must be wider than 16 bits, or it would wrap to 0 and the loop would not
        // end.
        for (uint32 Bits = 0; Bits < 65536; ++Bits)
            Result[Bits] = FFloat16::HalfBitsToFloat(uint16(Bits));
        return Result;
    }();
    return Table;
}

// Decodes one row into linear R, G, B, A floats.
void DecodeRow(const uint8* Row, int32 Width, ERawImageFormat Format, bool bSRGB, float* Out)
{
    switch (Format)
    {
    case ERawImageFormat::RGBA16F:
    {
        // Reads the row in place as 16-bit values, so RGBA16F data must be aligned to 2 bytes.
        const uint16* Bits = reinterpret_cast<const uint16*>(Row);
        const float* Table = GetHalfTable().data();
        for (int32 I = 0; I < Width * 4; ++I)
            Out[I] = Table[Bits[I]];
        return;
    }
    case ERawImageFormat::RGBA32F:
        std::memcpy(Out, Row, size_t(Width) * 16);
        return;
    default:
        for (int32 X = 0; X < Width; ++X)
        {
            const uint8* P = Row + size_t(X) * 4;
            Out[X * 4 + 0] = bSRGB ? FLinearColor::sRGBToLinearTable[P[2]] : P[2] / 255.0f;
            Out[X * 4 + 1] = bSRGB ? FLinearColor::sRGBToLinearTable[P[1]] : P[1] / 255.0f;
            Out[X * 4 + 2] = bSRGB ? FLinearColor::sRGBToLinearTable[P[0]] : P[0] / 255.0f;
            Out[X * 4 + 3] = P[3] / 255.0f;
        }
        return;
    }
}

// The inverse of DecodeRow: takes linear R, G, B, A floats and writes a packed row, putting 8-bit
// pixels back into FColor's byte order.
void EncodeRow(const float* In, int32 Width, ERawImageFormat Format, bool bSRGB, uint8* Row)
{
    switch (Format)
    {
    case ERawImageFormat::RGBA16F:
    {
        uint16* Bits = reinterpret_cast<uint16*>(Row);
        for (int32 I = 0; I < Width * 4; ++I)
            Bits[I] = FFloat16::FloatToHalfBits(In[I]);
        return;
    }
    case ERawImageFormat::RGBA32F:
        // Copied without clamping, so overshoot from the negative part of the kernel stays in the
        // output.
        std::memcpy(Row, In, size_t(Width) * 16);
        return;
    default:
        for (int32 X = 0; X < Width; ++X)
        {
            const FLinearColor Color(In[X * 4], In[X * 4 + 1], In[X * 4 + 2], In[X * 4 + 3]);
            const FColor Encoded = bSRGB ? Color.ToFColorSRGB() : Color.ToFColor(false);
            std::memcpy(Row + size_t(X) * 4, &Encoded, 4);
        }
        return;
    }
}
} // namespace

bool FImageCore::ResizeRawMitchell(const void* InData, int32 InSizeX, int32 InSizeY, ERawImageFormat Format,
                                   bool bSRGB, void* OutData, int32 DestSizeX, int32 DestSizeY)
{
    if (InData == nullptr || OutData == nullptr || InSizeX < 1 || InSizeY < 1 || DestSizeX < 1 ||
        DestSizeY < 1)
        return false;
    const FFilterTaps TapsX = MakeMitchellTaps(InSizeX, DestSizeX);
    const FFilterTaps TapsY = MakeMitchellTaps(InSizeY, DestSizeY);
    // Both buffers are taken as tightly packed, with no padding between rows. Their lengths are
    // not passed in, so the caller must make them at least stride times height.
    const size_t InStride = size_t(InSizeX) * GetBytesPerPixel(Format);
    const size_t OutStride = size_t(DestSizeX) * GetBytesPerPixel(Format);
    // Horizontal pass into linear floats, then the vertical pass into the destination format.
    std::vector<float> Horizontal(size_t(DestSizeX) * InSizeY * 4);
    ParallelFor("ImageCore.MitchellRows", InSizeY, 4,
                [&](int32 Y)
                {
                    // Each worker thread keeps this buffer from row to row, which saves an
                    // allocation per row. Resizing is enough, since DecodeRow overwrites all of
                    // it.
                    thread_local std::vector<float> Source;
                    Source.resize(size_t(InSizeX) * 4);
                    DecodeRow(static_cast<const uint8*>(InData) + InStride * Y, InSizeX, Format, bSRGB,
                              Source.data());
                    float* Out = Horizontal.data() + size_t(Y) * DestSizeX * 4;
                    for (int32 X = 0; X < DestSizeX; ++X)
                    {
                        const size_t First = TapsX.Offset[size_t(X)];
                        float R = 0, G = 0, B = 0, A = 0;
                        for (int32 T = 0; T < TapsX.Count[size_t(X)]; ++T)
                        {
                            const float W = TapsX.Weights[First + T];
                            const float* C = Source.data() + size_t(TapsX.Source[First + T]) * 4;
                            R += W * C[0];
                            G += W * C[1];
                            B += W * C[2];
                            A += W * C[3];
                        }
                        Out[X * 4 + 0] = R;
                        Out[X * 4 + 1] = G;
                        Out[X * 4 + 2] = B;
                        Out[X * 4 + 3] = A;
                    }
                });
    ParallelFor(
        "ImageCore.MitchellColumns", DestSizeY, 4,
        [&](int32 Y)
        {
            thread_local std::vector<float> Sum;
            // Must be zeroed, not just resized, because the buffer still holds the sums of the
            // last row this thread worked on.
            Sum.assign(size_t(DestSizeX) * 4, 0.0f);
            const size_t First = TapsY.Offset[size_t(Y)];
            // Adds one whole intermediate row per tap instead of finishing pixel by pixel, so
            // memory is read in sequence.
            for (int32 T = 0; T < TapsY.Count[size_t(Y)]; ++T)
            {
                const float W = TapsY.Weights[First + T];
                const float* Row = Horizontal.data() + size_t(TapsY.Source[First + T]) * DestSizeX * 4;
                float* S = Sum.data();
                for (size_t I = 0; I < size_t(DestSizeX) * 4; ++I)
                    S[I] += W * Row[I];
            }
            EncodeRow(Sum.data(), DestSizeX, Format, bSRGB, static_cast<uint8*>(OutData) + OutStride * Y);
        });
    return true;
}

bool FImageCore::ResizeImageMitchell(const FImage& In, FImage& Out, int32 DestSizeX, int32 DestSizeY)
{
    Out = FImage();
    if (!In.IsValid() || DestSizeX < 1 || DestSizeY < 1)
        return false;
    // Built apart from Out, so that Out stays empty unless the resize succeeds.
    FImage Result(DestSizeX, DestSizeY, In.Format, In.bSRGB);
    if (!ResizeRawMitchell(In.RawData.data(), In.SizeX, In.SizeY, In.Format, In.bSRGB, Result.RawData.data(),
                           DestSizeX, DestSizeY))
        return false;
    Out = std::move(Result);
    return true;
}
