// The AI material client's cost: one wood generation (512 x 512) through RunQMAIGeneration beside the
// same QMAIRunner command started directly, timed in alternation; and the normal-map job on a
// 2048 x 2048 texture beside OpenCV's Sobel derivatives of the same image.
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "QMAIGenerationWorker.h"
#include "QMAIModule.h"
#include "TextureNormalLibrary.h"

#include "Async/TaskGraphInterfaces.h"
#include "CancelWatch.h"
#include "Engine/Texture2D.h"
#include "HAL/PlatformProcessChild.h"
#include "HAL/PlatformProcessNamedEvent.h"
#include "RenderingThread.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>

namespace fs = std::filesystem;

// The worker's helpers live in its own namespace (declared here too for trees that predate it).
namespace QMAIRunner
{
}

namespace
{
// Times two pairs of jobs and publishes the ratio within each pair. FClientBench owns a temporary
// folder with a synthetic wood photo and the runner's paths; its RunDirect and RunClient use the
// same photo, material and thread count, and BM_ClientVsDirectRunner alternates them so that drift
// in machine load falls on both. The resulting means go into two globals, which main reads after
// the run to print a verdict. BM_NormalJobVsSobel stands apart: it uploads a larger WoodImage as a
// texture and pumps the render and game-thread queues until the job reports completion.
cv::Mat WoodImage(int Side)
{
    cv::Mat Image(Side, Side, CV_8UC3);
    for (int Y = 0; Y < Side; ++Y)
        for (int X = 0; X < Side; ++X)
        {
            // The outer sine keeps Ring within -1 to 1, so Base runs from 60 to 160 and no channel
            // overflows: at Base 160 the BGR pixel is (53, 106, 200), at Base 60 it is (20, 40,
            // 100).
            const double Ring = std::sin(0.08 * X + 0.02 * Y + 2.0 * std::sin(0.01 * Y));
            const int Base = 110 + int(50 * Ring);
            Image.at<cv::Vec3b>(Y, X) =
                cv::Vec3b(uchar(Base / 3), uchar(Base * 2 / 3), uchar(std::min(255, Base + 40)));
        }
    return Image;
}

struct FClientBench
{
    fs::path Root;
    FString Photo;
    FQMAIGeneratorState State;

    FClientBench()
    {
        // mkdtemp writes the unique name into Template in place, so Root can be taken from it
        // after the call succeeds. Otherwise a fixed name is used, which create_directories then
        // has to create.
        std::string Template = (fs::temp_directory_path() / "VelmoraQMAIClientBench-XXXXXX").string();
        Root = ::mkdtemp(Template.data()) ? fs::path(Template)
                                          : fs::temp_directory_path() / "VelmoraQMAIClientBench";
        fs::create_directories(Root);
        Photo = (Root / "wood.png").string();
        cv::imwrite(Photo, WoodImage(512));
        State.RunnerPath = QMAI_STAGED_RUNNER_PATH;
        State.LibraryPath = QMAI_STAGED_LIBRARY_PATH;
        State.OnnxRuntimePath =
            (fs::path(QMAI_STAGED_LIBRARY_PATH).parent_path() / "libonnxruntime.so.1.20.1").string();
        State.OpenCVPath = FQMAIModule::FindLoadedOpenCVCore();
        State.CacheRoot = (Root / "Cache/Orvai").string();
    }
    // CacheRoot lies below Root, so this also removes what the client wrote to its cache.
    ~FClientBench() { fs::remove_all(Root); }

