// Product code kept in the engine tree.
// The WebSocket server against an independent client process: ids, events on the core ticker,
// messages, sends, Stop and its close code, ports, and teardown from inside an event.
#include "Containers/Ticker.h"
#include "Logging/LogCapture.h"
#include "TestProcess.h"
#include "ThreadingBase.h"
#include "UObject/ObjectGlobals.h"
#include "WebScoketServer.h"
#include "WebSocketServerCore.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <functional>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
// One step of the core ticker, on which the server raises its events. The tests call it by hand,
// so an expected event shows up only after enough of these steps.
void TickFrame()
{
    FTSTicker::GetCoreTicker().Tick(0.016f);
}

// Ticks the core ticker until Done holds or the time is over.
bool TickUntil(const std::function<bool()>& Done, int TimeoutMs = 15000)
{
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
    // Done is tested before the first tick, so a condition that already holds costs no frame. The
    // one millisecond poll below keeps the loop from spinning while the client process works.
    while (!Done())
    {
        if (std::chrono::steady_clock::now() > Deadline)
            return false;
        TickFrame();
        ::poll(nullptr, 0, 1);
    }
    return true;
}

// A client in a separate Python process. The steps become command line arguments after the URL,
// and the tests follow progress through printed words such as OPEN, RECV and CLOSED.
class FClient
{
public:
    FClient(const std::string& Url, const std::vector<std::string>& Steps)
    {
        std::vector<std::string> Arguments = {WEBSOCKET_TEST_CLIENT, Url};
        Arguments.insert(Arguments.end(), Steps.begin(), Steps.end());
        Process = std::make_unique<FTestProcess>("/usr/bin/python3", Arguments, std::vector<std::string>{});
    }
    // Ticks the server while waiting for a line of the client's output.
    bool WaitFor(const std::string& Text, int TimeoutMs = 15000)
    {
        // Each pass waits briefly for output and then ticks. One long blocking wait would hold up
        // the very thread that has to tick the server, so a client waiting for a server reaction
        // could not get on.
        return TickUntil([&] { return Process->WaitForText(Text, 3); }, TimeoutMs);
    }
    const std::string& Output() const { return Process->GetOutput(); }

private:
    std::unique_ptr<FTestProcess> Process;
};

std::string Url(int Port, const std::string& Host = "127.0.0.1")
{
    return "ws://" + Host + ":" + std::to_string(Port) + "/";
}

// Records events in the order they arrive. The flag starts true and is only ever combined with &=,
// so a single event off the game thread leaves it false for the rest of the test.
struct FEvents
{
    std::vector<uint32> Opened;
    std::vector<std::pair<uint32, FString>> Messages;
    std::vector<uint32> Closed;
    bool bAllOnGameThread = true;
};

// The handlers keep a reference to Events, not a copy, so no event may be raised once Events is
// gone.
void Watch(FWebSocketServerCore& Core, FEvents& Events)
{
    Core.OnNativeOpen.AddLambda(
        [&Events](const uint32& Id)
        {
            Events.Opened.push_back(Id);
            Events.bAllOnGameThread &= IsInGameThread();
        });
    Core.OnNativeMessage.AddLambda(
        [&Events](const uint32& Id, const FString& Message)
        {
            Events.Messages.emplace_back(Id, Message);
            Events.bAllOnGameThread &= IsInGameThread();
        });
    Core.OnNativeClose.AddLambda(
        [&Events](const uint32& Id)
        {
            Events.Closed.push_back(Id);
            Events.bAllOnGameThread &= IsInGameThread();
        });
}

// Creating an IPv6 socket can succeed on a host without a ::1 address, so the probe also binds to
// it. The port stays 0, which lets the system choose one, so a busy port cannot spoil the answer.
bool HasIpv6Loopback()
{
    const int Socket = ::socket(AF_INET6, SOCK_STREAM, 0);
    if (Socket < 0)
        return false;
    sockaddr_in6 Address{};
    Address.sin6_family = AF_INET6;
    Address.sin6_addr = in6addr_loopback;
    const bool bOk = ::bind(Socket, reinterpret_cast<sockaddr*>(&Address), sizeof(Address)) == 0;
    ::close(Socket);
    return bOk;
}
} // namespace

