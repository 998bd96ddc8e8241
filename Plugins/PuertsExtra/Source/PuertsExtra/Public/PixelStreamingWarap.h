// UPixelStreamingWarap: lets the scripts stream the application's viewport. It launches a local
// signalling server (unless an external one is used), makes or takes a streamer, points it at the
// server and starts and stops it. Game thread.
#pragma once
#include "CoreTypes.h"
#include "Delegates/DelegateHandle.h"
#include "UObject/Object.h"
#include <memory>

class IPixelStreamingStreamer;
namespace UE::PixelStreamingServers
{
class IServer;
}

class UPixelStreamingWarap : public UObject
{
    VELMORA_CLASS(UPixelStreamingWarap, UObject)
    ~UPixelStreamingWarap() override;

    FString SignallingServerIP = "127.0.0.1";
    int32 StreamerPort = 8888;
    int32 ViewerPort = 80;
    bool bUseExternalSignallingServer = true;

    void ForceKeyFrame();
    void StartSignalling();
    void StartStreaming();
    void StopSignalling();
    void StopStreaming();

    const std::shared_ptr<IPixelStreamingStreamer>& GetStreamer() const { return Streamer; }
    const std::shared_ptr<UE::PixelStreamingServers::IServer>& GetSignallingServer() const
    {
        return SignallingServer;
    }

protected:
    void BeginDestroy() override;

private:
    std::shared_ptr<IPixelStreamingStreamer> Streamer;
    FDelegateHandle QualityControllerHandle;
    std::shared_ptr<UE::PixelStreamingServers::IServer> SignallingServer;
};
