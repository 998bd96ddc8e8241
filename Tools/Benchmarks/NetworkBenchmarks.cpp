// The network services against their references, measured in the same run:
// - a 256 MiB download from the local test server through URequest beside `curl -o` of the same URL
//   (ratio = URequest's throughput / curl's; target at least 0.8);
// - WebSocket echo round trips per second, 1 KiB text messages from 8 clients, through the
//   product's server beside a raw server of the WebSocket library polled the same way
//   (ratio = product / raw; target at least 0.7).
#include "Async/TaskGraphInterfaces.h"
#include "Containers/Ticker.h"
#include "LocalHttpServer.h"
#include "Request.h"
#include "Tickable.h"
#include "UObject/GarbageCollection.h"
#include "UObject/ObjectGlobals.h"
#include "WebSocketBenchPeers.h"
#include "WebSocketServerCore.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>

namespace
{
using FClock = std::chrono::steady_clock;

double SecondsSince(FClock::time_point Start)
{
    return std::chrono::duration<double>(FClock::now() - Start).count();
}

FString MakeTempFolder()
{
    // mkdtemp replaces the six X characters in place, so it needs a writable buffer, and the
    // string then holds the name of the new folder. The caller removes it.
    std::string Template = (std::filesystem::temp_directory_path() / "VelmoraNetBench-XXXXXX").string();
    if (::mkdtemp(Template.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    return Template;
}

double DownloadWithRequest(const std::string& Url, const std::string& Path)
{
    // Deletes the previous iteration's file, so each download starts without an existing target.
    std::filesystem::remove(Path);
    URequest* Request = NewObject<URequest>();
    bool bDone = false;
    // The lambda holds a reference to a local, which stays valid because the function does not go
    // on until the event has set it.
    Request->DownloadedEvent.BindLambda([&bDone] { bDone = true; });
    const FClock::time_point Start = FClock::now();
    Request->Download(Url, Path, false);
    while (!bDone)
    {
        // This loop stands in for the engine's frame loop: it runs queued game thread tasks and
        // ticks objects on the calling thread while the download is in progress.
        ProcessGameThreadTasks();
        FTickableGameObject::TickObjects(0.f, false);
        std::this_thread::yield();
    }
    const double Seconds = SecondsSince(Start);
    // The event only says that the download ended; the status code decides whether its time may
    // count.
    if (Request->status_code != 200)
        throw std::runtime_error("the benchmark download failed");
    // Runs after the clock was read, so collection is not charged to the download.
    CollectGarbage();
    return Seconds;
}

double DownloadWithCurl(const std::string& Url, const std::string& Path)
{
    std::filesystem::remove(Path);
    const FClock::time_point Start = FClock::now();
    // -f turns an HTTP error into a nonzero exit code, which would otherwise pass as a fast
    // download. The measured time includes starting the process.
    FTestProcess Curl("/usr/bin/curl", {"-s", "-f", "-o", Path, Url}, {});
    if (Curl.WaitForExitCode(120000) != 0)
        throw std::runtime_error("curl failed");
    return SecondsSince(Start);
}

void BM_DownloadVsCurl(benchmark::State& State)
{
    constexpr int64 Bytes = 256ll << 20;
    FLocalHttpServer Server;
    if (!Server.IsRunning())
    {
        State.SkipWithError("the local test server did not start");
        return;
    }
    const FString Folder = MakeTempFolder();
    const std::string Url = Server.Url("/file?size=" + std::to_string(Bytes));
    double RequestSeconds = 0.0;
    double CurlSeconds = 0.0;
    for (auto _ : State)
    {
        // In alternation, so both see the same machine load.
        RequestSeconds += DownloadWithRequest(Url, Folder + "/request.bin");
        CurlSeconds += DownloadWithCurl(Url, Folder + "/curl.bin");
    }
    std::filesystem::remove_all(Folder);
    const double Iterations = static_cast<double>(State.iterations());
    // Total size over total time: three downloads of 256 MiB in 1.5 s give 256 * 3 / 1.5 = 512
    // MiB/s.
    State.counters["URequest_MiB/s"] = (Bytes / 1048576.0) * Iterations / RequestSeconds;
    State.counters["curl_MiB/s"] = (Bytes / 1048576.0) * Iterations / CurlSeconds;
    // Bytes and iterations cancel out, so the throughput ratio is the inverse ratio of the times:
    // 1.0 s for curl against 1.25 s for URequest gives 0.8.
    State.counters["ratio"] = CurlSeconds / RequestSeconds;
    // Reported for comparison only; a ratio below it does not fail the benchmark.
    State.counters["target"] = 0.8;
    std::printf("download ratio (URequest / curl throughput): %.3f, target >= 0.8: %s\n",
                CurlSeconds / RequestSeconds, CurlSeconds / RequestSeconds >= 0.8 ? "met" : "not met");
}
// Real time is needed because curl works in another process, whose CPU time would not show up in
// this thread's.
BENCHMARK(BM_DownloadVsCurl)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

constexpr int Clients = 8;
constexpr std::size_t MessageBytes = 1024;
constexpr double WindowSeconds = 1.0;

// Round trips per second while Pump drives the server in a loop for the window.
template <class TPump> double MeasureEcho(int Port, TPump&& Pump)
{
    std::unique_ptr<FEchoClientSwarm> Swarm = FEchoClientSwarm::Start(Port, Clients, MessageBytes);
    if (!Swarm)
        throw std::runtime_error("the clients could not start");
    const FClock::time_point Connecting = FClock::now();
    // The server advances only through Pump, so the handshakes need it called while waiting. After
    // 10 seconds the wait is given up with an exception.
    while (Swarm->GetOpenClients() < Clients)
    {
        Pump();
        if (SecondsSince(Connecting) > 10.0)
            throw std::runtime_error("the clients did not connect");
    }
    // Settle, then count.
    for (const FClock::time_point Settle = FClock::now(); SecondsSince(Settle) < 0.1;)
        Pump();
    // Subtracting this count leaves out the round trips made while connecting and settling.
    const std::uint64_t Before = Swarm->GetRoundTrips();
    const FClock::time_point Start = FClock::now();
    while (SecondsSince(Start) < WindowSeconds)
        Pump();
    // Divides by the time really elapsed, not by WindowSeconds, since the last Pump can run past
    // the window: 51,000 round trips in 1.02 s are 50,000 per second.
    const double Rate = static_cast<double>(Swarm->GetRoundTrips() - Before) / SecondsSince(Start);
    return Rate;
}

void BM_WebSocketEchoVsRaw(benchmark::State& State)
{
    FWebSocketServerCore Core;
    // Sends each message back under the Id it arrived with, which completes the client's round
    // trip. It runs while the core ticker is ticked.
    Core.OnNativeMessage.AddLambda([&Core](const uint32& Id, const FString& Message)
                                   { Core.BroadcastOfId(Id, Message); });
    Core.Start(0);
    std::unique_ptr<FRawEchoServer> Raw = FRawEchoServer::Create();
    if (!Core.GetIsAlive() || !Raw)
    {
        State.SkipWithError("a server did not start");
        return;
    }
    double ProductRate = 0.0;
    double RawRate = 0.0;
    for (auto _ : State)
    {
        // The two servers are measured one after the other. Each call has its own swarm, destroyed
        // on return, so the product's clients are gone before the raw server's start.
        ProductRate += MeasureEcho(Core.GetListenPort(), [] { FTSTicker::GetCoreTicker().Tick(0.f); });
        RawRate += MeasureEcho(Raw->GetPort(), [&Raw] { Raw->Poll(); });
    }
    Core.Stop();
    const double Iterations = static_cast<double>(State.iterations());
    State.counters["product_rt/s"] = ProductRate / Iterations;
    State.counters["raw_rt/s"] = RawRate / Iterations;
    // The lower bound avoids a division by zero if the raw server completed no round trip.
    State.counters["ratio"] = ProductRate / std::max(RawRate, 1e-9);
    State.counters["target"] = 0.7;
    std::printf("websocket echo ratio (product / raw round trips): %.3f, target >= 0.7: %s\n",
                ProductRate / std::max(RawRate, 1e-9),
                ProductRate / std::max(RawRate, 1e-9) >= 0.7 ? "met" : "not met");
}
// The reported time per iteration covers connecting, settling and both windows, so it is at least
// 2 * (0.1 + 1.0) = 2.2 s whatever the speed. The rates in the counters are the result to read.
BENCHMARK(BM_WebSocketEchoVsRaw)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
} // namespace

BENCHMARK_MAIN();
