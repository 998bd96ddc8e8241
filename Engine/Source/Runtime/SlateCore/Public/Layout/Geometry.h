// Where a widget was laid out: its local size, its absolute (window) position and the accumulated
// scale from the window down to it. Local coordinates start at the widget's top-left corner.
#pragma once
#include "CoreTypes.h"
#include "Math/Vector2D.h"

struct FSlateRect
{
    double Left = 0;
    double Top = 0;
    double Right = 0;
    double Bottom = 0;

    bool ContainsPoint(FVector2D P) const { return P.X >= Left && P.X < Right && P.Y >= Top && P.Y < Bottom; }
    FVector2D GetSize() const { return {Right - Left, Bottom - Top}; }
};

// Scale then translation, from a widget's local space to window space.
struct FSlateRenderTransform
{
    float Scale = 1.0f;
    FVector2D Translation{0, 0};

    FVector2D TransformPoint(FVector2D P) const { return P * Scale + Translation; }
    FVector2D TransformVector(FVector2D V) const { return V * Scale; }
};

struct FPaintGeometry
{
    FVector2D AbsolutePosition{0, 0};
    FVector2D AbsoluteSize{0, 0};
    float Scale = 1.0f;
};

struct FGeometry
{
    FVector2D Size{0, 0};
    float Scale = 1.0f;
    FVector2D AbsolutePosition{0, 0};

    FGeometry() = default;
    static FGeometry MakeRoot(FVector2D LocalSize, float InScale)
    {
        FGeometry Root;
        Root.Size = LocalSize;
        Root.Scale = InScale;
        return Root;
    }

    FVector2D GetLocalSize() const { return Size; }
    FVector2D GetAbsoluteSize() const { return Size * Scale; }
    FVector2D GetAbsolutePosition() const { return AbsolutePosition; }
    FSlateRenderTransform GetAccumulatedRenderTransform() const { return {Scale, AbsolutePosition}; }
    FVector2D LocalToAbsolute(FVector2D Local) const { return AbsolutePosition + Local * Scale; }
    FVector2D AbsoluteToLocal(FVector2D Absolute) const { return (Absolute - AbsolutePosition) / Scale; }
    FSlateRect GetLayoutBoundingRect() const
    {
        const FVector2D End = AbsolutePosition + GetAbsoluteSize();
        return {AbsolutePosition.X, AbsolutePosition.Y, End.X, End.Y};
    }
    bool IsUnderLocation(FVector2D AbsoluteCoordinate) const
    {
        return GetLayoutBoundingRect().ContainsPoint(AbsoluteCoordinate);
    }
    // A child at LocalOffset of LocalSize, in this geometry's local units, further scaled by ChildScale.
    FGeometry MakeChild(FVector2D LocalOffset, FVector2D LocalSize, float ChildScale = 1.0f) const
    {
        FGeometry Child;
        Child.Size = LocalSize;
        Child.Scale = Scale * ChildScale;
        Child.AbsolutePosition = LocalToAbsolute(LocalOffset);
        return Child;
    }
    FPaintGeometry ToPaintGeometry() const { return {AbsolutePosition, GetAbsoluteSize(), Scale}; }
    FPaintGeometry ToPaintGeometry(FVector2D LocalOffset, FVector2D LocalSize) const
    {
        return {LocalToAbsolute(LocalOffset), LocalSize * Scale, Scale};
    }
};
