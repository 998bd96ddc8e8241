/*
 * Feeds mouse, keyboard, text and timer input into a headless Slate application and checks what
 * its widgets receive. Probe widgets append each logged event to a vector owned by the test, so
 * the routing tests compare the order of events as well as their presence, clearing the log
 * between steps to isolate one action. Later tests put real controls in the window and check their
 * callbacks, with positions worked out from known widget sizes. Where a check depends on fresh
 * layout or drawing, a frame has to be run first.
 */
#include "SlateTestWindow.h"

#include "Framework/MultiBoxBuilder.h"
#include "Framework/NotificationManager.h"
#include "HAL/PlatformApplicationMisc.h"
#include "Widgets/SColorWidgets.h"
#include "Widgets/SSpinBox.h"
#include <gmock/gmock.h>

using testing::ElementsAre;

namespace
{
// Records every event it gets as "<name> <event>" and replies as told.
class SProbe : public SLeafWidget
{
    SLATE_DECLARE_WIDGET(SProbe, SLeafWidget)
    void Construct(FString InName, std::vector<FString>* InLog, FVector2D InSize = {50, 50})
    {
        Name = std::move(InName);
        Log = InLog;
        Size = InSize;
    }
    // All switches start off, so a plain probe logs events and leaves them unhandled; a test turns
    // on what it needs after construction.
    bool bHandleDown = false;
    bool bCaptureOnDown = false;
    bool bDetectDrag = false;
    bool bFocusable = false;
    bool bHandleKeys = false;
    // Empty means that the probe has no opinion and leaves the cursor to others.
    std::optional<EMouseCursor::Type> CursorAnswer;

    bool SupportsKeyboardFocus() const override { return bFocusable; }
    FReply OnMouseButtonDown(const FGeometry&, const FPointerEvent& E) override
    {
        // Logged before the reply is chosen, so unhandled presses show up in the log too.
        Note("Down " + E.GetEffectingButton().KeyName);
        if (!bHandleDown)
        {
            return FReply::Unhandled();
        }
        FReply Reply = FReply::Handled();
        // Capture and drag detection are added to the same reply and can be combined. Both depend
        // on bHandleDown, since an unhandled press has already returned.
        if (bCaptureOnDown)
        {
            Reply.CaptureMouse(shared_from_this());
        }
        if (bDetectDrag)
        {
            Reply.DetectDrag(shared_from_this(), E.GetEffectingButton());
        }
        return Reply;
    }
    FReply OnMouseButtonUp(const FGeometry&, const FPointerEvent& E) override
    {
        Note("Up " + E.GetEffectingButton().KeyName);
        // A probe that handles presses also gives up the capture on release, which is what leads
        // to its CaptureLost entry.
        return bHandleDown ? FReply::Handled().ReleaseMouseCapture() : FReply::Unhandled();
    }
    FReply OnMouseMove(const FGeometry&, const FPointerEvent&) override
    {
        Note("Move");
        // Left unhandled, so moves go on bubbling; SProbePanel does not log them.
        return FReply::Unhandled();
    }
    void OnMouseEnter(const FGeometry&, const FPointerEvent&) override { Note("Enter"); }
    void OnMouseLeave(const FPointerEvent&) override { Note("Leave"); }
    void OnMouseCaptureLost() override { Note("CaptureLost"); }
    FReply OnKeyDown(const FGeometry&, const FKeyEvent& E) override
    {
        Note("KeyDown " + E.GetKey().KeyName);
        return bHandleKeys ? FReply::Handled() : FReply::Unhandled();
    }
    FReply OnFocusReceived(const FGeometry&, const FFocusEvent&) override
    {
        Note("FocusReceived");
        return FReply::Handled();
    }
    void OnFocusLost(const FFocusEvent&) override { Note("FocusLost"); }
    FReply OnDragDetected(const FGeometry&, const FPointerEvent& E) override
    {
        Note("DragDetected " + E.GetEffectingButton().KeyName);
        // A bare operation with no payload is enough to start the drag; the tests look at the
        // routing alone.
        return FReply::Handled().BeginDragDrop(std::make_shared<FDragDropOperation>());
    }
    void OnDragEnter(const FGeometry&, const FDragDropEvent&) override { Note("DragEnter"); }
    void OnDragLeave(const FDragDropEvent&) override { Note("DragLeave"); }
    FReply OnDragOver(const FGeometry&, const FDragDropEvent&) override
    {
        Note("DragOver");
        return FReply::Handled();
    }
    FReply OnDrop(const FGeometry&, const FDragDropEvent&) override
    {
        Note("Drop");
        return FReply::Handled();
    }
    FCursorReply OnCursorQuery(const FGeometry&, const FPointerEvent&) const override
    {
        // The query is const and Note is not, so cursor queries leave no trace in the log.
        return CursorAnswer ? FCursorReply::Cursor(*CursorAnswer) : FCursorReply::Unhandled();
    }

protected:
    // Takes effect where the parent does not stretch the probe, hence the left and top alignments
    // used in these tests.
    FVector2D ComputeDesiredSize(float) const override { return Size; }
    int32 OnPaint(const FPaintArgs&, const FGeometry&, const FSlateRect&, FSlateWindowElementList&,
                  int32 LayerId, const FWidgetStyle&, bool) const override
    {
        // Draws nothing and passes the layer on.
        return LayerId;
    }

private:
    void Note(const FString& What)
    {
        // A probe may be built without a log; it then replies as usual and records nothing.
        if (Log)
        {
            Log->push_back(Name + " " + What);
        }
    }
    FString Name;
    std::vector<FString>* Log = nullptr;
    FVector2D Size;
};

// Parent records too: an overlay holding the probe, reporting events that bubbled to it.
class SProbePanel : public SCompoundWidget
{
    SLATE_DECLARE_WIDGET(SProbePanel, SCompoundWidget)
    void Construct(std::shared_ptr<SWidget> Child, std::vector<FString>* InLog)
    {
        Log = InLog;
        // The panel must be hit itself for presses beside the child to reach it.
        Visibility = EVisibility::Visible;
        // Left and top alignment keep the child at its desired size in the corner. A 50 x 50 leaf
        // thus covers 0 to 50 on both axes, and the rest of the window belongs to the panel.
        ChildSlot.HAlign = HAlign_Left;
        ChildSlot.VAlign = VAlign_Top;
        SetContent(std::move(Child));
    }
    FReply OnMouseButtonDown(const FGeometry&, const FPointerEvent&) override
    {
        Log->push_back("Panel Down");
        // Handles every press, so bubbling ends here; key presses are treated the same way below.
        return FReply::Handled();
    }
    FReply OnKeyDown(const FGeometry&, const FKeyEvent& E) override
    {
        Log->push_back("Panel KeyDown " + E.GetKey().KeyName);
        return FReply::Handled();
    }

private:
    std::vector<FString>* Log = nullptr;
};

// Passes on the address of the caller's log, so the vector has to live as long as the probe.
std::shared_ptr<SProbe> Probe(const FString& Name, std::vector<FString>& Log, FVector2D Size = {50, 50})
{
    return SNew<SProbe>(Name, &Log, Size);
}
} // namespace

