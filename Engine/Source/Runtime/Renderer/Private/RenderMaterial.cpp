/*
 * Checks a texture's storage against its size and format, and reads it with wrapped bilinear
 * filtering; a texture that fails the check samples as white.
 */
#include "RenderMaterial.h"

#include <cmath>

bool FRenderTexture::IsValid() const
{
    if (Width <= 0 || Height <= 0)
        return false;
    const size_t Needed = static_cast<size_t>(Width) * Height * 4;
    return Format == ERenderTextureFormat::RGBA8 ? Bytes.size() == Needed : Floats.size() == Needed;
}

FLinearColor FRenderTexture::Sample(float U, float V) const
{
    if (!IsValid() || !std::isfinite(U) || !std::isfinite(V))
        return FLinearColor::White;
    auto Texel = [this](int32 X, int32 Y)
    {
        const size_t I = (static_cast<size_t>(Y) * Width + X) * 4;
        if (Format == ERenderTextureFormat::RGBA32F)
            return FLinearColor(Floats[I], Floats[I + 1], Floats[I + 2], Floats[I + 3]);
        // Alpha stays linear even when the colour channels are sRGB encoded.
        const float A = Bytes[I + 3] / 255.0f;
        if (bSRGB)
            return FLinearColor(FLinearColor::sRGBToLinearTable[Bytes[I]],
                                FLinearColor::sRGBToLinearTable[Bytes[I + 1]],
                                FLinearColor::sRGBToLinearTable[Bytes[I + 2]], A);
        return FLinearColor(Bytes[I] / 255.0f, Bytes[I + 1] / 255.0f, Bytes[I + 2] / 255.0f, A);
    };
    // Texel centres sit at half-integers, hence the shift by 0.5. With Width 4, U = 0 gives X =
    // -0.5, so FX is -1, TX is 0.5 and texels 3 and 0 blend equally.
    const float X = (U - std::floor(U)) * Width - 0.5f;
    const float Y = (V - std::floor(V)) * Height - 0.5f;
    const float FX = std::floor(X);
    const float FY = std::floor(Y);
    const float TX = X - FX;
    const float TY = Y - FY;
    // The % operator keeps the sign of a negative left operand, so N is added before the second
    // remainder: -1 with N = 4 becomes 3.
    auto Wrap = [](int32 I, int32 N) { return ((I % N) + N) % N; };
    const int32 X0 = Wrap(static_cast<int32>(FX), Width), X1 = Wrap(static_cast<int32>(FX) + 1, Width);
    const int32 Y0 = Wrap(static_cast<int32>(FY), Height), Y1 = Wrap(static_cast<int32>(FY) + 1, Height);
    const FLinearColor A = Texel(X0, Y0) * (1.0f - TX) + Texel(X1, Y0) * TX;
    const FLinearColor B = Texel(X0, Y1) * (1.0f - TX) + Texel(X1, Y1) * TX;
    return A * (1.0f - TY) + B * TY;
}
