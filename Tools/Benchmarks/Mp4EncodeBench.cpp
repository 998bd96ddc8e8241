// The MP4 encoder against the ffmpeg command line on the same 120 generated 1080p frames with the same
// settings, measured in the same run; also the time through the output thread.
#include "Encoders/Mp4Encoder.h"
#include "Video/VideoOutputWriter.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>
#include <vector>

namespace
{
using FClock = std::chrono::steady_clock;
// The ffmpeg command line repeats the size and rate as literals (1920x1080, 30), so a change here
// must be made there too, or ffmpeg would cut frames.raw at the wrong byte boundaries.
constexpr int32 W = 1920, H = 1080, Count = 120, Rate = 30;

double Since(FClock::time_point Start)
{
    return std::chrono::duration<double>(FClock::now() - Start).count();
}

// A moving gradient with moving blocks and fixed grain: enough detail and motion for real encoder work.
const std::vector<std::vector<uint8>>& Frames()
{
    // Built once on the first call and then shared by reference, because the set is large: 1920 *
    // 1080 * 4 bytes is 8,294,400 per frame, about 995 MB for 120 frames.
    static const std::vector<std::vector<uint8>> All = []
    {
        std::vector<std::vector<uint8>> Out(Count);
        // The fixed seed gives the same grain, and so the same frames, on every run.
        std::mt19937 Random(7);
        std::vector<uint8> Grain(size_t(W) * H);
        for (uint8& G : Grain)
            G = uint8(Random() % 24);
        for (int32 N = 0; N < Count; ++N)
        {
            std::vector<uint8>& F = Out[N];
            F.resize(size_t(W) * H * 4);
            for (int32 Y = 0; Y < H; ++Y)
                for (int32 X = 0; X < W; ++X)
                {
                    uint8* P = &F[(size_t(Y) * W + X) * 4];
                    const size_t I = size_t(Y) * W + X;
                    // Cells are 160 by 120 pixels and every third one is a block. The pattern
                    // shifts 8 pixels per frame: the top left pixel is in a block at N = 0,
                    // outside at N = 20 (160 / 160 = 1) and inside again at N = 60.
                    const bool bBlock = ((X + N * 8) / 160 + Y / 120) % 3 == 0;
                    P[0] = uint8((X + N * 4) * 200 / W + Grain[I]);
                    // Green reads the grain seven pixels further on, so it differs from the grain
                    // in blue; the modulo wraps the last seven pixels to the start of the array.
                    P[1] = uint8(Y * 200 / H + Grain[(I + 7) % Grain.size()]);
                    P[2] = bBlock ? uint8(220) : uint8((X + Y + N * 6) % 200);
                    P[3] = 255;
                }
        }
        return Out;
    }();
    return All;
}

std::filesystem::path WorkDir()
{
    // The raw file is written once per process and closed when the lambda returns, so its data has
    // left the stream before ffmpeg opens it.
    static const std::filesystem::path Dir = []
    {
        std::filesystem::path D = std::filesystem::temp_directory_path() / "VelmoraMp4EncodeBench";
        std::filesystem::create_directories(D);
        std::ofstream Raw(D / "frames.raw", std::ios::binary);
        for (const std::vector<uint8>& F : Frames())
            Raw.write(reinterpret_cast<const char*>(F.data()), std::streamsize(F.size()));
        return D;
    }();
    return Dir;
}

double EncodeDirect()
{
    const FString Path = (WorkDir() / "direct.mp4").string();
    const auto Start = FClock::now();
    FMp4Encoder Encoder;
    bool bOk = Encoder.Open({Path, W, H, Rate, 0});
    // After the first failure the && skips the remaining writes and Finalize, and the function
    // returns -1.
    for (const std::vector<uint8>& F : Frames())
        bOk = bOk && Encoder.WriteFrame(F.data(), int64(F.size()));
    bOk = bOk && Encoder.Finalize();
    // Read after Finalize, so finishing the movie counts here just as it does in ffmpeg's process
    // time.
    const double Seconds = Since(Start);
    return bOk ? Seconds : -1.0;
}

double EncodeCommandLine()
{
    const std::filesystem::path Dir = WorkDir();
    // The bit rate is 0.2 bits per pixel: 1920 * 1080 * 30 * 0.2 = 12,441,600, with a maximum of
    // 1.5 times that. -y lets a later iteration overwrite out.mp4, and -nostdin keeps ffmpeg off
    // the terminal.
    const FString Command =
        "ffmpeg -nostdin -y -loglevel error -f rawvideo -pix_fmt bgra -s 1920x1080 -r 30 -i '" +
        (Dir / "frames.raw").string() +
        "' -vf scale=out_color_matrix=bt709:out_range=tv -c:v libx264 -profile:v high -preset medium -bf 2 "
        "-b:v 12441600 -maxrate 18662400 -bufsize 12441600 -pix_fmt yuv420p -color_primaries bt709 "
        "-color_trc iec61966-2-1 -colorspace bt709 -color_range tv '" +
        (Dir / "out.mp4").string() + "'";
    const auto Start = FClock::now();
    // Blocks until the shell returns, so the time includes process start and reading frames.raw. A
    // missing ffmpeg also gives a nonzero status.
    const int Status = std::system(Command.c_str());
    const double Seconds = Since(Start);
    return Status == 0 ? Seconds : -1.0;
}

double EncodeThroughWriter()
{
    const std::filesystem::path Dir = WorkDir();
    FVideoOutputConfig Config{
        (Dir / "writer.partial.mp4").string(), (Dir / "writer_debug_frames").string(), W, H, Rate, 3};
    const auto Start = FClock::now();
    std::unique_ptr<FVideoOutputWriter> Writer = FVideoOutputWriter::Create(Config);
    if (!Writer)
        return -1.0;
    // Testing bExited as well ends the wait if the writer stops before it ever runs.
    while (!Writer->bRunning && !Writer->bExited)
        std::this_thread::yield();
    // N advances only when a frame is queued. Any other result except Rejected retries the same
    // frame after the sleep, so none is dropped or reordered.
    for (int32 N = 0; N < Count;)
    {
        const EEnqueueResult Result = Writer->EnqueueFrame(N, Frames()[N], false);
        if (Result == EEnqueueResult::Rejected)
            return -1.0;
        if (Result == EEnqueueResult::Queued)
            ++N;
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(1)); // the game thread's next tick
    }
    Writer->FinishInput();
    // The movie is judged only after the writer has exited, and the wait belongs to the measured
    // time.
    while (!Writer->bExited)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const double Seconds = Since(Start);
    return Writer->IsMovieGood() ? Seconds : -1.0;
}