// Presses the same spot with the leaf first refusing and then handling the event; the panel's
// entry must vanish in the second case.
TEST(SlateInput, UnhandledEventsBubbleToTheParent)
{
    std::vector<FString> Log;
    auto Leaf = Probe("Leaf", Log);
    FSlateTestWindow Window(SNew<SProbePanel>(Leaf, &Log));
    Window.App().OnMouseDown(EKeys::LeftMouseButton, {10, 10});
    EXPECT_THAT(Log, ElementsAre("Leaf Down LeftMouseButton", "Panel Down"));
    Log.clear();
    Window.App().OnMouseDown(EKeys::LeftMouseButton, {100, 100}); // outside the leaf, inside the panel
    EXPECT_THAT(Log, ElementsAre("Panel Down"));
    Log.clear();
    Leaf->bHandleDown = true;
    Window.App().OnMouseDown(EKeys::LeftMouseButton, {10, 10});
    EXPECT_THAT(Log, ElementsAre("Leaf Down LeftMouseButton")) << "a handled event stops bubbling";
}

// A child that cannot be hit lets the panel behind it be found, while a HitTestInvisible panel
// takes its child out of hit testing as well.
TEST(SlateInput, HitTestingHonoursVisibility)
{
    std::vector<FString> Log;
    auto Leaf = Probe("Leaf", Log);
    auto Panel = SNew<SProbePanel>(Leaf, &Log);
    FSlateTestWindow Window(Panel);
    struct FCase
    {
        EVisibility Leaf;
        EVisibility Panel;
        const char* Expected; // the deepest widget hit at (10, 10)
    } Cases[] = {
        {EVisibility::Visible, EVisibility::Visible, "SProbe"},
        {EVisibility::HitTestInvisible, EVisibility::Visible, "SProbePanel"},
        {EVisibility::Hidden, EVisibility::Visible, "SProbePanel"},
        {EVisibility::Collapsed, EVisibility::Visible, "SProbePanel"},
        {EVisibility::Visible, EVisibility::SelfHitTestInvisible, "SProbe"},
        {EVisibility::Visible, EVisibility::HitTestInvisible, ""},
        {EVisibility::SelfHitTestInvisible, EVisibility::SelfHitTestInvisible, ""},
    };
    for (const FCase& Case : Cases)
    {
        Leaf->SetVisibility(Case.Leaf);
        Panel->SetVisibility(Case.Panel);
        // The new visibilities need a frame before the lookup, since a collapsed widget changes
        // the layout too.
        Window.Frame();
        const std::shared_ptr<SWidget> Hit = Window.App().LocateWidget({10, 10});
        // A miss returns null and is turned into an empty name, to match the empty entries in the
        // table.
        EXPECT_EQ(Hit ? Hit->GetTypeAsString() : FString(), Case.Expected)
            << static_cast<int>(Case.Leaf) << " in " << static_cast<int>(Case.Panel);
    }
}

