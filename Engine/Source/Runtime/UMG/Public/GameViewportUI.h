// The game viewport's user-interface host: once the engine has its game viewport, the framework starts
// (FSlateApplication) with one top-level window of the viewport's size holding the viewport layer and
// the user-interface layer above it; the window's pixels on the headless desktop are the viewport's
// frames. The framework ticks once per engine frame and stops when the engine exits. Game thread.
#pragma once
#include "Widgets/SlateLayoutWidgets.h"
#include "Widgets/SWindow.h"

class UGameViewportClient;

class FGameViewportUI
{
public:
    static FGameViewportUI& Get();

    // Starts the framework for Client (once); returns false when it already runs.
    bool Start(UGameViewportClient* Client);
    void Stop();
    bool IsRunning() const { return static_cast<bool>(Window); }

    const std::shared_ptr<SWindow>& GetWindow() const { return Window; }
    // Adds Content to the user-interface layer at ZOrder (higher on top).
    void AddViewportWidgetContent(const std::shared_ptr<SWidget>& Content, int32 ZOrder);
    void RemoveViewportWidgetContent(const std::shared_ptr<SWidget>& Content);
    bool HasViewportWidgetContent(const std::shared_ptr<SWidget>& Content) const;

    // One framework frame (the engine calls it through its ticker).
    void TickFrame(float DeltaTime);

    // Where -SlateRecord writes the frames (empty: not recording), and the last PNG written.
    const FString& GetRecordFolder() const { return RecordFolder; }
    const FString& GetLastRecordedFrame() const { return LastRecordedFrame; }
    // The -InputScript events not replayed yet.
    size_t GetPendingInputEvents() const;

private:
    void ReadCommandLine();

    std::shared_ptr<SWindow> Window;
    std::shared_ptr<SConstraintCanvas> UILayer;
    UGameViewportClient* ViewportClient = nullptr;
    FString RecordFolder;
    FString LastRecordedFrame;
    struct FInputScript;
    std::shared_ptr<FInputScript> Script;
};
