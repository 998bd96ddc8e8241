// The "OIDN" denoiser on the real library: what it builds and reuses (through the library's counters
// and parameter log), export views against viewport views, the failure texts and the fallback output.
#include "OIDNDenoiser.h"

#include "HAL/ConsoleAutoObjects.h"
#include "HAL/IConsoleManager.h"
#include "Logging/LogCapture.h"
#include "Math/Float16.h"
#include "Modules/ModuleManager.h"
#include "PathTracerExport.h"
#include "RenderGraphBuilder.h"
#include "RHI.h"
#include "RHICommandList.h"
#include "SceneView.h"
#include "ScopedCVar.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

namespace
{
// A null API or a null TestGetLiveDeviceCount throws, which googletest reports as a failure of the
// running test. Callers can therefore use the returned reference and its counters without a check
// of their own.
const FOpenImageDenoiseApi& Library()
{
    const FOpenImageDenoiseApi* Api = LoadOpenImageDenoiseLibrary();
    if (Api == nullptr || Api->TestGetLiveDeviceCount == nullptr)
        throw std::runtime_error("the staged denoise library with its test controls is required");
    return *Api;
}

// Asks twice: the call without a buffer gives the length that sizes the string, plus one character
// for a terminator, and the second call fills it. Its return value then trims the string, so the
// terminator does not end up in the searched text.
FString ParameterLog()
{
    const FOpenImageDenoiseApi& Api = Library();
    FString Log(Api.TestGetParameterLog(nullptr, 0) + 1, '\0');
    Log.resize(Api.TestGetParameterLog(Log.data(), Log.size()));
    return Log;
}

// Counts occurrences rather than lines, so a needle found twice on one line counts twice. The
// search moves on by one character, which also counts overlaps: "aa" in "aaa" gives 2. The needle
// must not be empty, as an empty one matches at each position.
int CountLines(const FString& Text, const FString& Needle)
{
    int Count = 0;
    for (size_t At = Text.find(Needle); At != FString::npos; At = Text.find(Needle, At + 1))
        ++Count;
    return Count;
}

// Row-major pixels without row padding, four floats each, so all three vectors hold Width x Height
// x 4 values. This is the layout ReadOutput returns, which lets tests compare Color and the output
// with a plain equality.
struct FImages
{
    int32 Width = 0, Height = 0;
    std::vector<float> Color;  // RGBA
    std::vector<float> Albedo; // RGBA, written as halves
    // RGBA as well, (0, 0, 1, 1) for each pixel, and uploaded as halves like the albedo.
    std::vector<float> Normal;
};

// A flat grey wall with noise, a sharp albedo edge in the middle and noisy alpha.
FImages MakeNoisyImages(int32 Width, int32 Height, uint32 Seed = 1)
{
    FImages Images;
    Images.Width = Width;
    Images.Height = Height;
    // The generator is seeded per call, so equal sizes and seeds give equal images and a test can
    // rely on its noise from run to run.
    std::mt19937 Rng(Seed);
    std::uniform_real_distribution<float> U(0.5f, 1.5f);
    for (int32 Y = 0; Y < Height; ++Y)
        for (int32 X = 0; X < Width; ++X)
        {
            // Integer division puts the edge at column Width / 2: 32 columns split into 0..15 and
            // 16..31, while 5 columns split into 0..1 and 2..4.
            const float A = X < Width / 2 ? 0.8f : 0.2f;
            for (int C = 0; C < 3; ++C)
            {
                // The noise factor averages 1, so colour scatters around the albedo: about 0.4 to
                // 1.2 on the bright side and 0.1 to 0.3 on the dark side. The two ranges do not
                // meet, which keeps the edge measurable.
                Images.Color.push_back(A * U(Rng));
                Images.Albedo.push_back(A);
                Images.Normal.push_back(C == 2 ? 1.0f : 0.0f);
            }
            // Alpha has its own draw from the generator and lies between 0.25 and 0.75 on both
            // sides of the edge, so its noise is unrelated to that of the colour.
            Images.Color.push_back(0.5f * U(Rng));
            Images.Albedo.push_back(1.0f);
            Images.Normal.push_back(1.0f);
        }
    return Images;
}

// Holds references, so one set of textures can be registered with several graphs in turn and read
// back after the last one.
struct FTextures
{
    FTextureRHIRef Color, Albedo, Normal, Output;
};

// With a null Rgba the texture is created but not written, which is how the output starts out.
// Otherwise Rgba must hold Width x Height x 4 values, and any format but PF_FloatRGBA is filled as
// four 32-bit floats.
FTextureRHIRef MakeTexture(FRHICommandListImmediate& CmdList, int32 Width, int32 Height, EPixelFormat Format,
                           const std::vector<float>* Rgba, const char* Name)
{
    FTextureRHIRef Texture = RHICreateTexture(FRHITextureCreateDesc::Create2D(Name, Width, Height, Format));
    if (Rgba == nullptr)
        return Texture;
    uint32 Stride = 0;
    uint8* Data = static_cast<uint8*>(CmdList.LockTexture2D(Texture.get(), 0, RLM_WriteOnly, Stride));
    // Source rows are tight while texture rows are Stride bytes apart, so each side has its own
    // row offset. X runs over channels, not pixels: at width 5, Y = 1 and X = 6 read element 26,
    // the blue of pixel (1, 1).
    for (int32 Y = 0; Y < Height; ++Y)
        for (int32 X = 0; X < Width * 4; ++X)
        {
            const float V = (*Rgba)[size_t(Y) * Width * 4 + X];
            if (Format == PF_FloatRGBA)
            {
                const FFloat16 H(V);
                std::memcpy(Data + size_t(Y) * Stride + size_t(X) * 2, &H.Encoded, 2);
            }
            else
                std::memcpy(Data + size_t(Y) * Stride + size_t(X) * 4, &V, 4);
        }
    CmdList.UnlockTexture2D(Texture.get(), 0);
    return Texture;
}

// Only the colour format can be chosen, for the test of refused formats. The guides are halves and
// the output is 32-bit float in every set.
FTextures MakeTextures(FRHICommandListImmediate& CmdList, const FImages& Images,
                       EPixelFormat ColorFormat = PF_A32B32G32R32F)
{
    FTextures T;
    T.Color = MakeTexture(CmdList, Images.Width, Images.Height, ColorFormat, &Images.Color, "Color");
    T.Albedo = MakeTexture(CmdList, Images.Width, Images.Height, PF_FloatRGBA, &Images.Albedo, "Albedo");
    T.Normal = MakeTexture(CmdList, Images.Width, Images.Height, PF_FloatRGBA, &Images.Normal, "Normal");
    T.Output = MakeTexture(CmdList, Images.Width, Images.Height, PF_A32B32G32R32F, nullptr, "Output");
    return T;
}

// Expects a 32-bit float RGBA texture, as it copies 16 bytes a pixel. Copying row by row drops the
// padding between Stride and the row's own bytes, so the result compares directly with
// FImages::Color.
std::vector<float> ReadOutput(FRHICommandListImmediate& CmdList, FRHITexture* Texture)
{
    const FIntPoint Size = Texture->GetSizeXY();
    std::vector<float> Out(size_t(Size.X) * Size.Y * 4);
    uint32 Stride = 0;
    const uint8* Data = static_cast<const uint8*>(CmdList.LockTexture2D(Texture, 0, RLM_ReadOnly, Stride));
    for (int32 Y = 0; Y < Size.Y; ++Y)
        std::memcpy(&Out[size_t(Y) * Size.X * 4], Data + size_t(Y) * Stride, size_t(Size.X) * 16);
    CmdList.UnlockTexture2D(Texture, 0);
    return Out;
}

// Builds and executes a graph of its own for each call, so the output can be read as soon as it
// returns. Without bWithAux the albedo and normal inputs keep their default values.
void RunDenoise(const FOIDNSpatialDenoiser& Denoiser, const FSceneView& View,
                FRHICommandListImmediate& CmdList, const FTextures& T, bool bWithAux = true)
{
    FRDGBuilder GraphBuilder(CmdList);
    FPathTracingSpatialDenoiserInputs Inputs;
    Inputs.Color = GraphBuilder.RegisterExternalTexture(T.Color);
    if (bWithAux)
    {
        Inputs.Albedo = GraphBuilder.RegisterExternalTexture(T.Albedo);
        Inputs.Normal = GraphBuilder.RegisterExternalTexture(T.Normal);
    }
    Inputs.Output = GraphBuilder.RegisterExternalTexture(T.Output);
    Denoiser.AddPasses(GraphBuilder, View, Inputs);
    // Executing inside the call means that console variables scoped by the caller and failures
    // injected before it are still in force while the passes run.
    GraphBuilder.Execute();
}

// Both views point at the Family member of the same object, so an FViews has to stay where it was
// built: a copy's views would still point into the original.
struct FViews
{
    FSceneViewFamily Family;
    FSceneView Export;
    FSceneView Viewport;
    FViews()
    {
        Family.EngineShowFlags.PathTracing = true;
        // The family flags and bIsOfflineRender are the same for both views. That leaves the
        // failure record as the switch under test.
        Family.bPathTracedExportFamily = true;
        Export.Family = &Family;
        Export.bIsOfflineRender = true;
        // The record alone makes it an export view for this denoiser, whatever the export switch says.
        Export.PathTracerExportSettings.bExportPipeline = false;
        Export.PathTracerExportSettings.FailureRecord = MakeDenoiserFailureRecord();
        Export.PathTracerExportSettings.FailureRecord->CaptureName = "Shot1";
        // The export log prints this rectangle as unscaledViewRect=0,0,8,4, which the export test
        // looks for.
        Export.UnscaledViewRect = FIntRect(0, 0, 8, 4);
        Viewport.Family = &Family;
        Viewport.bIsOfflineRender = true; // no record: never an export view
    }
    // Reads the export view's record even after a viewport run, so a test can also show that a
    // viewport failure left it empty.
    FString Failure() const { return Export.PathTracerExportSettings.FailureRecord->FirstFailureMessage; }
};

// Records the export's memory requests.
struct FMemoryRequests
{
    std::vector<std::vector<FString>> Calls;
    // Declared after Calls and therefore destroyed before it, so the command is gone before the
    // vector its callback writes to.
    std::unique_ptr<FAutoConsoleCommandWithWorldArgsAndOutputDevice> Command;
    FMemoryRequests()
    {
        // The callback captures this, so the object must not move while the command is registered.
        // Each request adds its argument list, for example {"1024", "OIDN"}, in the order made.
        Command = std::make_unique<FAutoConsoleCommandWithWorldArgsAndOutputDevice>(
            "RenderExport.Memory.BeforeLargeAllocation", "test",
            FConsoleCommandWithWorldArgsAndOutputDeviceDelegate::CreateLambda(
                [this](const std::vector<FString>& Args, UWorld*, FOutputDevice&)
                { Calls.push_back(Args); }));
    }
};

// The library's counters span the whole process, so tests compare against values taken at a known
// moment instead of absolute numbers: live counts against the baseline from SetUp, created counts
// against a sample taken just before the step under test.
class OIDNDenoiser : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The path comes first because the Library() calls below load from it.
        SetOpenImageDenoiseLibraryPath(OIDN_TEST_LIBRARY_PATH);
        Library().TestClearFailures();
        Library().TestClearParameterLog();
        LiveDevices = Library().TestGetLiveDeviceCount();
        LiveFilters = Library().TestGetLiveFilterCount();
    }
    // Injected failures and the library path are not part of the fixture object and would carry
    // over into the next test, so both are reset here.
    void TearDown() override
    {
        Library().TestClearFailures();
        SetOpenImageDenoiseLibraryPath(OIDN_TEST_LIBRARY_PATH);
    }
    int32 CreatedDevices() const { return Library().TestGetCreatedDeviceCount(); }
    int32 CreatedFilters() const { return Library().TestGetCreatedFilterCount(); }
    int32 LiveDevices = 0;
    int32 LiveFilters = 0;
    FRHICommandListImmediate CmdList;
};

