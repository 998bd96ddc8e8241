/*
 * Gives scripts static functions for the frame rate, the game window, the cursor, the view mode
 * and the keyboard focus. The frame rate watch is a small state machine in one shared state:
 * InitFPSState sets who is told, SetFPSState sets the limits, and TickFPSState, fed with each
 * frame's length, reports a lasting low rate and the recovery from it. The window and view
 * functions keep no state here and look up the game window or viewport anew on each call.
 */
#include "PlatformHelper.h"

#include "GameWindowAccess.h"
#include "PuertsExtraLog.h"

#include "Engine/Engine.h"
#include "Engine/GameViewportClient.h"
#include "Engine/Viewport.h"
#include "Engine/World.h"
#include "Framework/SlateApplication.h"
#include "GameFramework/GameUserSettings.h"
#include "GameFramework/PlayerController.h"
#include "String/StringUtils.h"
#include "UObject/ReflectionBuilder.h"

#include <cmath>

VELMORA_REGISTER_CLASS(UPlatformHelper, "PuertsExtra")
{
    constexpr EFunctionFlags Flags =
        EFunctionFlags::Public | EFunctionFlags::Static | EFunctionFlags::Native | EFunctionFlags::Final;
    Class.Property("OnFPSToLow", &UPlatformHelper::OnFPSToLow,
                   EPropertyFlags::Public | EPropertyFlags::InstancedReference);
    Class.Function("InitFPSState", &UPlatformHelper::InitFPSState, {"InHelper"}, Flags);
    Class.Function("SetFPSState", &UPlatformHelper::SetFPSState,
                   {"InIsCheckLow", "InLowFPS", "InLoopSeconds"}, Flags);
    Class.Function("GetFPS", &UPlatformHelper::GetFPS, Flags);
    Class.Function("GetWindowSize", &UPlatformHelper::GetWindowSize, Flags);
    Class.Function("SetWindowState", &UPlatformHelper::SetWindowState, {"InWindowState", "InX", "InY"},
                   Flags);
    Class.Function("SetWindowTop", &UPlatformHelper::SetWindowTop, {"InSetTop"}, Flags);
    Class.Function("SetMouseHide", &UPlatformHelper::SetMouseHide, {"InController", "InHide"}, Flags);
    Class.Function("SetViewMode", &UPlatformHelper::SetViewMode, {"ViewMode"}, Flags);
    Class.Function("SetLowRender", &UPlatformHelper::SetLowRender, {"InIsLow"}, Flags);
    Class.Function("IsControlKeyDown", &UPlatformHelper::IsControlKeyDown, Flags);
    Class.Function("CheckInputName", &UPlatformHelper::CheckInputName, {"InNameList"}, Flags);
    Class.Function("GetIP", &UPlatformHelper::GetIP, Flags);
    Class.Function("GetMachineID", &UPlatformHelper::GetMachineID, Flags);
    Class.Function("GetMD5", &UPlatformHelper::GetMD5, {"InContent"}, Flags);
    Class.Function("GetTimeStr", &UPlatformHelper::GetTimeStr, {"InTime", "InFormat"}, Flags);
    Class.Function("AESEncrypt", &UPlatformHelper::AESEncrypt, {"InContent", "InPassword"}, Flags);
    Class.Function("AESDecrypt", &UPlatformHelper::AESDecrypt, {"InContent", "InPassword"}, Flags);
    Class.Function("DataToBase64", &UPlatformHelper::DataToBase64, {"InContent"}, Flags);
    Class.Function("Base64ToData", &UPlatformHelper::Base64ToData, {"InContent"}, Flags);
    Class.Function("Zip", &UPlatformHelper::Zip, {"InContent"}, Flags);
    Class.Function("Unzip", &UPlatformHelper::Unzip, {"InContent"}, Flags);
}

namespace
{
UWorld* GetCurrentWorld()
{
    return GEngine ? GEngine->GetCurrentPlayWorld() : nullptr;
}

// Ends the watch but keeps the notify target and the last frame time, so GetFPS goes on working
// and a later SetFPSState still reports to the same helper.
void EndCheck(FFrameRateCheckState& State)
{
    State.Enabled = 0.f;
    State.LowMark = 0.f;
    State.LowStart = 0.f;
}

void NotifyLow(const FFrameRateCheckState& State, bool bIsLow)
{
    // The target is held weakly; once the helper is gone the report is dropped.
    if (UPlatformHelper* Target = State.NotifyTarget.Get())
    {
        Target->OnFPSToLow.ExecuteIfBound(bIsLow);
    }
}
} // namespace

