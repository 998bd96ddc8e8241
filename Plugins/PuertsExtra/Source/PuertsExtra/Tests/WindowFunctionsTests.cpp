// The window and view functions of UPlatformHelper against the game viewport's headless window.
#include "PlatformHelper.h"

#include "GameWindowTestEngine.h"

#include "Engine/Viewport.h"
#include "Engine/World.h"
#include "Framework/SlateApplication.h"
#include "GameFramework/GameUserSettings.h"
#include "GameFramework/PlayerController.h"
#include "Widgets/SlateBasicWidgets.h"
#include <gtest/gtest.h>

// No engine is created here, so each function meets a missing viewport. Those that return
// something give zero or false, and for the others it is enough that they return without touching
// a window, a view or the null controller.
TEST(WindowFunctions, WithoutAGameViewportEverythingIsEmpty)
{
    EXPECT_EQ(UPlatformHelper::GetWindowSize(), FVector(0, 0, 0));
    EXPECT_FALSE(UPlatformHelper::SetWindowTop(true));
    UPlatformHelper::SetWindowState(1, 100, 100);
    UPlatformHelper::SetViewMode(1);
    UPlatformHelper::SetLowRender(true);
    UPlatformHelper::SetMouseHide(nullptr, true);
    EXPECT_FALSE(UPlatformHelper::IsControlKeyDown());
    EXPECT_FALSE(UPlatformHelper::CheckInputName({"SEditableText"}));
}

TEST(WindowFunctions, AViewportWithoutAWindowGivesTheEmptyResult)
{
    // Passing false gives a viewport client without a window, which separates what needs the
    // window from what needs only the viewport.
    FGameWindowTestEngine Engine(false);
    EXPECT_EQ(UPlatformHelper::GetWindowSize(), FVector(0, 0, 0));
    EXPECT_FALSE(UPlatformHelper::SetWindowTop(true));
    // The resolution still applies to the viewport.
    UPlatformHelper::SetWindowState(0, 96, 54);
    EXPECT_EQ(Engine->GameViewport->GetViewport()->GetSizeXY(), FIntPoint(96, 54));
}

TEST(WindowFunctions, WindowStateSizeAndBand)
{
    FGameWindowTestEngine Engine;
    const FIntPoint Start = Engine->GameViewport->GetViewport()->GetSizeXY();
    // The third component tells the window mode and not a size: 2 stands for windowed. It does not
    // repeat the state passed to SetWindowState, where 0 gives 2 and 1 gives 1.
    EXPECT_EQ(UPlatformHelper::GetWindowSize(), FVector(Start.X, Start.Y, 2.0));

    std::vector<FIntPoint> Resized;
    // The event is shared by all viewports and the handler writes to a local vector. It has to be
    // removed by its handle before the test ends, or a later resize would write to a vector that
    // no longer exists.
    const FDelegateHandle Handle = FViewport::ViewportResizedEvent.AddLambda(
        [&Resized](FViewport* Viewport, uint32) { Resized.push_back(Viewport->GetSizeXY()); });
    UPlatformHelper::SetWindowState(1, 200, 120);
    EXPECT_EQ(UPlatformHelper::GetWindowSize(), FVector(200, 120, 1.0));
    UPlatformHelper::SetWindowState(0, 160, 90);
    EXPECT_EQ(UPlatformHelper::GetWindowSize(), FVector(160, 90, 2.0));
    FViewport::ViewportResizedEvent.Remove(Handle);
    // Each call resizes the viewport exactly once, in call order and straight to the requested
    // size.
    EXPECT_EQ(Resized, (std::vector<FIntPoint>{{200, 120}, {160, 90}}));
    // The mode of the last call is stored as confirmed, so the settings agree with the window.
    EXPECT_EQ(Engine->GetGameUserSettings()->GetLastConfirmedFullscreenMode(), EWindowMode::Windowed);

    // The next frames come at the new size.
    Engine->Tick(0.016f, false);
    EXPECT_EQ(Engine->GameViewport->GetViewport()->GetSizeXY(), FIntPoint(160, 90));

    // The mode is set on the window itself, past the helper, to show that GetWindowSize reads the
    // live window. True fullscreen is reported as 1 as well.
    Engine.Window()->SetWindowMode(EWindowMode::Fullscreen);
    EXPECT_EQ(UPlatformHelper::GetWindowSize().Z, 1.0);

    EXPECT_TRUE(UPlatformHelper::SetWindowTop(true));
    EXPECT_TRUE(Engine.Window()->IsTopmostWindow());
    EXPECT_TRUE(UPlatformHelper::SetWindowTop(false));
    EXPECT_FALSE(Engine.Window()->IsTopmostWindow());
}

