/*
 * Checks the picker object through its painted widgets: the fixture builds it in a test window,
 * clicks and types as a user would, and compares the events it fires. Every event is written as
 * text into one list, so the order between different events is checked along with the colours.
 * Properties are set before Build, since the layout is fixed there, while the event handlers read
 * them when they run. A second Build needs the picker's Slate resources released and the old
 * window gone.
 */
#include "ColorPicker.h"
#include "DravikColorPicker.h"

#include "ColorPickerTestSupport.h"
#include "UObject/GarbageCollection.h"
#include "UObject/ObjectGlobals.h"
#include <gmock/gmock.h>

using testing::ElementsAre;

// The old clock is copied in the initializer, before the body overwrites it through the reference
// that CommitClock returns.
FScopedCommitClock::FScopedCommitClock(std::function<double()> Clock)
    : Saved(SDravikColorPicker::CommitClock())
{
    SDravikColorPicker::CommitClock() = std::move(Clock);
}

FScopedCommitClock::~FScopedCommitClock()
{
    SDravikColorPicker::CommitClock() = Saved;
}

namespace
{
class ColorPickerTest : public testing::Test
{
protected:
    // The picker has no outer, so the root set keeps it alive between the collections. The
    // handlers capture the fixture, which outlives each test body.
    void SetUp() override
    {
        Picker = NewObject<UColorPicker>(nullptr, "Picker", RF_Transient);
        Picker->AddToRoot();
        Picker->OnColorChanged.AddLambda([this](const FLinearColor& C)
                                         { Events.push_back("Changed " + C.ToString()); });
        Picker->OnAccepted.AddLambda([this](const FLinearColor& C)
                                     { Events.push_back("Accepted " + C.ToString()); });
        Picker->OnCancelled.AddLambda([this] { Events.push_back("Cancelled"); });
        Picker->OnContextMenuCloseRequested.AddLambda([this] { Events.push_back("CloseRequested"); });
    }
    // The window goes first and ends the framework, then the picker lets go of its widgets, and
    // only then does it lose its root and become collectable.
    void TearDown() override
    {
        Window.reset();
        Picker->ReleaseSlateResources(true);
        Picker->RemoveFromRoot();
        CollectGarbage();
    }
    // Window must be empty here: make_unique constructs the new window before the assignment
    // destroys an old one, and two at once fail the check in the window's constructor.
    void Build()
    {
        Root = Picker->TakeWidget();
        Window = std::make_unique<FPickerTestWindow>(Root);
        Window->Frame(0.3f); // past the panel's opening animation
    }
    void ClickText(const FString& Text)
    {
        const std::optional<FVector2D> At = Window->FindText(Text);
        // A failed ASSERT leaves only this helper, not the test that called it, so the test's
        // later checks still run.
        ASSERT_TRUE(At) << Text << " is not shown";
        Window->Click(*At);
    }
    // Enters a colour the way a user does: click to focus, type, and commit with Enter. It relies
    // on the panel having exactly one text box.
    void TypeHex(const FString& Hex)
    {
        auto Boxes = FindWidgets(Root, "SEditableTextBox");
        ASSERT_EQ(Boxes.size(), 1u);
        auto Text = std::static_pointer_cast<SEditableTextBox>(Boxes[0])->GetEditableText();
        Window->Click(Text);
        ASSERT_TRUE(Text->HasKeyboardFocus());
        Window->App().TypeText(Hex);
        Window->App().OnKeyDown(EKeys::Enter);
    }

    UColorPicker* Picker = nullptr;
    std::shared_ptr<SWidget> Root;
    std::unique_ptr<FPickerTestWindow> Window;
    // The texts of the fired events, oldest first.
    std::vector<FString> Events;
};

FString Changed(const FLinearColor& C)
{
    return "Changed " + C.ToString();
}
} // namespace

