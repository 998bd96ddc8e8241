/*
 * Checks panel layout and recorded painting by comparing the results with sizes worked out by
 * hand. Apart from the style lookup test, each test builds a widget tree and passes it to an
 * FSlateTestWindow, whose constructor runs the first Frame(). Geometry and draw elements are read
 * from the last frame, so a later change of visibility, scale or text needs another Frame() before
 * it is checked. SFixed is the usual leaf, and its brush name identifies it among the recorded
 * elements.
 */
#include "SlateTestWindow.h"

#include "Styling/AppStyle.h"
#include "Widgets/SlateBasicWidgets.h"

namespace
{
// A leaf of a fixed desired size that paints one box named after it.
class SFixed : public SLeafWidget
{
    SLATE_DECLARE_WIDGET(SFixed, SLeafWidget)
    void Construct(FVector2D InSize, FString InName = "Fixed",
                   EVisibility InVisibility = EVisibility::Visible)
    {
        Size = InSize;
        // The name reaches the recorded element as BrushName, which is how a test finds this leaf.
        Brush.ResourceName = std::move(InName);
        Visibility = InVisibility;
    }

protected:
    FVector2D ComputeDesiredSize(float) const override { return Size; }
    int32 OnPaint(const FPaintArgs&, const FGeometry& Geometry, const FSlateRect&,
                  FSlateWindowElementList& Out, int32 LayerId, const FWidgetStyle& Style, bool) const override
    {
        FSlateDrawElement::MakeBox(Out, LayerId, Geometry.ToPaintGeometry(), &Brush,
                                   Style.GetColorAndOpacityTint());
        // One box uses one layer, so the layer passed in is also the highest one used.
        return LayerId;
    }

private:
    FVector2D Size;
    FSlateBrush Brush;
};

std::shared_ptr<SFixed> Fixed(double X, double Y, FString Name = "Fixed",
                              EVisibility Visibility = EVisibility::Visible)
{
    return SNew<SFixed>(FVector2D(X, Y), std::move(Name), Visibility);
}

// Compares absolute rectangles from the last frame, so a window must have laid the widget out
// first. The EXPECT macros do not stop the test, so all four numbers are reported even if the
// first is off.
void ExpectRect(const std::shared_ptr<SWidget>& Widget, double X, double Y, double W, double H)
{
    // Layout runs in float: a few units in the last place.
    const FGeometry& G = Widget->GetCachedGeometry();
    EXPECT_NEAR(G.AbsolutePosition.X, X, 1e-4) << Widget->GetTypeAsString();
    EXPECT_NEAR(G.AbsolutePosition.Y, Y, 1e-4) << Widget->GetTypeAsString();
    EXPECT_NEAR(G.GetAbsoluteSize().X, W, 1e-4) << Widget->GetTypeAsString();
    EXPECT_NEAR(G.GetAbsoluteSize().Y, H, 1e-4) << Widget->GetTypeAsString();
}
} // namespace

TEST(SlateLayout, HorizontalBoxGivesAutoSlotsTheirSizeAndSharesTheRestByFill)
{
    auto A = Fixed(30, 10);
    auto B = Fixed(10, 20);
    auto C = Fixed(10, 5);
    auto D = Fixed(40, 8);
    auto Box = SNew<SHorizontalBox>(SHorizontalBox::FArguments{});
    Box->AddSlot(SHorizontalBox::Slot(A).Padding(FMargin(5, 0, 5, 0))); // 5 + 30 + 5
    Box->AddSlot(SHorizontalBox::Slot(B).FillSize(1.0f));               // 1/3 of 400 - 40 - 40 = 106.67
    // Twice the weight of B gives 213.33 of the remaining 320, starting at 40 + 106.67. Centring
    // keeps the height at 5, so y is (100 - 5) / 2 = 47.5.
    Box->AddSlot(SHorizontalBox::Slot(C).FillSize(2.0f).VAlign(VAlign_Center));
    // Equal minimum and maximum pin the slot at 40, which is taken off before the fill slots share
    // the rest.
    Box->AddSlot(SHorizontalBox::Slot(D).MinMax(40, 40).VAlign(VAlign_Bottom));
    FSlateTestWindow Window(Box, {400, 100});

    // Fill slots count here with their child's own width of 10, not their share; the height is
    // that of the tallest child, B.
    EXPECT_EQ(Box->GetDesiredSize(), FVector2D(5 + 30 + 5 + 10 + 10 + 40, 20));
    ExpectRect(A, 5, 0, 30, 100);
    const double Fill = 400 - 40 - 40;
    ExpectRect(B, 40, 0, Fill / 3, 100);
    ExpectRect(C, 40 + Fill / 3, 47.5, Fill * 2 / 3, 5);
    ExpectRect(D, 360, 92, 40, 8);
}