TEST(SlateInput, CaptureSendsEverythingToTheCaptorUntilReleased)
{
    std::vector<FString> Log;
    auto Leaf = Probe("Leaf", Log);
    Leaf->bHandleDown = true;
    Leaf->bCaptureOnDown = true;
    FSlateTestWindow Window(SNew<SProbePanel>(Leaf, &Log));
    FSlateApplication& App = Window.App();
    // Hovers the leaf first, so that moving away later produces a Leave entry.
    App.OnMouseMove({10, 10});
    App.OnMouseDown(EKeys::LeftMouseButton, {10, 10});
    EXPECT_EQ(App.GetMouseCaptor(), Leaf);
    EXPECT_TRUE(Leaf->HasMouseCapture());
    Log.clear();
    // The leaf is no longer under the pointer and gets Leave, yet as captor it still receives the
    // move and the release.
    App.OnMouseMove({300, 200}); // far outside
    App.OnMouseUp(EKeys::LeftMouseButton, {300, 200});
    // CaptureLost comes last because the leaf's own reply to the release gives the capture up.
    EXPECT_THAT(Log, ElementsAre("Leaf Leave", "Leaf Move", "Leaf Up LeftMouseButton", "Leaf CaptureLost"));
    EXPECT_FALSE(App.HasAnyMouseCaptor());
}

TEST(SlateInput, HoverEntersAndLeavesAlongThePath)
{
    std::vector<FString> Log;
    auto Left = Probe("Left", Log);
    auto Right = Probe("Right", Log);
    auto Row = SNew<SHorizontalBox>(SHorizontalBox::FArguments{});
    // Top alignment keeps the probes 50 high. Left covers x from 0 to 50 and Right from 50 to 100.
    Row->AddSlot(SHorizontalBox::Slot(Left).VAlign(VAlign_Top));
    Row->AddSlot(SHorizontalBox::Slot(Right).VAlign(VAlign_Top));
    FSlateTestWindow Window(Row);
    Window.App().OnMouseMove({10, 10});
    // Stays within the same probe, so it must log a Move without another Enter.
    Window.App().OnMouseMove({20, 10});
    // Crosses the boundary at x = 50; Leave on the old probe must come before Enter on the new
    // one.
    Window.App().OnMouseMove({60, 10});
    EXPECT_THAT(
        Log, ElementsAre("Left Enter", "Left Move", "Left Move", "Left Leave", "Right Enter", "Right Move"));
    EXPECT_TRUE(Right->IsHovered());
    EXPECT_FALSE(Left->IsHovered());
}

TEST(SlateInput, DragIsDetectedPastTheThresholdThenDragAndDropRoutesEnterOverLeaveAndDrop)
{
    std::vector<FString> Log;
    auto Source = Probe("Source", Log);
    Source->bHandleDown = true;
    Source->bDetectDrag = true;
    auto Target = Probe("Target", Log);
    auto Row = SNew<SHorizontalBox>(SHorizontalBox::FArguments{});
    Row->AddSlot(SHorizontalBox::Slot(Source).VAlign(VAlign_Top));
    Row->AddSlot(SHorizontalBox::Slot(Target).VAlign(VAlign_Top));
    FSlateTestWindow Window(Row);
    FSlateApplication& App = Window.App();
    // The right button is used to show that the drag follows the button named in DetectDrag and is
    // not tied to the left one.
    App.OnMouseDown(EKeys::RightMouseButton, {10, 10});
    App.OnMouseMove({14, 10}); // 4 px: below the 5 px threshold
    EXPECT_FALSE(App.IsDragDropping());
    // Drops the entries for the press and the short move, so the list below begins with the
    // detection.
    Log.clear();
    // Now 6 px from the press, past the threshold. Detection, entering and the first DragOver all
    // follow from this single move.
    App.OnMouseMove({16, 10});
    EXPECT_TRUE(App.IsDragDropping());
    // Lies inside Target, which covers x from 50 to 100.
    App.OnMouseMove({70, 10});
    App.OnMouseUp(EKeys::RightMouseButton, {70, 10});
    EXPECT_FALSE(App.IsDragDropping());
    // The release arrives as Drop: neither probe logs an Up, and Target gets no DragLeave after
    // it.
    EXPECT_THAT(Log,
                ElementsAre("Source DragDetected RightMouseButton", "Source DragEnter", "Source DragOver",
                            "Source DragLeave", "Target DragEnter", "Target DragOver", "Target Drop"));
}

