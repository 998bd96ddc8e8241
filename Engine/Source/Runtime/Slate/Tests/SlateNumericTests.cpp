/*
 * Checks number formatting, expression evaluation and character filtering directly, then drives an
 * SSpinBox with simulated input. The spin box tests put the widget in a window, send mouse and key
 * events to the application, and record delegate calls in vectors to check their values and order.
 * Typed text takes effect on Enter, while a drag changes the value as the mouse moves.
 */
#include "Widgets/SSpinBox.h"

#include "SlateTestWindow.h"
#include <gmock/gmock.h>

using testing::ElementsAre;

TEST(NumericTypeInterface, FormatsWithoutGroupingBetweenTheFractionalDigitLimits)
{
    // The value is rounded to Max digits, then trailing zeros are dropped down to Min. Halves go
    // away from zero by their decimal value: 0.15 gives 0.2 although its binary form lies just
    // below. A negative that rounds to zero loses its sign, and 9.9996 carries over into 10.
    struct FCase
    {
        double Value;
        int32 Min;
        int32 Max;
        const char* Expected;
    } Cases[] = {
        {12.5, 1, 6, "12.5"},
        {13, 1, 6, "13.0"},
        {13, 0, 6, "13"},
        {1234567, 1, 6, "1234567.0"},
        {0.1234567, 1, 6, "0.123457"},
        {2.0005, 0, 3, "2.001"},
        {-0.0004, 0, 3, "0"},
        {-1.25, 1, 1, "-1.3"},
        {0.15, 1, 1, "0.2"},
        {9.9996, 0, 3, "10"},
        {359.999, 0, 3, "359.999"},
        {1.5, 3, 3, "1.500"},
    };
    for (const FCase& Case : Cases)
    {
        EXPECT_EQ(NumericTextPrivate::FormatDecimal(Case.Value, Case.Min, Case.Max), Case.Expected)
            << Case.Value << " [" << Case.Min << ", " << Case.Max << "]";
    }
}

TEST(NumericTypeInterface, ParsesNumbersAndSimpleArithmetic)
{
    // Powers group from the right: 2^3^2 is 2^9 = 512, not 8^2 = 64. Spaces around a number are
    // accepted, but leftover text, as in "13 mm", fails the whole input. Division by zero gives no
    // value rather than infinity.
    struct FCase
    {
        const char* Text;
        std::optional<double> Expected;
    } Cases[] = {
        {"13", 13},
        {"  2.5 ", 2.5},
        {"-4", -4},
        {"+4", 4},
        {"1+2*3", 7},
        {"(1+2)*3", 9},
        {"2^3^2", 512},
        {"10%4", 2},
        {"7/2", 3.5},
        {"1.5e2", 150},
        {"=2*4", 8},
        {"3×4", 12},
        {"9÷3", 3},
        {"5−2", 3},
        {"-(2+3)", -5},
        {"", std::nullopt},
        {"abc", std::nullopt},
        {"1/0", std::nullopt},
        {"(1", std::nullopt},
        {"1 2", std::nullopt},
        {"13 mm", std::nullopt},
        {".", std::nullopt},
    };
    for (const FCase& Case : Cases)
    {
        const std::optional<double> Result = NumericTextPrivate::EvaluateExpression(Case.Text);
        // Fatal, so that the comparison below cannot dereference an empty Expected.
        ASSERT_EQ(Result.has_value(), Case.Expected.has_value()) << Case.Text;
        if (Result)
        {
            EXPECT_DOUBLE_EQ(*Result, *Case.Expected) << Case.Text;
        }
    }
}

TEST(NumericTypeInterface, AcceptsTheInvariantCultureCharacters)
{
    TDefaultNumericTypeInterface<float> Interface;
    for (char32_t C : std::u32string(U"1234567890()-+=\\/.,*^%"))
    {
        EXPECT_TRUE(Interface.IsCharacterValid(C)) << static_cast<uint32>(C);
    }
    // A space is refused as a typed character, although the evaluator accepts spaces around a
    // number.
    for (char32_t C : std::u32string(U" axM#"))
    {
        EXPECT_FALSE(Interface.IsCharacterValid(C)) << static_cast<uint32>(C);
    }
}

