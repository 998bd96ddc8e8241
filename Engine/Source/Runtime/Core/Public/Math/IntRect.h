// Integer rectangle, Min inclusive and Max exclusive (view rectangles, tile regions). Any thread.
#pragma once
#include "CoreTypes.h"
#include "Math/IntPoint.h"
#include <iosfwd>

struct FIntRect
{
    FIntPoint Min;
    FIntPoint Max;

    constexpr FIntRect() = default;
    constexpr FIntRect(int32 X0, int32 Y0, int32 X1, int32 Y1) : Min(X0, Y0), Max(X1, Y1) {}
    constexpr FIntRect(const FIntPoint& InMin, const FIntPoint& InMax) : Min(InMin), Max(InMax) {}

    constexpr bool operator==(const FIntRect& R) const { return Min == R.Min && Max == R.Max; }
    constexpr bool operator!=(const FIntRect& R) const { return !(*this == R); }

    constexpr int32 Width() const { return Max.X - Min.X; }
    constexpr int32 Height() const { return Max.Y - Min.Y; }
    constexpr FIntPoint Size() const { return {Width(), Height()}; }
    // Area in pixels; 64-bit so that large export targets do not overflow.
    constexpr int64 Area() const { return static_cast<int64>(Width()) * Height(); }
    constexpr bool IsEmpty() const { return Width() <= 0 || Height() <= 0; }
    // True when P lies inside, Min inclusive and Max exclusive.
    constexpr bool Contains(const FIntPoint& P) const
    {
        return P.X >= Min.X && P.X < Max.X && P.Y >= Min.Y && P.Y < Max.Y;
    }
    // Shrinks this rectangle to its overlap with R; an empty overlap leaves Min == Max.
    void Clip(const FIntRect& R);

    // "Min=(X=%d Y=%d) Max=(X=%d Y=%d)".
    FString ToString() const;
};

void PrintTo(const FIntRect& R, std::ostream* OS);
