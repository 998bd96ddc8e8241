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
    default:
        return 4;
    }
}

FImage::FImage(int32 InSizeX, int32 InSizeY, ERawImageFormat InFormat, bool bInSRGB)
    : SizeX(std::max(InSizeX, 0)), SizeY(std::max(InSizeY, 0)), Format(InFormat), bSRGB(bInSRGB),
      RawData(size_t(SizeX) * SizeY * GetBytesPerPixel(InFormat))
{
}

FLinearColor FImage::GetLinear(int32 X, int32 Y) const
{
    const uint8* P = RawData.data() + (size_t(Y) * SizeX + X) * GetBytesPerPixel(Format);
    switch (Format)
    {
    case ERawImageFormat::RGBA16F:
    {
        uint16 Bits[4];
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
    const double Radius = std::max(Scale, 1.0);
    std::vector<FTaps> Taps(static_cast<size_t>(DestSize));
    for (int32 D = 0; D < DestSize; ++D)
    {
        const double Centre = (D + 0.5) * Scale - 0.5;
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
        for (float& W : T.Weights)
            W = float(W / Sum);
    }
    return Taps;
}
} // namespace

bool FImageCore::ResizeImage(const FImage& In, FImage& Out, int32 DestSizeX, int32 DestSizeY)
{
    Out = FImage();
    if (!In.IsValid() || DestSizeX < 1 || DestSizeY < 1)
        return false;
    const std::vector<FTaps> TapsX = MakeTaps(In.SizeX, DestSizeX);
    const std::vector<FTaps> TapsY = MakeTaps(In.SizeY, DestSizeY);
    // Horizontal pass into linear floats, then the vertical pass into the destination format.
    std::vector<FLinearColor> Rows(size_t(DestSizeX) * In.SizeY);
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
                            Sum = FLinearColor(Sum.R + C.R * W, Sum.G + C.G * W, Sum.B + C.B * W, Sum.A + C.A * W);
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
                            const FLinearColor& C = Rows[size_t(T.First + int32(K)) * DestSizeX + X];
                            const float W = T.Weights[K];
                            Sum = FLinearColor(Sum.R + C.R * W, Sum.G + C.G * W, Sum.B + C.B * W, Sum.A + C.A * W);
                        }
                        Out.SetLinear(X, Y, Sum);
                    }
                });
    return true;
}
