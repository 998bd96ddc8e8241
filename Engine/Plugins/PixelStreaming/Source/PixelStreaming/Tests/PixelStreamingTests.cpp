// The pixel-streaming stand-in: the signalling server is a real process on local ports, streamers
// write the viewport's frames at most twice a second.
#include "IPixelStreamingModule.h"
#include "PixelStreamingDelegates.h"
#include "PixelStreamingServers.h"
#include "PixelStreamingVideoInput.h"

#include "Containers/Ticker.h"
#include "Engine/Engine.h"
#include "Engine/GameViewportClient.h"
#include "Engine/Viewport.h"
#include "FreeLocalPort.h"
#include "GameViewportUI.h"
#include "HAL/PlatformProcessChild.h"
#include "HAL/PlatformTime.h"
#include "Misc/Paths.h"
#include "TempFolder.h"
#include "UObject/GarbageCollection.h"
#include "UObject/ObjectGlobals.h"
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <filesystem>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
// The whole answer to a GET of "/", or empty when nothing answers.
std::string HttpGet(int32 Port)
{
    // The reply stays empty when the connection is refused, and the stop test relies on that to
    // show that the port is closed again.
    const int Fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in Address{};
    Address.sin_family = AF_INET;
    Address.sin_port = htons(static_cast<uint16_t>(Port));
    Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string Reply;
    if (::connect(Fd, reinterpret_cast<sockaddr*>(&Address), sizeof(Address)) == 0)
    {
        // One less than the array size leaves out the terminating zero, which is not part of an
        // HTTP request.
        const char Request[] = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        ::send(Fd, Request, sizeof(Request) - 1, MSG_NOSIGNAL);
        char Buffer[1024];
        pollfd Wait{Fd, POLLIN, 0};
        // Each wait lasts at most five seconds. The loop ends when the server closes the
        // connection, when reading fails or when nothing more arrives, so a reply split over
        // several reads is still joined whole.
        while (::poll(&Wait, 1, 5000) > 0)
        {
            const ssize_t Count = ::recv(Fd, Buffer, sizeof(Buffer), 0);
            if (Count <= 0)
            {
                break;
            }
            Reply.append(Buffer, static_cast<size_t>(Count));
        }
    }
    ::close(Fd);
    return Reply;
}
} // namespace

TEST(PixelStreamingServers, SignallingServerAnswersUntilStopped)
{
    UE::PixelStreamingServers::SetServerBinaryOverride(PIXEL_STREAMING_SERVER);
    const int32 HttpPort = FreeLocalPort();
    const int32 StreamerPort = FreeLocalPort();
    std::shared_ptr<UE::PixelStreamingServers::IServer> Server =
        UE::PixelStreamingServers::MakeSignallingServer();
    EXPECT_FALSE(Server->IsReady());
    UE::PixelStreamingServers::FLaunchArgs Args;
    Args.ProcessArgs =
        "--HttpPort=" + std::to_string(HttpPort) + " --StreamerPort=" + std::to_string(StreamerPort);
    ASSERT_TRUE(Server->Launch(Args));
    // The second launch is refused because the object still holds its child; the checks below show
    // that the first server keeps running.
    EXPECT_FALSE(Server->Launch(Args));
    ASSERT_TRUE(Server->IsReady());
    // Stop sets the reported id to 0, so the number is kept here to ask afterwards whether that
    // process is gone.
    const int32 Pid = Server->GetProcessId();
    EXPECT_TRUE(FPlatformProcessLiveness::IsProcessAlive(static_cast<uint32>(Pid)));
    const std::string Page = HttpGet(HttpPort);
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(Page.rfind("HTTP/1.1 200 OK", 0), 0u) << Page;
    EXPECT_NE(Page.find("streamer port: " + std::to_string(StreamerPort)), std::string::npos);

    Server->Stop();
    EXPECT_FALSE(Server->IsReady());
    EXPECT_EQ(Server->GetProcessId(), 0);
    EXPECT_FALSE(FPlatformProcessLiveness::IsProcessAlive(static_cast<uint32>(Pid)));
    EXPECT_EQ(HttpGet(HttpPort), "");
    // The override is one static for the whole process, so leaving this path in place would affect
    // later tests.
    UE::PixelStreamingServers::SetServerBinaryOverride("");
}

TEST(PixelStreamingServers, AMissingProgramDoesNotStart)
{
    UE::PixelStreamingServers::SetServerBinaryOverride("/nonexistent/PixelStreamingSignallingServer");
    std::shared_ptr<UE::PixelStreamingServers::IServer> Server =
        UE::PixelStreamingServers::MakeSignallingServer();
    UE::PixelStreamingServers::FLaunchArgs Args;
    Args.ProcessArgs = "--HttpPort=" + std::to_string(FreeLocalPort());
    // Bounds the wait in case a child is created but never answers.
    Args.ReadyTimeoutSeconds = 2.0;
    // The result is not checked: a missing program may fail at launch or as a child that ends at
    // once, and neither may count as ready.
    Server->Launch(Args);
    EXPECT_FALSE(Server->IsReady());
    Server->Stop();
    UE::PixelStreamingServers::SetServerBinaryOverride("");
}

