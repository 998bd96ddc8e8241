// Axis-aligned box; FBox is double, FBox3f float. A default box is empty (IsValid false). Any thread.
#pragma once
#include "CoreTypes.h"
#include "Math/MathFwd.h"
#include "Math/Vector.h"
#include <iosfwd>
#include <vector>

template <typename T> struct TBox
{
    TVector<T> Min;
    TVector<T> Max;
    // False for an empty box: no point added yet.
    bool IsValid = false;

    constexpr TBox() = default;
    constexpr TBox(const TVector<T>& InMin, const TVector<T>& InMax) : Min(InMin), Max(InMax), IsValid(true)
    {
    }
    // Smallest box around the points; empty for an empty list.
    explicit TBox(const std::vector<TVector<T>>& Points);
    template <typename U>
    explicit TBox(const TBox<U>& Other)
        : Min(TVector<T>(Other.Min)), Max(TVector<T>(Other.Max)), IsValid(Other.IsValid)
    {
    }
    static TBox BuildAABB(const TVector<T>& Origin, const TVector<T>& Extent)
    {
        return {Origin - Extent, Origin + Extent};
    }

    // Grows to include the point or box; adding an empty box changes nothing.
    TBox& operator+=(const TVector<T>& Point);
    TBox& operator+=(const TBox& Other);
    TBox operator+(const TVector<T>& Point) const { return TBox(*this) += Point; }
    TBox operator+(const TBox& Other) const { return TBox(*this) += Other; }
    bool operator==(const TBox& Other) const
    {
        return Min == Other.Min && Max == Other.Max && IsValid == Other.IsValid;
    }
    bool operator!=(const TBox& Other) const { return !(*this == Other); }

    TVector<T> GetCenter() const { return (Min + Max) * T(0.5); }
    // Half the size.
    TVector<T> GetExtent() const { return (Max - Min) * T(0.5); }
    TVector<T> GetSize() const { return Max - Min; }
    T GetVolume() const { return (Max.X - Min.X) * (Max.Y - Min.Y) * (Max.Z - Min.Z); }
    void GetCenterAndExtents(TVector<T>& OutCenter, TVector<T>& OutExtents) const
    {
        OutExtents = GetExtent();
        OutCenter = Min + OutExtents;
    }
    TBox ExpandBy(T W) const { return {Min - TVector<T>(W), Max + TVector<T>(W)}; }
    TBox ExpandBy(const TVector<T>& V) const { return {Min - V, Max + V}; }
    TBox ShiftBy(const TVector<T>& Offset) const { return {Min + Offset, Max + Offset}; }

    // Strictly inside (points on a face are outside).
    bool IsInside(const TVector<T>& P) const
    {
        return P.X > Min.X && P.X < Max.X && P.Y > Min.Y && P.Y < Max.Y && P.Z > Min.Z && P.Z < Max.Z;
    }
    bool IsInsideOrOn(const TVector<T>& P) const
    {
        return P.X >= Min.X && P.X <= Max.X && P.Y >= Min.Y && P.Y <= Max.Y && P.Z >= Min.Z && P.Z <= Max.Z;
    }
    // True when the boxes overlap or touch.
    bool Intersect(const TBox& Other) const;
    // The overlap; empty when the boxes do not intersect.
    TBox Overlap(const TBox& Other) const;
    TVector<T> GetClosestPointTo(const TVector<T>& Point) const
    {
        return Point.ComponentMax(Min).ComponentMin(Max);
    }

    // Box around the eight transformed corners; an empty box stays empty.
    TBox TransformBy(const FMatrix& Matrix) const;
    TBox TransformBy(const FTransform& Transform) const;

    // "IsValid=%s, Min=(%s), Max=(%s)".
    FString ToString() const;
};

void PrintTo(const FBox& Box, std::ostream* OS);
void PrintTo(const FBox3f& Box, std::ostream* OS);