TEST(SlateInput, ClickFocusesTheDeepestFocusableWidgetAndKeysBubbleAlongTheFocusPath)
{
    std::vector<FString> Log;
    auto Leaf = Probe("Leaf", Log);
    Leaf->bFocusable = true;
    FSlateTestWindow Window(SNew<SProbePanel>(Leaf, &Log));
    FSlateApplication& App = Window.App();
    // The leaf does not handle the press and the panel does, yet the focus goes to the leaf as the
    // deepest focusable widget.
    App.OnMouseDown(EKeys::LeftMouseButton, {10, 10});
    EXPECT_TRUE(Leaf->HasKeyboardFocus());
    Log.clear();
    // Keys start at the focused leaf and not at the pointer. The leaf leaves the key unhandled, so
    // the panel gets it next.
    App.OnKeyDown(EKeys::Enter);
    EXPECT_THAT(Log, ElementsAre("Leaf KeyDown Enter", "Panel KeyDown Enter"));
    Log.clear();
    App.OnMouseDown(EKeys::LeftMouseButton, {300, 200}); // nothing focusable there
    // The press is routed before the focus changes, so the panel's entry comes first.
    EXPECT_THAT(Log, ElementsAre("Panel Down", "Leaf FocusLost"));
    // No game viewport is registered in this test, so the focus has nowhere to fall back to.
    EXPECT_EQ(App.GetKeyboardFocusedWidget(), nullptr);
    EXPECT_FALSE(App.OnKeyDown(EKeys::Enter)) << "no focus, no key route";
}

TEST(SlateInput, FocusIsKeptPerUser)
{
    std::vector<FString> Log;
    auto A = Probe("A", Log);
    auto B = Probe("B", Log);
    auto Row = SNew<SHorizontalBox>(SHorizontalBox::FArguments{});
    Row->AddSlot(SHorizontalBox::Slot(A));
    Row->AddSlot(SHorizontalBox::Slot(B));
    FSlateTestWindow Window(Row);
    // Both probes report that they do not support keyboard focus, but a direct SetUserFocus call
    // still focuses them.
    Window.App().SetUserFocus(0, A);
    Window.App().SetUserFocus(1, B);
    EXPECT_EQ(Window.App().GetUserFocusedWidget(0), A);
    EXPECT_EQ(Window.App().GetUserFocusedWidget(1), B);
    // No FocusLost entry: user 1 focusing B must not take A away from user 0.
    EXPECT_THAT(Log, ElementsAre("A FocusReceived", "B FocusReceived"));
}

TEST(SlateInput, EventsToDestroyedWidgetsAreDropped)
{
    std::vector<FString> Log;
    auto Leaf = Probe("Leaf", Log);
    Leaf->bHandleDown = true;
    Leaf->bCaptureOnDown = true;
    Leaf->bFocusable = true;
    auto Panel = SNew<SProbePanel>(Leaf, &Log);
    FSlateTestWindow Window(Panel);
    Window.App().OnMouseDown(EKeys::LeftMouseButton, {10, 10});
    Window.App().SetKeyboardFocus(Leaf);
    // The panel lets go of the leaf here and the next line drops the last owning pointer, so the
    // leaf dies while it holds both capture and focus.
    Panel->SetContent(nullptr);
    Leaf.reset();
    // Cleared after the destruction, so anything logged from here on comes from the three events
    // below.
    Log.clear();
    Window.App().OnMouseMove({12, 10});
    Window.App().OnMouseUp(EKeys::LeftMouseButton, {12, 10});
    Window.App().OnKeyDown(EKeys::Enter);
    // Empty for the panel too: it does not log moves or releases, and the key is not sent along
    // the dead widget's old focus path.
    EXPECT_THAT(Log, ElementsAre()) << "the captor and the focused widget are gone";
    EXPECT_FALSE(Window.App().HasAnyMouseCaptor());
}

TEST(SlateInput, CursorComesFromTheCaptorOrTheWidgetUnderThePointer)
{
    std::vector<FString> Log;
    auto Leaf = Probe("Leaf", Log);
    Leaf->CursorAnswer = EMouseCursor::Hand;
    FSlateTestWindow Window(SNew<SProbePanel>(Leaf, &Log));
    Window.App().OnMouseMove({10, 10});
    // The cursor is asked for explicitly after the move, before the current one is checked.
    Window.App().QueryCursor();
    EXPECT_EQ(Window.App().GetCurrentCursor(), EMouseCursor::Hand);
    Window.App().OnMouseMove({200, 200});
    Window.App().QueryCursor();
    // The panel gives no answer of its own here, so the default cursor returns.
    EXPECT_EQ(Window.App().GetCurrentCursor(), EMouseCursor::Default);
    EXPECT_EQ(Window.App().GetCursorPos(), FVector2D(200, 200));
    // The desktop's cursor position must follow the application's.
    EXPECT_EQ(FHeadlessDesktop::Get().GetCursorPosition(), FVector2D(200, 200));
}

