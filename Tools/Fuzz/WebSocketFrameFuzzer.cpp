// libFuzzer target: WebSocket frames against the server core. A raw client completes the opening
// handshake and then sends the input as the byte stream of its frames; the server is ticked until
// it closes the connection or a number of frames have passed. A crash, a hang or an allocation
// beyond the limit is a finding; every message the script sees must come from an open connection.
#include "RawWebSocketClient.h"
#include "WebSocketServerCore.h"

#include "Containers/Ticker.h"
#include "Logging/LogCapture.h"

#include <cstdlib>

namespace
{
void Tick()
{
    FTSTicker::GetCoreTicker().Tick(0.016f);
}

struct FFuzzServer
{
    FFuzzServer()
    {
        FWebSocketServerSettings Settings;
        Settings.MaxMessageBytes = 64 << 10;
        Settings.MaxQueuedOutputBytes = 1 << 20;
        Core.OnNativeOpen.AddLambda([this](const uint32&) { ++Open; });
        Core.OnNativeClose.AddLambda([this](const uint32&) { --Open; });
        // Echo, so the send path runs too.
        Core.OnNativeMessage.AddLambda(
            [this](const uint32& Id, const FString& Text)
            {
                if (Open <= 0)
                    std::abort(); // a message from no open connection
                Core.BroadcastOfId(Id, Text);
            });
        Core.Start(0, Settings);
        if (!Core.GetIsAlive())
            std::abort();
    }
    FWebSocketServerCore Core;
    int32 Open = 0;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    static FFuzzServer* Server = new FFuzzServer();
    const FScopedLogCapture Quiet;
    {
        FRawWebSocketClient Client("127.0.0.1", Server->Core.GetListenPort());
        if (!Client.IsConnected())
            std::abort();
        Client.SendHandshake();
        if (Client.ReadHandshakeStatus(Tick) != 101)
            std::abort();
        Client.SendBytes(std::string(reinterpret_cast<const char*>(Data), Size));
        FRawWebSocketClient::FFrame Frame;
        for (int Round = 0; Round < 50 && Client.ReadFrame(Frame, Tick, 2); ++Round)
        {
            if (Frame.Opcode == 8)
                break;
        }
    }
    // The client is gone: the server must see the close within a bounded number of frames.
    for (int Round = 0; Round < 2000 && Server->Open > 0; ++Round)
        Tick();
    if (Server->Open != 0)
        std::abort();
    return 0;
}