TEST(WebSocketServerCore, IdsCountUpAndAreNeverReusedAcrossStopAndStart)
{
    FScopedLogCapture Capture;
    FWebSocketServerCore Core;
    FEvents Events;
    Watch(Core, Events);
    Core.Start(0);
    ASSERT_TRUE(Core.GetIsAlive());
    // Start(0) leaves the choice of port to the system. The real number is known only from
    // GetListenPort once the server is alive.
    const int Port = Core.GetListenPort();
    ASSERT_GT(Port, 0);

    FClient First(Url(Port), {"hold"});
    ASSERT_TRUE(First.WaitFor("OPEN")) << Port << " " << First.Output();
    // The first open event must be seen before the second client starts. Otherwise the two
    // connections could race and the ids 0 and 1 could not be tied to a client.
    ASSERT_TRUE(TickUntil([&] { return Events.Opened.size() == 1; }));
    FClient Second(Url(Port), {"hold"});
    ASSERT_TRUE(Second.WaitFor("OPEN"));
    ASSERT_TRUE(TickUntil([&] { return Events.Opened.size() == 2; }));
    EXPECT_EQ(Events.Opened, (std::vector<uint32>{0, 1}));
    EXPECT_TRUE(Events.bAllOnGameThread);

    Core.Stop();
    EXPECT_FALSE(Core.GetIsAlive());
    EXPECT_EQ(Core.GetListenPort(), 0);
    EXPECT_TRUE(Capture.Contains("退出WebSocket!"));
    // Both clients are told the server is going away; the server raises no close event.
    EXPECT_TRUE(First.WaitFor("CLOSED 1001")) << First.Output();
    EXPECT_TRUE(Second.WaitFor("CLOSED 1001")) << Second.Output();
    // An absent event cannot be waited for, so twenty extra frames give a late close event the
    // chance to show up before the list is checked.
    for (int Frame = 0; Frame < 20; ++Frame)
        TickFrame();
    EXPECT_TRUE(Events.Closed.empty());

    Core.Start(0);
    ASSERT_TRUE(Core.GetIsAlive());
    FClient Third(Url(Core.GetListenPort()), {"close"});
    ASSERT_TRUE(Third.WaitFor("CLOSED"));
    ASSERT_TRUE(TickUntil([&] { return Events.Closed.size() == 1; }));
    // The restarted core goes on counting: ids 0 and 1 went to the first run, so the third client
    // gets 2 rather than 0.
    EXPECT_EQ(Events.Opened, (std::vector<uint32>{0, 1, 2}));
    EXPECT_EQ(Events.Closed, (std::vector<uint32>{2}));
    EXPECT_TRUE(Events.bAllOnGameThread);
}

TEST(WebSocketServerCore, AcceptsIpv4AndIpv6ClientsOnTheAnyAddressWhenOpenToAllInterfaces)
{
    FWebSocketServerCore Core;
    FEvents Events;
    Watch(Core, Events);
    FWebSocketServerSettings Settings;
    Settings.bListenOnAllInterfaces = true;
    Core.Start(0, Settings);
    ASSERT_TRUE(Core.GetIsAlive());
    std::vector<std::string> Hosts = {"127.0.0.1"};
    if (HasIpv6Loopback())
        Hosts.push_back("[::1]");
    for (const std::string& Host : Hosts)
    {
        FClient Client(Url(Core.GetListenPort(), Host), {"send:from " + Host, "close"});
        EXPECT_TRUE(Client.WaitFor("CLOSED")) << Host << ": " << Client.Output();
    }
    // A client can print CLOSED before the server's close event has been ticked through, so the
    // events are awaited separately.
    ASSERT_TRUE(TickUntil([&] { return Events.Closed.size() == Hosts.size(); }));
    ASSERT_EQ(Events.Messages.size(), Hosts.size());
    for (size_t Index = 0; Index < Hosts.size(); ++Index)
        EXPECT_EQ(Events.Messages[Index].second, "from " + Hosts[Index]);
}

