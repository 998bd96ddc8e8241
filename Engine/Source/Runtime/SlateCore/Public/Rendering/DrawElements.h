// Painting is recorded, not rasterised: each frame's elements (boxes with their brush name and tint,
// gradients, text, clip rectangles) in paint order with their layer. Tests and the frame recorder
// read them.
#pragma once
#include "CoreTypes.h"
#include "Layout/Geometry.h"
#include "Math/Color.h"
#include "Math/Vector4.h"
#include "Types/SlateEnums.h"
#include <vector>

struct FSlateBrush;
struct FSlateFontInfo;

struct FSlateGradientStop
{
    FVector2D Position{0, 0}; // offset along the gradient, in the element's local units
    FLinearColor Color;
};

enum class ESlateDrawElementType : uint8
{
    Box,
    Gradient,
    Text,
    Clip,
};

struct FSlateDrawElement
{
    // Provided, so that a new element gets its members' defaults without zeroing the whole record.
    FSlateDrawElement() {}

    ESlateDrawElementType Type = ESlateDrawElementType::Box;
    int32 Layer = 0;
    FVector2D Position{0, 0}; // window space
    FVector2D Size{0, 0};     // window space
    float Scale = 1.0f;
    FString BrushName;
    ESlateBrushDrawType DrawAs = ESlateBrushDrawType::Box;
    FLinearColor Tint = FLinearColor::White;
    std::vector<FSlateGradientStop> GradientStops;
    EOrientation GradientOrientation = Orient_Horizontal;
    FVector4 CornerRadius{0, 0, 0, 0};
    FString Text;
    FString FontName;
    float FontSize = 0;

    static void MakeBox(class FSlateWindowElementList& List, int32 Layer, const FPaintGeometry& Geometry,
                        const FSlateBrush* Brush, const FLinearColor& Tint = FLinearColor::White);
    // Stops are placed along Orientation (x of each stop's position for horizontal, y for vertical).
    static void MakeGradient(FSlateWindowElementList& List, int32 Layer, const FPaintGeometry& Geometry,
                             std::vector<FSlateGradientStop> Stops, EOrientation Orientation,
                             FVector4 CornerRadius = FVector4(0, 0, 0, 0));
    static void MakeText(FSlateWindowElementList& List, int32 Layer, const FPaintGeometry& Geometry,
                         const FString& Text, const FSlateFontInfo& Font,
                         const FLinearColor& Tint = FLinearColor::White);
};

class FSlateWindowElementList
{
public:
    void Add(FSlateDrawElement Element) { Elements.push_back(std::move(Element)); }
    // A new element at the end, to be filled in place.
    FSlateDrawElement& AddUninitialized() { return Elements.emplace_back(); }
    void Reset() { Elements.clear(); }
    const std::vector<FSlateDrawElement>& GetElements() const { return Elements; }
    void Reserve(size_t Count) { Elements.reserve(Count); }
    // Takes Storage's memory for this (empty) list; Storage is left empty.
    void AdoptStorage(std::vector<FSlateDrawElement>& Storage)
    {
        Elements.swap(Storage);
        Elements.clear();
    }
    // Hands the elements over (this list is left empty).
    void MoveElementsTo(std::vector<FSlateDrawElement>& Out)
    {
        Out.swap(Elements);
        Elements.clear();
    }

private:
    std::vector<FSlateDrawElement> Elements;
};

// Colour and opacity handed down the paint, multiplied into tints.
struct FWidgetStyle
{
    FLinearColor ColorAndOpacityTint = FLinearColor::White;
    FLinearColor ForegroundColor = FLinearColor::White;
    const FLinearColor& GetColorAndOpacityTint() const { return ColorAndOpacityTint; }
    FWidgetStyle& BlendColorAndOpacityTint(const FLinearColor& Tint)
    {
        ColorAndOpacityTint = ColorAndOpacityTint * Tint;
        return *this;
    }
};
