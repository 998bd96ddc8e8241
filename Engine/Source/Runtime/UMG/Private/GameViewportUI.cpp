/*
 * Hosts the game's widget tree in one window and advances it from the core ticker. Engine
 * delegates start it once the engine has a game viewport and stop it before exit. Start builds an
 * overlay with the game's input layer at the bottom and a canvas for added widgets above it. Each
 * tick then fits the window to the viewport, replays the scripted input that is due, ticks the
 * application and, if asked, records the frame. Widgets can be added only between Start and Stop,
 * while the canvas exists.
 */
#include "GameViewportUI.h"

#include "Containers/Ticker.h"
#include "Engine/Engine.h"
#include "Engine/GameViewportClient.h"
#include "Engine/Viewport.h"
#include "Framework/SlateApplication.h"
#include "HAL/PlatformApplicationMisc.h"
#include "InputCoreTypes.h"
#include "Logging/LogMacros.h"
#include "Misc/CommandLine.h"
#include "Misc/CoreDelegates.h"
#include "Misc/FileHelper.h"
#include "Misc/Parse.h"
#include "SlateFrameRecorder.h"
#include "String/Printf.h"
#include <algorithm>

namespace
{
// The game's own layer: input no widget above it handled goes to the viewport client.
class SGameViewportLayer : public SLeafWidget
{
    SLATE_DECLARE_WIDGET(SGameViewportLayer, SLeafWidget)
    void Construct(UGameViewportClient* InClient)
    {
        Client = InClient;
        Visibility = EVisibility::Visible;
    }
    bool SupportsKeyboardFocus() const override { return true; }
    FReply OnMouseButtonDown(const FGeometry&, const FPointerEvent& MouseEvent) override
    {
        // Focus is requested only when the client consumed the press, so that the key events that
        // follow come to this layer.
        return Forward(MouseEvent.GetEffectingButton(), IE_Pressed)
                   ? FReply::Handled().SetUserFocus(shared_from_this(), EFocusCause::Mouse)
                   : FReply::Unhandled();
    }
    FReply OnMouseButtonUp(const FGeometry&, const FPointerEvent& MouseEvent) override
    {
        return Forward(MouseEvent.GetEffectingButton(), IE_Released) ? FReply::Handled()
                                                                     : FReply::Unhandled();
    }
    FReply OnKeyDown(const FGeometry&, const FKeyEvent& InKeyEvent) override
    {
        return Forward(InKeyEvent.GetKey(), InKeyEvent.IsRepeat() ? IE_Repeat : IE_Pressed)
                   ? FReply::Handled()
                   : FReply::Unhandled();
    }
    FReply OnKeyUp(const FGeometry&, const FKeyEvent& InKeyEvent) override
    {
        return Forward(InKeyEvent.GetKey(), IE_Released) ? FReply::Handled() : FReply::Unhandled();
    }
    void OnFocusLost(const FFocusEvent&) override
    {
        // With the focus elsewhere, key releases may no longer arrive here, so the client is told,
        // provided it has a viewport to pass along.
        if (Client && Client->GetViewport())
        {
            Client->LostFocus(Client->GetViewport());
        }
    }

protected:
    FVector2D ComputeDesiredSize(float) const override { return {0, 0}; }
    // Adds no elements and returns LayerId unchanged, as no higher layer was used. The layer is
    // still Visible, so it takes part in hit testing.
    int32 OnPaint(const FPaintArgs&, const FGeometry&, const FSlateRect&, FSlateWindowElementList&,
                  int32 LayerId, const FWidgetStyle&, bool) const override
    {
        return LayerId;
    }

private:
    // Turns a key or mouse button event into one InputKey call, whose result decides whether the
    // caller's reply is handled. A missing client or an invalid key gives false, which leaves the
    // event unhandled.
    bool Forward(const FKey& Key, EInputEvent Event) const
    {
        if (!Client || !Key.IsValid())
        {
            return false;
        }
        FInputKeyEventArgs Args;
        Args.Viewport = Client->GetViewport();
        Args.Key = Key;
        Args.Event = Event;
        return Client->InputKey(Args);
    }

