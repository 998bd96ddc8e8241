// Product code kept in the engine tree.
// Who may reach the WebSocket server and what a connection may cost, against raw clients: the
// loopback default, the Origin allow-list, the connection, message and send-queue caps, and the
// settings read from the project configuration.
#include "RawWebSocketClient.h"
#include "WebSocketServerCore.h"

#include "Containers/Ticker.h"
#include "Logging/LogCapture.h"
#include "TempProject.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <ifaddrs.h>
#include <net/if.h>

namespace
{
// Runs the server core and raw socket clients in one thread. Tick advances the core ticker, which
// polls the server, and the client's reads take Tick as their pump, so waiting for an answer is
// also what lets the server produce it. FStartedCore starts a core on a free port and records its
// events, which the tests compare with what the clients saw on the wire. Events arrive only while
// something ticks, so a test that expects one has to keep ticking until it shows. The settings
// test at the end opens no socket and only loads configuration files.
void Tick()
{
    FTSTicker::GetCoreTicker().Tick(0.016f);
}

// Ticks the server until Done holds; false when the time ran out first.
bool TickUntil(const std::function<bool()>& Done, int TimeoutMs = 10000)
{
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
    // Done is asked before the clock, so a condition that already holds succeeds without a tick.
    while (!Done())
    {
        if (std::chrono::steady_clock::now() > Deadline)
            return false;
        Tick();
        ::poll(nullptr, 0, 1);
    }
    return true;
}

// This machine's first IPv4 address that is not a loopback address, or empty.
std::string NonLoopbackAddress()
{
    ifaddrs* List = nullptr;
    if (::getifaddrs(&List) != 0)
        return {};
    std::string Found;
    for (ifaddrs* Entry = List; Entry && Found.empty(); Entry = Entry->ifa_next)
    {
        // An interface without an address has a null ifa_addr, so that is tested before the family
        // is read.
        if (!Entry->ifa_addr || Entry->ifa_addr->sa_family != AF_INET || (Entry->ifa_flags & IFF_LOOPBACK) ||
            !(Entry->ifa_flags & IFF_UP))
            continue;
        char Text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(Entry->ifa_addr)->sin_addr, Text, sizeof(Text));
        Found = Text;
    }
    ::freeifaddrs(List);
    return Found;
}

// A handshake from a raw client; the HTTP status the server answers (101 when accepted).
int Handshake(FRawWebSocketClient& Client, const std::string& ExtraHeaders = "")
{
    // Zero is no HTTP status, so a client that never connected fails whichever status the test
    // expects.
    if (!Client.IsConnected())
        return 0;
    Client.SendHandshake(ExtraHeaders);
    return Client.ReadHandshakeStatus(Tick);
}

// The listeners capture this, so the object must stay where it was built; the core's deleted copy
// constructor sees to that.
struct FStartedCore
{
    explicit FStartedCore(const FWebSocketServerSettings& Settings = {})
    {
        Core.OnNativeOpen.AddLambda([this](const uint32&) { ++Opened; });
        Core.OnNativeClose.AddLambda([this](const uint32&) { ++Closed; });
        Core.OnNativeMessage.AddLambda([this](const uint32&, const FString& Text)
                                       { Messages.push_back(Text); });
        // Port 0 takes whichever port is free, so the tests do not depend on a fixed one. The
        // listeners are attached before this call, and passing the settings keeps the project
        // configuration out of it.
        Core.Start(0, Settings);
        EXPECT_TRUE(Core.GetIsAlive());
        Port = Core.GetListenPort();
    }
    // Declared first and so destroyed last, after Messages. That order works because the core's
    // destructor detaches the endpoint before closing connections, and no listener runs then.
    FWebSocketServerCore Core;
    int Port = 0;
    int Opened = 0;
    int Closed = 0;
    std::vector<FString> Messages;
};
} // namespace

TEST(WebSocketServerLimits, ListensOnLoopbackUnlessOpenedToAllInterfaces)
{
    const std::string Address = NonLoopbackAddress();
    if (Address.empty())
        GTEST_SKIP() << "this machine has no IPv4 address besides loopback";
    {
        FStartedCore Default;
        FRawWebSocketClient Local("127.0.0.1", Default.Port);
        // Shows that the server answers on this port, so the failed connection below comes down to
        // the address.
        EXPECT_EQ(Handshake(Local), 101);
        FRawWebSocketClient Remote(Address, Default.Port);
        EXPECT_FALSE(Remote.IsConnected()) << "reachable at " << Address;
    }
    FWebSocketServerSettings Open;
    Open.bListenOnAllInterfaces = true;
    FStartedCore Everywhere(Open);
    // An IPv4 client, so this also shows that the all-interfaces socket takes IPv4 connections.
    FRawWebSocketClient Remote(Address, Everywhere.Port);
    EXPECT_EQ(Handshake(Remote), 101);
}

