// The whole stone route on a 2048 x 2048 running-bond brick image, with its stage seconds, and
// the full-size steps inside the shape preparation and tilt search timed alone.
#include "RoutingFixtures.h"
#include "StoneCandidate.h"
#include "StoneClosure.h"
#include "StoneImageOps.h"
#include "StoneParams.h"
#include "StoneRoute.h"
#include "StoneShape.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <unistd.h>

using namespace QMAIRunner;

namespace
{
// Sends a synthetic brick wall through the stone route and times the whole as well as its parts.
// MakeBricks paints the maps, and FStoneFixture writes them to a folder with a starting report and
// parameter files, then loads the parameters back. Both benchmarks share one fixture through
// Fixture(), built on first use. BM_RouteStone gives RouteStone a fresh copy of the maps per
// iteration and reads the stage seconds from the report left there, while BM_StoneFullSizeSteps
// calls the steps directly and hands the results of earlier ones to later ones.
constexpr int Side = 2048;
constexpr int CourseHeight = 64;
constexpr int BrickWidth = 256;
constexpr int SeamWidth = 8;

// Odd courses shift by half a brick, 128 pixels. At Y = 80, course 1, X = 130 gives Along = 258,
// and 258 % 256 = 2 is mortar; at Y = 16, course 0, the same X is brick. The image holds 8 bricks
// across and 32 courses, an even number, so the pattern also continues over the wrapped edges.
bool IsMortar(int X, int Y)
{
    const int Course = Y / CourseHeight;
    const int Along = X + (Course % 2) * BrickWidth / 2;
    return Y % CourseHeight < SeamWidth || Along % BrickWidth < SeamWidth;
}

struct FBrickImage
{
    cv::Mat AlbedoBgr;
    cv::Mat NormalBgr;
    cv::Mat Height;
};

FBrickImage MakeBricks()
{
    FBrickImage Image;
    // The fixed seed makes the image the same in every run, so timings can be compared.
    cv::RNG Noise(3);
    Image.AlbedoBgr = cv::Mat(Side, Side, CV_8UC3);
    cv::Mat Height(Side, Side, CV_64FC1);
    for (int Y = 0; Y < Side; ++Y)
        for (int X = 0; X < Side; ++X)
        {
            const bool bMortar = IsMortar(X, Y);
            // Bricks vary from 140 to 159 by column and course: column 2 in course 1 gives 14 + 13
            // = 27, 27 % 20 = 7, so 147.
            const double Base = bMortar ? 60 : 140 + (((X / BrickWidth) * 7 + (Y / CourseHeight) * 13) % 20);
            // One noise value goes to all three channels, so the grain changes brightness rather
            // than adding coloured speckle.
            const double Grain = Noise.gaussian(3.0);
            Image.AlbedoBgr.at<cv::Vec3b>(Y, X) = cv::Vec3b(cv::saturate_cast<uchar>(Base * 0.6 + Grain),
                                                            cv::saturate_cast<uchar>(Base * 0.8 + Grain),
                                                            cv::saturate_cast<uchar>(Base * 1.1 + Grain));
            Height.at<double>(Y, X) = bMortar ? 60 : 200;
        }
    // The blur wraps at the borders, which keeps the height map tileable, and it works on doubles
    // so that rounding to 8 bits happens once, at the end.
    QMAIRunner::PeriodicGaussianBlur(Height, 2.0).convertTo(Image.Height, CV_8U);
    Image.NormalBgr = cv::Mat(Side, Side, CV_8UC3);
    for (int Y = 0; Y < Side; ++Y)
        for (int X = 0; X < Side; ++X)
        {
            // Neighbours wrap around, and adding Side - 1 instead of subtracting 1 keeps the index
            // from going negative at X = 0. A difference of 64 grey levels gives a slope of 0.5.
            const double Dx = (Image.Height.at<uchar>(Y, (X + 1) % Side) -
                               Image.Height.at<uchar>(Y, (X + Side - 1) % Side)) /
                              128.0;
            const double Dy = (Image.Height.at<uchar>((Y + 1) % Side, X) -
                               Image.Height.at<uchar>((Y + Side - 1) % Side, X)) /
                              128.0;
            // Scales the vector (-Dx, -Dy, 1) to unit length before it is packed into 0 to 255.
            // Flat ground becomes BGR (255, 128, 128); with Dx = 0.5 and Dy = 0, D is about 1.118
            // and the pixel about (242, 128, 70).
            const double D = std::sqrt(Dx * Dx + Dy * Dy + 1);
            Image.NormalBgr.at<cv::Vec3b>(Y, X) =
                cv::Vec3b(cv::saturate_cast<uchar>((0.5 + 0.5 / D) * 255),
                          cv::saturate_cast<uchar>((0.5 - 0.5 * Dy / D) * 255),
                          cv::saturate_cast<uchar>((0.5 - 0.5 * Dx / D) * 255));
        }
    return Image;
}

void WriteText(const std::filesystem::path& Path, const std::string& Text)
{
    // Binary mode keeps the line ends as given. The stream is a temporary, so the file is closed
    // when the statement ends and can be read right after.
    std::ofstream(Path, std::ios::binary) << Text;
}

const char* const ShapeJson =
    R"({"version":"M5c-r3-final","g":1.5,"lambda_ai_low":0.5,)"
    R"("bevel_width_2k":12,"seam_halfwidth_2k":8,"shape_smoothing_2k":2,"a_max":64})";

// A folder with the library's outputs for the brick image and the parameters, per process.
struct FStoneFixture
{
    FStoneFixture()
    {
        Root = std::filesystem::temp_directory_path() / ("qmai-stone-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(Root / "data");
        std::filesystem::create_directories(Root / "maps");
        Image = MakeBricks();
        cv::imwrite((Root / "maps" / "albedo.png").string(), Image.AlbedoBgr);
        cv::imwrite((Root / "maps" / "normal.png").string(), Image.NormalBgr);
        cv::imwrite((Root / "maps" / "height.png").string(), Image.Height);
        // The starting report says AI, so the STONE that BM_RouteStone looks for later cannot come
        // from this copied file.
        WriteText(Root / "maps" / "qmai_route.json",
                  R"({"type_code":"stone","route":"AI","blocked":[],"fallback":"","looks_like_wood":false,)"
                  R"("algo_version":"00000000","seconds":{"decode":0,"dll":0,"gate":0,"p2":0}})"
                  "\r\n");
        WriteText(Root / "data" / "stone_gate_params.json", StoneTest::StoneGateJson);
        WriteText(Root / "data" / "stone_params.json", ShapeJson);
        // Must follow the two writes above, since it reads from that folder.
        Params = QMAIRunner::LoadStoneParams(Root / "data");
        // The image files are written from BGR, the order imwrite expects; the steps timed
        // directly get these RGB copies.
        cv::cvtColor(Image.AlbedoBgr, AlbedoRgb, cv::COLOR_BGR2RGB);
        cv::cvtColor(Image.NormalBgr, NormalRgb, cv::COLOR_BGR2RGB);
    }
    ~FStoneFixture() { std::filesystem::remove_all(Root); }

    void ResetOutput(const std::filesystem::path& Out) const
    {
        // The old folder has to go first, because copy without options fails on a file that
        // already exists. It creates Out and copies the files directly inside maps.
        std::filesystem::remove_all(Out);
        std::filesystem::copy(Root / "maps", Out);
    }

    std::filesystem::path Root;
    FBrickImage Image;
    cv::Mat AlbedoRgb;
    cv::Mat NormalRgb;
    std::shared_ptr<const FStoneParams> Params;
};

const FStoneFixture& Fixture()
{
    // Built by the first caller and destroyed at normal program exit, which removes the folder.
    static const FStoneFixture Shared;
    return Shared;
}

double ReportSeconds(const std::string& Report, const std::string& Key)
{
    std::smatch Match;
    // Takes the first number after the quoted key: "gate" in {"gate":0.25} gives 0.25. The quotes
    // stop a match on the tail of a longer key. The key goes into the pattern unescaped, so it
    // must hold no regex characters.
    if (std::regex_search(Report, Match, std::regex("\"" + Key + "\":([-0-9.e+]+)")))
        return std::stod(Match[1]);
    return -1;
}

std::string ReadReport(const std::filesystem::path& Out)
{
    std::ifstream Stream(Out / "qmai_route.json", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(Stream), std::istreambuf_iterator<char>());
}

void BM_RouteStone(benchmark::State& State)
{
    const FStoneFixture& F = Fixture();
    const int Threads = static_cast<int>(State.range(0));
    const std::filesystem::path Out = F.Root / ("out-" + std::to_string(Threads));
    const char* Stages[] = {"decode", "gate", "prepare", "calibration_encode", "write", "stone"};
    std::map<std::string, double> Totals;
    std::string Report;
    for (auto _ : State)
    {
        // Restoring the input files is not part of the route, so the clock stops for it, as it
        // does for reading the report.
        State.PauseTiming();
        F.ResetOutput(Out);
        State.ResumeTiming();
        QMAIRunner::RouteStone(Out, *F.Params, "", Threads, 0, [] {});
        State.PauseTiming();
        Report = ReadReport(Out);
        for (const char* Stage : Stages)
            Totals[Stage] += ReportSeconds(Report, Stage);
        State.ResumeTiming();
    }
    // Report holds the text of the last iteration, so that is the one checked.
    if (Report.find("\"route\":\"STONE\"") == std::string::npos)
        State.SkipWithError(("the brick image did not route STONE: " + Report.substr(0, 200)).c_str());
    for (const char* Stage : Stages)
        State.counters[std::string(Stage) + "_s"] = Totals[Stage] / static_cast<double>(State.iterations());
}
BENCHMARK(BM_RouteStone)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// The full-size steps inside "prepare" and "calibration_encode", each timed alone.
void BM_StoneFullSizeSteps(benchmark::State& State)
{
    const FStoneFixture& F = Fixture();
    const int Threads = static_cast<int>(State.range(0));
    cv::setNumThreads(Threads);
    const cv::Mat L = QMAIRunner::Luma(QMAIRunner::MakeAnalysisRgb(F.AlbedoRgb));
    // front() needs a list that is not empty. The same candidate then serves the closure and the
    // shape steps.
    const QMAIRunner::FStoneCandidate C = QMAIRunner::BuildSortedCandidates(L, [] {}).front();
    cv::Mat FullRgb;
    F.AlbedoRgb.convertTo(FullRgb, CV_64F, 1 / 255.0);
    const cv::Mat FullL = QMAIRunner::Luma(FullRgb);
    std::map<std::string, double> Seconds;
    // Adds up per name over the iterations; a name's entry starts at 0 on first use.
    const auto Time = [&Seconds](const char* Name, const auto& Step)
    {
        const auto Start = std::chrono::steady_clock::now();
        Step();
        Seconds[Name] += std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
    };
    for (auto _ : State)
    {
        // Declared outside the timed step because "distance" reads its mask, so "native_closure"
        // has to run before it.
        QMAIRunner::FStoneClosure Native;
        Time("candidates", [&] { benchmark::DoNotOptimize(QMAIRunner::BuildSortedCandidates(L, [] {})); });
        Time("native_closure", [&] { Native = QMAIRunner::NativeClosure(F.AlbedoRgb, C, *F.Params); });
        // Inside the native closure: the full-size seam response (radius 14, sigma 2 at 2048) and
        // its closing.
        Time("seam_response",
             [&] { benchmark::DoNotOptimize(QMAIRunner::SeamResponse(FullL, true, 14, 2.0, false)); });
        Time("morphology_r14",
             [&] {
                 benchmark::DoNotOptimize(
                     QMAIRunner::WrapMorphology(FullL, QMAIRunner::EMorphology::Closing, 14));
             });
        Time("distance",
             [&] { benchmark::DoNotOptimize(QMAIRunner::WrapDistanceTransform(Native.Mask, [] {})); });
        cv::Mat B;
        F.Image.Height.convertTo(B, CV_64F, 1 / 255.0);
        Time("blur_sigma64", [&] { benchmark::DoNotOptimize(QMAIRunner::PeriodicGaussianBlur(B, 64)); });
        // Filled by "prepare" and read by both tilt steps below, which fixes their order.
        QMAIRunner::FPreparedShape Shape;
        Time("prepare",
             [&] {
                 Shape =
                     QMAIRunner::PrepareShape(F.AlbedoRgb, F.NormalRgb, F.Image.Height, C, *F.Params, [] {});
             });
        Time("tilt_eval", [&]
             { benchmark::DoNotOptimize(QMAIRunner::MeasureTilt(QMAIRunner::NormalXYAtScale(Shape, 1.0))); });
        Time("search_tilt",
             [&] { benchmark::DoNotOptimize(QMAIRunner::SearchTilt(Shape, *F.Params, [] {})); });
    }
    // Some steps are contained in others, so these seconds do not add up to a total.
    for (const auto& [Name, Total] : Seconds)
        State.counters[Name + "_s"] = Total / static_cast<double>(State.iterations());
}
BENCHMARK(BM_StoneFullSizeSteps)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
} // namespace

BENCHMARK_MAIN();