TEST_F(ColorPickerTest, DefaultsShowBothButtonsAlphaTheFullPanelATransparentFrameAndWhite)
{
    Build();
    EXPECT_EQ(Root->GetTypeAsString(), "SColorPickerInputBorder");
    EXPECT_EQ(Root->GetVisibility(), EVisibility::Visible);
    EXPECT_TRUE(Window->FindText("确定"));
    EXPECT_TRUE(Window->FindText("取消"));
    EXPECT_TRUE(Window->FindText("A")) << "the alpha row";
    EXPECT_EQ(FindWidgets(Root, "SColorSpectrum").size(), 1u) << "the full panel, not the inline one";
    const auto& Elements = Window->Elements();
    // Elements come in paint order: the outline is painted first and the inner frame over it,
    // inset by one pixel, so the outline shows as a rim.
    ASSERT_GE(Elements.size(), 2u);
    EXPECT_EQ(Elements[0].BrushName, "WhiteBrush");
    EXPECT_EQ(Elements[0].Tint, FLinearColor(0.22f, 0.27f, 0.34f, 1.0f)) << "the outline";
    EXPECT_EQ(Elements[1].BrushName, "WhiteBrush");
    EXPECT_EQ(Elements[1].Tint, FLinearColor(0, 0, 0, 0)) << "the transparent inner frame";
    EXPECT_EQ(Elements[1].Position - Elements[0].Position, FVector2D(1, 1)) << "a 1-pixel outline";
    EXPECT_EQ(Picker->GetColorPickerPanel()->GetColorRgb(), FLinearColor(1, 1, 1, 1));
    EXPECT_TRUE(Events.empty()) << "building fires nothing";
}

// Without a context menu both buttons are clicked in one run, which works because OK leaves the
// panel in place. Cancel fires a colour change back to the initial colour before its own event,
// and in a context menu a close request follows last.
TEST_F(ColorPickerTest, OkAndCancelEventOrderWithAndWithoutContextMenu)
{
    for (bool bForContextMenu : {false, true})
    {
        Events.clear();
        Picker->bForContextMenu = bForContextMenu;
        Picker->InitialColor = FLinearColor(0.25f, 0.5f, 0.75f, 1.0f);
        // Drops the widgets built for the previous round, so that Build makes new ones from the
        // changed flags.
        Picker->ReleaseSlateResources(true);
        Build();
        EXPECT_EQ(Window->FindText("确定").has_value(), !bForContextMenu) << "OK is hidden in a context menu";
        if (!bForContextMenu)
        {
            ClickText("确定");
        }
        ClickText("取消");
        if (bForContextMenu)
        {
            EXPECT_THAT(Events, ElementsAre(Changed(Picker->InitialColor), "Cancelled", "CloseRequested"));
        }
        else
        {
            EXPECT_THAT(Events, ElementsAre("Accepted " + Picker->InitialColor.ToString(),
                                            Changed(Picker->InitialColor), "Cancelled"));
        }
        // Ends the framework before the next round creates its own window.
        Window.reset();
    }
}

TEST_F(ColorPickerTest, PanelCommitsAreReportedAndOkReportsTheLastCommit)
{
    Picker->bShowOkCancelButtons = false;
    Build();
    EXPECT_FALSE(Window->FindText("取消")) << "no button row";
    TypeHex("#F80");
    ASSERT_EQ(Events.size(), 1u);
    // The short form #F80 doubles each digit to FF 88 00, so green is byte 0x88 turned linear
    // through the table, not 0x88 / 255.
    const FLinearColor Expected(1.0f, FLinearColor::sRGBToLinearTable[0x88], 0.0f, 1.0f);
    EXPECT_COLOR_NEAR(Picker->GetCommittedColor(), Expected, 1e-6f);
    EXPECT_EQ(Events[0], Changed(Picker->GetCommittedColor()));
}