TEST(SlateLayout, VerticalBoxClampsSlotsToTheirMinimumAndMaximum)
{
    auto Small = Fixed(10, 5);
    auto Large = Fixed(10, 50);
    auto Box = SNew<SVerticalBox>(SVerticalBox::FArguments{});
    Box->AddSlot(SVerticalBox::Slot(Small).MinMax(20, 20).HAlign(HAlign_Left));
    // The maximum cuts 50 to 30. The padding is added outside that clamp, so the slot takes 38 and
    // the child starts at 20 + 8 = 28.
    Box->AddSlot(SVerticalBox::Slot(Large).MinMax(0, 30).HAlign(HAlign_Right).Padding(FMargin(0, 8, 0, 0)));
    FSlateTestWindow Window(Box, {100, 200});
    EXPECT_EQ(Box->GetDesiredSize(), FVector2D(10, 20 + 8 + 30));
    ExpectRect(Small, 0, 0, 10, 20);
    ExpectRect(Large, 90, 28, 10, 30);
}

TEST(SlateLayout, BoxOverridesAndAlignmentWithPadding)
{
    auto Child = Fixed(20, 10);
    SBox::FArguments Args;
    Args.Content = Child;
    Args.WidthOverride = 200;
    Args.HeightOverride = 60;
    Args.Padding = FMargin(10, 5, 30, 15);
    Args.HAlign = HAlign_Center;
    Args.VAlign = VAlign_Bottom;
    auto Box = SNew<SBox>(Args);
    // Content placed straight in the window is stretched over it. An automatic slot aligned left
    // leaves the box at its desired 200 x 60 instead.
    auto Outer = SNew<SVerticalBox>(SVerticalBox::FArguments{});
    Outer->AddSlot(SVerticalBox::Slot(Box).HAlign(HAlign_Left));
    FSlateTestWindow Window(Outer);
    EXPECT_EQ(Box->GetDesiredSize(), FVector2D(200, 60));
    ExpectRect(Box, 0, 0, 200, 60);
    // Centred in 200 - 10 - 30 = 160 after the left padding; bottom-aligned above 15.
    ExpectRect(Child, 10 + 70, 60 - 15 - 10, 20, 10);
}

TEST(SlateLayout, CollapsedTakesNoSpaceAndHiddenKeepsItsPlace)
{
    auto A = Fixed(10, 10);
    auto B = Fixed(20, 10);
    auto C = Fixed(30, 10);
    auto Box = SNew<SHorizontalBox>(SHorizontalBox::FArguments{});
    for (auto& W : {A, B, C})
    {
        Box->AddSlot(SHorizontalBox::Slot(W));
    }
    FSlateTestWindow Window(Box);
    A->SetVisibility(EVisibility::Collapsed);
    B->SetVisibility(EVisibility::Hidden);
    Window.Frame();
    // A adds nothing but B still counts, 20 + 30 = 50, and C starts where B's place ends.
    EXPECT_EQ(Box->GetDesiredSize(), FVector2D(50, 10));
    ExpectRect(C, 20, 0, 30, 300);
    // Only C painted a box.
    int32 Boxes = 0;
    for (const FSlateDrawElement& E : Window.App().GetLastFrame().Elements)
    {
        // The three leaves share the default name, so a hidden or collapsed one that painted would
        // raise the count.
        Boxes += E.BrushName == "Fixed" ? 1 : 0;
    }
    EXPECT_EQ(Boxes, 1);
}

TEST(SlateLayout, OverlayPaintsEachLayerAboveThePreviousOne)
{
    auto Bottom = Fixed(10, 10, "Bottom");
    auto Top = Fixed(5, 5, "Top");
    auto Overlay = SNew<SOverlay>(SOverlay::FArguments{});
    Overlay->AddSlot(SOverlay::Slot(Bottom));
    Overlay->AddSlot(
        SOverlay::Slot(Top).HAlign(HAlign_Right).VAlign(VAlign_Top).Padding(FMargin(0, 2, 3, 0)));
    FSlateTestWindow Window(Overlay, {100, 50});
    ExpectRect(Top, 92, 2, 5, 5);
    // Keyed by brush name, so the two leaves need different names; at() throws and fails the test
    // if either was not painted.
    std::map<FString, int32> Layers;
    for (const FSlateDrawElement& E : Window.App().GetLastFrame().Elements)
    {
        Layers[E.BrushName] = E.Layer;
    }
    EXPECT_GT(Layers.at("Top"), Layers.at("Bottom"));
}