// Population variance of one channel over columns X0 up to but not including X1, in all rows, as
// the mean of the squares minus the square of the mean: 1 and 3 give 10 / 2 - 2 x 2 = 1. The range
// must contain a column of the image, or N stays 0 and the division has no meaningful result.
double Variance(const std::vector<float>& Rgba, int32 Width, int32 X0, int32 X1, int Channel)
{
    double Sum = 0, Sum2 = 0;
    int N = 0;
    for (size_t I = 0; I < Rgba.size() / 4; ++I)
    {
        // The column follows from the pixel index alone: at width 32, pixel 37 is column 5 of row
        // 1.
        const int32 X = int32(I % size_t(Width));
        if (X < X0 || X >= X1)
            continue;
        const double V = Rgba[I * 4 + Channel];
        Sum += V;
        Sum2 += V * V;
        ++N;
    }
    return Sum2 / N - (Sum / N) * (Sum / N);
}

TEST_F(OIDNDenoiser, ViewportDenoisesAndKeepsEverythingResident)
{
    FViews Views;
    FMemoryRequests Memory;
    FScopedLogCapture Capture;
    FOIDNSpatialDenoiser Denoiser;
    const FImages Images = MakeNoisyImages(32, 16);
    const FTextures T = MakeTextures(CmdList, Images);
    const int32 Devices = CreatedDevices(), Filters = CreatedFilters();
    RunDenoise(Denoiser, Views.Viewport, CmdList, T);
    // The variance is measured over columns 2..13 and 18..29, clear of the image border and of the
    // edge at 16. A window across the edge would measure the step between the two greys instead of
    // the noise.
    const std::vector<float> Out = ReadOutput(CmdList, T.Output.get());
    // Noise falls on each side of the edge, and the edge stays.
    EXPECT_LT(Variance(Out, 32, 2, 14, 0), 0.3 * Variance(Images.Color, 32, 2, 14, 0));
    EXPECT_LT(Variance(Out, 32, 18, 30, 3), 0.5 * Variance(Images.Color, 32, 18, 30, 3)) << "alpha denoised";
    // Column 15 is the last bright one and column 16 the first dark one. Their albedos differ by a
    // factor of 0.8 / 0.2 = 4, so asking for more than 2 leaves room for remaining noise but fails
    // once the edge is blurred away.
    for (int32 Y = 0; Y < 16; ++Y)
        EXPECT_GT(Out[(size_t(Y) * 32 + 15) * 4], 2.0f * Out[(size_t(Y) * 32 + 16) * 4]);
    EXPECT_EQ(Devices + 1, CreatedDevices());
    EXPECT_EQ(Filters + 2, CreatedFilters()) << "main and alpha filters";
    // The next frame reuses them all.
    RunDenoise(Denoiser, Views.Viewport, CmdList, T);
    EXPECT_EQ(Devices + 1, CreatedDevices());
    EXPECT_EQ(Filters + 2, CreatedFilters());
    EXPECT_EQ(LiveDevices + 1, Library().TestGetLiveDeviceCount());
    EXPECT_TRUE(Memory.Calls.empty());
    EXPECT_TRUE(Capture.GetLines().empty()) << "no diagnostics for viewport views";
    // ColorBuffer has one element per pixel, so 32 x 16 gives 512, not four times that.
    EXPECT_EQ(size_t(32 * 16), Denoiser.GetState().ColorBuffer.size());
}