TEST(PixelStreaming, StreamersByIdAndTheirFrames)
{
    FTempFolder Temp("PixelStreamingTest");
    // Frames go below the project folder, so it is pointed at the temporary one before a streamer
    // exists.
    FPaths::SetProjectDir(Temp.Path() + "/");
    // The frame limit is tested against a clock that the test moves itself, so real waiting plays
    // no part.
    FScopedPlatformTimeOverride Clock(100.0);
    UEngine* Engine = NewObject<UEngine>();
    // Rooting keeps garbage collection from taking the engine while the test uses it through plain
    // pointers.
    Engine->AddToRoot();
    GEngine = Engine;
    Engine->Init();
    Engine->Start();

    IPixelStreamingModule& Module = IPixelStreamingModule::Get();
    ASSERT_NE(UPixelStreamingDelegates::GetPixelStreamingDelegates(), nullptr);
    EXPECT_EQ(Module.FindStreamer("0"), nullptr);
    std::shared_ptr<IPixelStreamingStreamer> Streamer = Module.CreateStreamer("0");
    ASSERT_NE(Streamer, nullptr);
    EXPECT_EQ(Module.CreateStreamer("0"), nullptr);
    // The refused duplicate has not replaced the first streamer.
    EXPECT_EQ(Module.FindStreamer("0"), Streamer);

    // No user-interface framework: no back-buffer input, so nothing is written.
    EXPECT_EQ(FPixelStreamingVideoInputBackBuffer::Create(), nullptr);
    Streamer->SetTargetViewport(Engine->GameViewport);
    Streamer->StartStreaming();
    FTSTicker::GetCoreTicker().Tick(0.f);
    EXPECT_EQ(Streamer->GetFramesWritten(), 0);
    Streamer->StopStreaming();

    FGameViewportUI::Get().Start(Engine->GameViewport);
    // The input can be created only now that the user interface runs; before Start the same call
    // gave null.
    Streamer->SetVideoInput(FPixelStreamingVideoInputBackBuffer::Create());
    FViewport* Viewport = Engine->GameViewport->GetViewport();
    const FIntPoint Size = Viewport->GetSizeXY();
    // The pixel count must match the size, so one solid colour fills Size.X * Size.Y entries.
    Viewport->GetFrame()->Set(
        Size, std::vector<FColor>(static_cast<size_t>(Size.X * Size.Y), FColor(10, 20, 30, 255)));
    Streamer->StartStreaming();
    EXPECT_TRUE(Streamer->IsStreaming());
    // Ten ticks 0.1 s apart write a frame at least half a second apart: two of them.
    for (int32 Step = 0; Step < 10; ++Step)
    {
        // The clock advances after the tick, so the ticks see 100.0 to about 100.9. The first
        // frame is due at once and the second half a second later; a third could not come before
        // about 101.0.
        FTSTicker::GetCoreTicker().Tick(0.1f);
        Clock.Advance(0.1);
    }
    EXPECT_EQ(Streamer->GetFramesWritten(), 2);
    EXPECT_EQ(Streamer->GetKeyFramesWritten(), 1);
    Streamer->ForceKeyFrame();
    FTSTicker::GetCoreTicker().Tick(0.1f);
    // The clock has not moved since the loop ended, so the check leaves room for the forced key
    // frame to wait for its half-second slot.
    EXPECT_LE(Streamer->GetFramesWritten(), 3);
    Clock.Advance(0.5);
    FTSTicker::GetCoreTicker().Tick(0.1f);
    EXPECT_EQ(Streamer->GetFramesWritten(), 3);
    // The request made before the wait is still honoured: the third frame is the second key frame.
    EXPECT_EQ(Streamer->GetKeyFramesWritten(), 2);
    // Frame numbers start at zero, so the third frame is number 2, in a folder named after the
    // streamer's id.
    EXPECT_TRUE(std::filesystem::exists(Temp.Path("Saved/PixelStreaming/0/frame_000002.png")));
    Streamer->StopStreaming();
    FTSTicker::GetCoreTicker().Tick(1.f);
    // A full second makes a frame overdue, so an unchanged count shows that stopping, not the rate
    // limit, holds it back.
    Clock.Advance(1.0);
    FTSTicker::GetCoreTicker().Tick(1.f);
    EXPECT_EQ(Streamer->GetFramesWritten(), 3);

    // Streamers go first because they read the viewport. The engine is then unrooted and GEngine
    // cleared before collection, so the global does not point at a freed object.
    Module.RemoveAllStreamers();
    FGameViewportUI::Get().Stop();
    Engine->PreExit();
    Engine->RemoveFromRoot();
    GEngine = nullptr;
    CollectGarbage();
    FPaths::SetProjectDir("");
}