TEST(SlateLayout, UniformGridMakesEqualCellsOfTheLargestChild)
{
    SUniformGridPanel::FArguments Args;
    Args.SlotPadding = FMargin(6, 0, 0, 0);
    Args.MinDesiredSlotWidth = 80;
    Args.MinDesiredSlotHeight = 22;
    auto A = Fixed(30, 10);
    auto B = Fixed(100, 10);
    // The numbers are column and row: both children sit in row 0, side by side.
    Args.Slots = {{A, 0, 0}, {B, 1, 0}};
    auto Grid = SNew<SUniformGridPanel>(Args);
    auto Outer = SNew<SVerticalBox>(SVerticalBox::FArguments{});
    Outer->AddSlot(SVerticalBox::Slot(Grid).HAlign(HAlign_Left));
    FSlateTestWindow Window(Outer);
    // Cell = max(80, 106) x max(22, 10).
    EXPECT_EQ(Grid->GetDesiredSize(), FVector2D(212, 22));
    // The padding is part of the 106 wide cell, so 100 is left, and A is stretched to it from 30.
    ExpectRect(A, 6, 0, 100, 22);
    ExpectRect(B, 106 + 6, 0, 100, 22);
}

TEST(SlateLayout, ConstraintCanvasPlacesByAnchorOffsetAndAlignment)
{
    auto Point = Fixed(10, 10);
    auto Stretched = Fixed(10, 10);
    auto Auto = Fixed(24, 12);
    SConstraintCanvas::FArguments Args;
    // When both anchors are one point, the offsets hold a position and then a size, and the
    // alignment moves the widget back by that fraction of its size. Point gets x = 100 + 10 - 0.5
    // * 40 = 90 and y = 50 + 20 - 1.0 * 30 = 40. When the anchors span the canvas, the four
    // offsets are insets from its edges. The last flag of Auto takes the desired 24 x 12 as the
    // size.
    Args.Slots = {
        {Point, {0.5, 0.5}, {0.5, 0.5}, FMargin(10, 20, 40, 30), {0.5, 1.0}},
        {Stretched, {0, 0}, {1, 1}, FMargin(5, 6, 7, 8)},
        {Auto, {1, 0}, {1, 0}, FMargin(-2, 3, 0, 0), {1, 0}, true},
    };
    auto Canvas = SNew<SConstraintCanvas>(Args);
    FSlateTestWindow Window(Canvas, {200, 100});
    ExpectRect(Point, 100 + 10 - 20, 50 + 20 - 30, 40, 30);
    ExpectRect(Stretched, 5, 6, 200 - 5 - 7, 100 - 6 - 8);
    ExpectRect(Auto, 200 - 2 - 24, 3, 24, 12);
}

TEST(SlateLayout, ApplicationScaleScalesGeometryAndPaint)
{
    auto Child = Fixed(20, 10);
    SBox::FArguments Args;
    Args.Content = Child;
    Args.WidthOverride = 200;
    Args.Padding = FMargin(10);
    Args.HAlign = HAlign_Left;
    Args.VAlign = VAlign_Top;
    auto Box = SNew<SBox>(Args);
    auto Outer = SNew<SVerticalBox>(SVerticalBox::FArguments{});
    Outer->AddSlot(SVerticalBox::Slot(Box).HAlign(HAlign_Left));
    FSlateTestWindow Window(Outer, {600, 300}, {50, 40});
    Window.App().SetApplicationScale(1.5f);
    Window.Frame();
    const FGeometry& G = Box->GetCachedGeometry();
    // Local sizes stay unscaled, with a height of 10 + 10 + 10 = 30; the scale enters through the
    // transform, 200 * 1.5 = 300.
    EXPECT_EQ(G.GetLocalSize(), FVector2D(200, 30));
    EXPECT_DOUBLE_EQ(G.GetAccumulatedRenderTransform().TransformVector(G.GetLocalSize()).X, 300.0);
    // The padding is scaled but the window position is not: x = 50 + 10 * 1.5 = 65.
    ExpectRect(Child, 50 + 15, 40 + 15, 30, 15);
    EXPECT_TRUE(Child->GetCachedGeometry().IsUnderLocation({65, 55}));
    EXPECT_FALSE(Child->GetCachedGeometry().IsUnderLocation({95, 55})) << "the right edge is outside";
}

