// UPixelStreamingWarap against the pixel-streaming stand-in and a real signalling server process.
#include "PixelStreamingWarap.h"

#include "GameWindowTestEngine.h"

#include "FreeLocalPort.h"
#include "HAL/PlatformProcessChild.h"
#include "IPixelStreamingModule.h"
#include "Logging/LogCapture.h"
#include "PixelStreamingDelegates.h"
#include "PixelStreamingServers.h"
#include <gtest/gtest.h>

namespace
{
// Engine is a member, so it is built before SetUp and destroyed after TearDown. TearDown can
// therefore remove the streamers while the engine still exists. The binary override and the
// streamer list outlive a single test, so both are cleared here; otherwise the next test would
// begin with this one's leftovers.
class PixelStreamingWrapperTest : public testing::Test
{
protected:
    void SetUp() override { UE::PixelStreamingServers::SetServerBinaryOverride(PIXEL_STREAMING_SERVER); }
    void TearDown() override
    {
        IPixelStreamingModule::Get().RemoveAllStreamers();
        UE::PixelStreamingServers::SetServerBinaryOverride("");
    }
    UPixelStreamingWarap* MakeWrapper() const
    {
        // Free ports replace the defaults 8888 and 80, so a test that starts a real server does
        // not depend on those two being unused or on the right to bind port 80.
        UPixelStreamingWarap* Wrapper = NewObject<UPixelStreamingWarap>();
        Wrapper->StreamerPort = FreeLocalPort();
        Wrapper->ViewerPort = FreeLocalPort();
        return Wrapper;
    }
    FGameWindowTestEngine Engine;
};
} // namespace

TEST_F(PixelStreamingWrapperTest, DefaultsNameTheLocalServer)
{
    UPixelStreamingWarap* Wrapper = NewObject<UPixelStreamingWarap>();
    EXPECT_EQ(Wrapper->SignallingServerIP, "127.0.0.1");
    EXPECT_EQ(Wrapper->StreamerPort, 8888);
    EXPECT_EQ(Wrapper->ViewerPort, 80);
    EXPECT_TRUE(Wrapper->bUseExternalSignallingServer);
    // No streamer exists yet, so the request has nothing to act on. It must return quietly and
    // must not create a streamer as a side effect.
    Wrapper->ForceKeyFrame();
    EXPECT_EQ(Wrapper->GetStreamer(), nullptr);

    // A stand-in program that exits at once shows the arguments without taking port 80.
    UE::PixelStreamingServers::SetServerBinaryOverride("/bin/true");
    // The capture opens before StartSignalling because the launch arguments are read from the log
    // line that call writes.
    FScopedLogCapture Log;
    Wrapper->StartSignalling();
    // StartSignalling turns the flag from true to false: from here on the wrapper counts the
    // server as its own, which decides what StopStreaming does with it.
    EXPECT_FALSE(Wrapper->bUseExternalSignallingServer);
    bool bArguments = false;
    for (const FCapturedLogLine& Line : Log.GetLines())
    {
        // Other lines may be captured as well, so one match anywhere is enough. The match also
        // fixes the order, viewer port before streamer port.
        bArguments |= Line.Text.find("with --HttpPort=80 --StreamerPort=8888") != FString::npos;
    }
    EXPECT_TRUE(bArguments);
    Wrapper->StartStreaming();
    ASSERT_NE(Wrapper->GetStreamer(), nullptr);
    EXPECT_EQ(Wrapper->GetStreamer()->GetSignallingServerURL(), "ws://127.0.0.1:8888");
    EXPECT_TRUE(Wrapper->GetStreamer()->HasTargetViewport());
    EXPECT_TRUE(Wrapper->GetStreamer()->HasTargetWindow());
    Wrapper->StopStreaming();
}