    // A plain pointer that does not keep the client alive; the client has to outlive any input
    // sent to this layer.
    UGameViewportClient* Client = nullptr;
};

FTSTicker::FDelegateHandle GTickerHandle;
DEFINE_LOG_CATEGORY_STATIC(LogGameViewportUI, Log, All);

struct FEngineHooks
{
    // Runs during static initialization through GEngineHooks, so the handlers are bound before the
    // engine broadcasts. With no game viewport nothing starts, and the later Stop returns at once.
    FEngineHooks()
    {
        FCoreDelegates::OnPostEngineInit.AddLambda(
            []
            {
                if (GEngine && GEngine->GameViewport)
                {
                    FGameViewportUI::Get().Start(GEngine->GameViewport);
                }
            });
        FCoreDelegates::OnPreExit.AddLambda([] { FGameViewportUI::Get().Stop(); });
        // These can be called before Start or after Stop; without a canvas the calls have no
        // effect.
        FGameViewportOverlay::AddWidget = [](const std::shared_ptr<SWidget>& Content, int32 ZOrder)
        { FGameViewportUI::Get().AddViewportWidgetContent(Content, ZOrder); };
        FGameViewportOverlay::RemoveWidget = [](const std::shared_ptr<SWidget>& Content)
        { FGameViewportUI::Get().RemoveViewportWidgetContent(Content); };
    }
} GEngineHooks;
} // namespace

struct FGameViewportUI::FInputScript
{
    std::vector<FInputScriptEvent> Events;
    // Index of the first event not yet replayed. It never passes Events.size(), so the pending
    // count cannot wrap: 5 events with Next at 2 leave 3.
    size_t Next = 0;
};

size_t FGameViewportUI::GetPendingInputEvents() const
{
    return Script ? Script->Events.size() - Script->Next : 0;
}

void FGameViewportUI::ReadCommandLine()
{
    const FString CommandLine = FCommandLine::Get();
    // Cleared first so that a new Start does not inherit the folder, last frame or script of an
    // earlier run.
    RecordFolder.clear();
    LastRecordedFrame.clear();
    Script.reset();
    FParse::Value(CommandLine, "SlateRecord=", RecordFolder);
    FString ScriptPath;
    if (FParse::Value(CommandLine, "InputScript=", ScriptPath) && !ScriptPath.empty())
    {
        FString Text;
        if (!FFileHelper::LoadFileToString(Text, ScriptPath.c_str()))
        {
            UE_LOG(LogGameViewportUI, Error, "Cannot read the input script %s", ScriptPath);
            // Script stays null here, so the run goes on without scripted input; a record folder
            // read above still applies.
            return;
        }
        std::vector<FString> Errors;
        Script = std::make_shared<FInputScript>();
        Script->Events = ParseInputScript(Text, Errors);
        for (const FString& Error : Errors)
        {
            UE_LOG(LogGameViewportUI, Warning, "Input script %s: %s", ScriptPath, Error);
        }
        UE_LOG(LogGameViewportUI, Log, "Input script %s: %d events", ScriptPath,
               static_cast<int32>(Script->Events.size()));
    }
}

FGameViewportUI& FGameViewportUI::Get()
{
    static FGameViewportUI Host;
    return Host;
}

bool FGameViewportUI::Start(UGameViewportClient* Client)
{
    // A second Start while a window exists, or one without a client, changes nothing and returns
    // false.
    if (Window || !Client)
    {
        return false;
    }
    ViewportClient = Client;
    ReadCommandLine();
    FSlateApplication& App = FSlateApplication::Create();
    // Without a viewport the window starts at 0 x 0; TickFrame resizes it once there is one.
    const FIntPoint Size = Client->GetViewport() ? Client->GetViewport()->GetSizeXY() : FIntPoint(0, 0);
    UILayer = SNew<SConstraintCanvas>(SConstraintCanvas::FArguments{});
    auto ViewportLayer = std::make_shared<SGameViewportLayer>();
    ViewportLayer->Construct(Client);
    auto Root = SNew<SOverlay>(SOverlay::FArguments{});
    // Slot order matters: later children lie on top, so the canvas's widgets come before the game
    // layer for input.
    Root->AddSlot(SOverlay::Slot(ViewportLayer));
    Root->AddSlot(SOverlay::Slot(UILayer));
    SWindow::FArguments WindowArgs;
    WindowArgs.Title = "Velmora";
    WindowArgs.ClientSize = FVector2D(Size.X, Size.Y);
    WindowArgs.Content = Root;
    Window = App.AddWindow(SNew<SWindow>(WindowArgs));
    // The keys reach the game from the start, without a click into the view first.
    Client->SetGameViewportWidget(ViewportLayer);
    App.RegisterGameViewport(ViewportLayer);
    App.SetSoftwareCursorProvider(
        [](EMouseCursor::Type Cursor) -> std::shared_ptr<SWidget>
        {
            // The client is looked up on each call, not captured, so after Stop this yields null
            // instead of a stale pointer.
            UGameViewportClient* Current = FGameViewportUI::Get().ViewportClient;
            return Current && Current->bUseSoftwareCursorWidgets ? Current->GetSoftwareCursorWidget(Cursor)
                                                                 : nullptr;
        });

    // The desktop pulls the window's pixels from the game viewport on demand; the callback reports
    // false when there is no viewport.
    FHeadlessDesktop::Get().SetWindow(FIntPoint(0, 0),
                                      [](FIntPoint& OutSize, std::vector<FColor>& OutPixels)
                                      {
                                          UGameViewportClient* Current =
                                              FGameViewportUI::Get().ViewportClient;
                                          FViewport* Viewport = Current ? Current->GetViewport() : nullptr;
                                          if (!Viewport)
                                          {
                                              return false;
                                          }
                                          OutSize = Viewport->GetSizeXY();
                                          return Viewport->ReadPixels(OutPixels);
                                      });
    GTickerHandle = FTSTicker::GetCoreTicker().AddTicker(
        [](float DeltaTime)
        {
            FGameViewportUI::Get().TickFrame(DeltaTime);
            // Returning true keeps the ticker registered until Stop removes it.
            return true;
        });
    return true;
}

