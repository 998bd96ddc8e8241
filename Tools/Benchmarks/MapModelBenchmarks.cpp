// Quality of the shipped map model through the whole pbr call, on held-out procedural materials
// (one per family, 1024 px, a seed training never saw) against their true maps: median normal
// error (degrees, over every pixel of every material; targets <= 10), height correlation (mean of
// the per-material Pearson correlations; target >= 0.8) and roughness mean absolute error (target
// <= 0.1). A flat normal (0, 0, 1) is printed beside the normal error as its reference.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <dlfcn.h>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
// Runs the staged library's pbr entry on one photo per family and measures the maps it writes
// against the true ones. The benchmark loads the library once, then for each family builds a
// command line, calls pbr into a folder private to this process, and lets Score read the resulting
// PNGs back from disk. Per-pixel angles are pooled over the families while height and roughness
// give one number per material. A failed pbr call ends the pass, and the summary and counters
// appear only when every family has been scored.
const char* const Families[] = {"wood",   "tiles", "brick",    "plaster", "fabric",
                                "gravel", "metal", "concrete", "stone"};

struct FMaterialScore
{
    // In degrees, one entry per pixel. Raw values are kept because a median over all materials
    // cannot be rebuilt from per-material medians.
    std::vector<double> Angles, FlatAngles;
    double HeightCorrelation = 0.0;
    double RoughnessError = 0.0;
};

// Scale and offset cancel out, so 8-bit and 16-bit heights compare without normalising. The floor
// turns a constant map into a correlation of 0 instead of 0/0.
double Correlation(const cv::Mat& A, const cv::Mat& B)
{
    cv::Scalar MeanA, SdA, MeanB, SdB;
    cv::meanStdDev(A, MeanA, SdA);
    cv::meanStdDev(B, MeanB, SdB);
    const double Covariance = cv::mean((A - MeanA[0]).mul(B - MeanB[0]))[0];
    return Covariance / std::max(1e-12, SdA[0] * SdB[0]);
}

FMaterialScore Score(const std::string& Truth, const std::filesystem::path& Out)
{
    // IMREAD_UNCHANGED keeps the stored bit depth; the default mode would reduce the 16-bit truth
    // to 8 bits.
    const cv::Mat TrueNormal = cv::imread(Truth + "_normal.png", cv::IMREAD_UNCHANGED);
    const cv::Mat TrueHeight = cv::imread(Truth + "_height.png", cv::IMREAD_UNCHANGED);
    const cv::Mat TrueRough = cv::imread(Truth + "_roughness.png", cv::IMREAD_UNCHANGED);
    const cv::Mat Normal = cv::imread((Out / "normal.png").string(), cv::IMREAD_UNCHANGED);
    const cv::Mat Height = cv::imread((Out / "height.png").string(), cv::IMREAD_UNCHANGED);
    const cv::Mat Rough = cv::imread((Out / "roughness.png").string(), cv::IMREAD_UNCHANGED);
    // The loop below indexes both normal maps with one set of bounds, and at() is unchecked in
    // release builds. A map missing on one side reads as an empty Mat and is caught here too.
    if (Normal.size() != TrueNormal.size() || Height.size() != TrueHeight.size() ||
        Rough.size() != TrueRough.size())
        throw std::runtime_error("maps and truth differ in size for " + Truth);
    FMaterialScore Result;
    for (int Row = 0; Row < Normal.rows; ++Row)
        for (int Col = 0; Col < Normal.cols; ++Col)
        {
            // B, G, R order; the truth's y points up (green +y), the staged output is DX (green -y).
            const cv::Vec3w T = TrueNormal.at<cv::Vec3w>(Row, Col);
            const cv::Vec3b P = Normal.at<cv::Vec3b>(Row, Col);
            const double Tx = T[2] / 32767.5 - 1, Ty = T[1] / 32767.5 - 1, Tz = T[0] / 32767.5 - 1;
            // Maps 0..255 to -1..1, with green reversed: a stored 255 becomes y = -1, which
            // matches the truth's direction.
            const double Px = P[2] / 127.5 - 1, Py = 1 - P[1] / 127.5, Pz = P[0] / 127.5 - 1;
            const double Tn = std::sqrt(Tx * Tx + Ty * Ty + Tz * Tz),
                         Pn = std::sqrt(Px * Px + Py * Py + Pz * Pz);
            // Quantised normals are not exactly unit length, so the dot product is divided by both
            // lengths.
            const double Dot = (Tx * Px + Ty * Py + Tz * Pz) / std::max(1e-9, Tn * Pn);
            // Rounding can push the cosine just past 1, where acos would return NaN.
            Result.Angles.push_back(std::acos(std::clamp(Dot, -1.0, 1.0)) * 180.0 / M_PI);
            Result.FlatAngles.push_back(std::acos(std::clamp(Tz / std::max(1e-9, Tn), -1.0, 1.0)) * 180.0 /
                                        M_PI);
        }
    cv::Mat A, B, R, TR;
    TrueHeight.convertTo(A, CV_64F);
    Height.convertTo(B, CV_64F);
    Result.HeightCorrelation = Correlation(A.reshape(1, 1), B.reshape(1, 1));
    // An absolute error needs both maps in 0..1, unlike the correlation: 128 / 255 against 32768 /
    // 65535 differs by about 0.002.
    Rough.convertTo(R, CV_64F, 1.0 / 255.0);
    TrueRough.convertTo(TR, CV_64F, 1.0 / 65535.0);
    Result.RoughnessError = cv::mean(cv::abs(R - TR))[0];
    return Result;
}