TEST(WindowFunctions, ViewModesAndLowRender)
{
    FGameWindowTestEngine Engine;
    UGameViewportClient* Client = Engine->GameViewport;
    struct FCase
    {
        int32 Mode;
        int32 Expected;
    };
    // Mode 0 is lit and mode 1 is detail lighting; any other number tried, negative ones included,
    // falls to lighting only.
    for (const FCase& Case : {FCase{1, VMI_Lit_DetailLighting}, FCase{2, VMI_LightingOnly},
                              FCase{3, VMI_LightingOnly}, FCase{-1, VMI_LightingOnly}, FCase{0, VMI_Lit}})
    {
        SCOPED_TRACE(Case.Mode);
        UPlatformHelper::SetViewMode(Case.Mode);
        EXPECT_EQ(Client->ViewModeIndex, Case.Expected);
    }
    // Starts from lighting only, where the Materials flag is off, so the later check can show that
    // low rendering leaves that flag alone.
    UPlatformHelper::SetViewMode(2);
    UPlatformHelper::SetLowRender(true);
    EXPECT_EQ(Client->ViewModeIndex, VMI_Unlit);
    EXPECT_FALSE(Client->EngineShowFlags.AntiAliasing);
    EXPECT_FALSE(Client->EngineShowFlags.LumenGlobalIllumination);
    // Written directly: the flags of the previous mode stay until the renderer applies the mode.
    EXPECT_FALSE(Client->EngineShowFlags.Materials);
    // Switching low rendering off goes to the plain lit view and does not bring back the mode that
    // was active before, which was lighting only here.
    UPlatformHelper::SetLowRender(false);
    EXPECT_EQ(Client->ViewModeIndex, VMI_Lit);
    EXPECT_TRUE(Client->EngineShowFlags.AntiAliasing);
    EXPECT_TRUE(Client->EngineShowFlags.LumenGlobalIllumination);
}

TEST(WindowFunctions, MouseHideSwitchesCursorAndInputMode)
{
    FGameWindowTestEngine Engine;
    APlayerController* Controller = Engine->GetCurrentPlayWorld()->SpawnActor<APlayerController>();
    ASSERT_NE(Controller, nullptr);
    // Hiding the mouse also takes input away from the user interface, so widgets stop receiving it
    // while the cursor is hidden.
    UPlatformHelper::SetMouseHide(Controller, true);
    EXPECT_FALSE(Controller->bShowMouseCursor);
    EXPECT_FALSE(Controller->GetInputMode().bUIInput);
    EXPECT_TRUE(Controller->GetInputMode().bConsumeCaptureMouseDown);
    UPlatformHelper::SetMouseHide(Controller, false);
    EXPECT_TRUE(Controller->bShowMouseCursor);
    EXPECT_TRUE(Controller->GetInputMode().bUIInput);
    // Showing the mouse leaves it free to move out of the window, and it stays visible while a
    // button press is captured.
    EXPECT_EQ(Controller->GetInputMode().MouseLockMode, EMouseLockMode::DoNotLock);
    EXPECT_FALSE(Controller->GetInputMode().bHideCursorDuringCapture);
}

TEST(WindowFunctions, ControlKeyAndFocusedWidgetType)
{
    FGameWindowTestEngine Engine;
    FSlateApplication& App = FSlateApplication::Get();
    FModifierKeysState Modifiers;
    Modifiers.bControlDown = true;
    App.SetModifierKeys(Modifiers);
    EXPECT_TRUE(UPlatformHelper::IsControlKeyDown());
    // Goes back to no modifiers, which shows that the key state is read at each call and not
    // remembered.
    App.SetModifierKeys(FModifierKeysState());
    EXPECT_FALSE(UPlatformHelper::IsControlKeyDown());

    // No widget has been given focus yet, so even the name of the existing window does not match.
    EXPECT_FALSE(UPlatformHelper::CheckInputName({"SWindow"}));
    ASSERT_TRUE(App.SetKeyboardFocus(Engine.Window()));
    // One matching name in the list is enough, and case is ignored: "swindow" matches the focused
    // SWindow although the first name does not.
    EXPECT_TRUE(UPlatformHelper::CheckInputName({"SEditableText", "swindow"}));
    EXPECT_FALSE(UPlatformHelper::CheckInputName({"SEditableText"}));
    // An empty list matches nothing, even while a widget has focus.
    EXPECT_FALSE(UPlatformHelper::CheckInputName({}));
}
