// The stand-in's streamer. Game thread.
#pragma once
#include "IPixelStreamingStreamer.h"

#include "Containers/Ticker.h"
#include "Engine/GameViewportClient.h"

// Settings may be given in any order, before or after StartStreaming, because Tick looks at them
// afresh each time. Must be created through a shared_ptr, as the ticker callback refers to it
// weakly.
class FPixelStreamingStreamer final : public IPixelStreamingStreamer,
                                      public std::enable_shared_from_this<FPixelStreamingStreamer>
{
public:
    explicit FPixelStreamingStreamer(FString InId) : Id(std::move(InId)) {}
    ~FPixelStreamingStreamer() override;

    FString GetId() const override { return Id; }
    void SetTargetViewport(UGameViewportClient* ViewportClient) override { TargetViewport = ViewportClient; }
    void SetTargetWindow(std::weak_ptr<SWindow> Window) override { TargetWindow = std::move(Window); }
    void SetVideoInput(std::shared_ptr<FPixelStreamingVideoInput> Input) override
    {
        VideoInput = std::move(Input);
    }
    void SetSignallingServerURL(const FString& URL) override { SignallingURL = URL; }
    FString GetSignallingServerURL() const override { return SignallingURL; }
    void StartStreaming() override;
    void StopStreaming() override;
    bool IsStreaming() const override { return bStreaming; }
    // Only marks the next saved frame to be counted as a key frame; several calls before that
    // frame count once.
    void ForceKeyFrame() override { bKeyFramePending = true; }

    int32 GetFramesWritten() const override { return FramesWritten; }
    int32 GetKeyFramesWritten() const override { return KeyFramesWritten; }
    FString GetFrameFolder() const override;
    bool HasTargetViewport() const override { return TargetViewport.IsValid(); }
    bool HasTargetWindow() const override { return !TargetWindow.expired(); }

    // One ticker step: writes a frame when half a second has passed since the last one.
    void Tick();

private:
    FString Id;
    // Weak, so a viewport client that goes away merely pauses the writing.
    TWeakObjectPtr<UGameViewportClient> TargetViewport;
    std::weak_ptr<SWindow> TargetWindow;
    // Tick only requires that an input is set; the pixels come from the viewport.
    std::shared_ptr<FPixelStreamingVideoInput> VideoInput;
    FString SignallingURL;
    FTSTicker::FDelegateHandle TickerHandle;
    bool bStreaming = false;
    bool bKeyFramePending = true;
    double LastFrameSeconds = 0.0;
    // Tells whether LastFrameSeconds belongs to this run; StartStreaming clears it.
    bool bWroteAny = false;
    // Both counts cover the streamer's whole life, across stops and restarts.
    int32 FramesWritten = 0;
    int32 KeyFramesWritten = 0;
};