TEST(WebSocketServerLimits, BrowserHandshakesNeedAnAllowedOrigin)
{
    FStartedCore Server;
    // Several refused rows begin with an allowed origin and then go on with something other than a
    // colon and a whole port number: a longer host name, or a port with letters after it. The
    // upper-case row shows that letter case does not matter.
    const struct
    {
        const char* Headers;
        int Status;
    } Cases[] = {
        {"", 101}, // native clients send no Origin
        {"Origin: http://localhost\r\n", 101},
        {"Origin: http://127.0.0.1:8080\r\n", 101},
        {"Origin: HTTP://LOCALHOST:3000\r\n", 101},
        {"Origin: https://example.com\r\n", 403},
        {"Origin: http://localhost.example.com\r\n", 403},
        {"Origin: http://localhost:80abc\r\n", 403},
        {"Origin: http://127.0.0.1.example.com:80\r\n", 403},
        {"Origin: null\r\n", 403},
    };
    for (const auto& Case : Cases)
    {
        SCOPED_TRACE(Case.Headers);
        FRawWebSocketClient Client("127.0.0.1", Server.Port);
        EXPECT_EQ(Handshake(Client, Case.Headers), Case.Status);
    }
    // The condition never holds, so this just ticks for 50 ms to give a stray open event time to
    // appear; the result is of no interest.
    TickUntil([] { return false; }, 50);
    // Four is the number of rows above that expect 101.
    EXPECT_EQ(Server.Opened, 4) << "refused handshakes reach no event";

    FWebSocketServerSettings Any;
    // The origin tried below is one that the default list refused above.
    Any.AllowedOrigins = {"*"};
    FStartedCore Open(Any);
    FRawWebSocketClient Client("127.0.0.1", Open.Port);
    EXPECT_EQ(Handshake(Client, "Origin: https://example.com\r\n"), 101);
}

TEST(WebSocketServerLimits, HandshakesPastTheConnectionCapAreRefused)
{
    FWebSocketServerSettings Settings;
    Settings.MaxConnections = 2;
    FStartedCore Server(Settings);
    FRawWebSocketClient First("127.0.0.1", Server.Port), Second("127.0.0.1", Server.Port);
    ASSERT_EQ(Handshake(First), 101);
    ASSERT_EQ(Handshake(Second), 101);
    // First and Second are still open and fill the cap of 2.
    FRawWebSocketClient Third("127.0.0.1", Server.Port);
    EXPECT_EQ(Handshake(Third), 503);

    // Opcode 8 is a close frame, and its two bytes are the code in network order: 3 * 256 + 232 =
    // 1000, a normal closure.
    First.SendFrame(8, std::string("\x03\xe8", 2));
    FRawWebSocketClient::FFrame Reply;
    ASSERT_TRUE(First.ReadFrame(Reply, Tick));
    First.Close();
    // Waits for the server's own close event, since the client closing its socket does not yet
    // mean that the server has given the place back.
    ASSERT_TRUE(TickUntil([&] { return Server.Closed == 1; }));
    FRawWebSocketClient Fourth("127.0.0.1", Server.Port);
    EXPECT_EQ(Handshake(Fourth), 101) << "a closed connection frees its place";
}

TEST(WebSocketServerLimits, MessagesPastTheSizeCapCloseWith1009)
{
    FWebSocketServerSettings Settings;
    Settings.MaxMessageBytes = 1024;
    FStartedCore Server(Settings);
    // The cap applies to the whole message: 600 + 600 = 1200 is over 1024 though neither fragment
    // is, while 24 + 1000 meets it exactly. In the last row the four bytes of the ping would make
    // 1028 if they counted.
    const struct
    {
        const char* Name;
        std::vector<std::string> Fragments; // sent as one message
        bool bPingBetween;                  // a ping after the first fragment
        int CloseCode;                      // 0: the message arrives
    } Cases[] = {
        {"at the cap", {std::string(1024, 'a')}, false, 0},
        {"one byte over", {std::string(1025, 'b')}, false, 1009},
        {"over in fragments", {std::string(600, 'c'), std::string(600, 'd')}, false, 1009},
        {"at the cap in fragments", {std::string(24, 'e'), std::string(1000, 'f')}, false, 0},
        {"at the cap with a ping between fragments", {std::string(24, 'g'), std::string(1000, 'h')}, true, 0},
    };
    for (const auto& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        FRawWebSocketClient Client("127.0.0.1", Server.Port);
        ASSERT_EQ(Handshake(Client), 101);
        // One server runs through all the cases, so each compares with the count it started from.
        const size_t Before = Server.Messages.size();
        for (size_t I = 0; I < Case.Fragments.size(); ++I)
        {
            // The first fragment has opcode 1 (text), later ones 0 (continuation), and only the
            // last sets the final bit. A single fragment is first and last at once.
            Client.SendFrame(I == 0 ? 1 : 0, Case.Fragments[I], I + 1 == Case.Fragments.size());
            if (I == 0 && Case.bPingBetween)
                Client.SendFrame(9, "ping");
        }
        if (Case.CloseCode == 0)
        {
            ASSERT_TRUE(TickUntil([&] { return Server.Messages.size() == Before + 1; }));
            EXPECT_EQ(Server.Messages.back().size(), 1024u);
            continue;
        }
        EXPECT_EQ(Client.ReadUntilClose(Tick), Case.CloseCode);
        EXPECT_EQ(Server.Messages.size(), Before);
    }
}