// Red is set before the build and green after it. OK reports the committed red, while Cancel reads
// the property at the click and reports green.
TEST_F(ColorPickerTest, HandlersReadTheWidgetWhenTheyRunWhileTheLayoutIsFixedAtBuild)
{
    Picker->InitialColor = FLinearColor(1, 0, 0, 1);
    Build();
    Picker->InitialColor = FLinearColor(0, 1, 0, 1);
    // Changed after the build, this leaves OK visible but still makes Cancel ask for the menu to
    // close.
    Picker->bForContextMenu = true;
    EXPECT_EQ(Picker->GetColorPickerPanel()->GetColorRgb(), FLinearColor(1, 0, 0, 1))
        << "the panel keeps its colour";
    ASSERT_TRUE(Window->FindText("确定")) << "OK's visibility was fixed at build";
    ClickText("确定");
    ClickText("取消");
    EXPECT_THAT(Events, ElementsAre("Accepted " + FLinearColor(1, 0, 0, 1).ToString(),
                                    Changed(FLinearColor(0, 1, 0, 1)), "Cancelled", "CloseRequested"));
    // A rebuild starts again from the property.
    Picker->ReleaseSlateResources(true);
    Window.reset();
    Events.clear();
    Build();
    EXPECT_EQ(Picker->GetCommittedColor(), FLinearColor(0, 1, 0, 1));
}

// A press on the frame must not fall through to what lies behind the picker, so it is handled even
// where there is no control. The left button also captures the mouse until it is released.
TEST_F(ColorPickerTest, ClicksOnTheFrameAreConsumed)
{
    Build();
    FSlateApplication& App = Window->App();
    // The outline at the top-left corner, and the background between the panel and the buttons.
    for (FVector2D At : {FVector2D(0.5, 0.5), FVector2D(5, 5)})
    {
        EXPECT_TRUE(App.OnMouseDown(EKeys::LeftMouseButton, At)) << At.ToString();
        EXPECT_EQ(App.GetMouseCaptor(), Root);
        EXPECT_TRUE(App.OnMouseUp(EKeys::LeftMouseButton, At));
        EXPECT_FALSE(App.HasAnyMouseCaptor());
        EXPECT_TRUE(App.OnMouseDown(EKeys::RightMouseButton, At)) << "whatever the button";
        App.OnMouseUp(EKeys::RightMouseButton, At);
    }
    EXPECT_TRUE(Events.empty());
}

// Script numbers can be NaN or infinite. NaN becomes 0, infinity is held to FLT_MAX and 0.5 passes
// unchanged; the change event sent by Cancel must not carry the NaN either.
TEST_F(ColorPickerTest, NaNFromScriptReadsAsZero)
{
    const float NaN = std::numeric_limits<float>::quiet_NaN();
    Picker->InitialColor = FLinearColor(NaN, 0.5f, std::numeric_limits<float>::infinity(), 1.0f);
    Build();
    const FLinearColor Start = Picker->GetCommittedColor();
    EXPECT_EQ(Start.R, 0.0f);
    EXPECT_EQ(Start.G, 0.5f);
    EXPECT_EQ(Start.B, FLT_MAX);
    ClickText("取消");
    ASSERT_FALSE(Events.empty());
    EXPECT_EQ(Events[0].find("nan"), FString::npos) << Events[0];
}

// Scripts reach these properties by name, so renaming one in C++ breaks them without a compile
// error; this list catches that.
TEST_F(ColorPickerTest, IsReflectedForScripts)
{
    UClass* Class = UColorPicker::StaticClass();
    EXPECT_EQ(Class->GetPathName(), "/Script/BlueprintColorPicker.ColorPicker");
    for (const char* Name :
         {"OnColorChanged", "OnContextMenuCloseRequested", "OnAccepted", "OnCancelled", "InitialColor",
          "BackgroundColor", "bShowInline", "bUseAlpha", "bForContextMenu", "bShowOkCancelButtons"})
    {
        EXPECT_NE(Class->FindPropertyByName(Name), nullptr) << Name;
    }
}
