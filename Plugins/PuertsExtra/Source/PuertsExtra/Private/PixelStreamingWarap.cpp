/*
 * Streams the game viewport through Pixel Streaming and can launch a signalling server of its own.
 * StartStreaming claims a free streamer ID, connects viewport, video input and server address, and
 * listens for changes of the quality controller; StopStreaming undoes this.
 * bUseExternalSignallingServer decides whether stopping the stream also stops the server, and
 * StartSignalling clears it. Address and ports are read when a start method runs, so they must be
 * set beforehand.
 */
#include "PixelStreamingWarap.h"

#include "GameWindowAccess.h"

#include "Engine/Engine.h"
#include "IPixelStreamingModule.h"
#include "Logging/LogMacros.h"
#include "PixelStreamingDelegates.h"
#include "PixelStreamingServers.h"
#include "PixelStreamingVideoInput.h"
#include "String/Printf.h"
#include "String/StringUtils.h"
#include "UObject/ReflectionBuilder.h"

VELMORA_REGISTER_CLASS(UPixelStreamingWarap, "PuertsExtra")
{
    Class.Property("SignallingServerIP", &UPixelStreamingWarap::SignallingServerIP)
        .Property("StreamerPort", &UPixelStreamingWarap::StreamerPort)
        .Property("ViewerPort", &UPixelStreamingWarap::ViewerPort)
        .Property("bUseExternalSignallingServer", &UPixelStreamingWarap::bUseExternalSignallingServer);
    constexpr EFunctionFlags Flags = EFunctionFlags::Public | EFunctionFlags::Native | EFunctionFlags::Final |
                                     EFunctionFlags::ScriptCallable;
    Class.Function("ForceKeyFrame", &UPixelStreamingWarap::ForceKeyFrame, Flags);
    Class.Function("StartSignalling", &UPixelStreamingWarap::StartSignalling, Flags);
    Class.Function("StartStreaming", &UPixelStreamingWarap::StartStreaming, Flags);
    Class.Function("StopSignalling", &UPixelStreamingWarap::StopSignalling, Flags);
    Class.Function("StopStreaming", &UPixelStreamingWarap::StopStreaming, Flags);
}

UPixelStreamingWarap::~UPixelStreamingWarap()
{
    // Covers an object deleted without BeginDestroy. After BeginDestroy the streamer is already
    // null and this returns at once.
    StopStreaming();
}

void UPixelStreamingWarap::BeginDestroy()
{
    StopStreaming();
    Super::BeginDestroy();
}

void UPixelStreamingWarap::StartSignalling()
{
    // A ready server is kept, even if the ports have changed since its launch. One that is not
    // ready is stopped and replaced below.
    if (SignallingServer && SignallingServer->IsReady())
    {
        return;
    }
    // From here the server belongs to this object, so StopStreaming will take it down together
    // with the stream.
    bUseExternalSignallingServer = false;
    if (SignallingServer)
    {
        SignallingServer->Stop();
    }
    SignallingServer = UE::PixelStreamingServers::MakeSignallingServer();
    UE::PixelStreamingServers::FLaunchArgs Args;
    Args.ProcessArgs = Printf("--HttpPort=%d --StreamerPort=%d", ViewerPort, StreamerPort);
    SignallingServer->Launch(Args);
}

void UPixelStreamingWarap::StartStreaming()
{
    // A running stream keeps its settings; a new address or port takes effect after StopStreaming
    // and another start.
    if (Streamer)
    {
        return;
    }
    IPixelStreamingModule& Module = IPixelStreamingModule::Get();
    for (int32 Index = 0; Index < 100; ++Index)
    {
        const FString Id = Printf("%d", Index);
        Streamer = Module.FindStreamer(Id);
        // An ID that is already taken yields a streamer and the search goes on. With "0" and "1"
        // in use, the third pass creates "2".
        if (!Streamer)
        {
            Streamer = Module.CreateStreamer(Id);
            if (!Streamer)
            {
                // Streamer is null here, so a later call can try again.
                return;
            }
            break;
        }
    }
    if (UGameViewportClient* Client = GetGameViewportClient())
    {
        Streamer->SetTargetViewport(Client);
        Streamer->SetTargetWindow(GetGameViewportWindow());
    }
    // Input and address are set before StartStreaming below, which needs both to know what to send
    // and where to connect.
    Streamer->SetVideoInput(FPixelStreamingVideoInputBackBuffer::Create());
    Streamer->SetSignallingServerURL(Printf("ws://%s:%d", SignallingServerIP, StreamerPort));
    if (UPixelStreamingDelegates* Delegates = UPixelStreamingDelegates::GetPixelStreamingDelegates())
    {
        // Copied into the lambda in place of this, so the callback stays valid whatever happens to
        // the object. The event covers other streamers as well, hence the comparison of IDs.
        const FString StreamerId = Streamer->GetId();
        QualityControllerHandle = Delegates->OnQualityControllerChangedNative.AddLambda(
            [StreamerId](FString EventStreamerId, FString PlayerId)
            {
                if (StringUtils::Equals(EventStreamerId, StreamerId, ESearchCase::IgnoreCase))
                {
                    UE_LOG(LogTemp, Display, "[PixelStream] streamer=%s qualityController=%s", StreamerId,
                           PlayerId);
                }
            });
    }
    Streamer->StartStreaming();
}

void UPixelStreamingWarap::StopStreaming()
{
    if (!Streamer)
    {
        return;
    }
    // Without the removal each restart would leave one more listener behind, still logging for its
    // old ID.
    if (QualityControllerHandle.IsValid())
    {
        if (UPixelStreamingDelegates* Delegates = UPixelStreamingDelegates::GetPixelStreamingDelegates())
        {
            Delegates->OnQualityControllerChangedNative.Remove(QualityControllerHandle);
        }
        QualityControllerHandle.Reset();
    }
    // An external server may serve others, so it is left running.
    if (!bUseExternalSignallingServer)
    {
        StopSignalling();
    }
    Streamer->SetTargetViewport(nullptr);
    Streamer->SetTargetWindow({});
    Streamer->StopStreaming();
    // The null pointer is what marks the stream as stopped and lets StartStreaming run again.
    Streamer.reset();
}

void UPixelStreamingWarap::StopSignalling()
{
    if (SignallingServer)
    {
        SignallingServer->Stop();
        SignallingServer.reset();
    }
}

void UPixelStreamingWarap::ForceKeyFrame()
{
    if (Streamer && Streamer->IsStreaming())
    {
        Streamer->ForceKeyFrame();
    }
}