TEST(SlateInput, ButtonClicksOnPressThenReleaseInside)
{
    int32 Clicks = 0;
    SButton::FArguments Args;
    Args.Text = "Go";
    Args.OnClicked = FOnClicked::CreateLambda(
        [&]
        {
            ++Clicks;
            return FReply::Handled();
        });
    auto Button = SNew<SButton>(Args);
    auto Outer = SNew<SVerticalBox>(SVerticalBox::FArguments{});
    // Left alignment keeps the button at its desired width, so the release at 300, 250 below falls
    // outside it.
    Outer->AddSlot(SVerticalBox::Slot(Button).HAlign(HAlign_Left));
    FSlateTestWindow Window(Outer);
    const FVector2D Inside = FSlateTestWindow::Centre(Button);
    Window.Click(Inside);
    EXPECT_EQ(Clicks, 1);
    // Press and release are sent separately here, to look at the pressed state and to move away in
    // between.
    Window.App().OnMouseDown(EKeys::LeftMouseButton, Inside);
    EXPECT_TRUE(Button->IsPressed());
    Window.App().OnMouseMove({300, 250});
    Window.App().OnMouseUp(EKeys::LeftMouseButton, {300, 250});
    EXPECT_EQ(Clicks, 1) << "released outside: no click";
    Window.Click(Inside, EKeys::RightMouseButton);
    EXPECT_EQ(Clicks, 1) << "only the left button clicks";
    // The pressed brush is recorded while held.
    Window.App().OnMouseDown(EKeys::LeftMouseButton, Inside);
    Window.Frame();
    // The button's background is the first element drawn, as the box around it adds none before
    // it.
    EXPECT_EQ(Window.App().GetLastFrame().Elements[0].BrushName, "Button.Pressed");
    Window.App().OnMouseUp(EKeys::LeftMouseButton, Inside);
    // The release inside completes the press begun before the frame, which makes the second click.
    EXPECT_EQ(Clicks, 2);
}

// Sends five keys to a focused button; Enter, SpaceBar and Virtual_Accept click it once each,
// while Escape and Tab do not.
TEST(SlateInput, DefaultNavigationAcceptsWithEnterAndSpace)
{
    int32 Clicks = 0;
    SButton::FArguments Args;
    Args.OnClicked = FOnClicked::CreateLambda(
        [&]
        {
            ++Clicks;
            return FReply::Handled();
        });
    auto Button = SNew<SButton>(Args);
    FSlateTestWindow Window(Button);
    Window.App().SetKeyboardFocus(Button);
    for (const FKey& Key : {EKeys::Enter, EKeys::SpaceBar, EKeys::Virtual_Accept, EKeys::Escape, EKeys::Tab})
    {
        // Both halves of the key stroke are sent, so a button that clicked on the press and again
        // on the release would be counted twice.
        Window.App().OnKeyDown(Key);
        Window.App().OnKeyUp(Key);
    }
    EXPECT_EQ(Clicks, 3);
}

TEST(SlateInput, ActivationEventFiresOnChangeOnly)
{
    FSlateTestWindow Window(SNullWidget::NullWidget());
    std::vector<bool> Seen;
    Window.App().OnApplicationActivationStateChanged().AddLambda([&](bool bActive)
                                                                 { Seen.push_back(bActive); });
    for (bool bActive : {true, false, false, true, true, false})
    {
        Window.App().SetApplicationActive(bActive);
    }
    // The first true reports nothing because the application already counts as active; after that,
    // each repeated value is swallowed.
    EXPECT_THAT(Seen, ElementsAre(false, true, false));
}

TEST(SlateInput, ActiveTimersRunUntilTheyStopOrTheirWidgetIsGone)
{
    std::vector<FString> Log;
    auto Leaf = Probe("Leaf", Log);
    FSlateTestWindow Window(Leaf);
    int32 EveryFrame = 0;
    int32 Periodic = 0;
    // A period of 0 runs the timer in every frame. The counter goes up before the test, so the
    // calls return Continue, Continue and Stop, and the count ends at 3.
    Leaf->RegisterActiveTimer(0.0f, FWidgetActiveTimerDelegate::CreateLambda(
                                        [&](double, float) {
                                            return ++EveryFrame < 3 ? EActiveTimerReturnType::Continue
                                                                    : EActiveTimerReturnType::Stop;
                                        }));
    Leaf->RegisterActiveTimer(0.1f, FWidgetActiveTimerDelegate::CreateLambda(
                                        [&](double, float)
                                        {
                                            ++Periodic;
                                            return EActiveTimerReturnType::Continue;
                                        }));
    for (int32 Frame = 0; Frame < 10; ++Frame)
    {
        Window.Frame(0.05f);
    }
    EXPECT_EQ(EveryFrame, 3);
    // Ten frames of 0.05 s make 0.5 s, which holds five periods of 0.1 s.
    EXPECT_EQ(Periodic, 5) << "every second frame of 0.05 s";
    // The window and the local pointer both have to let go before the widget, and its timer with
    // it, can disappear.
    Window.Window->SetContent(nullptr);
    Leaf.reset();
    // Longer than the timer's period, so a surviving timer would have fired here.
    Window.Frame(0.2f);
    EXPECT_EQ(Periodic, 5);
    // The registry is reached through a static call and is not tied to this window, so a timer
    // left running elsewhere in the process would be counted too.
    EXPECT_EQ(FActiveTimerRegistry::Num(), 0);
}