TEST_F(PixelStreamingWrapperTest, SecondStartTakesTheNextId)
{
    UPixelStreamingWarap* Wrapper = MakeWrapper();
    Wrapper->StartStreaming();
    ASSERT_NE(Wrapper->GetStreamer(), nullptr);
    EXPECT_EQ(Wrapper->GetStreamer()->GetId(), "0");
    EXPECT_TRUE(Wrapper->GetStreamer()->IsStreaming());
    // This extra shared pointer keeps the first streamer alive after the wrapper lets go of it, so
    // its stopped state can still be inspected below.
    const std::shared_ptr<IPixelStreamingStreamer> First = Wrapper->GetStreamer();
    Wrapper->StartStreaming();
    // Starting while already streaming keeps the same object; it neither replaces the streamer nor
    // uses up an id.
    EXPECT_EQ(Wrapper->GetStreamer(), First);
    Wrapper->StopStreaming();
    EXPECT_EQ(Wrapper->GetStreamer(), nullptr);
    EXPECT_FALSE(First->IsStreaming());
    EXPECT_FALSE(First->HasTargetViewport());
    Wrapper->StartStreaming();
    ASSERT_NE(Wrapper->GetStreamer(), nullptr);
    // A stopped streamer's id is not handed out again: the first start had "0", the ignored second
    // start took none, and this one gets "1".
    EXPECT_EQ(Wrapper->GetStreamer()->GetId(), "1");
    Wrapper->ForceKeyFrame();
    Wrapper->StopStreaming();
}

TEST_F(PixelStreamingWrapperTest, OwnSignallingServerRunsUntilStopStreaming)
{
    UPixelStreamingWarap* Wrapper = MakeWrapper();
    Wrapper->StartSignalling();
    ASSERT_NE(Wrapper->GetSignallingServer(), nullptr);
    ASSERT_TRUE(Wrapper->GetSignallingServer()->IsReady());
    // The process id and the server pointer are taken now because StopStreaming makes the wrapper
    // drop its own pointer.
    const int32 Pid = Wrapper->GetSignallingServer()->GetProcessId();
    const std::shared_ptr<UE::PixelStreamingServers::IServer> Server = Wrapper->GetSignallingServer();
    // A second start keeps the ready server.
    Wrapper->StartSignalling();
    EXPECT_EQ(Wrapper->GetSignallingServer(), Server);
    Wrapper->StartStreaming();
    Wrapper->StopStreaming();
    EXPECT_EQ(Wrapper->GetSignallingServer(), nullptr);
    EXPECT_FALSE(Server->IsReady());
    // IsReady reports the server object's view; looking up the process id shows that the process
    // itself has ended too.
    EXPECT_FALSE(FPlatformProcessLiveness::IsProcessAlive(static_cast<uint32>(Pid)));
}

TEST_F(PixelStreamingWrapperTest, ExternalServerIsLeftAlone)
{
    UPixelStreamingWarap* Wrapper = MakeWrapper();
    // This server is launched without StartSignalling, so bUseExternalSignallingServer keeps its
    // default of true and StopStreaming has to leave the process running. It gets the wrapper's
    // two ports so that the streamer finds it.
    std::shared_ptr<UE::PixelStreamingServers::IServer> External =
        UE::PixelStreamingServers::MakeSignallingServer();
    UE::PixelStreamingServers::FLaunchArgs Args;
    Args.ProcessArgs = "--HttpPort=" + std::to_string(Wrapper->ViewerPort) +
                       " --StreamerPort=" + std::to_string(Wrapper->StreamerPort);
    ASSERT_TRUE(External->Launch(Args));
    Wrapper->StartStreaming();
    Wrapper->StopStreaming();
    EXPECT_TRUE(External->IsReady());
    // The test launched this server itself, so it also has to stop it.
    External->Stop();
}

TEST_F(PixelStreamingWrapperTest, QualityControllerChangesOfItsStreamerAreLogged)
{
    UPixelStreamingWarap* Wrapper = MakeWrapper();
    Wrapper->StartStreaming();
    UPixelStreamingDelegates* Delegates = UPixelStreamingDelegates::GetPixelStreamingDelegates();
    ASSERT_NE(Delegates, nullptr);
    {
        FScopedLogCapture Log;
        // "0" is the id of the wrapper's first streamer and "5" belongs to another one. The second
        // check looks for Player8 under streamer 0, which would appear if the handler logged each
        // broadcast under its own id without comparing ids.
        Delegates->OnQualityControllerChangedNative.Broadcast("0", "Player7");
        Delegates->OnQualityControllerChangedNative.Broadcast("5", "Player8");
        EXPECT_TRUE(Log.Contains("[PixelStream] streamer=0 qualityController=Player7"));
        EXPECT_FALSE(Log.Contains("[PixelStream] streamer=0 qualityController=Player8"));
    }
    Wrapper->StopStreaming();
    // Opened only after StopStreaming, so lines logged by the stop itself are not captured. An
    // empty log then means the wrapper no longer listens to the shared delegate.
    FScopedLogCapture Log;
    Delegates->OnQualityControllerChangedNative.Broadcast("0", "Player9");
    EXPECT_TRUE(Log.GetLines().empty());
}
