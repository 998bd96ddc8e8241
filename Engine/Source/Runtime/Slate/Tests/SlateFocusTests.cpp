// Keyboard focus falling back to the game viewport, and the users' cursor-capture and modal-window
// queries that code restoring focus checks first.
#include "SlateTestWindow.h"

#include "Widgets/SlateLayoutWidgets.h"

#include <gmock/gmock.h>

using testing::ElementsAre;

namespace
{
// A 50-unit square that can take focus or not, and logs focus changes as "<name> <event>".
class SFocusProbe : public SLeafWidget
{
    SLATE_DECLARE_WIDGET(SFocusProbe, SLeafWidget)
    void Construct(FString InName, bool bInFocusable, std::vector<FString>* InLog)
    {
        Name = std::move(InName);
        bFocusable = bInFocusable;
        Log = InLog;
        // The probe itself has to be hit by the clicks aimed at its column.
        Visibility = EVisibility::Visible;
    }
    // Set after construction by the test that needs a captor. Otherwise a press is left unhandled,
    // and a click still moves the focus.
    bool bCaptureOnDown = false;

    bool SupportsKeyboardFocus() const override { return bFocusable; }
    FReply OnMouseButtonDown(const FGeometry&, const FPointerEvent&) override
    {
        return bCaptureOnDown ? FReply::Handled().CaptureMouse(shared_from_this()) : FReply::Unhandled();
    }
    FReply OnFocusReceived(const FGeometry&, const FFocusEvent&) override
    {
        // The log is used without a null check, so a probe needs a live vector before it can gain
        // or lose focus.
        Log->push_back(Name + " FocusReceived");
        return FReply::Handled();
    }
    void OnFocusLost(const FFocusEvent&) override { Log->push_back(Name + " FocusLost"); }

protected:
    // FFocusRow::At relies on this width to find a column.
    FVector2D ComputeDesiredSize(float) const override { return {50, 50}; }
    int32 OnPaint(const FPaintArgs&, const FGeometry&, const FSlateRect&, FSlateWindowElementList&,
                  int32 LayerId, const FWidgetStyle&, bool) const override
    {
        // Nothing is drawn, so the incoming layer is handed back unchanged.
        return LayerId;
    }

private:
    FString Name;
    bool bFocusable = false;
    // Borrowed from the test, so it must outlive the probe.
    std::vector<FString>* Log = nullptr;
};

// A row of the game viewport, a focusable field and a plain label, 50 units each.
struct FFocusRow
{
    // Must stay the first member: the probes below take its address as they are built, and members
    // are destroyed in reverse order, so the log goes last.
    std::vector<FString> Log;
    std::shared_ptr<SFocusProbe> Viewport = SNew<SFocusProbe>("Viewport", true, &Log);
    std::shared_ptr<SFocusProbe> Field = SNew<SFocusProbe>("Field", true, &Log);
    std::shared_ptr<SFocusProbe> Label = SNew<SFocusProbe>("Label", false, &Log);
    // Initialised after the three probes because MakeRow reads them.
    std::shared_ptr<SHorizontalBox> Row = MakeRow();

    std::shared_ptr<SHorizontalBox> MakeRow()
    {
        auto Box = SNew<SHorizontalBox>(SHorizontalBox::FArguments{});
        for (const std::shared_ptr<SFocusProbe>& Probe : {Viewport, Field, Label})
        {
            // Slots are auto by default, so each probe keeps its 50 units and the adding order
            // gives the columns 0, 1 and 2.
            Box->AddSlot(SHorizontalBox::Slot(Probe));
        }
        return Box;
    }
    // Takes every other widget out of the row; the row forgets them as a panel does.
    void Keep(std::initializer_list<std::shared_ptr<SFocusProbe>> Kept)
    {
        // The struct still holds all three probes, so those left out are removed from the row but
        // not destroyed.
        Row->ClearChildren();
        for (const std::shared_ptr<SFocusProbe>& Probe : Kept)
        {
            Row->AddSlot(SHorizontalBox::Slot(Probe));
        }
    }
    // The middle of a column: 1 gives x = 75. The full row ends at 150, so column 5, at 275, is
    // bare window.
    static FVector2D At(int32 Column) { return {25.0 + 50.0 * Column, 25}; }
};
} // namespace