TEST(SlateInput, PreTickRunsBeforeLayoutWithTheDeltaTime)
{
    FSlateTestWindow Window(SNullWidget::NullWidget());
    std::vector<float> Deltas;
    // The handle is kept so that this one listener can be removed again; the frame of 0.5 s must
    // then go unseen.
    const FDelegateHandle Handle =
        Window.App().OnPreTick().AddLambda([&](float Delta) { Deltas.push_back(Delta); });
    Window.Frame(0.25f);
    Window.App().OnPreTick().Remove(Handle);
    Window.Frame(0.5f);
    // An exact comparison is fine because 0.25 has an exact float representation.
    EXPECT_THAT(Deltas, ElementsAre(0.25f));
}

TEST(SlateInput, ComboButtonOpensItsMenuAndARadioChoiceClosesIt)
{
    // Matches neither entry, so no radio button is checked when the menu first opens.
    int32 Chosen = -1;
    auto MakeMenu = [&]
    {
        // The argument asks for the menu to close once an entry is chosen, which the last two
        // checks depend on.
        FMenuBuilder Menu(true);
        for (int32 Index = 0; Index < 2; ++Index)
        {
            FUIAction Action;
            // Index is captured by value because the loop variable is gone by the time the action
            // runs; Chosen is captured by reference so that the test sees the change.
            Action.ExecuteAction = FSimpleDelegate::CreateLambda([&Chosen, Index] { Chosen = Index; });
            Action.GetActionCheckState =
                FIsActionChecked::CreateLambda([&Chosen, Index] { return Chosen == Index; });
            Menu.AddMenuEntry(Index == 0 ? "First" : "Second", "", Action,
                              EUserInterfaceActionType::RadioButton);
        }
        return Menu.MakeWidget();
    };
    STextBlock::FArguments LabelArgs;
    LabelArgs.Text = FString("Mode");
    SComboButton::FArguments Args;
    Args.ButtonContent = SNew<STextBlock>(LabelArgs);
    // The combo button gets a function and not a finished widget, so the menu content is built on
    // demand.
    Args.OnGetMenuContent = FOnGetContent::CreateLambda(MakeMenu);
    auto Combo = SNew<SComboButton>(Args);
    auto Outer = SNew<SVerticalBox>(SVerticalBox::FArguments{});
    Outer->AddSlot(SVerticalBox::Slot(Combo).HAlign(HAlign_Left));
    FSlateTestWindow Window(Outer);
    Window.Click(FSlateTestWindow::Centre(Combo));
    ASSERT_TRUE(Combo->IsOpen());
    // The menu has to be drawn once before its text can be looked up among the frame's elements.
    Window.Frame();
    // The menu sits below the button: its second row.
    std::shared_ptr<SWidget> Second;
    for (const FSlateDrawElement& E : Window.App().GetLastFrame().Elements)
    {
        if (E.Type == ESlateDrawElementType::Text && E.Text == "Second")
        {
            // The centre of the drawn label leads to the widget there, so the test needs no fixed
            // menu coordinates. The hit is the menu entry and not its text.
            Second = Window.App().LocateWidget(E.Position + E.Size * 0.5);
        }
    }
    // A fatal check, because the pointer is dereferenced right after it.
    ASSERT_NE(Second, nullptr);
    EXPECT_EQ(Second->GetTypeAsString(), "SMenuEntry");
    Window.Click(FSlateTestWindow::Centre(Second));
    EXPECT_EQ(Chosen, 1);
    EXPECT_FALSE(Combo->IsOpen());
    EXPECT_EQ(Window.App().GetNumOpenMenus(), 0);
}

TEST(SlateInput, EditableTextTypesCommitsOnEnterAndOnFocusLossAndChecksCharacters)
{
    std::vector<std::pair<FString, ETextCommit::Type>> Commits;
    SEditableText::FArguments Args;
    Args.Text = FString("abc");
    Args.OnTextCommitted = FOnTextCommitted::CreateLambda([&](const FString& Text, ETextCommit::Type Type)
                                                          { Commits.emplace_back(Text, Type); });
    Args.OnIsTypedCharValid = FOnIsTypedCharValid::CreateLambda([](char32_t C) { return C != U'x'; });
    auto Text = SNew<SEditableText>(Args);
    auto Other = SNew<SButton>(SButton::FArguments{});
    auto Row = SNew<SHorizontalBox>(SHorizontalBox::FArguments{});
    // Equal coefficients give each control half of the window's width, so a click at the centre of
    // one cannot touch the other.
    Row->AddSlot(SHorizontalBox::Slot(Text).FillSize(1));
    Row->AddSlot(SHorizontalBox::Slot(Other).FillSize(1));
    FSlateTestWindow Window(Row);
    Window.Click(FSlateTestWindow::Centre(Text));
    ASSERT_TRUE(Text->HasKeyboardFocus());
    Window.App().TypeText("1x2°"); // replaces the selected text; x is refused
    EXPECT_EQ(Text->GetText(), "12°");
    // Removes the degree sign as one character, though it takes two bytes in UTF-8; the first
    // commit is therefore "12".
    Window.App().OnKeyDown(EKeys::BackSpace);
    Window.App().OnKeyDown(EKeys::Enter);
    EXPECT_FALSE(Text->HasKeyboardFocus()) << "a commit clears focus by default";
    // Focuses the text again, so the z replaces the "12" left by the first commit.
    Window.Click(FSlateTestWindow::Centre(Text));
    Window.App().TypeText("z");
    // Clicking the button moves the focus away, which commits the text without Enter.
    Window.Click(FSlateTestWindow::Centre(Other));
    // Two commits in total: the focus loss that follows Enter must not add one. The check is fatal
    // because the entries are indexed next.
    ASSERT_EQ(Commits.size(), 2u);
    EXPECT_EQ(Commits[0], std::make_pair(FString("12"), ETextCommit::OnEnter));
    EXPECT_EQ(Commits[1], std::make_pair(FString("z"), ETextCommit::OnUserMovedFocus));
}

