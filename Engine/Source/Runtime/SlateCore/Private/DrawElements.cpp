/*
 * Appends box, gradient and text records to a window's element list; nothing is rasterised here.
 * Each maker takes a default-constructed element from the end of the list and fills in place the
 * fields its type uses, so the others keep their defaults. Position and size come from the paint
 * geometry and are already in window space.
 */
#include "Rendering/DrawElements.h"

#include "Styling/SlateTypes.h"

void FSlateDrawElement::MakeBox(FSlateWindowElementList& List, int32 Layer, const FPaintGeometry& Geometry,
                                const FSlateBrush* Brush, const FLinearColor& Tint)
{
    // The reference points into the list's vector, so it must not be used after another element is
    // appended.
    FSlateDrawElement& Element = List.AddUninitialized();
    Element.Type = ESlateDrawElementType::Box;
    Element.Layer = Layer;
    Element.Position = Geometry.AbsolutePosition;
    Element.Size = Geometry.AbsoluteSize;
    Element.Scale = Geometry.Scale;
    // A null brush still records a box, under the name "Default".
    Element.BrushName = Brush ? Brush->ResourceName : FString("Default");
    Element.DrawAs = Brush ? Brush->DrawAs : ESlateBrushDrawType::Box;
    Element.Tint = Tint;
}

void FSlateDrawElement::MakeGradient(FSlateWindowElementList& List, int32 Layer,
                                     const FPaintGeometry& Geometry, std::vector<FSlateGradientStop> Stops,
                                     EOrientation Orientation, FVector4 CornerRadius)
{
    FSlateDrawElement& Element = List.AddUninitialized();
    Element.Type = ESlateDrawElementType::Gradient;
    Element.Layer = Layer;
    Element.Position = Geometry.AbsolutePosition;
    Element.Size = Geometry.AbsoluteSize;
    Element.Scale = Geometry.Scale;
    Element.GradientStops = std::move(Stops);
    Element.GradientOrientation = Orientation;
    Element.CornerRadius = CornerRadius;
}

void FSlateDrawElement::MakeText(FSlateWindowElementList& List, int32 Layer, const FPaintGeometry& Geometry,
                                 const FString& Text, const FSlateFontInfo& Font, const FLinearColor& Tint)
{
    FSlateDrawElement& Element = List.AddUninitialized();
    Element.Type = ESlateDrawElementType::Text;
    Element.Layer = Layer;
    Element.Position = Geometry.AbsolutePosition;
    Element.Size = Geometry.AbsoluteSize;
    Element.Scale = Geometry.Scale;
    Element.Text = Text;
    Element.FontName = Font.FontName;
    Element.FontSize = Font.Size;
    Element.Tint = Tint;
}

// Estimates the size of one line without font data: 10 code points at size 20 give 120 by 24.
// Empty text has zero width but keeps its height.
FVector2D MeasureText(const FString& Text, const FSlateFontInfo& Font)
{
    size_t CodePoints = 0;
    for (unsigned char C : Text)
    {
        // UTF-8 continuation bytes have the form 10xxxxxx and are skipped, so a two-byte character
        // such as C3 A9 counts once.
        CodePoints += (C & 0xC0) != 0x80 ? 1 : 0;
    }
    return {static_cast<double>(CodePoints) * Font.Size * 0.6, Font.Size * 1.2};
}