TEST_F(OIDNDenoiser, OutputMatchesTheLibraryRunDirectlyAtAPitchAboveTheRow)
{
    // Five pixels a row: the read-back's rows are padded well beyond width x 16 bytes.
    const FImages Images = MakeNoisyImages(5, 7, 3);
    FViews Views;
    FOIDNSpatialDenoiser Denoiser;
    const FTextures T = MakeTextures(CmdList, Images);
    RunDenoise(Denoiser, Views.Viewport, CmdList, T);
    const std::vector<float> Out = ReadOutput(CmdList, T.Output.get());

    // The same filters by hand on the same bytes.
    const FOpenImageDenoiseApi& Api = Library();
    // A copy, because the filters below work in place and the noisy original is needed for the
    // comparison at the end.
    std::vector<float> Color = Images.Color;
    std::vector<uint16> Albedo, Normal;
    // The guides go through the same FFloat16 conversion as in MakeTexture, so both runs see
    // identical half values.
    for (size_t I = 0; I < Images.Albedo.size(); ++I)
    {
        Albedo.push_back(FFloat16(Images.Albedo[I]).Encoded);
        Normal.push_back(FFloat16(Images.Normal[I]).Encoded);
    }
    OIDNDevice Device = Api.NewDevice(OIDN_DEVICE_TYPE_DEFAULT);
    Api.CommitDevice(Device);
    OIDNFilter Main = Api.NewFilter(Device, "RT");
    // The last three numbers are byte offset, pixel stride and row stride: RGBA floats take 16
    // bytes a pixel and 5 x 16 = 80 a row. Colour and output share the buffer, and a FLOAT3 image
    // with a 16-byte stride leaves the alpha between the pixels untouched.
    Api.SetSharedFilterImage(Main, "color", Color.data(), OIDN_FORMAT_FLOAT3, 5, 7, 0, 16, 80);
    Api.SetSharedFilterImage(Main, "output", Color.data(), OIDN_FORMAT_FLOAT3, 5, 7, 0, 16, 80);
    // Half RGBA takes 8 bytes a pixel and 5 x 8 = 40 a row.
    Api.SetSharedFilterImage(Main, "albedo", Albedo.data(), OIDN_FORMAT_HALF3, 5, 7, 0, 8, 40);
    Api.SetSharedFilterImage(Main, "normal", Normal.data(), OIDN_FORMAT_HALF3, 5, 7, 0, 8, 40);
    Api.SetFilterBool(Main, "hdr", true);
    Api.SetFilterInt(Main, "maxMemoryMB", 1024);
    Api.CommitFilter(Main);
    Api.ExecuteFilter(Main);
    OIDNFilter Alpha = Api.NewFilter(Device, "RT");
    // Offset 12 skips three floats, so this single-channel filter sees only alpha. It gets no
    // guides and runs after the main filter on the same buffer.
    Api.SetSharedFilterImage(Alpha, "color", Color.data(), OIDN_FORMAT_FLOAT, 5, 7, 12, 16, 80);
    Api.SetSharedFilterImage(Alpha, "output", Color.data(), OIDN_FORMAT_FLOAT, 5, 7, 12, 16, 80);
    Api.SetFilterBool(Alpha, "hdr", true);
    Api.SetFilterInt(Alpha, "maxMemoryMB", 1024);
    Api.CommitFilter(Alpha);
    Api.ExecuteFilter(Alpha);
    // Asked while the device still exists, and once for both filters, so an error in either run
    // would show here.
    EXPECT_EQ(OIDN_ERROR_NONE, Api.GetDeviceError(Device, nullptr));
    Api.ReleaseFilter(Main);
    Api.ReleaseFilter(Alpha);
    Api.ReleaseDevice(Device);
    // Shows first that the filters changed the image. Otherwise two runs that both did nothing
    // would count as a match.
    ASSERT_NE(Images.Color, Color);
    // Exact float equality, so the denoiser has to hand over the same values, strides and settings
    // as the hand-made filters.
    EXPECT_EQ(Color, Out);
}

