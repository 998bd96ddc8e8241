// Keyboard focus of the game view through the real chain: keys routed by the user-interface framework
// to the focused widget, the viewport client, the controller and the pawn's 600 cm/s flight; focus
// loss with held keys; and the focus given back after a light was placed from the panel.
#include "LightIconTestWorld.h"

#include "Light/LightPanelShortcutReceiver.h"
#include "Logging/LogCapture.h"

#include <gmock/gmock.h>

namespace
{
// A 60 Hz step, which makes the expected flight 600 / 60 = 10 cm a frame: 30 frames with W held
// should cover 300 cm.
constexpr float FrameTime = 1.0f / 60.0f;
// Default flight: MoveRate 4 x 0.25 x the base speed of 600 cm/s.
constexpr double CentimetresPerFrame = 600.0 * FrameTime;

// Adds flight and focus helpers to the icon world. Keys go in through App() instead of straight to
// the pawn, so a wrong keyboard focus shows up as a missing distance.
struct FFocusWorld : public FIconWorld
{
    UVelmoraGameViewportClient* Client() const
    {
        return Cast<UVelmoraGameViewportClient>(Engine->GameViewport);
    }
    std::shared_ptr<SWidget> ViewportWidget() const { return Client()->GetGameViewportWidget(); }
    // Holds W for Frames frames through the framework's key routing; returns how far the pawn flew.
    double FlyForward(int32 Frames)
    {
        const double Start = Pawn->GetActorLocation().X;
        App().OnKeyDown(FKey("W"));
        for (int32 Index = 0; Index < Frames; ++Index)
        {
            Frame(FrameTime);
        }
        App().OnKeyUp(FKey("W"));
        // A frame of zero length lets the release be handled without adding flight time to the
        // measured distance.
        Frame(0.0f);
        return Pawn->GetActorLocation().X - Start;
    }
    ULightPanelShortcutReceiver* AddShortcutReceiver()
    {
        ULightPanelShortcutReceiver* Receiver = NewObject<ULightPanelShortcutReceiver>(Instance);
        Receiver->AddToViewport(5);
        // Run one frame so that the new widget has been through an update before a test gives it
        // the focus.
        Frame();
        return Receiver;
    }
};
} // namespace

TEST_F(FFocusWorld, KeysReachThePawnBeforeAnyClick)
{
    ASSERT_NE(ViewportWidget(), nullptr);
    EXPECT_EQ(App().GetKeyboardFocusedWidget(), ViewportWidget());
    // Idle frames come first. FlyForward reads its start position after them, so only movement
    // under W is compared with 30 x 10 = 300 cm.
    for (int32 Index = 0; Index < 10; ++Index)
    {
        Frame(FrameTime);
    }
    EXPECT_NEAR(FlyForward(30), 30 * CentimetresPerFrame, 1e-3);
}

TEST_F(FFocusWorld, KeysStillReachThePawnAfterALightIconClick)
{
    Down(EKeys::LeftMouseButton, IconCentre());
    Up(EKeys::LeftMouseButton, IconCentre());
    // Must hold before going on: with nothing selected, the Escape check at the end would pass
    // without proving anything.
    ASSERT_EQ(Pawn->GetRuntimeGizmoTarget(), Light);
    EXPECT_EQ(App().GetKeyboardFocusedWidget(), ViewportWidget()) << "the icon takes no focus";
    EXPECT_NEAR(FlyForward(20), 20 * CentimetresPerFrame, 1e-3);
    App().OnKeyDown(EKeys::Escape);
    App().OnKeyUp(EKeys::Escape);
    Frame();
    EXPECT_TRUE(Pawn->GetRuntimeGizmoTargets().empty()) << "Escape clears the selection";
}

TEST_F(FFocusWorld, AWidgetTakingFocusStopsTheHeldKeys)
{
    ULightPanelShortcutReceiver* Receiver = AddShortcutReceiver();
    const double Start = Pawn->GetActorLocation().X;
    // W is pressed here and not released until after the focus has moved, which FlyForward could
    // not express because it pairs both events.
    App().OnKeyDown(FKey("W"));
    for (int32 Index = 0; Index < 10; ++Index)
    {
        Frame(FrameTime);
    }
    Receiver->FocusShortcutReceiver();
    // Read before the next frame, so it splits the flight in two: 10 frames x 10 cm = 100 cm
    // before the switch, and nothing after it.
    const double AtSwitch = Pawn->GetActorLocation().X;
    EXPECT_NEAR(AtSwitch - Start, 10 * CentimetresPerFrame, 1e-3);
    // No key-up has been sent yet. If the press outlived the focus change, these 20 frames would
    // carry the pawn another 200 cm.
    for (int32 Index = 0; Index < 20; ++Index)
    {
        Frame(FrameTime);
    }
    EXPECT_NEAR(Pawn->GetActorLocation().X, AtSwitch, 1e-6) << "the pawn stops when the view loses the keys";
    // The script saw the release once, from the focus loss; the real release later reports nothing.
    EXPECT_THAT(Reports, ::testing::ElementsAre("W 0", "W 1"));
    // ElementsAre compares the whole list, so a second "W 1" from this late release would fail the
    // check that follows.
    App().OnKeyUp(FKey("W"));
    EXPECT_THAT(Reports, ::testing::ElementsAre("W 0", "W 1"));
    Receiver->RemoveFromViewport();
    Frame();
    EXPECT_EQ(App().GetKeyboardFocusedWidget(), ViewportWidget()) << "the removed panel's focus returns";
}