TEST(SlateInput, RightClickOpensTheTextContextMenuOnlyWhileAllowed)
{
    auto Text = SNew<SEditableText>(SEditableText::FArguments{});
    FSlateTestWindow Window(Text);
    Window.Click({10, 10}, EKeys::RightMouseButton);
    EXPECT_EQ(Window.App().GetNumOpenMenus(), 1);
    // Closes the first menu, so that the count after the second click starts from zero.
    Window.App().DismissAllMenus();
    Text->SetAllowContextMenu(false);
    Window.Click({10, 10}, EKeys::RightMouseButton);
    EXPECT_EQ(Window.App().GetNumOpenMenus(), 0);
}

TEST(SlateInput, SliderTakesItsValueFromThePointerWithStepsAndCapture)
{
    std::vector<FString> Events;
    std::vector<float> Values;
    SSlider::FArguments Args;
    // Without the indent the full 200 units map onto the value range, which keeps the arithmetic
    // below simple.
    Args.IndentHandle = false;
    Args.MinValue = 0;
    Args.MaxValue = 10;
    Args.StepSize = 0.5f;
    Args.Value = 0.0f;
    Args.OnMouseCaptureBegin = FSimpleDelegate::CreateLambda([&] { Events.push_back("Begin"); });
    Args.OnMouseCaptureEnd = FSimpleDelegate::CreateLambda([&] { Events.push_back("End"); });
    Args.OnValueChanged = FOnFloatValueChanged::CreateLambda([&](float V) { Values.push_back(V); });
    auto Slider = SNew<SSlider>(Args);
    SBox::FArguments Box;
    Box.WidthOverride = 200;
    Box.HeightOverride = 20;
    Box.Content = Slider;
    Box.HAlign = HAlign_Fill;
    auto Outer = SNew<SVerticalBox>(SVerticalBox::FArguments{});
    // Left alignment stops the column from stretching the 200-unit box to the window's width.
    Outer->AddSlot(SVerticalBox::Slot(SNew<SBox>(Box)).HAlign(HAlign_Left));
    FSlateTestWindow Window(Outer);
    FSlateApplication& App = Window.App();
    App.OnMouseDown(EKeys::LeftMouseButton, {51, 10}); // 51 / 200 * 10 = 2.55 -> 2.5
    // Far outside the slider, so this move arrives because of the capture taken on the press.
    App.OnMouseMove({500, 10});                        // past the end: 10
    App.OnMouseUp(EKeys::LeftMouseButton, {500, 10});
    // The release reports no value of its own.
    EXPECT_THAT(Values, ElementsAre(2.5f, 10.0f));
    EXPECT_THAT(Events, ElementsAre("Begin", "End"));
    EXPECT_FLOAT_EQ(Slider->GetValue(), 10.0f);
    Slider->SetMinAndMaxValues(0, 20);
    // The middle of the 200-unit slider is now 100 / 200 * 20 = 10. The cached geometry is that of
    // the last layout, and the range change leaves it as it is.
    EXPECT_FLOAT_EQ(Slider->PositionToValue(Slider->GetCachedGeometry(), {100, 10}), 10.0f);
}