void FGameViewportUI::Stop()
{
    if (!Window)
    {
        return;
    }
    // Removed first so that no tick can run on a half-dismantled host.
    FTSTicker::RemoveTicker(GTickerHandle);
    if (!LastRecordedFrame.empty())
    {
        UE_LOG(LogGameViewportUI, Display, "Slate frames recorded in %s; the last is %s", RecordFolder,
               LastRecordedFrame);
    }
    FHeadlessDesktop::Get().ClearWindow();
    FSlateApplication::Get().UnregisterGameViewport();
    if (ViewportClient)
    {
        ViewportClient->SetGameViewportWidget(nullptr);
    }
    // A null Window makes a repeated Stop harmless and lets Start run again. The application shuts
    // down last because the steps above still use it.
    Window.reset();
    UILayer.reset();
    ViewportClient = nullptr;
    FSlateApplication::Shutdown();
}

void FGameViewportUI::TickFrame(float DeltaTime)
{
    if (!Window || !FSlateApplication::IsInitialized())
    {
        return;
    }
    if (ViewportClient && ViewportClient->GetViewport())
    {
        const FIntPoint Size = ViewportClient->GetViewport()->GetSizeXY();
        // Done before the application ticks, so the coming frame is laid out at the viewport's
        // current size.
        Window->Resize(FVector2D(Size.X, Size.Y));
    }
    FSlateApplication& App = FSlateApplication::Get();
    // Events of frame N arrive before frame N is laid out, against the layout of frame N - 1.
    const uint64 NextFrame = App.GetPaintFrameCounter() + 1;
    // Relies on events being in frame order, as it stops at the first later one. With the counter
    // at 9, NextFrame is 10: events for frames 8 and 10 are replayed and one for 12 waits.
    while (Script && Script->Next < Script->Events.size() && Script->Events[Script->Next].Frame <= NextFrame)
    {
        ReplayInputEvent(App, Script->Events[Script->Next++]);
    }
    App.Tick(DeltaTime);
    if (!RecordFolder.empty())
    {
        const FVector2D Size = Window->GetSizeInScreen();
        // Recording follows the tick because it takes the frame just painted. A failed write
        // leaves LastRecordedFrame naming the last one that succeeded.
        if (WriteSlateFrameRecord(RecordFolder, App.GetLastFrame(),
                                  FIntPoint(static_cast<int32>(Size.X), static_cast<int32>(Size.Y))))
        {
            // The number is padded to five digits: frame 42 gives frame_00042.png.
            LastRecordedFrame =
                Printf("%s/frame_%05d.png", RecordFolder, static_cast<int32>(App.GetLastFrame().FrameNumber));
        }
    }
}

void FGameViewportUI::AddViewportWidgetContent(const std::shared_ptr<SWidget>& Content, int32 ZOrder)
{
    // Adding content that is already present is ignored, so its first ZOrder stays: adding with 0
    // and then 10 keeps 0.
    if (!UILayer || !Content || HasViewportWidgetContent(Content))
    {
        return;
    }
    SConstraintCanvas::FSlot Slot;
    Slot.Widget = Content;
    // Anchors from (0, 0) to (1, 1) with zero offsets stretch the content over the whole canvas.
    Slot.AnchorMin = FVector2D(0, 0);
    Slot.AnchorMax = FVector2D(1, 1);
    Slot.Offset = FMargin(0);
    Slot.ZOrder = ZOrder;
    UILayer->AddSlot(Slot);
}

void FGameViewportUI::RemoveViewportWidgetContent(const std::shared_ptr<SWidget>& Content)
{
    if (UILayer)
    {
        UILayer->RemoveSlot(Content);
    }
}

bool FGameViewportUI::HasViewportWidgetContent(const std::shared_ptr<SWidget>& Content) const
{
    return UILayer && UILayer->FindSlot(Content) != nullptr;
}