TEST(WebSocketServerLimits, AClientThatNeverReadsIsClosedWith1008AtTheQueueCap)
{
    FWebSocketServerSettings Settings;
    // 262144 bytes, the size of four of the 65536-byte chunks sent below.
    Settings.MaxQueuedOutputBytes = 256 << 10;
    FStartedCore Server(Settings);
    FRawWebSocketClient Reader("127.0.0.1", Server.Port), Sleeper("127.0.0.1", Server.Port);
    ASSERT_EQ(Handshake(Sleeper), 101);
    ASSERT_EQ(Handshake(Reader), 101);
    ASSERT_TRUE(TickUntil([&] { return Server.Opened == 2; }));

    // Far more than the kernel's socket buffers hold: the queue of the sleeping client must fill.
    const std::string Chunk(64 << 10, 'x');
    // 400 chunks of 65536 bytes make 26214400 bytes for each client.
    constexpr int Sends = 400;
    uint64_t ReaderBytes = 0;
    for (int Send = 0; Send < Sends; ++Send)
    {
        Server.Core.Broadcast(Chunk);
        Tick();
        FRawWebSocketClient::FFrame Frame;
        // With a timeout of 0 this takes only what has arrived, without waiting. Emptying the
        // reader after each broadcast is what keeps its queue below the cap.
        while (Reader.ReadFrame(Frame, Tick, 0))
            ReaderBytes += Frame.Payload.size();
    }
    uint64_t SleeperBytes = 0;
    // The first read by this client since its handshake: the data already on its way comes out
    // first, then the close frame.
    EXPECT_EQ(Sleeper.ReadUntilClose(Tick, &SleeperBytes), 1008);
    EXPECT_LT(SleeperBytes, uint64_t(Sends) * Chunk.size());
    // The reader kept up and is still served.
    FRawWebSocketClient::FFrame Frame;
    // The byte count is tested first, so the loop does not wait for another frame once everything
    // has arrived.
    while (ReaderBytes < uint64_t(Sends) * Chunk.size() && Reader.ReadFrame(Frame, Tick))
        ReaderBytes += Frame.Payload.size();
    EXPECT_EQ(ReaderBytes, uint64_t(Sends) * Chunk.size());
}

TEST(WebSocketServerSettings, ReadFromTheProjectConfiguration)
{
    // Expected defaults come from the struct itself, so the table need not change when they do.
    const FWebSocketServerSettings Defaults;
    // The second row checks that spaces are trimmed and the blank entries after the last commas
    // dropped. In the third, 0 and -5 are below the minimum of 1 and "12kB" has trailing text, so
    // all three numbers keep their defaults, while the empty origin list does replace its default.
    const struct
    {
        const char* Name;
        const char* Ini; // null: no file
        bool bAll;
        std::vector<FString> Origins;
        int32 Connections;
        int64 MessageBytes;
        int64 QueuedBytes;
    } Cases[] = {
        {"no file", nullptr, false, Defaults.AllowedOrigins, Defaults.MaxConnections,
         Defaults.MaxMessageBytes, Defaults.MaxQueuedOutputBytes},
        {"every key",
         "[/Script/WebSocketServer.WebScoketServer]\nListenOnAllInterfaces=True\n"
         "AllowedOrigins= http://a.test , https://b.test:8443,,\nMaxConnections=3\nMaxMessageBytes=100\n"
         "MaxQueuedOutputBytes=200\n",
         true,
         {"http://a.test", "https://b.test:8443"},
         3,
         100,
         200},
        {"bad numbers keep the defaults",
         "[/Script/WebSocketServer.WebScoketServer]\nMaxConnections=0\nMaxMessageBytes=12kB\n"
         "MaxQueuedOutputBytes=-5\nAllowedOrigins=\n",
         false,
         {},
         Defaults.MaxConnections,
         Defaults.MaxMessageBytes,
         Defaults.MaxQueuedOutputBytes},
        {"another section", "[Other]\nListenOnAllInterfaces=True\nMaxConnections=3\n", false,
         Defaults.AllowedOrigins, Defaults.MaxConnections, Defaults.MaxMessageBytes,
         Defaults.MaxQueuedOutputBytes},
    };
    for (const auto& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        // LoadFromProjectConfig takes no path, so each case sets up a project of its own for it to
        // read.
        FTempProject Project("VelmoraWebSocketSettings");
        if (Case.Ini)
            Project.Write("Config/DefaultGame.ini", Case.Ini);
        FScopedLogCapture Log;
        const FWebSocketServerSettings Settings = FWebSocketServerSettings::LoadFromProjectConfig();
        EXPECT_EQ(Settings.bListenOnAllInterfaces, Case.bAll);
        EXPECT_EQ(Settings.AllowedOrigins, Case.Origins);
        EXPECT_EQ(Settings.MaxConnections, Case.Connections);
        EXPECT_EQ(Settings.MaxMessageBytes, Case.MessageBytes);
        EXPECT_EQ(Settings.MaxQueuedOutputBytes, Case.QueuedBytes);
    }
}