    // The command the client would run, with an event of its own and a fresh output folder.
    bool RunDirect(int Index)
    {
        const FString Output = (Root / ("direct-" + std::to_string(Index))).string();
        fs::create_directories(Output);
        // The process id and the index keep the name apart from that of a parallel benchmark
        // process and of earlier iterations.
        const FString EventName =
            "Local\\QMAI_Bench_" + std::to_string(::getpid()) + "_" + std::to_string(Index);
        int32 Errno = 0;
        using namespace QMAIRunner;
        // Held until the function returns, so the event exists for as long as the child that is
        // given its name. Nothing here signals it.
        std::unique_ptr<FPlatformNamedEvent> Event =
            FPlatformNamedEvent::Create(CancelEventPosixName(EventName), Errno);
        FPlatformChildProcessParams Params;
        Params.Program = State.RunnerPath;
        Params.Arguments =
            BuildQMAIRunnerArguments(State, "wood", EventName,
                                     {"--texture_img_path", Photo, "--output_pbr_dir", Output, "--normal",
                                      "DX", "--height_bits", "8", "--threads", "4"});
        Params.WorkingDirectory = fs::path(State.RunnerPath).parent_path().string();
        FString Error;
        std::unique_ptr<FPlatformChildProcess> Child = FPlatformChildProcess::Launch(Params, Error);
        if (!Child)
            return false;
        // The output is drained before Wait. In the other order a child that filled its output
        // pipe would block on the write and never exit.
        Child->ReadOutputUntilClosed(QMAIMaxChildOutputBytes);
        const bool bOk = Child->Wait() == 0;
        // This deletion falls inside the caller's timed span. RunClient deletes its result folder
        // in its own span too, so both sides carry that cost.
        fs::remove_all(Output);
        return bOk;
    }
    bool RunClient()
    {
        QMAIGenerationRequest Request;
        Request.SourcePath = Photo;
        Request.MaterialType = "wood";
        Request.ThreadCount = 4;
        const QMAIWorkerResult Result = RunQMAIGeneration(State, Request);
        // The result's path is used after a successful run, where the folder around the normal map
        // is dropped.
        if (Result.Code == 0)
            fs::remove_all(fs::path(Result.NormalPath).parent_path());
        return Result.Code == 0;
    }
};

// Mean client time minus mean direct time per run; negative when the client was faster.
double GClientOverheadMs = 0.0;
double GClientDirectMs = 0.0; // stays 0 until the comparison ran

void BM_ClientVsDirectRunner(benchmark::State& State)
{
    FClientBench Bench;
    double ClientSeconds = 0.0, DirectSeconds = 0.0;
    int Index = 0;
    for (auto _ : State)
    {
        const auto T0 = std::chrono::steady_clock::now();
        const bool bDirect = Bench.RunDirect(Index++);
        const auto T1 = std::chrono::steady_clock::now();
        const bool bClient = Bench.RunClient();
        const auto T2 = std::chrono::steady_clock::now();
        // A failed generation may end early and would distort the sums, so the function returns
        // before it writes the globals. With GClientDirectMs still 0, main prints no verdict.
        if (!bDirect || !bClient)
        {
            State.SkipWithError("a generation failed");
            return;
        }
        DirectSeconds += std::chrono::duration<double>(T1 - T0).count();
        ClientSeconds += std::chrono::duration<double>(T2 - T1).count();
    }
    const double Runs = double(State.iterations());
    // For 8 runs with 16 s direct and 16.8 s through the client, the direct mean is 2000 ms, the
    // overhead 100 ms and the ratio 1.05.
    GClientDirectMs = DirectSeconds / Runs * 1000.0;
    GClientOverheadMs = (ClientSeconds - DirectSeconds) / Runs * 1000.0;
    State.counters["DirectMs"] = GClientDirectMs;
    State.counters["ClientMs"] = ClientSeconds / Runs * 1000.0;
    State.counters["Ratio"] = ClientSeconds / std::max(DirectSeconds, 1e-9);
}
// Real time is needed because the generation runs in a child process, whose work does not show in
// this process's CPU time.
BENCHMARK(BM_ClientVsDirectRunner)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);

