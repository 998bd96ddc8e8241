// The debug environment's inspector: loopback only, one owner per process, WaitDebugger.
#include "InspectorTestClient.h"
#include "JsEnv.h"
#include "JsTestSupport.h"
#include "String/Printf.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace puerts::Tests
{
namespace
{
// Opens environments with a debug port and checks what the inspector logs, serves and refuses. The
// port and WebSocket path are known only from the listening line, so tests that connect parse that
// line first and then talk to the inspector over real sockets. Ownership of the inspector is
// shared across the process, which makes the lifetime of each environment part of what is tested.
// WaitDebugger blocks its thread, and an attached session answers while frames are pumped, so
// client and environment sometimes need separate threads.
const FString ListeningPrefix = "Inspector listening on ws://127.0.0.1:";

// Passing port 0 lets the system pick a free port, so tests do not collide with other programs;
// the number actually bound has to be read back with ParseListeningLine.
std::shared_ptr<FJsEnv> MakeDebugEnv(int32 Port)
{
    return std::make_shared<FJsEnv>(std::make_shared<DefaultJSModuleLoader>("JavaScript"),
                                    std::make_shared<FDefaultLogger>(), Port);
}

// Port and WebSocket path from the listening line, e.g. "ws://127.0.0.1:4321/<id>".
bool ParseListeningLine(const FScopedLogCapture& Capture, int& OutPort, std::string& OutPath)
{
    // An empty text is taken to mean that no such line was logged, which happens when the
    // inspector did not open.
    const FString Line = FindLine(Capture, ListeningPrefix).Text;
    if (Line.empty())
        return false;
    // Skips whatever precedes the address as well as the prefix. For a line ending in 4321/ab,
    // Rest is "4321/ab", Slash is 4, the port becomes 4321 and the path "/ab", with the leading
    // slash kept for the WebSocket request.
    const FString Rest = Line.substr(Line.find(ListeningPrefix) + ListeningPrefix.size());
    const size_t Slash = Rest.find('/');
    if (Slash == FString::npos)
        return false;
    OutPort = std::atoi(Rest.substr(0, Slash).c_str());
    OutPath = Rest.substr(Slash);
    // atoi yields 0 for text that is not a number, so a garbled port counts as a failed parse. The
    // outputs have been written by then and mean something only when this returns true.
    return OutPort > 0;
}
} // namespace

TEST(JsInspector, DebugEnvironmentListensOnLoopbackAndAnswersJsonList)
{
    FTempProject Project;
    FScopedLogCapture Capture;
    // Built after the capture because the listening line and the warning are logged during
    // construction.
    const std::shared_ptr<FJsEnv> Env = MakeDebugEnv(0);

    int Port = 0;
    std::string Path;
    ASSERT_TRUE(ParseListeningLine(Capture, Port, Path));
    std::string Body;
    ASSERT_TRUE(InspectorHttpGet(Port, "/json/list", Body));
    EXPECT_NE(Body.find("\"webSocketDebuggerUrl\""), std::string::npos) << Body;
    // The listing must advertise the same path as the log line, or a debugger using one of them
    // would miss the session.
    EXPECT_NE(Body.find(Path), std::string::npos) << Body;

    // One warning says who can reach it, with the port actually bound.
    int Warnings = 0;
    // Walks the whole capture, so a second warning about anything else also fails the count below.
    for (const auto& Line : Capture.GetLines())
    {
        if (Line.Verbosity != ELogVerbosity::Warning)
            continue;
        ++Warnings;
        // Comparing the position with 0 requires the line to start with this text; more may follow
        // it.
        EXPECT_EQ(Line.Text.find("Script debugger open on 127.0.0.1 port " + std::to_string(Port) +
                                 ": any local user can connect to it"),
                  0u)
            << Line.Text;
    }
    EXPECT_EQ(Warnings, 1);
}

TEST(JsInspector, SecondDebugEnvironmentIsRefusedAndRunsWithoutInspector)
{
    FTempProject Project;
    Project.WriteScript("Probe.js", "console.log('probe ran');");
    FScopedLogCapture Capture;
    // Held in a non-const pointer because the test later drops this owner while the others are
    // still in scope.
    std::shared_ptr<FJsEnv> First = MakeDebugEnv(0);
    ASSERT_TRUE(LogContains(Capture, ListeningPrefix));

    // Port 0 cannot clash with the port already bound, so the refusal can come only from the
    // ownership claim.
    const std::shared_ptr<FJsEnv> Second = MakeDebugEnv(0);
    const FCapturedLogLine Refusal =
        FindLine(Capture, "Debug port 0 refused: another environment owns the inspector");
    EXPECT_EQ(Refusal.Verbosity, ELogVerbosity::Error);
    EXPECT_EQ(Refusal.Category, "LogPuerts");
    Second->Start("Probe");
    EXPECT_TRUE(Capture.Contains("probe ran"));
    // Without an inspector of its own, the second environment must return at once; blocking here
    // would hang the test.
    EXPECT_FALSE(Second->WaitDebugger(0));

    // Once the owner is gone the claim is free again.
    First.reset();
    // The old capture still contains the first environment's listening line and would satisfy the
    // check below even if the third were refused.
    FScopedLogCapture AfterRelease;
    const std::shared_ptr<FJsEnv> Third = MakeDebugEnv(0);
    EXPECT_TRUE(LogContains(AfterRelease, ListeningPrefix));
}

TEST(JsInspector, PortInUseIsLoggedAndWaitDebuggerDoesNotBlock)
{
    // Occupies a real port first. The zeroed sin_port asks the system for a free one, and
    // getsockname then tells which it was, so the environment can be pointed at a port known to be
    // taken.
    const int Listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(Listener, 0);
    sockaddr_in Address{};
    Address.sin_family = AF_INET;
    Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t Length = sizeof(Address);
    ASSERT_EQ(::bind(Listener, reinterpret_cast<sockaddr*>(&Address), sizeof(Address)), 0);
    ASSERT_EQ(::listen(Listener, 1), 0);
    ASSERT_EQ(::getsockname(Listener, reinterpret_cast<sockaddr*>(&Address), &Length), 0);
    // The socket address holds the port in network byte order, while the environment expects a
    // plain integer.
    const int32 Port = ntohs(Address.sin_port);

    FTempProject Project;
    Project.WriteScript("Probe.js", "console.log('probe ran');");
    FScopedLogCapture Capture;
    const std::shared_ptr<FJsEnv> Env = MakeDebugEnv(Port);
    const FCapturedLogLine Line = FindLine(Capture, Printf("Opening the inspector on port %d failed", Port));
    EXPECT_EQ(Line.Verbosity, ELogVerbosity::Error);
    EXPECT_FALSE(LogContains(Capture, ListeningPrefix));
    // A failed open must leave the environment in the same state as one without a debugger: no
    // waiting, and scripts still run.
    EXPECT_FALSE(Env->WaitDebugger(0));
    Env->Start("Probe");
    EXPECT_TRUE(Capture.Contains("probe ran"));
    ::close(Listener);
}

TEST(JsInspector, WaitDebuggerReturnsOnceAClientAttaches)
{
    FTempProject Project;
    FScopedLogCapture Capture;
    const std::shared_ptr<FJsEnv> Env = MakeDebugEnv(0);
    int Port = 0;
    std::string Path;
    ASSERT_TRUE(ParseListeningLine(Capture, Port, Path));

    // Written by the client thread and read by this one only after the join, so it needs no lock.
    std::string Reply;
    std::thread Client(
        [&]
        {
            FInspectorWebSocket Socket;
            const bool bSent = Socket.Connect(Port, Path) &&
                               Socket.SendText(R"({"id":1,"method":"Runtime.runIfWaitingForDebugger"})");
            if (!bSent)
            {
                // The game thread is blocked in WaitDebugger and nothing else can release it.
                std::fprintf(stderr, "inspector client could not attach to port %d\n", Port);
                std::_Exit(1);
            }
            // Other messages may arrive before the reply, so they are read and dropped until the
            // one with id 1 comes. A failed receive also ends the loop, and the check on Reply
            // then reports it.
            while (Socket.ReceiveText(Reply) && Reply.find("\"id\":1") == std::string::npos)
            {
            }
        });
    const bool bAttached = Env->WaitDebugger(0);
    // The join must precede the expectations: it makes Reply readable here, and a joinable
    // std::thread that is destroyed ends the process.
    Client.join();
    EXPECT_TRUE(bAttached);
    EXPECT_NE(Reply.find("\"id\":1"), std::string::npos) << Reply;
}

TEST(JsInspector, WaitDebuggerWithoutInspectorReturnsAtOnce)
{
    struct FCase
    {
        // ExpectedLine is null where construction has no complaint to log, as for the plain
        // environment.
        const char* Name;
        bool bDebug;
        int32 Port;
        const char* ExpectedLine;
    };
    // The two bad ports sit just outside the valid range: -1 is one below 0 and 65536 is one above
    // 65535.
    const FCase Cases[] = {
        {"plain environment", false, 0, nullptr},
        {"negative port", true, -1, "Debug port -1 is outside 0..65535"},
        {"port above range", true, 65536, "Debug port 65536 is outside 0..65535"},
    };
    FTempProject Project;
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        FScopedLogCapture Capture;
        // Lives for one pass only, so a case cannot hold the inspector claim while the next one
        // runs.
        const std::shared_ptr<FJsEnv> Env =
            Case.bDebug ? MakeDebugEnv(Case.Port) : std::make_shared<FJsEnv>();
        if (Case.ExpectedLine != nullptr)
        {
            EXPECT_TRUE(LogContains(Capture, Case.ExpectedLine));
        }
        EXPECT_FALSE(LogContains(Capture, ListeningPrefix));
        EXPECT_FALSE(Env->WaitDebugger(0));
        EXPECT_TRUE(LogContains(Capture, "WaitDebugger: this environment has no inspector"));
    }
}
} // namespace puerts::Tests

