// Axis-aligned 2D box (double). A default box is empty (bIsValid false). Any thread.
#pragma once
#include "CoreTypes.h"
#include "Math/Vector2D.h"
#include <iosfwd>

struct FBox2D
{
    FVector2D Min;
    FVector2D Max;
    bool bIsValid = false;

    constexpr FBox2D() = default;
    constexpr FBox2D(const FVector2D& InMin, const FVector2D& InMax) : Min(InMin), Max(InMax), bIsValid(true)
    {
    }

    // Grows to include the point or box; adding an empty box changes nothing.
    FBox2D& operator+=(const FVector2D& Point);
    FBox2D& operator+=(const FBox2D& Other);
    bool operator==(const FBox2D& Other) const
    {
        return Min == Other.Min && Max == Other.Max && bIsValid == Other.bIsValid;
    }

    FVector2D GetCenter() const { return (Min + Max) * 0.5; }
    FVector2D GetExtent() const { return (Max - Min) * 0.5; }
    FVector2D GetSize() const { return Max - Min; }
    double GetArea() const { return (Max.X - Min.X) * (Max.Y - Min.Y); }
    // Strictly inside (points on an edge are outside).
    bool IsInside(const FVector2D& P) const
    {
        return P.X > Min.X && P.X < Max.X && P.Y > Min.Y && P.Y < Max.Y;
    }
    // True when the boxes overlap or touch.
    bool Intersect(const FBox2D& Other) const;
    FBox2D ExpandBy(double W) const { return {Min - FVector2D(W, W), Max + FVector2D(W, W)}; }

    // "bIsValid=%s, Min=(%s), Max=(%s)".
    FString ToString() const;
};

void PrintTo(const FBox2D& Box, std::ostream* OS);