void BM_Mp4EncodeVsFfmpegCli(benchmark::State& State)
{
    // Generating the frames and writing the raw file happen here, outside the timed loop.
    Frames();
    WorkDir();
    double Direct = 0.0, Cli = 0.0, Writer = 0.0;
    for (auto _ : State)
    {
        const double D = EncodeDirect();
        const double C = EncodeCommandLine();
        const double T = EncodeThroughWriter();
        if (D < 0 || C < 0 || T < 0)
        {
            State.SkipWithError("an encode failed");
            break;
        }
        Direct += D;
        Cli += C;
        Writer += T;
    }
    // Keeps the divisor at least 1 when no iteration was completed.
    const double N = std::max<double>(State.iterations(), 1);
    State.counters["EncoderSeconds"] = Direct / N;
    State.counters["FfmpegCliSeconds"] = Cli / N;
    State.counters["WriterSeconds"] = Writer / N;
    State.counters["ratio"] = Direct / std::max(Cli, 1e-9); // target: at most 1.1
    std::printf("Mp4EncodeBench: FMp4Encoder %.2f s, ffmpeg CLI %.2f s, ratio %.3f (target <= 1.1); "
                "through FVideoOutputWriter %.2f s\n",
                Direct / N, Cli / N, Direct / std::max(Cli, 1e-9), Writer / N);
}
// The time the library reports per iteration is the sum of all three encodes; the separate figures
// are in the counters.
BENCHMARK(BM_Mp4EncodeVsFfmpegCli)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(3);
} // namespace

BENCHMARK_MAIN();