// Takes the focus away from another widget in several ways and expects it back on the viewport
// each time. The shared log then shows that no step caused an extra focus change.
TEST(SlateFocus, TheGameViewportTakesFocusThatWouldGoToNoWidget)
{
    FFocusRow Row;
    FSlateTestWindow Window(Row.Row);
    FSlateApplication& App = Window.App();
    App.RegisterGameViewport(Row.Viewport);
    EXPECT_EQ(App.GetKeyboardFocusedWidget(), Row.Viewport) << "focused as soon as it is registered";

    Window.Click(FFocusRow::At(1));
    EXPECT_EQ(App.GetKeyboardFocusedWidget(), Row.Field);
    Window.Click(FFocusRow::At(2));
    EXPECT_EQ(App.GetKeyboardFocusedWidget(), Row.Viewport) << "a click on nothing focusable";
    Window.Click(FFocusRow::At(5));
    EXPECT_EQ(App.GetKeyboardFocusedWidget(), Row.Viewport) << "a click on the bare window";

    // Focus moves to the field first, so that clearing it has an effect that can be seen.
    App.SetKeyboardFocus(Row.Field);
    App.ClearKeyboardFocus();
    EXPECT_EQ(App.GetKeyboardFocusedWidget(), Row.Viewport) << "a cleared focus";

    App.SetKeyboardFocus(Row.Field);
    Row.Keep({Row.Viewport, Row.Label});
    // The row has changed, but the check waits for a frame, in which the application can notice
    // that the focused widget left the window.
    Window.Frame();
    EXPECT_EQ(App.GetKeyboardFocusedWidget(), Row.Viewport) << "the focused widget removed but alive";

    // The focused widget destroyed: its weak focus entry expires.
    auto Doomed = SNew<SFocusProbe>("Doomed", true, &Row.Log);
    Row.Row->AddSlot(SHorizontalBox::Slot(Doomed));
    // A frame lays the new probe out before it is given the focus.
    Window.Frame();
    App.SetKeyboardFocus(Doomed);
    Row.Keep({Row.Viewport, Row.Label});
    // The row let go of the probe in Keep and this drops the last owning pointer, so the widget is
    // destroyed while it is focused.
    Doomed.reset();
    Window.Frame();
    EXPECT_EQ(App.GetKeyboardFocusedWidget(), Row.Viewport) << "the focused widget destroyed";
    // Loss is logged before the matching gain. The click on the bare window adds nothing, as the
    // viewport already had the focus, and there is no "Doomed FocusLost" because that widget no
    // longer existed to be told.
    EXPECT_THAT(Row.Log, ElementsAre("Viewport FocusReceived", "Viewport FocusLost", "Field FocusReceived",
                                     "Field FocusLost", "Viewport FocusReceived", "Viewport FocusLost",
                                     "Field FocusReceived", "Field FocusLost", "Viewport FocusReceived",
                                     "Viewport FocusLost", "Field FocusReceived", "Field FocusLost",
                                     "Viewport FocusReceived", "Viewport FocusLost", "Doomed FocusReceived",
                                     "Viewport FocusReceived"));

    // Without a game viewport shown, focus goes to no widget as before.
    Row.Keep({Row.Label});
    Window.Frame();
    // With the label alone in the row, column 1 is bare window. The viewport is still alive and
    // registered, but being out of the window it cannot take the focus.
    Window.Click(FFocusRow::At(1));
    EXPECT_EQ(App.GetKeyboardFocusedWidget(), nullptr);
    EXPECT_FALSE(App.SetUserFocusToGameViewport(0));
}

// Both users start on the same field, so a call that moved every user would show up in the check
// on user 1.
TEST(SlateFocus, SetUserFocusToGameViewportMovesOnlyThatUser)
{
    FFocusRow Row;
    FSlateTestWindow Window(Row.Row);
    FSlateApplication& App = Window.App();
    EXPECT_FALSE(App.SetUserFocusToGameViewport(0)) << "no game viewport registered";
    App.RegisterGameViewport(Row.Viewport);
    App.SetUserFocus(0, Row.Field);
    App.SetUserFocus(1, Row.Field);
    EXPECT_TRUE(App.SetUserFocusToGameViewport(0, EFocusCause::SetDirectly));
    EXPECT_EQ(App.GetUserFocusedWidget(0), Row.Viewport);
    EXPECT_EQ(App.GetUserFocusedWidget(1), Row.Field);
    // False means that no focus was moved, which covers a viewport that is already focused as well
    // as one that is missing.
    EXPECT_FALSE(App.SetUserFocusToGameViewport(0)) << "it already has the focus";
}

TEST(SlateFocus, CursorUserQueriesAndModalWindows)
{
    FFocusRow Row;
    // Makes the field handle the press and ask for capture; the focus check below shows that a
    // handled press still focuses it.
    Row.Field->bCaptureOnDown = true;
    FSlateTestWindow Window(Row.Row);
    FSlateApplication& App = Window.App();
    const std::shared_ptr<FSlateUser> User = App.GetCursorUser();
    ASSERT_NE(User, nullptr);
    EXPECT_EQ(User->GetUserIndex(), 0);
    EXPECT_EQ(App.GetUser(0), User);
    EXPECT_EQ(App.GetUser(1), nullptr) << "one pointer, one user";

    App.OnMouseMove(FFocusRow::At(1));
    App.OnMouseDown(EKeys::LeftMouseButton, FFocusRow::At(1));
    EXPECT_EQ(User->GetCursorCaptor(), Row.Field);
    EXPECT_EQ(User->GetFocusedWidget(), Row.Field);
    EXPECT_THAT(App.GetPressedMouseButtons(), ElementsAre("LeftMouseButton"));
    // Capture and button state are separate: the capture ends here, while the button counts as
    // pressed until OnMouseUp.
    User->ReleaseCursorCapture();
    EXPECT_FALSE(User->HasCursorCapture());
    App.OnMouseUp(EKeys::LeftMouseButton, FFocusRow::At(1));
    EXPECT_TRUE(App.GetPressedMouseButtons().empty());

    EXPECT_EQ(App.GetActiveModalWindow(), nullptr);
    SWindow::FArguments First;
    First.Title = "First";
    const std::shared_ptr<SWindow> Dialog = App.AddModalWindow(SNew<SWindow>(First));
    SWindow::FArguments Second;
    Second.Title = "Second";
    const std::shared_ptr<SWindow> Inner = App.AddModalWindow(SNew<SWindow>(Second));
    // A plain window is added last, so the next check would fail if the newest window were
    // returned without regard to its kind.
    App.AddWindow(SNew<SWindow>(SWindow::FArguments{}));
    EXPECT_EQ(App.GetActiveModalWindow(), Inner) << "the latest modal window, not a later plain one";
    // Modal windows behave as a stack: closing the inner one makes the earlier dialog active
    // again.
    App.RequestDestroyWindow(Inner);
    EXPECT_EQ(App.GetActiveModalWindow(), Dialog);
    App.RequestDestroyWindow(Dialog);
    EXPECT_EQ(App.GetActiveModalWindow(), nullptr);
}