// One row of a sequence, not a separate case: all rows run on the same denoiser, so NewDevices and
// NewFilters count what is built on top of the row before. Moving or inserting a row changes the
// expected numbers of the row after it.
struct FReuseStep
{
    const char* Label;
    int32 Width, Height;
    int32 MaxMemoryMB;
    bool bDenoiseAux, bUseAux, bAlpha;
    int32 NewDevices, NewFilters;
    const char* LastLogLine; // the parameter-log line of the last filter built, "" when none is built
};

TEST_F(OIDNDenoiser, ReuseTable)
{
    // A full build makes one main filter, one more for alpha and two more for the prefilters, so
    // "prefilters, no aux use" with alpha off expects 1 + 0 + 2 = 3. 8x8 and 16x4 both have 64
    // pixels yet the change rebuilds, so the shape counts and not just the pixel count. A limit of
    // 0 is logged as -1.
    const FReuseStep Steps[] = {
        {"first denoise", 8, 4, 1024, false, true, true, 1, 2,
         "albedo=- normal=- output=FLOAT hdr=1 cleanAux=0 quality=0 maxMemoryMB=1024 size=8x4"},
        {"same size and configuration", 8, 4, 1024, false, true, true, 0, 0, ""},
        {"pixel count changed", 8, 8, 1024, false, true, true, 0, 2, "size=8x8"},
        {"width and height swapped", 8, 8, 1024, false, true, true, 0, 0, ""},
        {"same count, other shape", 16, 4, 1024, false, true, true, 0, 2, "size=16x4"},
        {"memory limit changed", 16, 4, 512, false, true, true, 0, 2, "maxMemoryMB=512 size=16x4"},
        {"no memory limit", 16, 4, 0, false, true, true, 0, 2, "maxMemoryMB=-1 size=16x4"},
        {"alpha off", 16, 4, 0, false, true, false, 0, 1,
         "color=FLOAT3 albedo=HALF3 normal=HALF3 output=FLOAT3 hdr=1 cleanAux=0 quality=0 maxMemoryMB=-1"},
        {"prefilters, no aux use", 16, 4, 0, true, false, false, 0, 3,
         "color=FLOAT3 albedo=- normal=- output=FLOAT3 hdr=1 cleanAux=0 quality=0"},
        {"prefilters and aux use", 16, 4, 0, true, true, false, 0, 3,
         "color=FLOAT3 albedo=HALF3 normal=HALF3 output=FLOAT3 hdr=1 cleanAux=1 quality=6"},
    };
    FViews Views;
    FOIDNSpatialDenoiser Denoiser;
    for (const FReuseStep& Step : Steps)
    {
        SCOPED_TRACE(Step.Label);
        // The scoped values last for one iteration, so a row depends on its own settings and on
        // the denoiser's state only.
        FScopedCVar Memory("r.OIDN.MaxMemoryMB", Step.MaxMemoryMB);
        FScopedCVar DenoiseAux("r.OIDN.DenoiseAuxilaryInputs", Step.bDenoiseAux);
        FScopedCVar UseAux("r.OIDN.UseAuxilaryInputs", Step.bUseAux);
        FScopedCVar Alpha("r.OIDN.DenoiseAlpha", Step.bAlpha);
        // Cleared for each row, so that the log holds just the filters this row builds.
        Library().TestClearParameterLog();
        const FImages Images = MakeNoisyImages(Step.Width, Step.Height);
        // New textures for each row, and the second row still expects no new filters: reuse
        // depends on size and configuration, not on which textures come in.
        const FTextures T = MakeTextures(CmdList, Images);
        const int32 Devices = CreatedDevices(), Filters = CreatedFilters();
        RunDenoise(Denoiser, Views.Viewport, CmdList, T);
        EXPECT_EQ(Step.NewDevices, CreatedDevices() - Devices);
        EXPECT_EQ(Step.NewFilters, CreatedFilters() - Filters);
        const FString Log = ParameterLog();
        EXPECT_EQ(Step.NewFilters, CountLines(Log, "filter="));
        if (*Step.LastLogLine)
        {
            // The last filter built is the alpha filter when alpha is on, hence output=FLOAT in
            // the first row, and the main filter otherwise. When no filter was logged, rfind finds
            // nothing and substr throws, which fails the row.
            const FString Last = Log.substr(Log.rfind("filter="));
            EXPECT_NE(FString::npos, Last.find(Step.LastLogLine)) << Last;
        }
        // Only the current set is alive: main, alpha, two prefilters.
        EXPECT_EQ(LiveFilters + 1 + int32(Step.bAlpha) + 2 * int32(Step.bDenoiseAux),
                  Library().TestGetLiveFilterCount());
        // The main filter reads no guides in this row, yet the albedo prefilter is built all the
        // same, with half-float input and output and hdr off.
        if (Step.bDenoiseAux && !Step.bUseAux)
        {
            EXPECT_NE(FString::npos,
                      Log.find("color=- albedo=HALF3 normal=- output=HALF3 hdr=0 cleanAux=0 quality=6"))
                << Log;
        }
    }
    // One device serves all the rows; size and setting changes replace filters only.
    EXPECT_EQ(LiveDevices + 1, Library().TestGetLiveDeviceCount());
}

