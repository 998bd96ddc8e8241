// Brushes, fonts and widget styles. A brush is known by its resource name; headless, painting records
// that name with the tint instead of sampling an image.
#pragma once
#include "CoreTypes.h"
#include "Math/Color.h"
#include "Math/Vector2D.h"
#include "Types/SlateEnums.h"

class UObject;

struct FSlateBrush
{
    FString ResourceName;
    ESlateBrushDrawType DrawAs = ESlateBrushDrawType::Box;
    FVector2D ImageSize{32, 32};
    FLinearColor TintColor = FLinearColor::White;
    FMargin Margin;
    // A texture or material drawn by this brush, or null for a named style image.
    UObject* ResourceObject = nullptr;

    const FString& GetResourceName() const { return ResourceName; }
    UObject* GetResourceObject() const { return ResourceObject; }
    void SetResourceObject(UObject* InObject) { ResourceObject = InObject; }
};

// A filled box with rounded corners and an outline; painted as the "RoundedBox" resource tinted with the
// fill.
struct FSlateRoundedBoxBrush : FSlateBrush
{
    FSlateRoundedBoxBrush(const FLinearColor& InFillColor, float InCornerRadius,
                          const FLinearColor& InOutlineColor, float InOutlineWidth,
                          const FVector2D& InImageSize)
        : FillColor(InFillColor), CornerRadius(InCornerRadius), OutlineColor(InOutlineColor),
          OutlineWidth(InOutlineWidth)
    {
        ResourceName = "RoundedBox";
        TintColor = InFillColor;
        ImageSize = InImageSize;
    }
    FLinearColor FillColor;
    float CornerRadius = 0;
    FLinearColor OutlineColor;
    float OutlineWidth = 0;
};

// A brush that draws a texture or material object.
struct FSlateImageBrush : FSlateBrush
{
    FSlateImageBrush(UObject* InResourceObject, const FVector2D& InImageSize)
    {
        ResourceObject = InResourceObject;
        ResourceName = "Image";
        ImageSize = InImageSize;
    }
};

struct FSlateFontInfo
{
    FString FontName = "Regular";
    float Size = 10;
};

struct FButtonStyle
{
    FString StyleName;
    FSlateBrush Normal;
    FSlateBrush Hovered;
    FSlateBrush Pressed;
    FSlateBrush Disabled;
    FMargin NormalPadding{2};
    FMargin PressedPadding{2, 3, 2, 1};
};

// Headless text measure: every code point advances 0.6 x the font size, one line is 1.2 x the size.
FVector2D MeasureText(const FString& Text, const FSlateFontInfo& Font);
