// One pbr call on a 2048 x 2048 JPEG photograph with 8 threads, against the steps no pipeline can
// avoid (JPEG decode, four inferences, four PNG encodes) measured in the same run on the same
// runtime. overhead_pct is what resampling, seam blending, statistics, quantisation and the
// commit add on top of those steps; the call encodes albedo.png beside its other work, so
// encode_wait_s (its wait for the encodings) can be shorter than encode4_s. Three models: the
// shipped trained network, the pointwise test model (inference nearly free, the worst case for the
// ratio) and a three-layer 3x3 convolution network.
#include "FileIo.h"
#include "ImageDecode.h"
#include "JsonReader.h"
#include "MapStages.h"
#include "ModelSession.h"
#include "OutputWriter.h"
#include "PbrConfig.h"
#include "RuntimeBinding.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <unistd.h>

namespace
{
using FClock = std::chrono::steady_clock;

double SecondsSince(FClock::time_point Start)
{
    return std::chrono::duration<double>(FClock::now() - Start).count();
}

// A surface-like photograph: blurred noise at two scales over a colour gradient.
cv::Mat MakePhotograph(int Side)
{
    cv::Mat Coarse(Side / 16, Side / 16, CV_8UC3);
    cv::randu(Coarse, 0, 255);
    cv::Mat Image;
    cv::resize(Coarse, Image, cv::Size(Side, Side), 0, 0, cv::INTER_CUBIC);
    cv::Mat Fine(Side, Side, CV_8UC3);
    cv::randn(Fine, cv::Scalar(0, 0, 0), cv::Scalar(12, 12, 12));
    cv::GaussianBlur(Fine, Fine, cv::Size(0, 0), 1.5);
    Image += Fine;
    return Image;
}

class FPbrFixture
{
public:
    // LibraryFolder holds meta.json and data/; the staged library is copied there unless it is
    // the stage itself.
    explicit FPbrFixture(const std::filesystem::path& LibraryFolder)
    {
        Root = std::filesystem::temp_directory_path() / ("orvantis-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(Root);
        JpegBytes.clear();
        cv::imencode(".jpg", MakePhotograph(2048), JpegBytes, {cv::IMWRITE_JPEG_QUALITY, 92});
        std::ofstream(Root / "photo.jpg", std::ios::binary)
            .write(reinterpret_cast<const char*>(JpegBytes.data()),
                   static_cast<std::streamsize>(JpegBytes.size()));

        const std::filesystem::path LibraryFile = LibraryFolder / "libOrvantis.so";
        if (!std::filesystem::equivalent(LibraryFolder,
                                         std::filesystem::path(ORVANTIS_STAGED_LIBRARY).parent_path()))
        {
            std::filesystem::copy_file(ORVANTIS_STAGED_LIBRARY, LibraryFile,
                                       std::filesystem::copy_options::overwrite_existing);
        }
        Library = ::dlopen(LibraryFile.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (Library == nullptr)
        {
            throw std::runtime_error(::dlerror());
        }
        Pbr = reinterpret_cast<int (*)(int, char**)>(::dlsym(Library, "pbr"));
        LastError = reinterpret_cast<const char* (*)()>(::dlsym(Library, "pbr_last_error"));

        // The same data folder and session options the loaded library uses.
        const std::filesystem::path DataFolder = LibraryFolder / "data";
        const Orvantis::PbrConfig Config = Orvantis::LoadPbrConfig(DataFolder);
        Orvantis::CheckOpenCvRuntime(Config);
        Orvantis::ReleaseOnnxRuntime(); // drops the session of the previous benchmark's model
        Orvantis::LoadModel(Config, DataFolder, Threads);
    }

    ~FPbrFixture()
    {
        std::error_code Error;
        std::filesystem::remove_all(Root, Error);
    }

    // Wall time of one call; its maps are kept for the encode measurement.
    double RunPbr()
    {
        const std::filesystem::path Out = Root / "out";
        std::filesystem::remove_all(Out);
        std::vector<std::string> Storage = {
            "bench",      "--texture_img_path", (Root / "photo.jpg").string(), "--output_pbr_dir",
            Out.string(), "--threads",          std::to_string(Threads)};
        std::vector<char*> Argv;
        for (std::string& Arg : Storage)
        {
            Argv.push_back(Arg.data());
        }
        const FClock::time_point Start = FClock::now();
        const int Code = Pbr(static_cast<int>(Argv.size()), Argv.data());
        const double Seconds = SecondsSince(Start);
        if (Code != 0)
        {
            throw std::runtime_error(std::string("pbr failed: ") + LastError());
        }
        if (Maps[1].empty())
        {
            const char* Names[4] = {"albedo.png", "normal.png", "roughness.png", "height.png"};
            for (int I = 0; I < 4; ++I)
            {
                Maps[I] = cv::imread((Out / Names[I]).string(), cv::IMREAD_UNCHANGED);
            }
        }
        return Seconds;
    }

    // Stage times of the last call, as its run report records them.
    std::map<std::string, double> LastStageTimings() const
    {
        std::vector<uint8_t> Bytes;
        Orvantis::ReadFileBytes(Root / "out" / "pbr_info.json", Bytes);
        const Orvantis::JsonValue Report = Orvantis::ParseJsonDocument(Bytes, "pbr_info.json");
        std::map<std::string, double> Timings;
        if (const Orvantis::JsonValue* Stages = Orvantis::FindMember(Report, "timings_s"))
        {
            for (const auto& [Key, Value] : Stages->object)
            {
                Timings[Key] = Value.number;
            }
        }
        return Timings;
    }

    struct FSteps
    {
        double Decode = 0, Infer = 0, Encode = 0;
    };

    FSteps RunUnavoidableSteps()
    {
        FSteps Steps;
        FClock::time_point Start = FClock::now();
        const cv::Mat Decoded = Orvantis::DecodeJpeg(JpegBytes);
        Steps.Decode = SecondsSince(Start);

        cv::Mat Global;
        cv::resize(Decoded, Global, cv::Size(1024, 1024), 0, 0, cv::INTER_AREA);
        int Side = 0;
        const std::vector<float> Tensor = Orvantis::BuildInputTensor(Global, Side);
        Orvantis::RuntimeState& Runtime = Orvantis::GetRuntimeState();
        Start = FClock::now();
        for (int Pass = 0; Pass < 4; ++Pass)
        {
            benchmark::DoNotOptimize(
                Orvantis::RunInference(*Runtime.Session, Runtime.bModelHasCategory, Tensor.data(), 3, Side));
        }
        Steps.Infer = SecondsSince(Start);

        Start = FClock::now();
        std::future<std::vector<uint8_t>> Tasks[4];
        for (int I = 0; I < 4; ++I)
        {
            Tasks[I] = std::async(std::launch::async, [Map = &Maps[I]] { return Orvantis::EncodePng(*Map); });
        }
        for (auto& Task : Tasks)
        {
            benchmark::DoNotOptimize(Task.get());
        }
        Steps.Encode = SecondsSince(Start);
        return Steps;
    }

private:
    static constexpr int Threads = 8;
    std::filesystem::path Root;
    std::vector<uint8_t> JpegBytes;
    void* Library = nullptr;
    int (*Pbr)(int, char**) = nullptr;
    const char* (*LastError)() = nullptr;
    cv::Mat Maps[4];
};

void RunPbrBenchmark(benchmark::State& State, const std::filesystem::path& LibraryFolder)
{
    FPbrFixture Fixture(LibraryFolder);
    Fixture.RunPbr(); // warm: session created, maps kept
    double LastPbr = 0, PbrTotal = 0, DecodeTotal = 0, InferTotal = 0, EncodeTotal = 0;
    for (auto _ : State)
    {
        const double Seconds = Fixture.RunPbr();
        const FPbrFixture::FSteps Steps = Fixture.RunUnavoidableSteps();
        State.SetIterationTime(Seconds);
        PbrTotal += Seconds;
        LastPbr = Seconds;
        DecodeTotal += Steps.Decode;
        InferTotal += Steps.Infer;
        EncodeTotal += Steps.Encode;
    }
    const double N = static_cast<double>(State.iterations());
    const double Unavoidable = (DecodeTotal + InferTotal + EncodeTotal) / N;
    State.counters["pbr_s"] = PbrTotal / N;
    State.counters["decode_s"] = DecodeTotal / N;
    State.counters["infer4_s"] = InferTotal / N;
    State.counters["encode4_s"] = EncodeTotal / N;
    State.counters["unavoidable_s"] = Unavoidable;
    State.counters["overhead_pct"] = 100.0 * (PbrTotal / N - Unavoidable) / Unavoidable;
    // Where the pipeline's own time goes, from the last call's report (commit = after the report).
    std::map<std::string, double> Stages = Fixture.LastStageTimings();
    State.counters["passes_s"] = Stages["global_infer"];
    State.counters["upsample_s"] = Stages["coarse_upsample"];
    State.counters["calib_s"] = Stages["calibration"];
    State.counters["stretch_s"] = Stages["height_stretch"];
    State.counters["read_decode_s"] = Stages["png_decode"];
    State.counters["seam_s"] = Stages["seam_blend"];
    State.counters["quantize_s"] = Stages["quantize"];
    State.counters["encode_wait_s"] = Stages["png_encode_wall"];
    State.counters["commit_s"] = LastPbr - Stages["total_before_write"];
}
void BM_PbrCall2048JpegTrainedModel(benchmark::State& State)
{
    RunPbrBenchmark(State, std::filesystem::path(ORVANTIS_STAGED_LIBRARY).parent_path());
}

void BM_PbrCall2048JpegPointwiseModel(benchmark::State& State)
{
    RunPbrBenchmark(State, ORVANTIS_BENCH_POINTWISE_FOLDER);
}

void BM_PbrCall2048JpegConv3Model(benchmark::State& State)
{
    RunPbrBenchmark(State, ORVANTIS_BENCH_CONV3_FOLDER);
}

BENCHMARK(BM_PbrCall2048JpegTrainedModel)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PbrCall2048JpegPointwiseModel)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_PbrCall2048JpegConv3Model)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
} // namespace

BENCHMARK_MAIN();