TEST_F(OIDNDenoiser, WithoutAuxiliaryUseTheGuidesAreNotRead)
{
    // All three options are off, which leaves the main colour filter alone, so running without
    // guide textures must not count as a failure.
    FScopedCVar UseAux("r.OIDN.UseAuxilaryInputs", false);
    FScopedCVar DenoiseAux("r.OIDN.DenoiseAuxilaryInputs", false);
    FScopedCVar Alpha("r.OIDN.DenoiseAlpha", false);
    FViews Views;
    FOIDNSpatialDenoiser Denoiser;
    const FImages Images = MakeNoisyImages(16, 8);
    const FTextures T = MakeTextures(CmdList, Images);
    // An export view is used because its record would hold the text of a failure, which the next
    // check prints.
    RunDenoise(Denoiser, Views.Export, CmdList, T, /*bWithAux=*/false);
    EXPECT_TRUE(Views.Failure().empty()) << Views.Failure();
    const std::vector<float> Out = ReadOutput(CmdList, T.Output.get());
    // Starts at 3 and steps by 4 to visit alpha only. Equality is exact, as the values are carried
    // through and not filtered.
    for (size_t I = 3; I < Out.size(); I += 4)
        EXPECT_EQ(Images.Color[I], Out[I]) << "alpha off leaves A as it was";
    EXPECT_LT(Variance(Out, 16, 1, 7, 0), Variance(Images.Color, 16, 1, 7, 0));
}