TEST(WebSocketServerCore, MessagesArriveAsTextCutAtTheFirstZeroByte)
{
    FWebSocketServerCore Core;
    FEvents Events;
    Watch(Core, Events);
    Core.Start(0);
    // "héllo" as text, "ab\0cd" and an empty payload as binary frames.
    FClient Client(Url(Core.GetListenPort()),
                   {"send:héllo", "sendhex:6162006364", "sendhex:", "send:", "close"});
    ASSERT_TRUE(Client.WaitFor("CLOSED")) << Client.Output();
    // Close is the client's last step, so once its event has arrived all four messages must have
    // been raised before it.
    ASSERT_TRUE(TickUntil([&] { return Events.Closed.size() == 1; }));
    ASSERT_EQ(Events.Messages.size(), 4u);
    EXPECT_EQ(Events.Messages[0], (std::pair<uint32, FString>{0, "héllo"}));
    // The bytes 61 62 00 63 64 are cut at the third one, which leaves "ab". The two empty payloads
    // after it still raise one event each, with an empty string.
    EXPECT_EQ(Events.Messages[1], (std::pair<uint32, FString>{0, "ab"}));
    EXPECT_EQ(Events.Messages[2], (std::pair<uint32, FString>{0, ""}));
    EXPECT_EQ(Events.Messages[3], (std::pair<uint32, FString>{0, ""}));
    EXPECT_TRUE(Events.bAllOnGameThread);
}

TEST(WebSocketServerCore, SendsReachOneConnectionOrAll)
{
    FWebSocketServerCore Core;
    FEvents Events;
    Watch(Core, Events);
    Core.Start(0);
    // Sending without connections must neither fail nor be kept for later clients. The search for
    // "nobody" in First's output at the end covers this text as well as the one sent to id 7.
    Core.Broadcast("nobody hears this");
    FClient First(Url(Core.GetListenPort()), {"recv", "recv", "recv", "hold"});
    ASSERT_TRUE(First.WaitFor("OPEN"));
    ASSERT_TRUE(TickUntil([&] { return Events.Opened.size() == 1; }));
    FClient Second(Url(Core.GetListenPort()), {"recv", "recv", "hold"});
    ASSERT_TRUE(Second.WaitFor("OPEN"));
    ASSERT_TRUE(TickUntil([&] { return Events.Opened.size() == 2; }));

    // First's three recv steps take "only first", the text to all and the empty binary frame, in
    // that order. Second's two take the text to all and the bytes 0, 1, 255, printed as 0001ff.
    Core.BroadcastOfId(0, "only first");
    Core.BroadcastOfId(7, "nobody");
    ASSERT_TRUE(First.WaitFor("RECV only first"));
    Core.Broadcast("to all 名");
    Core.BroadcastBinaryOfId(1, {0, 1, 255});
    Core.BroadcastBinary({});
    ASSERT_TRUE(First.WaitFor("RECV to all 名")) << First.Output();
    // The line break is part of the searched text: it proves that nothing follows RECVBIN, whereas
    // "RECVBIN " alone would also match a frame with content.
    ASSERT_TRUE(First.WaitFor("RECVBIN \n")) << First.Output();
    ASSERT_TRUE(Second.WaitFor("RECV to all 名")) << Second.Output();
    ASSERT_TRUE(Second.WaitFor("RECVBIN 0001ff")) << Second.Output();
    EXPECT_EQ(First.Output().find("nobody"), std::string::npos);
    EXPECT_EQ(Second.Output().find("only first"), std::string::npos);
    Core.Stop();
}

TEST(WebSocketServerCore, AClosedConnectionIsGoneBeforeItsEvent)
{
    FWebSocketServerCore Core;
    FEvents Events;
    Watch(Core, Events);
    bool bSendDuringClose = false;
    // This handler is added next to the one from Watch. Both run in the same broadcast, so the
    // flag is set by the time the test sees the entry in Closed.
    Core.OnNativeClose.AddLambda(
        [&](const uint32& Id)
        {
            // The id no longer resolves: this sends nothing and must not fail.
            Core.BroadcastOfId(Id, "late");
            bSendDuringClose = true;
        });
    Core.Start(0);
    FClient Leaving(Url(Core.GetListenPort()), {"close"});
    // Both clients start without waiting for each other, so either may get id 0. That is why the
    // id of the closed connection is read from the event below.
    FClient Staying(Url(Core.GetListenPort()), {"quiet:1.5", "hold"});
    ASSERT_TRUE(Leaving.WaitFor("CLOSED"));
    ASSERT_TRUE(TickUntil([&] { return Events.Closed.size() == 1; }));
    EXPECT_TRUE(bSendDuringClose);
    const uint32 Gone = Events.Closed[0];
    Core.BroadcastOfId(Gone, "after close");
    // The remaining client must reach QUIET, which shows that sends to the dead id are not passed
    // on to another connection.
    EXPECT_TRUE(Staying.WaitFor("QUIET")) << Staying.Output();
    EXPECT_EQ(Staying.Output().find("late"), std::string::npos);
}

