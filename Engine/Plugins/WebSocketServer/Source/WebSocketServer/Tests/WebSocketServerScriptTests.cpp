// Product code kept in the engine tree.
// UWebScoketServer as the scripts use it: a JavaScript module starts it, echoes a client's
// message back and stops it from inside its close event.
#include "Async/TaskGraphInterfaces.h"
#include "Containers/Ticker.h"
#include "FreeLocalPort.h"
#include "JsEnv.h"
#include "Logging/LogCapture.h"
#include "TempProject.h"
#include "TestProcess.h"
#include "Tickable.h"
#include "UObject/GarbageCollection.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
// Stands in for the engine loop, which the test does not run. It advances the core ticker, then
// the queued game thread tasks, then the tickable objects, so work deferred to any of the three
// moves on only when the test calls this.
void Frame()
{
    FTSTicker::GetCoreTicker().Tick(0.016f);
    ProcessGameThreadTasks();
    FTickableGameObject::TickObjects(0.016f, false);
}

} // namespace

// Startup is checked without a frame. The client's echo and close are then driven by frames, and
// Stop runs inside the close handler, so GetIsAlive is read while that event is still being
// delivered.
TEST(WebSocketServerScripts, AModuleEchoesAndStopsFromItsCloseEvent)
{
    const FTempProject Project("VelmoraWebSocket");
    const int Port = FreeLocalPort();
    const std::string ScriptPath = Project.WriteScript("Echo.js", R"(
const ws = new UE.WebScoketServer();
ws.OnConnectEvent.Add((id) => console.log('open ' + id));
ws.OnMessageEvent.Add((id, msg) => { console.log('msg ' + id + ' ' + msg); ws.BroadcastOfId(id, 'echo:' + msg); });
ws.OnConnectCloseEvent.Add((id) => { console.log('close ' + id); ws.Stop(); console.log('alive ' + ws.GetIsAlive()); });
ws.Start()" + std::to_string(Port) + R"();
console.log('started ' + ws.GetIsAlive());
)");
    // Declared outside the inner block so that it outlives Env and also holds what is logged
    // during teardown.
    FScopedLogCapture Capture;
    {
        puerts::FJsEnv Env;
        Env.Start(ScriptPath);
        // No frame has run yet, so the module body must have executed, and the server must be
        // listening, by the time Env.Start returns. The client launched next relies on that.
        ASSERT_TRUE(Capture.Contains("started true"));
        FTestProcess Client("/usr/bin/python3",
                            {WEBSOCKET_TEST_CLIENT, "ws://127.0.0.1:" + std::to_string(Port) + "/",
                             "send:你好", "recv", "close"},
                            {});
        const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        // "alive false" is the last line the close handler logs, so it marks the end of the whole
        // exchange. The result of WaitForText is ignored here: it only gives the client a short
        // time between frames.
        while (!Capture.Contains("alive false") && std::chrono::steady_clock::now() < Deadline)
        {
            Frame();
            Client.WaitForText("CLOSED", 3);
        }
        EXPECT_TRUE(Client.WaitForText("RECV echo:你好", 1000)) << Client.GetOutput();
    }
    // Collection runs after the script environment is gone, so the server object made by the
    // script must survive that order of teardown.
    CollectGarbage();
    EXPECT_TRUE(Capture.Contains("open 0"));
    EXPECT_TRUE(Capture.Contains("msg 0 你好"));
    EXPECT_TRUE(Capture.Contains("close 0"));
    EXPECT_TRUE(Capture.Contains("alive false"));
    EXPECT_TRUE(Capture.Contains("退出WebSocket!"));
}