TEST_F(OIDNDenoiser, ExportViewRequestsMemoryLogsAndReleasesPerTile)
{
    FViews Views;
    FMemoryRequests Memory;
    FScopedLogCapture Capture;
    FOIDNSpatialDenoiser Denoiser;
    const FImages Images = MakeNoisyImages(8, 4);
    const FTextures T = MakeTextures(CmdList, Images);
    const int32 Devices = CreatedDevices();
    // Two runs with one view and one denoiser stand for two tiles of a capture. Most of the counts
    // below are therefore 2, one for each run.
    for (int Tile = 0; Tile < 2; ++Tile)
        RunDenoise(Denoiser, Views.Export, CmdList, T);
    EXPECT_EQ(Devices + 2, CreatedDevices()) << "each tile builds the device anew";
    // Back at the SetUp baseline: the device, the filters and the pixel buffers are all given up
    // after each tile.
    EXPECT_EQ(LiveDevices, Library().TestGetLiveDeviceCount());
    EXPECT_EQ(LiveFilters, Library().TestGetLiveFilterCount());
    EXPECT_TRUE(Denoiser.GetState().ColorBuffer.empty());
    ASSERT_EQ(2u, Memory.Calls.size());
    EXPECT_EQ((std::vector<FString>{"1024", "OIDN"}), Memory.Calls[0]);
    // Joined with line breaks so that CountLines can search the whole capture while text from
    // neighbouring lines does not run together.
    FString All;
    for (const FCapturedLogLine& Line : Capture.GetLines())
        All += Line.Text + "\n";
    EXPECT_EQ(2, CountLines(All, "event=release capture=Shot1 maxMemoryMB=1024"));
    EXPECT_EQ(2, CountLines(All, "[OIDNDenoiserDiag] event=invoke capture=Shot1 unscaledViewRect=0,0,8,4 "
                                 "buildVersion=2.3.1 settingsReadAt=execute"));
    EXPECT_EQ(2, CountLines(All,
                            "event=execute_configuration capture=Shot1 size=8x4 denoiseAlpha=1 denoiseAux=0 "
                            "useAux=1 hdr=1 cleanAux=0 filter=RT buildVersion=2.3.1"));
    EXPECT_EQ(2, CountLines(All,
                            "event=device capture=Shot1 deviceValid=1 actualDeviceType=CPU deviceTypeValue=1 "
                            "runtimeVersion=2.3.1 buildVersion=2.3.1"));
    // The byte counts follow from the 8x4 image: 32 pixels x 16 bytes = 512 for the float colour
    // and 32 x 8 = 256 for the half normals.
    EXPECT_EQ(2, CountLines(All, "representation=rawFloat32-linear-HDR-RGBA-before bytes=512 sha1="));
    EXPECT_EQ(2, CountLines(All, "representation=rawFloat16-normal-RGBA-before-RGB-used bytes=256 sha1="));
    EXPECT_EQ(
        2, CountLines(All, "errorCode=0 errorScope=configuration_and_all_filter_executes_since_last_query"));
    EXPECT_EQ(2, CountLines(All, "point=after-release"));
    EXPECT_TRUE(Views.Failure().empty());

    // Kept resident when the release is off.
    FScopedCVar Release("r.OIDN.ReleaseAfterExport", false);
    // The tiles above left no device behind, so the first of the two runs builds one and the
    // second reuses it. That makes one new device, while the memory requests rise from 2 to 4.
    const int32 Before = CreatedDevices();
    RunDenoise(Denoiser, Views.Export, CmdList, T);
    RunDenoise(Denoiser, Views.Export, CmdList, T);
    EXPECT_EQ(Before + 1, CreatedDevices());
    EXPECT_EQ(4u, Memory.Calls.size()) << "the request is made also when the filters are reused";
}

// The expected values fit width x height x 64 bytes in whole megabytes plus the limit, with at
// least 1024 for the limit. 4096 x 4096 x 64 bytes is 1024 MB, so limits of 0 and 1024 both give
// 2048 and a limit of 2000 gives 3024. At 8x4 the image part is 2048 bytes, which rounds down to
// 0.
TEST_F(OIDNDenoiser, MemoryEstimate)
{
    EXPECT_EQ(2048u, GetOIDNMemoryEstimateMB(4096, 4096, 1024));
    EXPECT_EQ(2048u, GetOIDNMemoryEstimateMB(4096, 4096, 0));
    EXPECT_EQ(3024u, GetOIDNMemoryEstimateMB(4096, 4096, 2000));
    EXPECT_EQ(1024u, GetOIDNMemoryEstimateMB(8, 4, 0));
    // 64-bit arithmetic: 40000 x 40000 x 64 bytes overflows 32 bits many times over.
    EXPECT_EQ(98680u, GetOIDNMemoryEstimateMB(40000, 40000, 0));
}