TEST(WebSocketServerCore, PortsInUseOrOutOfRangeAreRefusedAndStartWorksLater)
{
    FScopedLogCapture Capture;
    FWebSocketServerCore Holder;
    Holder.Start(0);
    const int Port = Holder.GetListenPort();
    ASSERT_GT(Port, 0);

    FWebSocketServerCore Core;
    Core.Start(Port);
    EXPECT_FALSE(Core.GetIsAlive());
    const std::vector<FCapturedLogLine> Lines = Capture.GetLines();
    ASSERT_GE(Lines.size(), 2u);
    // A failed start logs the stop message first and the error last, so the two are checked by
    // their position from the end. Other lines may come before them.
    EXPECT_EQ(Lines[Lines.size() - 2].Text, "退出WebSocket!");
    EXPECT_EQ(Lines.back().Text, "启动WebScoket服务失败,可能是端口" + std::to_string(Port) + "已经被占用");
    EXPECT_EQ(Lines.back().Verbosity, ELogVerbosity::Error);

    // The low 16 bits of 70000 would be 4464: the port is refused instead.
    for (int32 Bad : {70000, -1, 65536})
    {
        // Cut to 16 bits, 65536 would become 0 and let the system choose a port, and -1 would
        // become 65535. Both could start a server nobody asked for. The error has to name the
        // number as it was passed.
        Core.Start(Bad);
        EXPECT_FALSE(Core.GetIsAlive()) << Bad;
        EXPECT_TRUE(
            Capture.Contains("启动WebScoket服务失败,可能是端口" + std::to_string(Bad) + "已经被占用"));
    }

    Holder.Stop();
    // The same core has failed four times by now. It must start normally once the holder has
    // released the port, and on exactly that port.
    Core.Start(Port);
    EXPECT_TRUE(Core.GetIsAlive());
    EXPECT_EQ(Core.GetListenPort(), Port);
    // Starting a running server only logs a message: it stays alive.
    Core.Start(Port);
    EXPECT_TRUE(Capture.Contains("重复启动WebSocketServer!"));
    EXPECT_TRUE(Core.GetIsAlive());
}

TEST(WebSocketServerCore, StopOrDestructionFromInsideAnEventIsSafe)
{
    FWebSocketServerCore Core;
    // Starts as true so that the check for false below can pass only if the handler really read
    // the state after Stop.
    bool bAliveAfterStop = true;
    int32 MessagesAfterStop = 0;
    bool bStopped = false;
    Core.OnNativeMessage.AddLambda(
        [&](const uint32&, const FString&)
        {
            // The client sends two messages back to back, so the second may already have been
            // received when the first one stops the server. It must be dropped, and this branch
            // counts it if it is not.
            if (bStopped)
            {
                ++MessagesAfterStop;
                return;
            }
            Core.Stop();
            bStopped = true;
            bAliveAfterStop = Core.GetIsAlive();
        });
    Core.Start(0);
    FClient Client(Url(Core.GetListenPort()), {"send:one", "send:two", "hold"});
    ASSERT_TRUE(Client.WaitFor("CLOSED 1001")) << Client.Output();
    EXPECT_TRUE(bStopped);
    EXPECT_FALSE(bAliveAfterStop);
    EXPECT_EQ(MessagesAfterStop, 0);

    // The core itself destroyed by its own event.
    auto Owned = std::make_unique<FWebSocketServerCore>();
    bool bDestroyed = false;
    Owned->OnNativeOpen.AddLambda(
        [&](const uint32&)
        {
            // The core and its delegates go away while this handler is still running, and the next
            // line still uses the handler's captures. Event delivery must therefore keep the
            // handler alive until it returns and must not touch the core afterwards.
            Owned.reset();
            bDestroyed = true;
        });
    Owned->Start(0);
    // The port is read before any tick. Once frames run, the open event empties Owned, so it must
    // not be dereferenced from here on.
    FClient Doomed(Url(Owned->GetListenPort()), {"hold"});
    ASSERT_TRUE(Doomed.WaitFor("CLOSED")) << Doomed.Output();
    EXPECT_TRUE(bDestroyed);
    // More frames after the destruction, so that a ticker entry left behind by the dead core would
    // run and show itself.
    for (int Frame = 0; Frame < 10; ++Frame)
        TickFrame();
}

