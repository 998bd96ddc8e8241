// RGBA colour of four half floats, the pixel of RGBA16F buffers (linear). Any thread.
#pragma once
#include "CoreTypes.h"
#include "Math/Color.h"
#include "Math/Float16.h"
#include <iosfwd>

struct FFloat16Color
{
    FFloat16 R;
    FFloat16 G;
    FFloat16 B;
    FFloat16 A;

    constexpr FFloat16Color() = default;
    // Each channel converted with rounding to nearest even.
    explicit FFloat16Color(const FLinearColor& Color) : R(Color.R), G(Color.G), B(Color.B), A(Color.A) {}

    bool operator==(const FFloat16Color& Other) const
    {
        return R == Other.R && G == Other.G && B == Other.B && A == Other.A;
    }
    FLinearColor GetFloats() const { return {R.GetFloat(), G.GetFloat(), B.GetFloat(), A.GetFloat()}; }
    // "(R=%f,G=%f,B=%f,A=%f)" of the decoded channels.
    FString ToString() const { return GetFloats().ToString(); }
};

static_assert(sizeof(FFloat16Color) == 8, "FFloat16Color must be eight bytes");

void PrintTo(const FFloat16Color& Color, std::ostream* OS);