FFrameRateCheckState& UPlatformHelper::GetFPSState()
{
    // One state for the whole process, so there is a single watch: a second InitFPSState replaces
    // the target of the first.
    static FFrameRateCheckState State;
    return State;
}

void UPlatformHelper::ResetFPSState()
{
    // Unlike EndCheck this also forgets the target, so InitFPSState must be called again before
    // reports arrive.
    GetFPSState() = FFrameRateCheckState();
}

void UPlatformHelper::InitFPSState(UPlatformHelper* InHelper)
{
    GetFPSState().NotifyTarget = InHelper;
}

// Any call drops a low period in progress without reporting a recovery. With InLowFPS 30 and
// InLoopSeconds 10, a frame is slow above 1/30 s, a report is due after 10 s and recovery takes 3
// s of fast frames.
void UPlatformHelper::SetFPSState(bool InIsCheckLow, int32 InLowFPS, float InLoopSeconds)
{
    FFrameRateCheckState& State = GetFPSState();
    EndCheck(State);
    if (InIsCheckLow)
    {
        State.Enabled = 1.f;
        // 1 / 0 is +infinity: no frame is slow.
        State.FrameTimeLimit = 1.0f / static_cast<float>(InLowFPS);
        State.LoopSeconds = InLoopSeconds;
        State.RecoverSeconds = static_cast<float>(static_cast<double>(InLoopSeconds) * 0.3);
    }
}

void UPlatformHelper::TickFPSState(float DeltaSeconds)
{
    FFrameRateCheckState& State = GetFPSState();
    // Stored before the enabled test, because GetFPS needs it even when the watch is off.
    State.LastDelta = DeltaSeconds;
    if (State.Enabled == 0.f)
    {
        return;
    }
    UWorld* World = GetCurrentWorld();
    if (DeltaSeconds > State.FrameTimeLimit)
    {
        if (!World)
        {
            // Also inside a running low period: without a world there is no clock to measure it by.
            UE_LOG(LogTemp, Error, "can not get world");
            EndCheck(State);
            return;
        }
        const double Now = World->GetRealTimeSeconds();
        // LowStart doubles as the flag for a running low period, with 0 meaning none.
        if (State.LowStart > 0.f)
        {
            // LowMark starts at the first slow frame, and fast frames push it forward, so they
            // delay the report. With LoopSeconds 10 and a start at 100, a report comes on the
            // first slow frame after 110, or after 111 if one second of fast frames lay between.
            if (Now - State.LowMark > State.LoopSeconds)
            {
                if (State.NotifyTarget.IsValid())
                {
                    NotifyLow(State, true);
                }
                else
                {
                    UE_LOG(LogTemp, Error, "can not init notice");
                }
                // Restarting both marks makes the report repeat while the rate stays low, at most
                // once per LoopSeconds. It happens without a valid target too, which keeps the
                // error above from being logged on each slow frame.
                State.LowStart = static_cast<float>(Now);
                State.LowMark = static_cast<float>(Now);
            }
            return;
        }
        State.LowStart = static_cast<float>(Now);
        State.LowMark = static_cast<float>(Now);
        return;
    }
    if (!(State.LowStart > 0.f))
    {
        return;
    }
    // The gap between the marks is the sum of fast frame time since the period began or was last
    // reported. Slow frames in between do not reset it, so the fast frames need not be
    // consecutive.
    State.LowMark += DeltaSeconds;
    if (State.LowMark - State.LowStart > State.RecoverSeconds)
    {
        State.LowStart = 0.f;
        State.LowMark = 0.f;
        // Sent even when the low period ended before its first report, so a listener can receive
        // false without an earlier true.
        NotifyLow(State, false);
    }
}

int32 UPlatformHelper::GetFPS()
{
    const float LastDelta = GetFPSState().LastDelta;
    // Covers the time before the first tick and protects the division.
    if (!(LastDelta > 0.f))
    {
        return 0;
    }
    // Adding a half before the floor rounds to the nearest whole number: 0.0167 s gives 59.88 +
    // 0.5, hence 60.
    return static_cast<int32>(std::floor(1.0f / LastDelta + 0.5f));
}

FVector UPlatformHelper::GetWindowSize()
{
    const std::shared_ptr<SWindow> Window = GetGameViewportWindow();
    if (!Window)
    {
        return FVector(0, 0, 0);
    }
    const FVector2D Size = Window->GetSizeInScreen();
    const bool bNormal = Window->GetWindowMode() == EWindowMode::Windowed && !Window->IsWindowMaximized();
    // Z carries the window state: 2 for an ordinary window, 1 for maximized or fullscreen, and 0
    // above when there is no window.
    return FVector(Size.X, Size.Y, bNormal ? 2.0 : 1.0);
}