TEST(SlateInput, ColorWheelPicksHueFromTheAngleAndSaturationFromTheRadius)
{
    std::vector<FLinearColor> Picked;
    SColorWheel::FArguments Args;
    // The colour carries hue in degrees, saturation and value in R, G and B: here hue 0,
    // saturation 0, value 0.5 and alpha 0.25.
    Args.SelectedColor = FLinearColor(0, 0, 0.5f, 0.25f);
    Args.OnValueChanged =
        FOnLinearColorValueChanged::CreateLambda([&](FLinearColor C) { Picked.push_back(C); });
    auto Wheel = SNew<SColorWheel>(Args);
    auto Outer = SNew<SVerticalBox>(SVerticalBox::FArguments{});
    Outer->AddSlot(SVerticalBox::Slot(Wheel).HAlign(HAlign_Left));
    FSlateTestWindow Window(Outer);
    // Fixes the centre at 100, 100 and the radius at 100, on which the positions below are based.
    ASSERT_EQ(Wheel->GetCachedGeometry().GetLocalSize(), FVector2D(200, 200));
    FSlateApplication& App = Window.App();
    // An offset of 50, 0 from the centre gives hue 0 and saturation 50 / 100 = 0.5.
    App.OnMouseDown(EKeys::LeftMouseButton, {150, 100}); // right of the centre, half the radius
    App.OnMouseMove({100, 0});                           // straight up on the rim: 270 degrees
    // The distance is 200, twice the radius, so the saturation is clamped to 1.
    App.OnMouseMove({100, -100});                        // beyond the rim while dragging: saturation 1
    App.OnMouseUp(EKeys::LeftMouseButton, {100, -100});
    ASSERT_EQ(Picked.size(), 3u);
    EXPECT_NEAR(Picked[0].R, 0.0f, 1e-4);
    EXPECT_NEAR(Picked[0].G, 0.5f, 1e-6);
    EXPECT_FLOAT_EQ(Picked[0].B, 0.5f) << "value and alpha stay";
    EXPECT_FLOAT_EQ(Picked[0].A, 0.25f);
    EXPECT_NEAR(Picked[1].R, 270.0f, 1e-4);
    EXPECT_NEAR(Picked[1].G, 1.0f, 1e-6);
    EXPECT_NEAR(Picked[2].G, 1.0f, 1e-6);
    Picked.clear();
    // About 139 units from the centre. A press has to begin inside the wheel, whereas a drag that
    // began there may leave it.
    App.OnMouseDown(EKeys::LeftMouseButton, {2, 2}); // a corner, outside the wheel
    EXPECT_TRUE(Picked.empty());
}

TEST(SlateInput, ColorSpectrumPicksHueAlongXAndSaturationThenValueAlongY)
{
    std::vector<FLinearColor> Picked;
    SColorSpectrum::FArguments Args;
    Args.SelectedColor = FLinearColor(0, 0, 0, 1);
    Args.OnValueChanged =
        FOnLinearColorValueChanged::CreateLambda([&](FLinearColor C) { Picked.push_back(C); });
    SBox::FArguments Box;
    // At 360 units wide, one unit of x is one degree of hue.
    Box.WidthOverride = 360;
    Box.HeightOverride = 100;
    Box.Content = SNew<SColorSpectrum>(Args);
    auto Outer = SNew<SVerticalBox>(SVerticalBox::FArguments{});
    Outer->AddSlot(SVerticalBox::Slot(SNew<SBox>(Box)).HAlign(HAlign_Left));
    FSlateTestWindow Window(Outer);
    // Y works in two halves of 50. At 25 the saturation is 25 / 50 = 0.5 with full value; at 75
    // the saturation stays 1 and the value has fallen to 1 - 25 / 50 = 0.5.
    for (FVector2D At : {FVector2D(90, 25), FVector2D(180, 75)})
    {
        Window.App().OnMouseDown(EKeys::LeftMouseButton, At);
        // Ends the first drag, so that the second position counts as a press of its own.
        Window.App().OnMouseUp(EKeys::LeftMouseButton, At);
    }
    ASSERT_EQ(Picked.size(), 2u);
    EXPECT_FLOAT_EQ(Picked[0].R, 90.0f);
    EXPECT_FLOAT_EQ(Picked[0].G, 0.5f);
    EXPECT_FLOAT_EQ(Picked[0].B, 1.0f);
    EXPECT_FLOAT_EQ(Picked[1].R, 180.0f);
    EXPECT_FLOAT_EQ(Picked[1].G, 1.0f);
    EXPECT_FLOAT_EQ(Picked[1].B, 0.5f);
}

TEST(SlateInput, WindowCloseCallbackRunsOnceAndTheWindowLeaves)
{
    FSlateTestWindow Window(SNullWidget::NullWidget());
    int32 Closed = 0;
    SWindow::FArguments Args;
    Args.ClientSize = {100, 100};
    auto Popup = Window.App().AddWindow(SNew<SWindow>(Args));
    Popup->SetOnWindowClosed(
        FOnWindowClosed::CreateLambda([&](const std::shared_ptr<SWindow>&) { ++Closed; }));
    // Mode, maximised state and topmost flag are set one after another and checked together, to
    // show that none of them overwrites another.
    Popup->SetWindowMode(EWindowMode::WindowedFullscreen);
    Popup->Maximize();
    Popup->SetTopmost(true);
    EXPECT_TRUE(Popup->IsWindowMaximized());
    EXPECT_TRUE(Popup->IsTopmostWindow());
    EXPECT_EQ(Popup->GetWindowMode(), EWindowMode::WindowedFullscreen);
    Popup->RequestDestroyWindow();
    // The repeated request must be harmless: the window is already closing, and the callback must
    // not run again.
    Popup->RequestDestroyWindow();
    EXPECT_EQ(Closed, 1);
    // The one window left is the test window itself.
    EXPECT_EQ(Window.App().GetTopLevelWindows().size(), 1u);
}
