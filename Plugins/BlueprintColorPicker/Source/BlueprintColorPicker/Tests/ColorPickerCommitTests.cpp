// What the panel commits when the user acts early or only passes through a field: a press during the
// opening animation commits the pressed colour only, and entering and leaving a field commits nothing.
#include "DravikColorPicker.h"

#include "ColorPickerTestSupport.h"
#include <gmock/gmock.h>

#include <cstdlib>

namespace
{
struct FPanel
{
    explicit FPanel(FLinearColor Target)
    {
        SDravikColorPicker::FArguments Args;
        Args.TargetColor = Target;
        Args.OnCommit =
            FOnLinearColorCommitted::CreateLambda([this](FLinearColor C) { Commits.push_back(C); });
        Panel = SNew<SDravikColorPicker>(Args);
        Window = std::make_unique<FPickerTestWindow>(Panel);
    }
    // The panel's text field showing a value within 1e-3 of Value, or null.
    std::shared_ptr<SEditableText> FieldShowing(float Value) const
    {
        for (const std::shared_ptr<SWidget>& Widget : FindWidgets(Panel, "SEditableText"))
        {
            const auto Field = std::static_pointer_cast<SEditableText>(Widget);
            char* End = nullptr;
            const FString Text = Field->GetText();
            const float Shown = std::strtof(Text.c_str(), &End);
            if (End != Text.c_str() && std::abs(Shown - Value) < 1e-3f)
            {
                return Field;
            }
        }
        return nullptr;
    }
    std::shared_ptr<SEditableText> FieldWithText(const FString& Text) const
    {
        for (const std::shared_ptr<SWidget>& Widget : FindWidgets(Panel, "SEditableText"))
        {
            if (std::static_pointer_cast<SEditableText>(Widget)->GetText() == Text)
            {
                return std::static_pointer_cast<SEditableText>(Widget);
            }
        }
        return nullptr;
    }
    std::shared_ptr<SDravikColorPicker> Panel;
    std::vector<FLinearColor> Commits;
    std::unique_ptr<FPickerTestWindow> Window;
};
} // namespace

TEST(ColorPickerCommits, APressDuringTheOpeningAnimationCommitsOnlyThePressedColour)
{
    // On the wheel 50 px right of the centre of 100 px radius: hue 0, saturation 0.5, over the opening
    // colour's value and alpha.
    const FLinearColor Pressed(1.0f, 0.5f, 0.5f, 1.0f);
    for (const float PressAt : {0.0f, 0.1f, 0.25f})
    {
        SCOPED_TRACE(PressAt);
        FPanel Panel({1, 0, 0, 1});
        if (PressAt > 0)
        {
            Panel.Window->Frame(PressAt - 1.0f / 60.0f);
        }
        const auto Wheels = FindWidgets(Panel.Panel, "SColorWheel");
        ASSERT_EQ(Wheels.size(), 1u);
        const FVector2D At = FPickerTestWindow::Centre(Wheels[0]) + FVector2D(50, 0);
        FSlateApplication& App = Panel.Window->App();
        App.OnMouseMove(At);
        App.OnMouseDown(EKeys::LeftMouseButton, At);
        Panel.Window->Frame();
        App.OnMouseUp(EKeys::LeftMouseButton, At);
        Panel.Window->Frame(0.5f);
        ASSERT_EQ(Panel.Commits.size(), 2u) << "the press, and the end of its interaction";
        for (const FLinearColor& Commit : Panel.Commits)
        {
            EXPECT_COLOR_NEAR(Commit, Pressed, 1e-5f);
        }
        // The animation does not come back.
        EXPECT_COLOR_NEAR(Panel.Panel->GetColorRgb(), Pressed, 1e-5f);
    }
}

TEST(ColorPickerCommits, EnteringAndLeavingAFieldCommitsNothing)
{
    FPanel Panel({0.3f, 0.3f, 0.3f, 1});
    Panel.Window->Frame(0.3f);
    Panel.Panel->OnHexCommitted("#F80", ETextCommit::OnEnter);
    Panel.Window->Frame();
    ASSERT_EQ(Panel.Commits.size(), 1u);
    const FLinearColor Entered = Panel.Panel->GetColorRgb();
    // 0x88 through the sRGB curve.
    ASSERT_NEAR(Entered.G, 0.2462014f, 1e-6f);

    const std::shared_ptr<SEditableText> Green = Panel.FieldShowing(Entered.G);
    const std::shared_ptr<SEditableText> Hex = Panel.FieldWithText("FF8800FF");
    ASSERT_NE(Green, nullptr);
    ASSERT_NE(Hex, nullptr);
    const FVector2D Background(795, 695);
    for (const std::shared_ptr<SEditableText>& Field : {Green, Hex})
    {
        Panel.Window->Click(Field);
        Panel.Window->Frame();
        ASSERT_TRUE(Field->HasKeyboardFocus());
        Panel.Window->Click(Background);
        Panel.Window->Frame();
        EXPECT_FALSE(Field->HasKeyboardFocus());
    }
    EXPECT_EQ(Panel.Commits.size(), 1u) << "nothing was typed";
    EXPECT_EQ(Panel.Panel->GetColorRgb(), Entered) << "not even rounded to what the fields show";

    // A typed change in the same field still commits.
    Panel.Window->Click(Green);
    Panel.Window->App().TypeText("0.5");
    Panel.Window->App().OnKeyDown(EKeys::Enter);
    ASSERT_EQ(Panel.Commits.size(), 2u);
    EXPECT_FLOAT_EQ(Panel.Commits.back().G, 0.5f);
}