void UPlatformHelper::SetWindowState(int32 InWindowState, int32 InX, int32 InY)
{
    if (!GEngine)
    {
        return;
    }
    UGameUserSettings* Settings = GEngine->GetGameUserSettings();
    Settings->SetScreenResolution(FIntPoint(InX, InY));
    Settings->SetFullscreenMode(EWindowMode::Windowed);
    // The settings are applied before the window is looked up, so the resolution changes even when
    // no window is found.
    Settings->ApplySettings(false);
    const std::shared_ptr<SWindow> Window = GetGameViewportWindow();
    if (!Window)
    {
        return;
    }
    // The headless window follows the viewport each framework frame; follow it now so that the
    // state reads back at once.
    Window->SetWindowMode(Settings->GetLastConfirmedFullscreenMode());
    // Takes back an earlier maximize, which would otherwise outlast a call that asks for a normal
    // window.
    Window->Restore();
    if (FViewport* Viewport = GetGameViewportClient()->GetViewport())
    {
        // The viewport's own size is used in place of InX and InY, so the window matches what the
        // settings really produced.
        const FIntPoint Size = Viewport->GetSizeXY();
        Window->Resize(FVector2D(Size.X, Size.Y));
    }
    // Any state other than 1 leaves the window at its normal size.
    if (InWindowState == 1)
    {
        Window->Maximize();
    }
}

bool UPlatformHelper::SetWindowTop(bool InSetTop)
{
    const std::shared_ptr<SWindow> Window = GetGameViewportWindow();
    if (!Window)
    {
        return false;
    }
    Window->SetTopmost(InSetTop);
    return true;
}

void UPlatformHelper::SetMouseHide(APlayerController* InController, bool InHide)
{
    if (!InController)
    {
        return;
    }
    // The flag controls the cursor's visibility alone; the input mode below decides whether the UI
    // also receives input, so both have to change together.
    InController->bShowMouseCursor = !InHide;
    if (InHide)
    {
        InController->SetInputMode(FInputModeGameOnly().SetConsumeCaptureMouseDown(true));
    }
    else
    {
        InController->SetInputMode(FInputModeGameAndUI()
                                       .SetWidgetToFocus(nullptr)
                                       .SetLockMouseToViewportBehavior(EMouseLockMode::DoNotLock)
                                       .SetHideCursorDuringCapture(false));
    }
}

void UPlatformHelper::SetViewMode(int32 ViewMode)
{
    UGameViewportClient* Client = GetGameViewportClient();
    if (!Client)
    {
        return;
    }
    switch (ViewMode)
    {
    case 0:
        Client->SetViewModeIndex(VMI_Lit);
        break;
    case 1:
        Client->SetViewModeIndex(VMI_Lit_DetailLighting);
        break;
    case 2:
        Client->SetViewModeIndex(VMI_LightingOnly);
        break;
    // An unknown number keeps the current mode.
    default:
        break;
    }
}

void UPlatformHelper::SetLowRender(bool InIsLow)
{
    UGameViewportClient* Client = GetGameViewportClient();
    if (!Client)
    {
        return;
    }
    // Turning low rendering off returns to the lit mode, whatever SetViewMode had chosen before.
    // The two show flags are set separately, since SetViewMode does not restore them.
    Client->ViewModeIndex = InIsLow ? VMI_Unlit : VMI_Lit;
    Client->EngineShowFlags.AntiAliasing = !InIsLow;
    Client->EngineShowFlags.LumenGlobalIllumination = !InIsLow;
}

bool UPlatformHelper::IsControlKeyDown()
{
    // The initialized test must come first, because Get needs a running Slate application.
    return FSlateApplication::IsInitialized() && FSlateApplication::Get().GetModifierKeys().IsControlDown();
}

bool UPlatformHelper::CheckInputName(const std::vector<FString>& InNameList)
{
    if (!FSlateApplication::IsInitialized())
    {
        return false;
    }
    const std::shared_ptr<SWidget> Focused = FSlateApplication::Get().GetKeyboardFocusedWidget();
    if (!Focused)
    {
        return false;
    }
    // The names are compared with the focused widget's Slate type, such as "SEditableText", not
    // with a name given to one widget. An empty list gives false.
    const FString Type = Focused->GetTypeAsString();
    for (const FString& Name : InNameList)
    {
        if (StringUtils::Equals(Type, Name, ESearchCase::IgnoreCase))
        {
            return true;
        }
    }
    return false;
}