// Takes a copy because nth_element reorders it. Values must not be empty; an even count gives the
// upper middle, so {1, 2, 3, 4} yields 3.
double Median(std::vector<double> Values)
{
    std::nth_element(Values.begin(), Values.begin() + Values.size() / 2, Values.end());
    return Values[Values.size() / 2];
}

void BM_ShippedMapModelOnHeldOutMaterials(benchmark::State& State)
{
    void* Library = ::dlopen(ORVANTIS_STAGED_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (Library == nullptr)
    {
        State.SkipWithError(::dlerror());
        return;
    }
    // The casts assert the signatures, which the compiler cannot check, so they must match the
    // library's exports.
    auto Pbr = reinterpret_cast<int (*)(int, char**)>(::dlsym(Library, "pbr"));
    auto LastError = reinterpret_cast<const char* (*)()>(::dlsym(Library, "pbr_last_error"));
    const std::filesystem::path Root =
        std::filesystem::temp_directory_path() / ("orvantis-maps-bench-" + std::to_string(::getpid()));
    std::vector<double> Angles, FlatAngles, Correlations, RoughErrors;
    for (auto _ : State)
    {
        Angles.clear();
        FlatAngles.clear();
        Correlations.clear();
        RoughErrors.clear();
        for (const char* Family : Families)
        {
            const std::string Truth = std::string(ORVANTIS_BENCH_MATERIALS) + "/" + Family;
            const std::filesystem::path Out = Root / Family;
            std::vector<std::string> Storage = {"bench",
                                                "--texture_img_path",
                                                Truth + "_photo.png",
                                                "--output_pbr_dir",
                                                Out.string(),
                                                "--threads",
                                                "8"};
            // The pointers refer into Storage, which must stay alive and unchanged in size until
            // pbr returns.
            std::vector<char*> Argv;
            for (std::string& Arg : Storage)
                Argv.push_back(Arg.data());
            if (Pbr(static_cast<int>(Argv.size()), Argv.data()) != 0)
            {
                State.SkipWithError(LastError());
                // Leaves only the family loop; the short Correlations list then stops the summary
                // below.
                break;
            }
            const FMaterialScore S = Score(Truth, Out);
            std::printf("  %-9s median normal error %5.2f deg (flat %5.2f), height correlation %.3f, "
                        "roughness MAE %.3f\n",
                        Family, Median(S.Angles), Median(S.FlatAngles), S.HeightCorrelation,
                        S.RoughnessError);
            Angles.insert(Angles.end(), S.Angles.begin(), S.Angles.end());
            FlatAngles.insert(FlatAngles.end(), S.FlatAngles.begin(), S.FlatAngles.end());
            Correlations.push_back(S.HeightCorrelation);
            RoughErrors.push_back(S.RoughnessError);
        }
    }
    // The error_code overload keeps a failed clean-up from throwing.
    std::error_code Ignored;
    std::filesystem::remove_all(Root, Ignored);
    if (Correlations.size() != std::size(Families))
        return;
    double Correlation = 0.0, Rough = 0.0;
    for (size_t I = 0; I < Correlations.size(); ++I)
    {
        Correlation += Correlations[I] / Correlations.size();
        Rough += RoughErrors[I] / RoughErrors.size();
    }
    const double Normal = Median(Angles), Flat = Median(FlatAngles);
    State.counters["median_normal_deg"] = Normal;
    State.counters["flat_normal_deg"] = Flat;
    State.counters["height_corr"] = Correlation;
    State.counters["rough_mae"] = Rough;
    std::printf(
        "map model on %zu held-out materials: median normal error %.2f deg (target <= 10; flat normal %.2f), "
        "height correlation %.3f (target >= 0.8), roughness MAE %.3f (target <= 0.1)\n",
        Correlations.size(), Normal, Flat, Correlation, Rough);
}
// The reported time includes reading and scoring the PNGs, not just pbr.
BENCHMARK(BM_ShippedMapModelOnHeldOutMaterials)->Unit(benchmark::kMillisecond)->Iterations(1);
} // namespace
