// The "RT" filter on the trained network: a held-out path-traced crop gets cleaner with its mean kept,
// banded in-place work matches one whole run, and a missing or damaged model falls back to the joint
// bilateral with a warning.
#include "OidnTestImages.h"
#include "OpenImageDenoise/oidn_testing.h"

#include "IImageWrapperModule.h"
#include "Modules/ModuleManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

using namespace OidnTest;

namespace
{
// RGB float pixels of one fixture image.
std::vector<float> ReadExrRgb(const char* Name, int& Width, int& Height)
{
    // A file that cannot be opened is not reported here; it gives empty Bytes and so an empty
    // result.
    std::ifstream File(std::filesystem::path(OIDN_TEST_FIXTURE_DIR) / Name, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::vector<uint8> Bytes((std::istreambuf_iterator<char>(File)), std::istreambuf_iterator<char>());
    auto& Codecs = FModuleManager::LoadModuleChecked<IImageWrapperModule>("ImageWrapper");
    std::shared_ptr<IImageWrapper> Exr = Codecs.CreateImageWrapper(EImageFormat::EXR);
    std::vector<uint8> Raw;
    // The empty check comes first so that the decoder is never handed an empty buffer. On failure
    // Width and Height keep their old values, and callers tell failure by the empty result.
    if (Bytes.empty() || !Exr->SetCompressed(Bytes.data(), int64(Bytes.size())) ||
        !Exr->GetRaw(ERGBFormat::RGBAF, 32, Raw))
        return {};
    Width = Exr->GetWidth();
    Height = Exr->GetHeight();
    // Raw holds four floats a pixel and the fourth is skipped. A 64x64 image has 65536 bytes, or
    // 16384 floats, and yields 12288 values. The bound on I + 3 leaves out an incomplete last
    // pixel.
    std::vector<float> Rgb;
    for (size_t I = 0; I + 3 < Raw.size() / 4; I += 4)
        for (int C = 0; C < 3; ++C)
        {
            // Copied byte by byte because Raw is a byte array; reading it through a float pointer
            // would break the aliasing rules.
            float V;
            std::memcpy(&V, Raw.data() + (I + C) * 4, 4);
            Rgb.push_back(V);
        }
    return Rgb;
}

// Monte Carlo denoising's relative MSE: each value's squared error over its squared reference plus 0.01.
double RelativeMse(const std::vector<float>& Image, const std::vector<float>& Reference)
{
    // The same error weighs more in the dark: 0.1 off a reference of 1 adds 0.01 / 1.01, about
    // 0.0099, while 0.1 off black adds 0.01 / 0.01 = 1. The 0.01 also prevents a division by zero.
    // Reference must be at least as long as Image.
    double Sum = 0.0;
    for (size_t I = 0; I < Image.size(); ++I)
        Sum += (Image[I] - Reference[I]) * double(Image[I] - Reference[I]) /
               (double(Reference[I]) * Reference[I] + 0.01);
    // An empty image gives 0 and not a division by zero.
    return Sum / std::max<size_t>(1, Image.size());
}

// Averages all channels together, so it tracks overall brightness and not a shift between colours.
double Mean(const std::vector<float>& Image)
{
    double Sum = 0.0;
    for (float V : Image)
        Sum += V;
    return Sum / std::max<size_t>(1, Image.size());
}

// Runs the filter from Color into a separate Output, on the device's own thread count unless Threads > 0.
std::vector<float> DenoiseInto(const std::vector<float>& Color, const std::vector<float>& Albedo,
                               const std::vector<float>& Normal, int Width, int Height, int Threads = 0)
{
    // Filled with -1 so that a value the filter never wrote stays negative and is caught by the
    // check for negatives.
    std::vector<float> Output(Color.size(), -1.0f);
    OIDNDevice Device = oidnNewDevice(OIDN_DEVICE_TYPE_DEFAULT);
    // The thread count has to be set before the device is committed.
    if (Threads > 0)
        oidnSetDeviceInt(Device, "numThreads", Threads);
    oidnCommitDevice(Device);
    OIDNFilter Filter = oidnNewFilter(Device, "RT");
    // The API takes a plain pointer for inputs and outputs alike, hence the cast. The colour is
    // only read, as the output has its own buffer.
    oidnSetSharedFilterImage(Filter, "color", const_cast<float*>(Color.data()), OIDN_FORMAT_FLOAT3, Width,
                             Height, 0, 0, 0);
    oidnSetSharedFilterImage(Filter, "albedo", const_cast<float*>(Albedo.data()), OIDN_FORMAT_FLOAT3, Width,
                             Height, 0, 0, 0);
    oidnSetSharedFilterImage(Filter, "normal", const_cast<float*>(Normal.data()), OIDN_FORMAT_FLOAT3, Width,
                             Height, 0, 0, 0);
    oidnSetSharedFilterImage(Filter, "output", Output.data(), OIDN_FORMAT_FLOAT3, Width, Height, 0, 0, 0);
    oidnSetFilterBool(Filter, "hdr", true);
    oidnCommitFilter(Filter);
    oidnExecuteFilter(Filter);
    // One query at the end is enough: the device keeps its first error, so a failure in any step
    // above shows up here with its own message.
    const char* Message = nullptr;
    EXPECT_EQ(OIDN_ERROR_NONE, oidnGetDeviceError(Device, &Message)) << (Message ? Message : "");
    oidnReleaseFilter(Filter);
    oidnReleaseDevice(Device);
    return Output;
}

// Loads one noisy crop with its guides and reference before each test and points the library at
// the test model.
class OidnNetwork : public ::testing::Test
{
protected:
    void SetUp() override
    {
        oidnTestSetNetworkPaths(OIDN_TEST_MODEL, OIDN_TEST_ORT_LIBRARY);
        // All four reads write the same Width and Height, so the images must share one size.
        Noisy = ReadExrRgb("noisy.exr", Width, Height);
        Albedo = ReadExrRgb("albedo.exr", Width, Height);
        Normal = ReadExrRgb("normal.exr", Width, Height);
        Reference = ReadExrRgb("reference.exr", Width, Height);
        // 64 * 64 * 3 = 12288 values. A fixture that failed to load comes back empty and stops the
        // test here, before any code indexes into it.
        ASSERT_EQ(size_t(64 * 64 * 3), Noisy.size());
        ASSERT_EQ(Noisy.size(), Reference.size());
    }
    // Back to the staged files, which this test build does not have: the bilateral again.
    void TearDown() override { oidnTestSetNetworkPaths(nullptr, nullptr); }

    int Width = 0, Height = 0;
    std::vector<float> Noisy, Albedo, Normal, Reference;
};

TEST_F(OidnNetwork, HeldOutCropIsCleanerWithItsMeanAndNoNegatives)
{
    const std::vector<float> Out = DenoiseInto(Noisy, Albedo, Normal, Width, Height);
    const double NoisyError = RelativeMse(Noisy, Reference), DenoisedError = RelativeMse(Out, Reference);
    EXPECT_LT(DenoisedError, NoisyError) << "noisy " << NoisyError << " denoised " << DenoisedError;
    // The brightness may move by at most 1 percent, so a filter that lowers the error by darkening
    // the image does not pass.
    EXPECT_NEAR(1.0, Mean(Out) / Mean(Noisy), 0.01);
    EXPECT_GE(*std::min_element(Out.begin(), Out.end()), 0.0f);
    // The network ran, not the bilateral: the bilateral's result is another one.
    std::vector<float> Bilateral = Noisy, AlbedoCopy = Albedo, NormalCopy = Normal;
    // A path with no file forces the fallback. The device is created after this call, inside
    // DenoiseInPlace, and TearDown resets the paths.
    oidnTestSetNetworkPaths("/nonexistent/denoiser.onnx", OIDN_TEST_ORT_LIBRARY);
    DenoiseInPlace(Bilateral, &AlbedoCopy, &NormalCopy, Width, Height);
    EXPECT_GT(RelativeMse(Bilateral, Out), 1e-4);
}

TEST_F(OidnNetwork, BandedInPlaceWorkMatchesOneWholeRun)
{
    const std::vector<float> Whole = DenoiseInto(Noisy, Albedo, Normal, Width, Height);
    // One megabyte holds less than one band with its aprons: the image runs as two bands, written over
    // its own colour.
    std::vector<float> Banded = Noisy, AlbedoCopy = Albedo, NormalCopy = Normal;
    // The last argument is the memory limit in megabytes. DenoiseInPlace writes over its colour,
    // which is why it works on copies.
    DenoiseInPlace(Banded, &AlbedoCopy, &NormalCopy, Width, Height, 1);
    double Difference = 0.0;
    for (size_t I = 0; I < Whole.size(); ++I)
        Difference += std::abs(Whole[I] - Banded[I]);
    // Bands may differ slightly from a whole run, so the mean absolute difference is held to 0.2
    // percent of the image's mean and not to zero.
    EXPECT_LT(Difference / double(Whole.size()), 0.002 * Mean(Whole));
    EXPECT_LT(RelativeMse(Banded, Reference), RelativeMse(Noisy, Reference));
}

// Rows are transferred on several threads: a larger frame (the crop repeated 4 x 3) gives the same
// result on one thread and on six.
TEST_F(OidnNetwork, ResultDoesNotDependOnTheThreadCount)
{
    // With the 64x64 crop this makes a 256x192 frame.
    const int W = Width * 4, H = Height * 3;
    // Repeats the image by taking coordinates modulo its size: with a width of 64, column 70 reads
    // column 6.
    auto Tiled = [&](const std::vector<float>& Image)
    {
        std::vector<float> Out(size_t(W) * H * 3);
        for (int Y = 0; Y < H; ++Y)
            for (int X = 0; X < W; ++X)
                for (int C = 0; C < 3; ++C)
                    Out[(size_t(Y) * W + X) * 3 + C] =
                        Image[(size_t(Y % Height) * Width + X % Width) * 3 + C];
        return Out;
    };
    const std::vector<float> Color = Tiled(Noisy), AlbedoBig = Tiled(Albedo), NormalBig = Tiled(Normal);
    const std::vector<float> One = DenoiseInto(Color, AlbedoBig, NormalBig, W, H, 1);
    const std::vector<float> Six = DenoiseInto(Color, AlbedoBig, NormalBig, W, H, 6);
    ASSERT_EQ(One.size(), Six.size());
    double Largest = 0.0;
    for (size_t I = 0; I < One.size(); ++I)
        Largest = std::max(Largest, double(std::abs(One[I] - Six[I])));
    // Bounds the largest single difference, not the average, so one wrong row cannot hide among
    // many good ones.
    EXPECT_LT(Largest, 1e-3 * Mean(One));
    EXPECT_LT(RelativeMse(One, Tiled(Reference)), RelativeMse(Color, Tiled(Reference)));
}

TEST_F(OidnNetwork, MissingOrDamagedModelFallsBackToTheBilateralWithAWarning)
{
    const std::filesystem::path Folder = std::filesystem::temp_directory_path() / "OidnNetworkDamaged";
    std::filesystem::create_directories(Folder);
    // The real model is only read; the damaged versions are written to the temporary folder.
    std::ifstream Source(OIDN_TEST_MODEL, std::ios::binary);
    const std::vector<char> Model((std::istreambuf_iterator<char>(Source)), std::istreambuf_iterator<char>());
    // Makes sure the model was really read, since half of an empty file would not be a truncated
    // model.
    ASSERT_GT(Model.size(), 1000u);
    const std::string Text = "not a model\n";
    struct FCase
    {
        const char* Name;
        std::vector<char> Bytes;
        // False leaves the path without a file, which is the missing case.
        bool bWrite;
    };
    const FCase Cases[] = {
        {"missing.onnx", {}, false},
        {"truncated.onnx", std::vector<char>(Model.begin(), Model.begin() + Model.size() / 2), true},
        {"text.onnx", std::vector<char>(Text.begin(), Text.end()), true},
    };
    // Must run before the loop changes the network paths, as it needs the working model.
    const std::vector<float> Network = DenoiseInto(Noisy, Albedo, Normal, Width, Height);
    std::vector<float> Bilateral;
    for (const FCase& Case : Cases)
    {
        const std::filesystem::path Path = Folder / Case.Name;
        // Removes a file left by an interrupted earlier run, which would otherwise spoil the
        // missing case. The stream below is a temporary, so the file is closed before the library
        // opens it.
        std::filesystem::remove(Path);
        if (Case.bWrite)
            std::ofstream(Path, std::ios::binary)
                .write(Case.Bytes.data(), std::streamsize(Case.Bytes.size()));
        oidnTestSetNetworkPaths(Path.c_str(), OIDN_TEST_ORT_LIBRARY);
        ::testing::internal::CaptureStderr();
        std::vector<float> Out = Noisy, AlbedoCopy = Albedo, NormalCopy = Normal;
        DenoiseInPlace(Out, &AlbedoCopy, &NormalCopy, Width, Height);
        // Ends the capture as well as reading it, so each pass through the loop has to reach this
        // line before the next capture starts.
        const std::string Warning = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(std::string::npos, Warning.find("OpenImageDenoise warning:")) << Case.Name;
        EXPECT_NE(std::string::npos, Warning.find("using the joint bilateral filter")) << Case.Name;
        // Every kind of unusable model gives the same filter, and it is not the network.
        EXPECT_NE(Network, Out) << Case.Name;
        // The first case sets the result that the later ones must match exactly, value for value.
        if (Bilateral.empty())
            Bilateral = Out;
        EXPECT_EQ(Bilateral, Out) << Case.Name;
    }
    std::filesystem::remove_all(Folder);
}
} // namespace
