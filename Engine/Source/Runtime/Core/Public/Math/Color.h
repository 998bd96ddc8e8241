// Colours: FLinearColor holds linear RGBA floats; FColor holds 8-bit channels stored B, G, R, A in memory,
// normally sRGB-encoded. Any thread.
#pragma once
#include "CoreTypes.h"
#include "Math/MathFwd.h"
#include <iosfwd>
#include <string_view>

struct FLinearColor
{
    float R = 0;
    float G = 0;
    float B = 0;
    float A = 0;

    static const FLinearColor White;
    static const FLinearColor Black;
    static const FLinearColor Transparent;

    // Linear value of each 8-bit sRGB code, entry i being the sRGB decode of i / 255.
    static const float sRGBToLinearTable[256];

    constexpr FLinearColor() = default;
    constexpr FLinearColor(float InR, float InG, float InB, float InA = 1.0f) : R(InR), G(InG), B(InB), A(InA)
    {
    }
    // Decodes R, G, B through sRGBToLinearTable; alpha is A / 255.
    explicit FLinearColor(const FColor& Color);

    static FLinearColor FromSRGBColor(const FColor& Color) { return FLinearColor(Color); }

    constexpr FLinearColor operator+(const FLinearColor& C) const
    {
        return {R + C.R, G + C.G, B + C.B, A + C.A};
    }
    constexpr FLinearColor operator-(const FLinearColor& C) const
    {
        return {R - C.R, G - C.G, B - C.B, A - C.A};
    }
    constexpr FLinearColor operator*(const FLinearColor& C) const
    {
        return {R * C.R, G * C.G, B * C.B, A * C.A};
    }
    constexpr FLinearColor operator*(float Scale) const
    {
        return {R * Scale, G * Scale, B * Scale, A * Scale};
    }
    constexpr FLinearColor operator/(float Scale) const
    {
        return {R / Scale, G / Scale, B / Scale, A / Scale};
    }
    FLinearColor& operator+=(const FLinearColor& C) { return *this = *this + C; }
    FLinearColor& operator*=(float Scale) { return *this = *this * Scale; }
    constexpr bool operator==(const FLinearColor& C) const
    {
        return R == C.R && G == C.G && B == C.B && A == C.A;
    }
    constexpr bool operator!=(const FLinearColor& C) const { return !(*this == C); }
    bool Equals(const FLinearColor& C, float Tolerance = 1.e-4f) const;

    // Each channel clamped to [0, 1], R, G, B through the sRGB curve when bSRGB, then floor(x * 255.999).
    FColor ToFColor(bool bSRGB) const;
    // Each channel clamped to [0, 1], R, G, B through the sRGB curve, alpha linear; rounded to the
    // nearest 8-bit code.
    FColor ToFColorSRGB() const;

    // Hue in degrees [0, 360) in R, saturation in G, value in B; alpha unchanged.
    FLinearColor LinearRGBToHSV() const;
    // Inverse of LinearRGBToHSV: reads hue (degrees), saturation and value from R, G, B.
    FLinearColor HSVToLinearRGB() const;

    // "(R=%f,G=%f,B=%f,A=%f)".
    FString ToString() const;
};

inline constexpr FLinearColor FLinearColor::White{1, 1, 1, 1};
inline constexpr FLinearColor FLinearColor::Black{0, 0, 0, 1};
inline constexpr FLinearColor FLinearColor::Transparent{0, 0, 0, 0};

struct FColor
{
    // Member order is the memory order: a row of FColor is a BGRA8 image.
    uint8 B = 0;
    uint8 G = 0;
    uint8 R = 0;
    uint8 A = 0;

    static const FColor White;
    static const FColor Black;
    static const FColor Transparent;

    constexpr FColor() = default;
    constexpr FColor(uint8 InR, uint8 InG, uint8 InB, uint8 InA = 255) : B(InB), G(InG), R(InR), A(InA) {}

    constexpr bool operator==(const FColor& C) const { return R == C.R && G == C.G && B == C.B && A == C.A; }
    constexpr bool operator!=(const FColor& C) const { return !(*this == C); }

    // The four bytes as one little-endian word: 0xAARRGGBB.
    constexpr uint32 DWColor() const
    {
        return (uint32(A) << 24) | (uint32(R) << 16) | (uint32(G) << 8) | uint32(B);
    }
    // Each byte / 255, no sRGB decode.
    FLinearColor ReinterpretAsLinear() const;

    // Eight upper-case hex digits RRGGBBAA, no '#'.
    FString ToHex() const;
    // Skips one leading '#' when more follows; 3 digits give R, G, B = digit * 17 with alpha 255, 6 give
    // RRGGBB with alpha 255, 8 give RRGGBBAA; any other length gives all bytes 0. Non-hex characters
    // count as digit 0.
    static FColor FromHex(std::string_view HexString);

    // "(R=%i,G=%i,B=%i,A=%i)".
    FString ToString() const;
};

inline constexpr FColor FColor::White{255, 255, 255, 255};
inline constexpr FColor FColor::Black{0, 0, 0, 255};
inline constexpr FColor FColor::Transparent{0, 0, 0, 0};

static_assert(sizeof(FColor) == 4, "FColor must pack into four bytes");

void PrintTo(const FLinearColor& Color, std::ostream* OS);
void PrintTo(const FColor& Color, std::ostream* OS);