TEST(SpinBox, TypedTextCommitsThroughTheInterfaceAndBadTextKeepsTheValue)
{
    std::vector<float> Changed;
    std::vector<float> Committed;
    SSpinBox<float>::FArguments Args;
    Args.Value = 1.0f;
    Args.MinValue = std::optional<float>(0.0f);
    Args.MaxValue = std::optional<float>(100.0f);
    Args.OnValueChanged = FOnFloatValueChanged::CreateLambda([&](float V) { Changed.push_back(V); });
    Args.OnValueCommitted =
        FOnFloatValueCommitted::CreateLambda([&](float V, ETextCommit::Type) { Committed.push_back(V); });
    auto Spin = SNew<SSpinBox<float>>(Args);
    SBox::FArguments Box;
    Box.WidthOverride = 100;
    Box.Content = Spin;
    auto Outer = SNew<SVerticalBox>(SVerticalBox::FArguments{});
    Outer->AddSlot(SVerticalBox::Slot(SNew<SBox>(Box)).HAlign(HAlign_Left));
    FSlateTestWindow Window(Outer);
    EXPECT_EQ(Spin->GetEditableText()->GetText(), "1.0");
    // Enters one text from click to Enter. The ASSERT returns from this lambda only, so the later
    // entries still run after a failure.
    auto Type = [&](const FString& Text)
    {
        Window.Click(FSlateTestWindow::Centre(Spin)); // a click without a drag starts typing
        ASSERT_TRUE(Spin->GetEditableText()->HasKeyboardFocus());
        Window.App().OnKeyDown(EKeys::BackSpace); // the shown text is selected: this clears it
        Window.App().TypeText(Text);
        Window.App().OnKeyDown(EKeys::Enter);
    };
    Type("2*(3+4)");
    Type("500"); // clamped to the maximum
    Type("");    // empty: kept
    Type("-+");  // not a number: kept
    // The two rejected entries call neither delegate, and the single keystrokes report no change
    // before Enter.
    EXPECT_THAT(Committed, ElementsAre(14.0f, 100.0f));
    EXPECT_THAT(Changed, ElementsAre(14.0f, 100.0f));
    EXPECT_FLOAT_EQ(Spin->GetValue(), 100.0f);
    EXPECT_EQ(Spin->GetEditableText()->GetText(), "100.0");
}

TEST(SpinBox, DraggingChangesTheValueByDeltaPerPixel)
{
    std::vector<FString> Events;
    SSpinBox<float>::FArguments Args;
    Args.Value = 1.0f;
    Args.Delta = 0.5f;
    Args.MinValue = std::optional<float>(0.0f);
    Args.MaxValue = std::optional<float>(10.0f);
    Args.OnBeginSliderMovement = FSimpleDelegate::CreateLambda([&] { Events.push_back("Begin"); });
    Args.OnEndSliderMovement =
        FOnFloatValueChanged::CreateLambda([&](float V) { Events.push_back("End " + std::to_string(V)); });
    auto Spin = SNew<SSpinBox<float>>(Args);
    auto Outer = SNew<SVerticalBox>(SVerticalBox::FArguments{});
    Outer->AddSlot(SVerticalBox::Slot(Spin).HAlign(HAlign_Left));
    FSlateTestWindow Window(Outer);
    const FVector2D Start = FSlateTestWindow::Centre(Spin);
    Window.App().OnMouseDown(EKeys::LeftMouseButton, Start);
    Window.App().OnMouseMove(Start + FVector2D(3, 0));
    EXPECT_FLOAT_EQ(Spin->GetValue(), 1.0f) << "below the drag threshold";
    Window.App().OnMouseMove(Start + FVector2D(6, 0));
    // The whole distance from the press counts, including the pixels below the threshold: 1 + 6 *
    // 0.5 = 4.
    EXPECT_FLOAT_EQ(Spin->GetValue(), 4.0f);
    Window.App().OnMouseMove(Start + FVector2D(100, 0));
    Window.App().OnMouseUp(EKeys::LeftMouseButton, Start + FVector2D(100, 0));
    // 100 pixels would give 1 + 50 = 51, which the maximum cuts to 10.
    EXPECT_FLOAT_EQ(Spin->GetValue(), 10.0f);
    EXPECT_THAT(Events, ElementsAre("Begin", "End 10.000000"));
    EXPECT_FALSE(Spin->GetEditableText()->HasKeyboardFocus()) << "a drag does not start typing";
}
