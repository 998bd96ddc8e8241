// A pixel-streaming streamer of the stand-in: while it streams, it reads the target viewport's
// frames through its video input and writes them as PNG into Saved/PixelStreaming/<id>/ of the
// project, at most twice a second; the first frame and each one after ForceKeyFrame are key
// frames. There is no WebRTC: the signalling URL is recorded, not dialled. Game thread.
#pragma once
#include "CoreTypes.h"
#include "UObject/WeakObjectPtr.h"
#include <memory>

class FPixelStreamingVideoInput;
class SWindow;
class UGameViewportClient;

class IPixelStreamingStreamer
{
public:
    virtual ~IPixelStreamingStreamer() = default;

    virtual FString GetId() const = 0;
    // The game viewport whose frames are streamed; null clears it.
    virtual void SetTargetViewport(UGameViewportClient* ViewportClient) = 0;
    virtual void SetTargetWindow(std::weak_ptr<SWindow> Window) = 0;
    virtual void SetVideoInput(std::shared_ptr<FPixelStreamingVideoInput> Input) = 0;
    virtual void SetSignallingServerURL(const FString& URL) = 0;
    virtual FString GetSignallingServerURL() const = 0;
    virtual void StartStreaming() = 0;
    virtual void StopStreaming() = 0;
    virtual bool IsStreaming() const = 0;
    // The next frame written is a key frame.
    virtual void ForceKeyFrame() = 0;

    // What the streamer did, for tests and logs.
    virtual int32 GetFramesWritten() const = 0;
    virtual int32 GetKeyFramesWritten() const = 0;
    virtual FString GetFrameFolder() const = 0;
    virtual bool HasTargetViewport() const = 0;
    virtual bool HasTargetWindow() const = 0;
};