// Message may be null, in which case Expected holds the denoiser's own substitute text. Expected
// is the full text, and it must appear both in the record and in the log.
struct FConfigFailureCase
{
    const char* Label;
    int Stage;
    int Code;
    const char* Message;
    const char* Expected;
};

TEST_F(OIDNDenoiser, ConfigurationFailureCopiesTheNoisyImageAndRecordsTheFirstText)
{
    const FConfigFailureCase Cases[] = {
        {"device", OIDN_TEST_STAGE_NEW_DEVICE, OIDN_ERROR_UNSUPPORTED_HARDWARE, "no CPU today",
         "OIDN 降噪失败：无法创建设备或滤镜（错误 5）：no CPU today"},
        {"filter without a message", OIDN_TEST_STAGE_NEW_FILTER, OIDN_ERROR_OUT_OF_MEMORY, nullptr,
         "OIDN 降噪失败：无法创建设备或滤镜（错误 4）：设备或滤镜不可用"},
    };
    for (const FConfigFailureCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Label);
        // A record per case, since a kept first text would hide that of the next case.
        FViews Views;
        FScopedLogCapture Capture;
        FOIDNSpatialDenoiser Denoiser;
        const FImages Images = MakeNoisyImages(8, 4);
        const FTextures T = MakeTextures(CmdList, Images);
        Library().TestSetFailure(Case.Stage, Case.Code, Case.Message);
        RunDenoise(Denoiser, Views.Export, CmdList, T);
        // Exact equality: the fallback hands on the noisy colour unfiltered.
        EXPECT_EQ(Images.Color, ReadOutput(CmdList, T.Output.get()));
        EXPECT_EQ(Case.Expected, Views.Failure());
        EXPECT_TRUE(Capture.Contains(Case.Expected));
        // In the filter case the device already exists when the failure strikes, so this also
        // shows that a half-finished setup is torn down.
        EXPECT_EQ(LiveDevices, Library().TestGetLiveDeviceCount());
        // A second failure of the capture keeps the first text; then the next denoise starts over.
        Library().TestSetFailure(Case.Stage, OIDN_ERROR_UNKNOWN, "later");
        RunDenoise(Denoiser, Views.Export, CmdList, T);
        EXPECT_EQ(Case.Expected, Views.Failure());
        // With the failure gone the same denoiser must filter again. The viewport run leaves the
        // export record alone, and an output that differs from the noisy input proves that the
        // filters ran.
        Library().TestClearFailures();
        RunDenoise(Denoiser, Views.Viewport, CmdList, T);
        EXPECT_NE(Images.Color, ReadOutput(CmdList, T.Output.get()));
    }
}

TEST_F(OIDNDenoiser, ViewportConfigurationFailureIsLoggedButNotRecorded)
{
    FViews Views;
    FScopedLogCapture Capture;
    FOIDNSpatialDenoiser Denoiser;
    const FImages Images = MakeNoisyImages(8, 4);
    const FTextures T = MakeTextures(CmdList, Images);
    // Injected before the first run, as the device is created once and then kept for viewport
    // views.
    Library().TestSetFailure(OIDN_TEST_STAGE_NEW_DEVICE, OIDN_ERROR_UNKNOWN, "gone");
    RunDenoise(Denoiser, Views.Viewport, CmdList, T);
    EXPECT_TRUE(Capture.Contains("OIDN 降噪失败：无法创建设备或滤镜（错误 1）：gone"));
    EXPECT_TRUE(Views.Failure().empty());
    EXPECT_EQ(Images.Color, ReadOutput(CmdList, T.Output.get()));
}

TEST_F(OIDNDenoiser, ExecutionErrorInAnExportViewIsRecordedAndReleases)
{
    // With the release after export switched off, the return to the baseline counts below can only
    // come from the error itself.
    FScopedCVar Release("r.OIDN.ReleaseAfterExport", false);
    FViews Views;
    FScopedLogCapture Capture;
    FOIDNSpatialDenoiser Denoiser;
    const FImages Images = MakeNoisyImages(8, 4);
    const FTextures T = MakeTextures(CmdList, Images);
    Library().TestSetFailure(OIDN_TEST_STAGE_EXECUTE_FILTER, OIDN_ERROR_CANCELLED, "cancelled");
    RunDenoise(Denoiser, Views.Export, CmdList, T);
    // The text of an execution error differs from that of a failed setup, so the two can be told
    // apart in the record.
    EXPECT_EQ("OIDN 降噪失败（错误 6）：cancelled", Views.Failure());
    EXPECT_TRUE(Capture.Contains("[OIDNDenoiserDiag] event=execute_error capture=Shot1 errorCode=6 "
                                 "message=\"cancelled\" "
                                 "errorScope=configuration_and_all_filter_executes_since_last_query"));
    // Written anyway: the filters did not run, so the output holds the read-back colour.
    EXPECT_EQ(Images.Color, ReadOutput(CmdList, T.Output.get()));
    EXPECT_EQ(LiveDevices, Library().TestGetLiveDeviceCount());
    EXPECT_EQ(LiveFilters, Library().TestGetLiveFilterCount());
    EXPECT_FALSE(Denoiser.GetState().ColorBuffer.empty()) << "buffers stay without the release after export";
}