namespace puerts::Tests
{
// Frames and client share this thread until the session has answered; only then does a second
// thread take over the socket, because the teardown occupies this one.
TEST(JsInspector, TeardownDoesNotWaitForAnAttachedClient)
{
    FTempProject Project;
    FScopedLogCapture Capture;
    std::shared_ptr<FJsEnv> Env = MakeDebugEnv(0);
    int Port = 0;
    std::string Path;
    ASSERT_TRUE(ParseListeningLine(Capture, Port, Path));
    FInspectorWebSocket Socket;
    ASSERT_TRUE(Socket.Connect(Port, Path));
    ASSERT_TRUE(Socket.SendText(R"({"id":1,"method":"Runtime.enable"})"));
    // The session answers on the game thread, so frames run until the reply is there.
    std::string Reply;
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (Reply.find("\"id\":1") == std::string::npos && std::chrono::steady_clock::now() < Deadline)
    {
        PumpFrames(1);
        // Receiving only when input is there returns control to the pump; waiting for a reply here
        // would stop the frames that produce it.
        if (Socket.HasPendingInput())
        {
            ASSERT_TRUE(Socket.ReceiveText(Reply));
        }
    }
    ASSERT_NE(Reply.find("\"id\":1"), std::string::npos);
    // The client stays connected and only answers what the server does: the teardown has to end
    // the session itself instead of waiting for the client to leave.
    std::thread Reader(
        [&]
        {
            std::string Ignored;
            // Messages are discarded. The loop ends when a receive fails, which is how the reader
            // notices that the server has ended the session.
            while (Socket.ReceiveText(Ignored))
            {
            }
            Socket.Close();
        });
    // This is the last reference, so the environment is destroyed right here while the reader is
    // still connected.
    Env.reset();
    // The reader uses Socket until it finishes, so the question of who closed the connection may
    // be asked only after the join.
    Reader.join();
    EXPECT_TRUE(Socket.WasClosedByServer());
}
} // namespace puerts::Tests