TEST_F(FFocusWorld, FocusReturnsToTheViewOneFrameAfterALightPlacement)
{
    ULightPanelShortcutReceiver* Receiver = AddShortcutReceiver();
    Receiver->FocusShortcutReceiver();
    UVelmoraGameViewportClient* ViewClient = Client();
    // Chosen before the request so that the final check can tell whether giving the focus back
    // altered the capture mode.
    ViewClient->SetMouseCaptureMode(EMouseCaptureMode::CaptureDuringMouseDown);
    ViewClient->QueueFocusAfterLightPlacement();
    // The fixture is built anew for each test, so the first request here is expected to bring the
    // serial to 1.
    EXPECT_EQ(ViewClient->GetFocusRequestSerial(), 1);
    EXPECT_TRUE(Receiver->HasKeyboardFocus()) << "nothing happens in the frame of the request";
    Frame();
    EXPECT_EQ(App().GetKeyboardFocusedWidget(), ViewportWidget());
    EXPECT_EQ(ViewClient->GetMouseCaptureMode(), EMouseCaptureMode::CaptureDuringMouseDown)
        << "the capture mode is what it was";
    Receiver->RemoveFromViewport();
}

TEST_F(FFocusWorld, AFocusRequestIsDroppedWhenTheUserIsBusyOrMovedOn)
{
    ULightPanelShortcutReceiver* Receiver = AddShortcutReceiver();
    // A second receiver gives the last case a focus target that is neither the view nor the widget
    // focused at the time of the request.
    ULightPanelShortcutReceiver* Other = AddShortcutReceiver();
    UVelmoraGameViewportClient* ViewClient = Client();
    struct FCase
    {
        const char* Name;
        std::function<void()> Before; // runs after the request, before the next frame
        std::function<void()> After;
    };
    // The lambdas capture the test's locals by reference. Each After undoes its Before, so that
    // one case's obstacle does not carry over into the next; the last has nothing to undo because
    // the loop refocuses Receiver.
    const FCase Cases[] = {
        {"a mouse button held", [&] { App().OnMouseDown(EKeys::RightMouseButton, FVector2D(5, 5)); },
         [&] { App().OnMouseUp(EKeys::RightMouseButton, FVector2D(5, 5)); }},
        {"another application active", [&] { App().SetApplicationActive(false); },
         [&] { App().SetApplicationActive(true); }},
        {"a modal window open", [&] { App().AddModalWindow(SNew<SWindow>(SWindow::FArguments{})); },
         [&] { App().RequestDestroyWindow(App().GetActiveModalWindow()); }},
        {"focus moved to another widget", [&] { Other->FocusShortcutReceiver(); }, [] {}},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        // Every case starts with the focus away from the view; otherwise a dropped request would
        // look the same as a granted one.
        Receiver->FocusShortcutReceiver();
        ViewClient->QueueFocusAfterLightPlacement();
        Case.Before();
        // Taken after Before has run, because that step may move the focus itself, as the last
        // case does. The frame below must leave this widget focused.
        const std::shared_ptr<SWidget> Focused = App().GetKeyboardFocusedWidget();
        Frame();
        EXPECT_EQ(App().GetKeyboardFocusedWidget(), Focused) << "focus stays where it is";
        Case.After();
        // The obstacle is gone by now, so a request that had merely been postponed would take the
        // focus in this frame and fail the check.
        Frame();
        EXPECT_NE(App().GetKeyboardFocusedWidget(), ViewportWidget()) << "the request never retries";
    }

    // Two requests in one frame: only the second acts, once.
    Receiver->FocusShortcutReceiver();
    ViewClient->QueueFocusAfterLightPlacement();
    ViewClient->QueueFocusAfterLightPlacement();
    int32 FocusLosses = 0;
    // Subscribed while Receiver has the focus. The view gains it in the next frame and loses it
    // once when Receiver takes it back, hence the expected count of 1.
    ViewClient->OnViewportFocusLostEvent.AddLambda([&] { ++FocusLosses; });
    Frame();
    EXPECT_EQ(App().GetKeyboardFocusedWidget(), ViewportWidget());
    Receiver->FocusShortcutReceiver();
    Frame();
    EXPECT_TRUE(Receiver->HasKeyboardFocus()) << "the superseded request did not run a frame later";
    EXPECT_EQ(FocusLosses, 1);
    Receiver->RemoveFromViewport();
    Other->RemoveFromViewport();
}

TEST_F(FFocusWorld, UnMouseLockReleasesTheLockAndLogsTheChange)
{
    UVelmoraGameViewportClient* ViewClient = Client();
    // Set before the log capture starts, so this change is not among the captured lines and the
    // final count covers the unMouseLock calls alone.
    ViewClient->SetMouseLockMode(EMouseLockMode::LockAlways);
    FScopedLogCapture Log;
    ViewClient->unMouseLock();
    EXPECT_EQ(ViewClient->GetMouseLockMode(), EMouseLockMode::DoNotLock);
    EXPECT_TRUE(Log.Contains("Mouse lock mode: LockAlways -> DoNotLock"));
    // The mode is already DoNotLock, so the line count must stay at the 1 left by the first call.
    ViewClient->unMouseLock();
    EXPECT_EQ(Log.GetLines().size(), 1u) << "an unchanged mode logs nothing";
}