TEST(WebSocketServerCore, AClientDroppingMidHandshakeReachesNoEvent)
{
    FWebSocketServerCore Core;
    FEvents Events;
    Watch(Core, Events);
    Core.Start(0);
    const int Socket = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in Address{};
    Address.sin_family = AF_INET;
    Address.sin_port = htons(static_cast<uint16_t>(Core.GetListenPort()));
    Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(Socket, reinterpret_cast<sockaddr*>(&Address), sizeof(Address)), 0);
    // The blank line that ends an HTTP request is left out, so the server keeps waiting for the
    // rest of the handshake. The send below leaves out the string's terminating zero.
    const char Partial[] = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n";
    ASSERT_GT(::send(Socket, Partial, sizeof(Partial) - 1, 0), 0);
    // Frames run both while the half-finished handshake is pending and after the socket closes, so
    // an event raised at either stage would be recorded.
    for (int Frame = 0; Frame < 20; ++Frame)
        TickFrame();
    ::close(Socket);
    for (int Frame = 0; Frame < 20; ++Frame)
        TickFrame();
    EXPECT_TRUE(Events.Opened.empty());
    EXPECT_TRUE(Events.Closed.empty());
    FClient Client(Url(Core.GetListenPort()), {"send:still here", "close"});
    ASSERT_TRUE(Client.WaitFor("CLOSED"));
    ASSERT_TRUE(TickUntil([&] { return Events.Closed.size() == 1; }));
    // The first complete connection gets id 0, so the abandoned handshake used up no id.
    EXPECT_EQ(Events.Opened, (std::vector<uint32>{0}));
}

TEST(WebScoketServerObject, RaisesItsDynamicEvents)
{
    // Nothing else refers to this object, so it stays valid only because the test runs no garbage
    // collection while using it.
    UWebScoketServer* Server = NewObject<UWebScoketServer>();
    std::vector<FString> Seen;
    Server->OnConnectEvent.AddLambda([&](const uint32& Id) { Seen.push_back("open " + std::to_string(Id)); });
    Server->OnMessageEvent.AddLambda([&](const uint32& Id, FString Msg)
                                     { Seen.push_back("msg " + std::to_string(Id) + " " + Msg); });
    Server->OnConnectCloseEvent.AddLambda([&](const uint32& Id)
                                          { Seen.push_back("close " + std::to_string(Id)); });
    Server->Start(0);
    ASSERT_TRUE(Server->GetIsAlive());
    FClient Client(Url(Server->GetCore().GetListenPort()), {"send:hi", "recv", "close"});
    // Waits for the open and the message before replying. The client's recv step holds it back
    // until "back" arrives, so the close cannot overtake the reply and the order in Seen is fixed.
    ASSERT_TRUE(TickUntil([&] { return Seen.size() >= 2; }));
    Server->BroadcastOfId(0, "back");
    ASSERT_TRUE(Client.WaitFor("RECV back"));
    ASSERT_TRUE(TickUntil([&] { return Seen.size() == 3; }));
    EXPECT_EQ(Seen, (std::vector<FString>{"open 0", "msg 0 hi", "close 0"}));
    // Beginning destruction must stop the server at once, without waiting for a collection. The
    // object's memory is still there, so GetIsAlive can be asked afterwards.
    Server->ConditionalBeginDestroy();
    EXPECT_FALSE(Server->GetIsAlive());
}