TEST_F(OIDNDenoiser, ViewportExecutionErrorsStayUnqueried)
{
    FViews Views;
    FOIDNSpatialDenoiser Denoiser;
    const FImages Images = MakeNoisyImages(8, 4);
    const FTextures T = MakeTextures(CmdList, Images);
    // A run without failures builds the device and filters first, so the failure injected next
    // strikes filters that are already in place.
    RunDenoise(Denoiser, Views.Viewport, CmdList, T);
    Library().TestSetFailure(OIDN_TEST_STAGE_EXECUTE_FILTER, OIDN_ERROR_CANCELLED, "cancelled");
    const int32 Devices = CreatedDevices();
    RunDenoise(Denoiser, Views.Viewport, CmdList, T);
    Library().TestClearFailures();
    // Runs once more after the failure is cleared: the device count stays at the value taken
    // before the failing run, so neither that run nor this one rebuilt anything.
    RunDenoise(Denoiser, Views.Viewport, CmdList, T);
    EXPECT_EQ(Devices, CreatedDevices()) << "nothing was released";
    EXPECT_EQ(LiveDevices + 1, Library().TestGetLiveDeviceCount());
}

TEST_F(OIDNDenoiser, MissingLibraryIsAFailedDeviceCreation)
{
    // SetUp has already loaded the real library, so the denoiser has to follow the changed path
    // instead of the earlier load.
    SetOpenImageDenoiseLibraryPath("/nonexistent/libOpenImageDenoise.so.2");
    FViews Views;
    FOIDNSpatialDenoiser Denoiser;
    const FImages Images = MakeNoisyImages(8, 4);
    const FTextures T = MakeTextures(CmdList, Images);
    RunDenoise(Denoiser, Views.Export, CmdList, T);
    const FString Prefix = "OIDN 降噪失败：无法创建设备或滤镜（错误 1）：";
    // rfind with position 0 tests only the start of the text, so this is a starts-with check. The
    // rest comes from the loader and varies by platform, which is why just the path is looked for
    // below.
    ASSERT_EQ(0u, Views.Failure().rfind(Prefix, 0)) << Views.Failure();
    EXPECT_NE(FString::npos, Views.Failure().find("/nonexistent/libOpenImageDenoise.so.2"))
        << Views.Failure();
    EXPECT_EQ(Images.Color, ReadOutput(CmdList, T.Output.get()));
    // Once the library is there the same denoiser works.
    SetOpenImageDenoiseLibraryPath(OIDN_TEST_LIBRARY_PATH);
    RunDenoise(Denoiser, Views.Viewport, CmdList, T);
    EXPECT_NE(Images.Color, ReadOutput(CmdList, T.Output.get()));
}

TEST_F(OIDNDenoiser, WrongFormatsTakeTheConfigurationFailurePath)
{
    FViews Views;
    FOIDNSpatialDenoiser Denoiser;
    const FImages Images = MakeNoisyImages(8, 4);
    // Half-float colour into a float output: refused, and the output is cleared rather than misread.
    const FTextures T = MakeTextures(CmdList, Images, PF_FloatRGBA);
    RunDenoise(Denoiser, Views.Export, CmdList, T);
    EXPECT_EQ("OIDN 降噪失败：无法创建设备或滤镜（错误 2）：unsupported texture formats or sizes",
              Views.Failure());
    // MakeTexture leaves the output unwritten, so the zeros come from the denoiser. The refused
    // colour is not copied over, unlike in the other setup failures.
    EXPECT_EQ(std::vector<float>(8 * 4 * 4, 0.0f), ReadOutput(CmdList, T.Output.get()));
    EXPECT_EQ(LiveDevices, Library().TestGetLiveDeviceCount());
}

TEST_F(OIDNDenoiser, ModuleRegistersAndUnregistersOIDN)
{
    FModuleManager& Modules = FModuleManager::Get();
    // Asserted, because the checks below say nothing without a loaded module.
    ASSERT_NE(nullptr, Modules.LoadModule("OpenImageDenoise"));
    EXPECT_NE(FString::npos, GetRegisteredDenoiserNames(EPathTracingDenoiserKind::Spatial).find("OIDN"));
    EXPECT_TRUE(Modules.UnloadModule("OpenImageDenoise"));
    // The name must go with the module, or the registry would still offer a denoiser whose code
    // has been unloaded.
    EXPECT_EQ(FString::npos, GetRegisteredDenoiserNames(EPathTracingDenoiserKind::Spatial).find("OIDN"));
}
} // namespace