UTexture2D* NormalSource(const cv::Mat& Bgr)
{
    UTexture2D* Texture = UTexture2D::CreateTransient(Bgr.cols, Bgr.rows, PF_B8G8R8A8);
    uint8* Bytes = static_cast<uint8*>(Texture->GetPlatformData()->Mips[0].BulkData.Lock(LOCK_READ_WRITE));
    for (int Y = 0; Y < Bgr.rows; ++Y)
        for (int X = 0; X < Bgr.cols; ++X)
        {
            const cv::Vec3b P = Bgr.at<cv::Vec3b>(Y, X);
            // Rows are packed without padding at four bytes a pixel: with 2048 columns, X = 2 on
            // row 1 starts at byte (2048 + 2) * 4 = 8200.
            uint8* T = Bytes + (size_t(Y) * Bgr.cols + X) * 4;
            // Both sides store blue first, so the channels copy straight across; the fourth byte
            // makes the pixel opaque.
            T[0] = P[0], T[1] = P[1], T[2] = P[2], T[3] = 255;
        }
    Texture->GetPlatformData()->Mips[0].BulkData.Unlock();
    Texture->UpdateResource();
    // Waits for the render thread to work through the queued upload, so the first timed job does
    // not pay for it.
    FlushRenderingCommands();
    return Texture;
}

void BM_NormalJobVsSobel(benchmark::State& State)
{
    const cv::Mat Image = WoodImage(2048);
    UTexture2D* Source = NormalSource(Image);
    double JobSeconds = 0.0, SobelSeconds = 0.0;
    for (auto _ : State)
    {
        const auto T0 = std::chrono::steady_clock::now();
        UTextureNormalJob* Job = UTextureNormalLibrary::GenerateNormal(Source, 2048, 4.f, TA_Wrap, TA_Wrap);
        // No engine loop runs here, so this thread has to do the pumping. Render commands are
        // flushed first, so that game-thread tasks they queue can run in the same turn.
        while (!Job->bComplete)
        {
            FlushRenderingCommands();
            ProcessGameThreadTasks();
        }
        Job->Release();
        const auto T1 = std::chrono::steady_clock::now();
        // Declared inside the loop, so the OpenCV side allocates its outputs anew in every
        // iteration. The float depth keeps negative derivatives, which an 8-bit result would clip
        // to 0.
        cv::Mat Gray, Dx, Dy;
        cv::cvtColor(Image, Gray, cv::COLOR_BGR2GRAY);
        cv::Sobel(Gray, Dx, CV_32F, 1, 0, 3);
        cv::Sobel(Gray, Dy, CV_32F, 0, 1, 3);
        benchmark::DoNotOptimize(Dx.data);
        benchmark::DoNotOptimize(Dy.data);
        const auto T2 = std::chrono::steady_clock::now();
        JobSeconds += std::chrono::duration<double>(T1 - T0).count();
        SobelSeconds += std::chrono::duration<double>(T2 - T1).count();
    }
    State.counters["JobMs"] = JobSeconds / double(State.iterations()) * 1000.0;
    State.counters["SobelMs"] = SobelSeconds / double(State.iterations()) * 1000.0;
    State.counters["Ratio"] = JobSeconds / std::max(SobelSeconds, 1e-9);
}
// The library picks the iteration count to fill three seconds and may call the function several
// times while doing so. The sums are local, so the counters describe a single call.
BENCHMARK(BM_NormalJobVsSobel)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (GClientDirectMs > 0.0)
    {
        // Five percent exceeds the 50 ms floor once the direct run takes more than 1000 ms: 400 ms
        // direct allows 50 ms, 2000 ms allows 100 ms.
        const double Allowed = std::max(0.05 * GClientDirectMs, 50.0);
        std::printf("QMAI client overhead on one 512x512 wood generation: %.1f ms over %.1f ms direct, "
                    "ratio %.3f; target within 5%% or 50 ms (%.1f ms): %s\n",
                    GClientOverheadMs, GClientDirectMs,
                    (GClientDirectMs + GClientOverheadMs) / GClientDirectMs, Allowed,
                    GClientOverheadMs <= Allowed ? "met" : "not met");
    }
    return 0;
}