TEST(SlateLayout, RecordedPaintCarriesBrushTintTextAndGradient)
{
    SBorder::FArguments BorderArgs;
    BorderArgs.BorderImage = FAppStyle::GetBrush("WhiteBrush");
    BorderArgs.BorderBackgroundColor = FLinearColor(0.5f, 0.25f, 1.0f, 1.0f);
    BorderArgs.Padding = FMargin(4);
    STextBlock::FArguments TextArgs;
    TextArgs.Text = FString("Hi");
    TextArgs.Font = FSlateFontInfo{"Regular", 10};
    BorderArgs.Content = SNew<STextBlock>(TextArgs);
    auto Border = SNew<SBorder>(BorderArgs);
    auto Outer = SNew<SVerticalBox>(SVerticalBox::FArguments{});
    Outer->AddSlot(SVerticalBox::Slot(Border).HAlign(HAlign_Left));
    FSlateTestWindow Window(Outer);
    const auto& Elements = Window.App().GetLastFrame().Elements;
    // Fatal on a mismatch, because the indexing below needs both the border's box and its text.
    ASSERT_EQ(Elements.size(), 2u);
    EXPECT_EQ(Elements[0].Type, ESlateDrawElementType::Box);
    EXPECT_EQ(Elements[0].BrushName, "WhiteBrush");
    EXPECT_EQ(Elements[0].Tint, FLinearColor(0.5f, 0.25f, 1.0f, 1.0f));
    // "Hi" at size 10: 2 x 6 wide, 12 high, plus 4 padding each side.
    EXPECT_EQ(Elements[0].Size, FVector2D(12 + 8, 12 + 8));
    EXPECT_EQ(Elements[1].Type, ESlateDrawElementType::Text);
    EXPECT_EQ(Elements[1].Text, "Hi");
    EXPECT_EQ(Elements[1].Position, FVector2D(4, 4));
    EXPECT_GT(Elements[1].Layer, Elements[0].Layer);
    EXPECT_EQ(Window.App().GetLastFrame().FrameNumber, Window.App().GetPaintFrameCounter());
}

TEST(SlateLayout, UnknownStyleNamesResolveToTheNamedDefault)
{
    EXPECT_EQ(FAppStyle::GetBrush("No.Such.Brush")->ResourceName, "Default");
    EXPECT_EQ(FAppStyle::GetBrush("WhiteBrush")->ResourceName, "WhiteBrush");
    EXPECT_EQ(FAppStyle::GetButtonStyle("No.Such.Button").StyleName, "Default");
    EXPECT_EQ(FAppStyle::GetFontStyle("No.Such.Font").FontName, "Default");
    // Floats have no default entry, so an unknown name gives zero.
    EXPECT_EQ(FAppStyle::GetFloat("No.Such.Float"), 0.0f);
    EXPECT_EQ(FAppStyle::GetFloat("StandardDialog.MinDesiredSlotWidth"), 80.0f);
}

TEST(SlateLayout, ATextIsMeasuredAgainWhenItChanges)
{
    // A fixed advance of 0.6 of the font size per character and a line of 1.2 of it.
    FString Bound = "ab";
    STextBlock::FArguments Args;
    // The lambda reads Bound by reference, so Bound is declared before the text and the window and
    // outlives them.
    Args.Text = TAttribute<FString>::Create([&Bound] { return Bound; });
    Args.Font = FSlateFontInfo{"Regular", 10};
    const std::shared_ptr<STextBlock> Text = SNew<STextBlock>(Args);
    FSlateTestWindow Window(Text);
    EXPECT_EQ(Text->GetDesiredSize(), FVector2D(12, 12));
    Bound = "abcd";
    Window.Frame();
    EXPECT_EQ(Text->GetDesiredSize(), FVector2D(24, 12)) << "a bound text that changed";
    // This replaces the binding: the width becomes 6 for one character although Bound still holds
    // four.
    Text->SetText(FString("a"));
    Window.Frame();
    EXPECT_EQ(Text->GetDesiredSize(), FVector2D(6, 12)) << "a text set anew";
    Text->SetText(FString("文字"));
    Window.Frame();
    EXPECT_EQ(Text->GetDesiredSize(), FVector2D(12, 12)) << "counted in characters, not bytes";
    EXPECT_EQ(Window.App().GetLastFrame().Elements.back().Text, "文字");
}
