// The neural still upscaler on the generated pixel-repeat test models: the plan and its figures, the
// tile weights, availability and admission, the worker's refusals, refusal of damaged model files,
// and whole path-traced captures whose upscaled files are compared with the nearest (and
// Mitchell-resized) upscale of the plain render.
#include <opencv2/imgcodecs.hpp>

#include "CaptureEngineFixture.h"
#include "CaptureRuntime.h"
#include "LogText.h"
#include "NeuralStillUpscaler.h"
#include "PanoramaExportServices.h"
#include "PassThroughCaptureTest.h"
#include "UpscaleMemoryBudget.h"

#include "ImageCore.h"
#include "Interfaces/IPluginManager.h"
#include "Math/Float16.h"
#include "NNERuntimeORT.h"
#include "PathTracingDenoiser.h"
#include "RenderGraphUtils.h"

#include <cmath>
#include <filesystem>
#include <fstream>

namespace
{
// Checks the upscaler from the bottom up: first the arithmetic and memory helpers without an
// engine, then the tiled run on hand-filled half-float images, then whole captures through the
// running engine. The fixture installs model files that repeat pixels, so the right answer is
// computed here with integer division instead of being stored as reference images. A model goes
// from LoadStillUpscaleModel into RunTiledStillUpscale, which replaces the image in place and
// reports through an error text and a small reason code. In these tests that code is 0 for
// success, 1 for a refused budget, 2 for a failed allocation and 3 for bad sizes or a bad model.
constexpr uint64 MiB = 1ull << 20;

// Refuses the budget check of one stage; records every stage asked.
class FRefusingServices final : public FPanoramaExportServices
{
public:
    // Compared by exact text with the stage name that AllocateWithBudget passes on, so a test
    // picks the failing allocation by naming its stage.
    FString RefuseStage;
    std::vector<FString> Checked;
    std::vector<FString> Yielded;
    bool CheckUpscaleMemoryBudget(uint64, uint64, const FString& Stage, FString& Error,
                                  ERenderCaptureFailureReason& Reason) override
    {
        // Recorded before the decision, so a refused stage is in the list as well.
        Checked.push_back(Stage);
        if (Stage != RefuseStage)
            return true;
        Error = "系统内存不足，已停止本次导出。请关闭部分程序或增大 Windows 虚拟内存后重试。";
        Reason = ERenderCaptureFailureReason::InsufficientSystemMemory;
        return false;
    }
    // Keeps the tag only. The byte count is dropped, because the tests check who yielded and how
    // often.
    void ReleaseMemoryReservation(uint64, const FString& Tag) override { Yielded.push_back(Tag); }
};

// Makes the image RGBA16F of the given size and calls Colour once per pixel, row by row. The alpha
// that Colour returns is ignored.
void FillHalf(FImageCompositor& Image, FIntPoint Size,
              const std::function<FLinearColor(int32, int32)>& Colour)
{
    // Init comes before the pixel pointer is taken, since the pointer must belong to the buffer of
    // the new size and format.
    Image.Init(Size, PF_FloatRGBA, false);
    uint16* Pixels = reinterpret_cast<uint16*>(Image.GetPixelData());
    for (int32 Y = 0; Y < Size.Y; ++Y)
        for (int32 X = 0; X < Size.X; ++X)
        {
            const FLinearColor C = Colour(X, Y);
            // Four halves per pixel and no padding between rows. The cast to size_t makes the
            // offset 64-bit before the multiplication, so large images do not overflow int32.
            uint16* P = Pixels + (size_t(Y) * Size.X + X) * 4;
            P[0] = FFloat16::FloatToHalfBits(C.R);
            P[1] = FFloat16::FloatToHalfBits(C.G);
            P[2] = FFloat16::FloatToHalfBits(C.B);
            // Alpha is written as 1 whatever Colour gave, so an image filled here is opaque even
            // where a test passes 0.
            P[3] = FFloat16::FloatToHalfBits(1.0f);
        }
}

// Reads one pixel back as floats, with the same packed layout that FillHalf writes. The image must
// be RGBA16F and the coordinates inside it, as nothing is checked here.
FLinearColor HalfAt(const FImageCompositor& Image, int32 X, int32 Y)
{
    const uint16* P =
        reinterpret_cast<const uint16*>(Image.GetPixelData()) + (size_t(Y) * Image.Size.X + X) * 4;
    return FLinearColor(FFloat16::HalfBitsToFloat(P[0]), FFloat16::HalfBitsToFloat(P[1]),
                        FFloat16::HalfBitsToFloat(P[2]), FFloat16::HalfBitsToFloat(P[3]));
}

// Each pixel repeated Scale x Scale times.
cv::Mat NearestUpscale(const cv::Mat& In, int32 Scale)
{
    // The input must be 8-bit with four channels, because the loop reads and writes cv::Vec4b.
    // Integer division finds the source pixel: at Scale 2, output columns 6 and 7 both read input
    // column 3.
    cv::Mat Out(In.rows * Scale, In.cols * Scale, In.type());
    for (int32 Y = 0; Y < Out.rows; ++Y)
        for (int32 X = 0; X < Out.cols; ++X)
            Out.at<cv::Vec4b>(Y, X) = In.at<cv::Vec4b>(Y / Scale, X / Scale);
    return Out;
}
} // namespace

TEST(StillUpscalePlan, FiguresAndRefusals)
{
    FStillUpscalePlan Plan;
    // A 512 tile loses a halo of 32 on both sides, which leaves 448 input rows, or 896 output rows
    // per band. The tensors are three float channels: 512 x 512 x 12 bytes is 3 MiB, and 1024 x
    // 1024 x 12 bytes is 12 MiB.
    ASSERT_TRUE(ComputeStillUpscalePlan({1920, 1080}, {3840, 2160}, 2, 512, 32, Plan));
    EXPECT_EQ(Plan.NeuralSize, FIntPoint(3840, 2160));
    EXPECT_EQ(Plan.InputTensorBytes, 3 * MiB);
    EXPECT_EQ(Plan.OutputTensorBytes, 12 * MiB);
    EXPECT_EQ(Plan.BandRows, 896);
    EXPECT_EQ(Plan.AccumulationBytes, uint64(3840) * 896 * 16); // 52.5 MiB
    EXPECT_EQ(Plan.PackedOutputBytes, uint64(3840) * 2160 * 8);
    EXPECT_EQ(Plan.ResizedOutputBytes, 0u);
    // The peak is the sum of both tensors, the accumulation band and the packed output: 3 + 12 +
    // 52.5 + 63.3 MiB.
    EXPECT_NEAR(double(Plan.PeakAdditionalBytes) / MiB, 130.8, 0.05);

    // The 4x model takes 256 tiles, so a band is (256 - 64) x 4 = 768 rows: 0.75 + 12 + 90 + 253.1
    // MiB.
    ASSERT_TRUE(ComputeStillUpscalePlan({1920, 1080}, {7680, 4320}, 4, 256, 32, Plan));
    EXPECT_NEAR(double(Plan.PeakAdditionalBytes) / MiB, 355.9, 0.05);
    // The 1.5x case runs the 2x model to 5120 x 2880 and then shrinks the result. The peak is 3 +
    // 12 + 70 + 112.5 MiB; the 63.3 MiB of the resized output are reported in their own field but
    // do not raise it.
    ASSERT_TRUE(ComputeStillUpscalePlan({2560, 1440}, {3840, 2160}, 2, 512, 32, Plan));
    EXPECT_EQ(Plan.ResizedOutputBytes, uint64(3840) * 2160 * 8);
    EXPECT_NEAR(double(Plan.PeakAdditionalBytes) / MiB, 197.5, 0.05);

    struct FCase
    {
        FIntPoint In, Out;
        int32 Scale, Tile, Halo;
    };
    // Each row should fail in the plan itself, before anything is allocated. In the tile of 64,
    // two halos of 32 leave no pixels to keep, and 1 << 30 doubled is 2^31, one more than int32
    // can hold.
    const FCase Refused[] = {
        {{2561, 1440}, {3841, 2160}, 2, 512, 32},    // odd input under the 1.5x rule
        {{1920, 1080}, {3840, 2161}, 2, 512, 32},    // neither exact nor 1.5x
        {{1920, 1080}, {5760, 3240}, 3, 512, 32},    // no 3x model
        {{1920, 1080}, {3840, 2160}, 2, 64, 32},     // the halo eats the tile
        {{0, 1080}, {0, 2160}, 2, 512, 32},          // empty
        {{1 << 30, 2}, {0x7FFFFFFF, 4}, 2, 512, 32}, // the neural width passes int32
        {{1 << 30, 1 << 30}, {0x7FFFFFFF, 0x7FFFFFFF}, 4, 256, 32},
    };
    for (const FCase& Case : Refused)
    {
        SCOPED_TRACE(Printf("%dx%d -> %dx%d x%d", Case.In.X, Case.In.Y, Case.Out.X, Case.Out.Y, Case.Scale));
        EXPECT_FALSE(ComputeStillUpscalePlan(Case.In, Case.Out, Case.Scale, Case.Tile, Case.Halo, Plan));
        // Plan still held the figures of an earlier accepted plan, so a zero here shows that a
        // refusal resets it and no caller can reserve memory from old numbers.
        EXPECT_EQ(Plan.PeakAdditionalBytes, 0u);
    }
    // An overflowing plan is what the preflight words as invalid sizes.
    FString Error;
    uint8 Reason = 0;
    EXPECT_FALSE(PreflightStillUpscale({1 << 30, 1 << 30}, {0x7FFFFFFF, 0x7FFFFFFF}, 2, Error, Reason));
    EXPECT_EQ(Error, "Neural upscale dimensions or buffer sizes are invalid.");
    EXPECT_EQ(Reason, 3);
}

TEST(StillUpscalePlan, WeightsAddUpOverTheOverlapAndTheHaloMirrors)
{
    // 2x: tiles at 0 and 416 overlap in output columns 832..895.
    for (int32 K = 0; K < 64; ++K)
    {
        // The first argument is the output position inside the tile, the second the tile's start
        // in input pixels, then come the image extent, the kept tile size and the scale. The tile
        // at 0 keeps 448 x 2 = 896 output columns, of which the last 64 fade out.
        const float Out = UpscaleTileWeight(832 + K, 0, 1920, 448, 2);
        // The same image column seen from the next tile: its start of 416 is output column 832, so
        // the local position is just K.
        const float In = UpscaleTileWeight(832 + K - 832, 416, 1920, 448, 2);
        // The half puts the ramp on pixel centres, so neither tile reaches exactly 0 or 1 inside
        // the overlap. At K = 0 the weights are 63.5/64 and 0.5/64, at K = 63 the reverse; a sum
        // other than 1 would show as a brighter or darker seam.
        EXPECT_FLOAT_EQ(Out, (63.5f - K) / 64.0f) << K;
        EXPECT_FLOAT_EQ(In, (K + 0.5f) / 64.0f) << K;
        EXPECT_FLOAT_EQ(Out + In, 1.0f);
    }
    // The image border has no neighbour to blend with, so the first tile starts at full weight.
    // Column 831 is the last one before the ramp.
    EXPECT_FLOAT_EQ(UpscaleTileWeight(0, 0, 1920, 448, 2), 1.0f);
    EXPECT_FLOAT_EQ(UpscaleTileWeight(831, 0, 1920, 448, 2), 1.0f);
    // One tile on the axis: no ramp at all.
    EXPECT_FLOAT_EQ(UpscaleTileWeight(0, 0, 300, 448, 2), 1.0f);
    // 300 input pixels fit in the 448 that one tile keeps, so the last output column, 599, has
    // full weight too.
    EXPECT_FLOAT_EQ(UpscaleTileWeight(599, 0, 300, 448, 2), 1.0f);

    // Rows are length, index and expected index. The mirror does not repeat the border pixel, so
    // the period is 2 x (length - 1): for length 5, index 13 becomes 13 - 8 = 5, which reflects to
    // 3. A length of 1 would give a period of 0 and has to return 0 for each index.
    const int32 Mirror[][3] = {{5, -1, 1}, {5, -2, 2}, {5, 0, 0}, {5, 4, 4},  {5, 5, 3}, {5, 6, 2},
                               {5, 13, 3}, {1, -7, 0}, {1, 9, 0}, {2, -1, 1}, {2, 2, 0}};
    for (const auto& Case : Mirror)
        EXPECT_EQ(MirrorIndex(Case[0], Case[1]), Case[2]) << Case[0] << " " << Case[1];
}

TEST(StillUpscaleImage, PreparationClampsNegativesAndRefusesNonFinitePixels)
{
    FImageCompositor Image;
    FillHalf(Image, {3, 2},
             [](int32 X, int32) { return FLinearColor(X == 0 ? -0.5f : 2.0f, 0.25f, 0.5f, 0.0f); });
    FScopedLogCapture Log;
    ASSERT_TRUE(PrepareImageForUpscale(Image));
    // The negative red sits in column 0 of both rows, hence two pixels.
    EXPECT_TRUE(LogHas(Log, "negative RGB pixels clamped=2"));
    EXPECT_EQ(HalfAt(Image, 0, 1).R, 0.0f);
    EXPECT_EQ(HalfAt(Image, 1, 1).R, 2.0f); // above 1 stays; the inference clamps
    EXPECT_EQ(HalfAt(Image, 2, 0).A, 1.0f);

    // One NaN in the last pixel, so a scan that stops early would miss it.
    FillHalf(Image, {3, 2},
             [](int32 X, int32 Y) { return FLinearColor(X == 2 && Y == 1 ? NAN : 0.5f, 0.5f, 0.5f); });
    EXPECT_FALSE(PrepareImageForUpscale(Image));
    FImageCompositor Bgra;
    Bgra.Init({4, 4}, PF_B8G8R8A8, false);
    // Eight-bit pixels are refused by format; the function converts nothing.
    EXPECT_FALSE(PrepareImageForUpscale(Bgra));
}

TEST(StillUpscaleMemory, PageBuffersAndTheBudgetedAllocation)
{
    FPageBuffer Buffer = MakePageBuffer();
    ASSERT_TRUE(ReallocatePageBuffer(Buffer, 4096, true));
    ASSERT_NE(Buffer.Data, nullptr);
    // A marker in the last byte of the old block, to see whether growing carries the contents
    // over.
    static_cast<uint8*>(Buffer.Data)[4095] = 7;
    ASSERT_TRUE(ReallocatePageBuffer(Buffer, 8192, true));
    EXPECT_EQ(Buffer.Size, 8192u);
    // The marker is gone: a reallocation gives a fresh block and copies nothing, so callers must
    // not expect their data to survive it.
    EXPECT_EQ(static_cast<uint8*>(Buffer.Data)[4095], 0);
    // A size of 0 frees the block and counts as success.
    EXPECT_TRUE(ReallocatePageBuffer(Buffer, 0, false));
    EXPECT_EQ(Buffer.Data, nullptr);
    EXPECT_EQ(Buffer.Size, 0u);

    // A failing allocator leaves the old block untouched.
    static int32 Frees = 0;
    // Stack memory stands for the old block. Free only counts its calls, so the test can tell
    // whether the failed growth tried to release it.
    uint8 Storage[64] = {};
    FPageBuffer Failing;
    Failing.Allocate = [](uint64, void*, bool) -> void* { return nullptr; };
    Failing.Free = [](void*, void*) { ++Frees; };
    Failing.Data = Storage;
    Failing.Size = sizeof(Storage);
    EXPECT_FALSE(ReallocatePageBuffer(Failing, 128, false));
    EXPECT_EQ(Failing.Data, Storage);
    EXPECT_EQ(Frees, 0);
    EXPECT_FALSE(ReallocatePageBuffer(Buffer, uint64(1) << 63, false)); // above the signed range

    FRefusingServices Services;
    // Sets a process-wide pointer to a local object. It has to be reset before Services goes out
    // of scope, which the last line of the test does.
    FPanoramaExportServices::Set(&Services);
    FString Error;
    uint8 Reason = 0;
    // The allocation fails twice: the reservation yields under the stage's name, the siblings are released.
    FPageBuffer Sibling = MakePageBuffer();
    ASSERT_TRUE(ReallocatePageBuffer(Sibling, 4096, false));
    FPageBuffer Never;
    Never.Allocate = [](uint64, void*, bool) -> void* { return nullptr; };
    Never.Free = [](void*, void*) {};
    FScopedLogCapture Log;
    // The budget check passes for this stage, so the failure comes from Allocate. The buffers in
    // the list are given up together, because a run that lacks one of them cannot continue.
    EXPECT_FALSE(AllocateWithBudget(Never, 1024, "OutputTensor", Error, Reason, false, {&Sibling, &Never}));
    EXPECT_EQ(Reason, 2);
    EXPECT_EQ(Error,
              "系统无法分配导出所需的内存，已停止本次导出。请关闭部分程序或增大 Windows 虚拟内存后重试。");
    // Exactly one entry: the reservation is yielded once, although the allocation is tried twice.
    EXPECT_EQ(Services.Yielded, std::vector<FString>{"OutputTensor"});
    EXPECT_EQ(Sibling.Data, nullptr);
    EXPECT_TRUE(
        LogHas(Log, "[StillUpscaleMemory] stage=OutputTensor allocationFailed=1 requestedBytes=1024"));
    // A refused budget allocates nothing.
    Services.RefuseStage = "Accumulation";
    FPageBuffer Refused = MakePageBuffer();
    EXPECT_FALSE(AllocateWithBudget(Refused, 1024, "Accumulation", Error, Reason, true, {&Refused}));
    // Code 1 tells a refusal by the budget from code 2, where the system itself could not deliver
    // the memory.
    EXPECT_EQ(Reason, 1);
    EXPECT_EQ(Refused.Data, nullptr);
    FPanoramaExportServices::Set(nullptr);
}

TEST(StillUpscaleDiagnostics, StatisticsOfFloatAndHalfBuffers)
{
    const float Floats[] = {-1.0f, 0.5f, 2.0f, NAN};
    // The NaN is counted but kept out of the minimum, maximum and mean, so the mean is (-1 + 0.5 +
    // 2) / 3 = 0.5.
    FStillUpscaleStageStats Stats = ComputeStageStats(Floats, sizeof(Floats), true);
    EXPECT_EQ(Stats.Sha1.size(), 40u);
    EXPECT_EQ(Stats.Finite, 3);
    EXPECT_EQ(Stats.NonFinite, 1);
    EXPECT_EQ(Stats.BelowZero, 1);
    EXPECT_EQ(Stats.AboveOne, 1);
    EXPECT_DOUBLE_EQ(Stats.Min, -1.0);
    EXPECT_DOUBLE_EQ(Stats.Max, 2.0);
    EXPECT_DOUBLE_EQ(Stats.Mean, 0.5);
    // 15 bytes are not a whole number of floats. The function then returns empty statistics
    // without a hash, instead of reading a partial value.
    Stats = ComputeStageStats(Floats, sizeof(Floats) - 1, true);
    EXPECT_TRUE(Stats.Sha1.empty());
    EXPECT_EQ(Stats.Finite, 0);
    // As half floats these are NaN, 1.0, infinity and 0.5, so two values are finite and their mean
    // is 0.75.
    const uint16 Halves[] = {0x7E00, 0x3C00, 0x7C00, 0x3800};
    Stats = ComputeStageStats(Halves, sizeof(Halves), false);
    EXPECT_EQ(Stats.NonFinite, 2);
    EXPECT_EQ(Stats.Finite, 2);
    EXPECT_DOUBLE_EQ(Stats.Mean, 0.75);
}

// The engine with the plugin's Resources folder in the test project and ONNX Runtime loaded.
class NeuralUpscaleTest : public PassThroughCaptureTest
{
protected:
    void SetUp() override
    {
        PassThroughCaptureTest::SetUp();
        // The library path is set before the module is loaded, so it is in place when the runtime
        // starts.
        SetOnnxRuntimePath(RENDEREXPORT_TEST_ORT_LIBRARY);
        FModuleManager::Get().LoadModule("NNERuntimeORT");
    }
    FString ModelDir() const { return Project.Path("Plugins/RenderExport/Resources/Models/Upscaler"); }
    // Installs the plugin with the pixel-repeat test models, whose tiled result is known exactly (or
    // the given files under their model names).
    void InstallPlugin(const FString& X2 = RENDEREXPORT_TEST_MODEL_DIR "/repeat_x2.onnx",
                       const FString& X4 = RENDEREXPORT_TEST_MODEL_DIR "/repeat_x4.onnx")
    {
        // The descriptor and the model files are written first and the plugin list is refreshed
        // last, so that the refresh finds a complete plugin folder.
        Project.Write("Plugins/RenderExport/RenderExport.uplugin",
                      "{\"FriendlyName\": \"RenderExport\", \"Modules\": []}");
        std::filesystem::create_directories(ModelDir());
        // Existing files are overwritten, so a test can call this again to swap models. A model
        // loaded afterwards comes from the new files.
        for (const auto& [From, Name] : {std::pair(X2, "model_x2.onnx"), std::pair(X4, "model_x4.onnx")})
        {
            if (From.empty())
                std::ofstream(ModelDir() + "/" + Name); // 0 bytes
            else
                std::filesystem::copy_file(From, ModelDir() + "/" + Name,
                                           std::filesystem::copy_options::overwrite_existing);
        }
        IPluginManager::Get().RefreshPluginsList();
    }
    // Loading must succeed even for damaged files, since their contents are parsed later. EXPECT
    // is used because a gtest ASSERT cannot leave a function that returns a value.
    std::shared_ptr<FNeuralStillUpscaler> Upscaler(int32 Scale)
    {
        auto Result = std::make_shared<FNeuralStillUpscaler>();
        FString Error;
        uint8 Reason = 0;
        EXPECT_TRUE(LoadStillUpscaleModel(*Result, Error, Scale, Reason, "out.png", "test")) << Error;
        return Result;
    }
    // The installed model of Scale must refuse a flat 64 x 32 image with Text, as a model failure.
    void ExpectUpscaleRefused(int32 Scale, const FString& Text)
    {
        std::shared_ptr<FNeuralStillUpscaler> Model = Upscaler(Scale);
        FImageCompositor Image;
        // Finite colours and an output of exactly Scale times the input rule out the other
        // refusals, which leaves the model as the cause.
        FillHalf(Image, {64, 32}, [](int32, int32) { return FLinearColor(0.2f, 0.4f, 0.6f); });
        const std::atomic<bool> NoCancel{false};
        FString Error;
        uint8 Reason = 0;
        EXPECT_FALSE(RunTiledStillUpscale(*Model, Image, {64 * Scale, 32 * Scale}, NoCancel, Error, Reason,
                                          "", false));
        EXPECT_EQ(Error, Text);
        EXPECT_EQ(Reason, 3);
    }
    // One fixed camera and one sample per pixel for plain and upscaled captures alike, so their
    // files can be compared pixel by pixel. Returns null when the start is refused; the text is
    // then in GetLastCaptureStartError.
    URenderCaptureSession* PathTraced(FIntPoint Size, const FString& Path, bool bUpscale,
                                      EStillUpscaleInputResolution Input = EStillUpscaleInputResolution::Auto,
                                      ERenderOutputFormat Format = ERenderOutputFormat::PNG)
    {
        return URenderExportLibrary::CaptureStill(
            World(), Size, {1, 1}, FVector(0, 0, 50), FRotator(10, 25, 0), 80.0f, Format, Path,
            ERenderCaptureTech::PathTracer, 0, false, 1.0f, 1, 0.0f, false, 10.0f, false,
            EImageExportFormat::PNG, true, FRenderCaptureExposure(), -1.0f, -1, bUpscale, Input, false,
            false);
    }
    // The plain capture that serves as the base of an expected upscale. Returns an empty matrix
    // when the capture does not start, so callers check for that before they use it.
    cv::Mat Render(FIntPoint Size, const FString& Name)
    {
        URenderCaptureSession* Session = PathTraced(Size, Project.Path(Name), false);
        EXPECT_NE(Session, nullptr) << URenderExportLibrary::GetLastCaptureStartError();
        if (!Session)
            return cv::Mat();
        const FCompletion Done = RunToCompletion(Session, 20000);
        EXPECT_EQ(Done.Result, ERenderCaptureResult::Success) << Session->GetLastError();
        // IMREAD_UNCHANGED keeps the alpha channel, which NearestUpscale needs for its
        // four-channel access.
        return cv::imread(Project.Path(Name), cv::IMREAD_UNCHANGED);
    }
};

TEST_F(NeuralUpscaleTest, AvailabilityTextsForTechniqueChoiceAndModelFiles)
{
    // Without the plugin folder there is no model path.
    EXPECT_EQ(GetStillUpscaleModelPath(2), "");
    EXPECT_EQ(
        GetStillUpscaleUnavailableReason(ERenderCaptureTech::PathTracer, EStillUpscaleInputResolution::Auto),
        "缺少图片超分模型文件，请检查安装包。");
    // The model file is missing here as well, yet the technique's text comes back: the technique
    // is checked before the files, and so is the choice in the next call.
    EXPECT_EQ(
        GetStillUpscaleUnavailableReason(ERenderCaptureTech::Lumen, EStillUpscaleInputResolution::Scale2x),
        "超分仅支持路径追踪出图。");
    EXPECT_EQ(
        GetStillUpscaleUnavailableReason(ERenderCaptureTech::PathTracer, EStillUpscaleInputResolution(5)),
        "不受支持的超分输入分辨率。");
    FString Error;
    EXPECT_FALSE(CheckStillUpscaleAvailable(Error, 3));
    EXPECT_EQ(Error, "图片超分仅支持 2x 或 4x 倍率。");

    // A 0-byte 4x file: the 4x choice is refused, the 2x ones are available.
    InstallPlugin(RENDEREXPORT_TEST_UPSCALER_DIR "/model_x2.onnx", "");
    // The path is given even though the file is empty; whether it can be used is decided by the
    // availability check.
    EXPECT_EQ(GetStillUpscaleModelPath(4), ModelDir() + "/model_x4.onnx");
    // These four choices run on the 2x model alone, QHD included, so a broken 4x file must not
    // block them.
    for (const EStillUpscaleInputResolution Choice :
         {EStillUpscaleInputResolution::Auto, EStillUpscaleInputResolution::FullHD,
          EStillUpscaleInputResolution::QHD, EStillUpscaleInputResolution::Scale2x})
        EXPECT_EQ(GetStillUpscaleUnavailableReason(ERenderCaptureTech::PathTracer, Choice), "")
            << int32(Choice);
    EXPECT_EQ(GetStillUpscaleUnavailableReason(ERenderCaptureTech::PathTracer,
                                               EStillUpscaleInputResolution::Scale4x),
              "缺少图片超分模型文件，请检查安装包。");
    EXPECT_EQ(URenderExportLibrary::GetStillUpscaleUnavailableReason(ERenderCaptureTech::PathTracer,
                                                                     EStillUpscaleInputResolution::Scale4x),
              "缺少图片超分模型文件，请检查安装包。");
    // Begin gives the same text, reason UpscaleFailed, and starts nothing.
    EXPECT_EQ(PathTraced({3840, 2160}, Project.Path("x4.png"), true, EStillUpscaleInputResolution::Scale4x),
              nullptr);
    EXPECT_EQ(URenderExportLibrary::GetLastCaptureStartError(), "缺少图片超分模型文件，请检查安装包。");
    // A refused start must not leave a session that counts as running.
    EXPECT_EQ(URenderCaptureSession::GetRunningCaptureCount(), 0);
    // A missing file reads the same.
    std::filesystem::remove(ModelDir() + "/model_x4.onnx");
    EXPECT_FALSE(CheckStillUpscaleAvailable(Error, 4));
    EXPECT_EQ(Error, "缺少图片超分模型文件，请检查安装包。");
}

TEST_F(NeuralUpscaleTest, BeginAdmitsOnlyOpaque4kTo8kStillsAlignedToTheScale)
{
    InstallPlugin();
    struct FCase
    {
        FIntPoint Size;
        EStillUpscaleInputResolution Input;
        ERenderOutputFormat Format;
        bool bOpaque;     // documents the case; CaptureStill always asks for an opaque image
        FIntPoint Render; // 0: refused
    };
    using E = EStillUpscaleInputResolution;
    // The render size is the output divided by 2, 1.5 or 4. Width 3830 is even and fails on the 4K
    // minimum; 3842 is large enough but gives 960.5 at 4x and 2561.33 at 1.5x. The EXR row has a
    // valid size and fails on the format.
    const FCase Cases[] = {
        {{3840, 2160}, E::Auto, ERenderOutputFormat::PNG, true, {1920, 1080}},
        {{3840, 2160}, E::FullHD, ERenderOutputFormat::JPEG, true, {1920, 1080}},
        {{3840, 2160}, E::QHD, ERenderOutputFormat::PNG, true, {2560, 1440}},
        {{3840, 2160}, E::Scale4x, ERenderOutputFormat::PNG, true, {960, 540}},
        {{7680, 4320}, E::Scale2x, ERenderOutputFormat::PNG, true, {3840, 2160}},
        {{3839, 2160}, E::Scale2x, ERenderOutputFormat::PNG, true, {0, 0}},
        {{7681, 4320}, E::Scale2x, ERenderOutputFormat::PNG, true, {0, 0}},
        {{3830, 2160}, E::Scale2x, ERenderOutputFormat::PNG, true, {0, 0}},
        {{3842, 2160}, E::Scale4x, ERenderOutputFormat::PNG, true, {0, 0}},
        {{3842, 2160}, E::QHD, ERenderOutputFormat::PNG, true, {0, 0}},
        {{3840, 2160}, E::Scale2x, ERenderOutputFormat::EXR, true, {0, 0}},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Printf("%dx%d choice=%d format=%d opaque=%d", Case.Size.X, Case.Size.Y,
                            int32(Case.Input), int32(Case.Format), int32(Case.bOpaque)));
        URenderCaptureSession* Session =
            PathTraced(Case.Size, Project.Path("admit.png"), true, Case.Input, Case.Format);
        if (Case.Render.X == 0)
        {
            EXPECT_EQ(Session, nullptr);
            EXPECT_EQ(URenderExportLibrary::GetLastCaptureStartError(),
                      "当前分辨率、格式或出图类型不支持图片超分，请调整超分设置。");
            continue;
        }
        ASSERT_NE(Session, nullptr) << URenderExportLibrary::GetLastCaptureStartError();
        EXPECT_TRUE(Session->GetParams().bUpscaleActive);
        // The session renders at the small size and keeps the requested size separately for the
        // final file.
        EXPECT_EQ(Session->GetParams().FullResolution, Case.Render);
        EXPECT_EQ(Session->GetParams().RequestedOutputSize, Case.Size);
        EXPECT_EQ(Session->GetParams().TileCount, FIntPoint(1, 1));
        if (Case.Input == E::Auto)
        {
            // Auto is resolved when the session begins, so later code sees the concrete choice.
            EXPECT_EQ(Session->GetParams().UpscaleInputResolution, E::Scale2x);
        }
        // Cancelling and then running to completion ends this session before the next case starts
        // one on the same path.
        Session->Cancel();
        RunToCompletion(Session);
    }
    // An image that keeps its alpha is refused with the same text and reason 6.
    FRenderCaptureParams Params;
    Params.World = World();
    Params.FullResolution = FIntPoint(3840, 2160);
    Params.OutputFormat = ERenderOutputFormat::PNG;
    Params.OutputPath = Project.Path("alpha.png");
    Params.bSuperResolution = true;
    Params.UpscaleInputResolution = E::Scale2x;
    // The one setting that makes this request inadmissible. It goes through Begin directly,
    // because CaptureStill has no way to ask for it.
    Params.bForceOpaqueAlpha = false;
    URenderCaptureSession* Session = NewObject<URenderCaptureSession>(GetTransientPackage());
    EXPECT_FALSE(Session->Begin(Params, ERenderCaptureTech::PathTracer));
    EXPECT_EQ(Session->GetLastError(), "当前分辨率、格式或出图类型不支持图片超分，请调整超分设置。");
    EXPECT_EQ(Session->GetFailureReasonCode(), ERenderCaptureFailureReason::InvalidParameters);
    EXPECT_FALSE(Session->IsRunning());
}

TEST_F(NeuralUpscaleTest, TheWorkerRefusesContractBreakingModelsAndNonFinitePixels)
{
    // The 2x slot gets a model with dynamic shapes and the 4x slot a 2x model, whose input is 512
    // instead of 256. Both expected outputs are 1024 wide, so the input shape has to be checked
    // too.
    InstallPlugin(RENDEREXPORT_TEST_MODEL_DIR "/dynamic_x2.onnx",
                  RENDEREXPORT_TEST_MODEL_DIR "/repeat_x2.onnx");
    const std::atomic<bool> NoCancel{false};
    struct FCase
    {
        int32 Scale;
        const char* Text;
    };
    const FCase Cases[] = {
        {2, "Unexpected upscale tensors: expected float32 NCHW [1,3,512,512] -> [1,3,1024,1024]."},
        {4, "Unexpected upscale tensors: expected float32 NCHW [1,3,256,256] -> [1,3,1024,1024]."},
    };
    for (const FCase& Case : Cases)
        ExpectUpscaleRefused(Case.Scale, Case.Text);
    InstallPlugin();
    std::shared_ptr<FNeuralStillUpscaler> Model = Upscaler(2);
    FImageCompositor Image;
    // The infinity is in the last column only, so the check has to reach the edge of the image.
    FillHalf(Image, {64, 32},
             [](int32 X, int32) { return FLinearColor(X == 63 ? INFINITY : 0.5f, 0.5f, 0.5f); });
    FString Error;
    uint8 Reason = 0;
    EXPECT_FALSE(RunTiledStillUpscale(*Model, Image, {128, 64}, NoCancel, Error, Reason, "", false));
    EXPECT_EQ(Error, "Neural upscale requires tone-mapped linear RGBA16F.");
    // Sizes that fit neither model, and a cancel before the start.
    EXPECT_FALSE(RunTiledStillUpscale(*Model, Image, {130, 64}, NoCancel, Error, Reason, "", false));
    EXPECT_EQ(Error, "Neural upscale output must match its 2x or 4x model (legacy 1.5x uses a 2x model).");
    const std::atomic<bool> Cancelled{true};
    // Filled again with finite values, so that the cancel flag is what ends the run.
    FillHalf(Image, {64, 32}, [](int32, int32) { return FLinearColor(0.5f, 0.5f, 0.5f); });
    EXPECT_FALSE(RunTiledStillUpscale(*Model, Image, {128, 64}, Cancelled, Error, Reason, "", false));
    // Error still held the text of the previous refusal. Empty means that the run clears it and
    // that a cancel is not reported as an error.
    EXPECT_EQ(Error, "");
}

TEST_F(NeuralUpscaleTest, TruncatedOrForeignModelFilesFailTheUpscaleWithoutACrash)
{
    struct FCase
    {
        int32 Scale;
        const char* File;
    };
    const FCase Cases[] = {{2, RENDEREXPORT_TEST_MODEL_DIR "/model_x2_truncated.onnx"},
                           {4, RENDEREXPORT_TEST_MODEL_DIR "/model_x4_truncated.onnx"},
                           {2, RENDEREXPORT_TEST_MODEL_DIR "/not_onnx.onnx"}};
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.File);
        // The same file goes under both model names, so the case's scale decides which one is
        // loaded.
        InstallPlugin(Case.File, Case.File);
        // The runtime parses the file when the worker creates its instance, so that is where it fails.
        ExpectUpscaleRefused(Case.Scale, "DirectML model instance creation failed.");
    }
}

TEST_F(NeuralUpscaleTest, ConstantAndThinImagesComeBackExactlyAcrossSeams)
{
    InstallPlugin();
    const std::atomic<bool> NoCancel{false};
    struct FCase
    {
        int32 Scale;
        FIntPoint Size;
        int32 Tiles;
    };
    // 1000 x 500 at 2x: 3 x 2 tiles with seams both ways; 1 pixel wide and high images mirror one column.
    const FCase Cases[] = {{2, {1000, 500}, 6}, {4, {400, 170}, 6}, {2, {1, 40}, 1}, {4, {37, 1}, 1}};
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Printf("x%d %dx%d", Case.Scale, Case.Size.X, Case.Size.Y));
        std::shared_ptr<FNeuralStillUpscaler> Model = Upscaler(Case.Scale);
        FImageCompositor Image;
        FillHalf(Image, Case.Size, [](int32, int32) { return FLinearColor(0.21f, 0.5f, 0.83f); });
        // Read back from the image rather than taken from the literals, so the rounding to half
        // floats in FillHalf is not counted as an upscale error.
        const FLinearColor Expected = HalfAt(Image, 0, 0);
        FString Error;
        // Starts at a value that no outcome here uses, so the 0 below proves that a success writes
        // the reason.
        uint8 Reason = 9;
        const FIntPoint Out(Case.Size.X * Case.Scale, Case.Size.Y * Case.Scale);
        ASSERT_TRUE(RunTiledStillUpscale(*Model, Image, Out, NoCancel, Error, Reason, "", false)) << Error;
        EXPECT_EQ(Reason, 0);
        EXPECT_EQ(Model->TilesTotal.load(), Case.Tiles);
        EXPECT_EQ(Model->TilesDone.load(), Case.Tiles);
        // The caller's image now holds the output: the new size at 8 bytes per pixel.
        ASSERT_EQ(Image.Size, Out);
        ASSERT_EQ(Image.GetPixelByteCount(), uint64(Out.X) * Out.Y * 8);
        float Worst = 0.0f;
        for (int32 Y = 0; Y < Out.Y; ++Y)
            for (int32 X = 0; X < Out.X; ++X)
            {
                const FLinearColor C = HalfAt(Image, X, Y);
                Worst = std::max({Worst, std::fabs(C.R - Expected.R), std::fabs(C.G - Expected.G),
                                  std::fabs(C.B - Expected.B)});
                // Alpha has to be exactly 1, with no tolerance, although the model has only three
                // channels.
                ASSERT_EQ(C.A, 1.0f);
            }
        EXPECT_LE(Worst, 0.002f); // one half-float step around 0.8
    }
}

TEST_F(NeuralUpscaleTest, PathTracedStillsEqualTheNearestAndMitchellUpscaleOfTheRender)
{
    InstallPlugin();
    const cv::Mat Base2x = Render({1920, 1080}, "render_1920.png");
    const cv::Mat Base4x = Render({960, 540}, "render_960.png");
    ASSERT_FALSE(Base2x.empty());
    ASSERT_FALSE(Base4x.empty());
    // The sky is not flat, so a misplaced tile would show.
    ASSERT_GT(cv::norm(Base2x.row(0), Base2x.row(1079), cv::NORM_INF), 10.0);
    struct FCase
    {
        EStillUpscaleInputResolution Input;
        int32 Scale;
        const cv::Mat* Base;
        int32 Tiles;
    };
    // 1920 / 416 and 1080 / 416 round up to 5 x 3 = 15 tiles; 960 / 160 and 540 / 160 give 6 x 4 =
    // 24.
    const FCase Cases[] = {{EStillUpscaleInputResolution::Scale2x, 2, &Base2x, 15},
                           {EStillUpscaleInputResolution::Scale4x, 4, &Base4x, 24}};
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Printf("x%d", Case.Scale));
        const FString Path = Project.Path(Printf("up%d.png", Case.Scale));
        // A new capture for each case, so that the tile lines of the two scales are not counted
        // together.
        FScopedLogCapture Log;
        URenderCaptureSession* Session = PathTraced({3840, 2160}, Path, true, Case.Input);
        ASSERT_NE(Session, nullptr) << URenderExportLibrary::GetLastCaptureStartError();
        // The counters show while the job holds its upscaler (they read 0 before and after).
        int32 MaxDone = 0, MaxTotal = 0;
        // The lambda holds references to the two locals above, so the session has to finish within
        // this loop pass, as it does in RunToCompletion.
        Session->OnCaptureProgress.AddLambda(
            [&](const FRenderCaptureProgress& P)
            {
                MaxDone = std::max(MaxDone, P.PathTraceTime.InferenceDone);
                MaxTotal = std::max(MaxTotal, P.PathTraceTime.InferenceTotal);
            });
        const FCompletion Done = RunToCompletion(Session, 20000);
        ASSERT_EQ(Done.Result, ERenderCaptureResult::Success) << Session->GetLastError();
        EXPECT_EQ(Done.Count, 1);
        EXPECT_EQ(Done.Path, Path);
        EXPECT_EQ(LogCount(Log, "event=tile-begin"), Case.Tiles);
        EXPECT_TRUE(LogHas(Log, Printf("event=tiles-done tiles=%d ", Case.Tiles)));
        EXPECT_TRUE(LogHas(Log, "[StillUpscale] completed=1 cancelled=0 output=3840x2160"));
        EXPECT_TRUE(LogHas(Log, "[StillUpscale] result=Success render="));
        EXPECT_TRUE(LogHas(Log, "kind=operation-nested name=NeuralUpscaleInitialize calls=1 "));
        EXPECT_EQ(MaxTotal, Case.Tiles);
        EXPECT_EQ(MaxDone, Case.Tiles);
        const cv::Mat Upscaled = cv::imread(Path, cv::IMREAD_UNCHANGED);
        ASSERT_EQ(Upscaled.cols, 3840);
        ASSERT_EQ(Upscaled.rows, 2160);
        cv::Mat Expected = NearestUpscale(*Case.Base, Case.Scale);
        // cv::norm needs matrices of the same type, so this is asserted before the comparison.
        ASSERT_EQ(Upscaled.type(), Expected.type());
        EXPECT_LE(cv::norm(Upscaled, Expected, cv::NORM_INF), 1.0); // the sRGB round trip through half floats
        // No temporary file may stay next to the finished image.
        for (const auto& Entry : std::filesystem::directory_iterator(Project.Path()))
            EXPECT_NE(Entry.path().extension(), ".tmp");
    }

    // QHD: the 2x result of a 2560 x 1440 render, Mitchell-resized to 3840 x 2160.
    const cv::Mat BaseQhd = Render({2560, 1440}, "render_2560.png");
    ASSERT_FALSE(BaseQhd.empty());
    const FString Path = Project.Path("qhd.png");
    URenderCaptureSession* Session = PathTraced({3840, 2160}, Path, true, EStillUpscaleInputResolution::QHD);
    ASSERT_NE(Session, nullptr) << URenderExportLibrary::GetLastCaptureStartError();
    ASSERT_EQ(RunToCompletion(Session, 20000).Result, ERenderCaptureResult::Success)
        << Session->GetLastError();
    const cv::Mat Upscaled = cv::imread(Path, cv::IMREAD_UNCHANGED);
    ASSERT_EQ(Upscaled.cols, 3840);
    ASSERT_EQ(Upscaled.rows, 2160);
    // The reference follows the same path as the capture: pixels doubled to 5120 x 2880, made
    // linear, then reduced to 3840 x 2160. Filtering the sRGB values directly would give other
    // results at edges.
    const cv::Mat Doubled = NearestUpscale(BaseQhd, 2);
    FImage Linear(Doubled.cols, Doubled.rows, ERawImageFormat::RGBA32F);
    for (int32 Y = 0; Y < Doubled.rows; ++Y)
        for (int32 X = 0; X < Doubled.cols; ++X)
        {
            const cv::Vec4b P = Doubled.at<cv::Vec4b>(Y, X);
            // OpenCV stores blue first, so index 2 is red.
            Linear.SetLinear(X, Y,
                             FLinearColor(FLinearColor::sRGBToLinearTable[P[2]],
                                          FLinearColor::sRGBToLinearTable[P[1]],
                                          FLinearColor::sRGBToLinearTable[P[0]], 1.0f));
        }
    FImage Resized;
    ASSERT_TRUE(FImageCore::ResizeImageMitchell(Linear, Resized, 3840, 2160));
    double Worst = 0.0, Sum = 0.0;
    for (int32 Y = 0; Y < 2160; ++Y)
        for (int32 X = 0; X < 3840; ++X)
        {
            const FColor E = Resized.GetLinear(X, Y).ToFColorSRGB();
            const cv::Vec4b A = Upscaled.at<cv::Vec4b>(Y, X);
            // Colour channels only, paired as blue, green and red; alpha is left out.
            for (const double D : {std::fabs(double(A[0]) - E.B), std::fabs(double(A[1]) - E.G),
                                   std::fabs(double(A[2]) - E.R)})
            {
                Worst = std::max(Worst, D);
                Sum += D;
            }
        }
    EXPECT_LE(Worst, 2.0); // the reference starts from the 8-bit render, the capture from its half floats
    // The average over all channel values must stay below half an 8-bit step, so a difference of 2
    // is tolerated in places but not across the image.
    EXPECT_LT(Sum / (3840.0 * 2160 * 3), 0.5);
}

TEST_F(NeuralUpscaleTest, ACancelDuringTheUpscaleEndsCancelledAndKeepsTheOldFile)
{
    InstallPlugin();
    const FString Path = Project.Path("cancel.png");
    // A file already at the output path, to show that a cancelled run does not touch it.
    Project.Write("cancel.png", "old");
    FScopedLogCapture Log;
    URenderCaptureSession* Session =
        PathTraced({3840, 2160}, Path, true, EStillUpscaleInputResolution::Scale2x);
    ASSERT_NE(Session, nullptr) << URenderExportLibrary::GetLastCaptureStartError();
    FString StageAtCancel;
    // Steps the engine until the upscale stage shows, because an earlier cancel would test the
    // render instead. The loop also stops if the session ends or the frame limit is reached.
    for (int32 Frame = 0; Frame < 20000 && Session->IsRunning(); ++Frame)
    {
        if (Session->GetCaptureStageName() == "NeuralUpscale")
        {
            StageAtCancel = Session->GetCaptureStageName();
            Session->Cancel();
            break;
        }
        Loop.Tick();
    }
    // If the stage was never seen, the text is still empty and the test fails here, rather than
    // passing without a cancel during the upscale.
    EXPECT_EQ(StageAtCancel, "NeuralUpscale");
    // Cancel only asks for the end; the session still has to be ticked until it reports its
    // result, once.
    const FCompletion Done = RunToCompletion(Session, 20000);
    EXPECT_EQ(Done.Result, ERenderCaptureResult::Cancelled);
    EXPECT_EQ(Done.Count, 1);
    EXPECT_TRUE(LogHas(Log, "[StillUpscale] completed=0 cancelled=1 output=3840x2160"));
    EXPECT_EQ(FTempFolder::ReadFile(Path), "old");
    for (const auto& Entry : std::filesystem::directory_iterator(Project.Path()))
        EXPECT_NE(Entry.path().extension(), ".tmp");
}

TEST_F(NeuralUpscaleTest, TheDiagnosticsRunSummarisesEveryStageInTheLogOnly)
{
    InstallPlugin();
    std::shared_ptr<FNeuralStillUpscaler> Model = Upscaler(2);
    Model->RunIdentity.bDiagnostics = true;
    // The hash is a label for the log: it is printed as set here, not computed from the file.
    Model->RunIdentity.ModelSha1 = "ABC";
    FImageCompositor Image;
    // A horizontal ramp, so the three tiles hold different pixels.
    FillHalf(Image, {900, 300}, [](int32 X, int32) { return FLinearColor(X / 900.0f, 0.5f, 0.25f); });
    const std::atomic<bool> NoCancel{false};
    FString Error;
    uint8 Reason = 0;
    FScopedLogCapture Log;
    ASSERT_TRUE(RunTiledStillUpscale(*Model, Image, {1800, 600}, NoCancel, Error, Reason, "", false))
        << Error;
    // 3 tiles: source, an input and an output per tile, stitched, final.
    EXPECT_EQ(LogCount(Log, "[StillUpscaleDiag] run="), 4 + 9 + 1);
    EXPECT_TRUE(LogHas(Log, "begin runtime=NNERuntimeORTDml modelSHA1=ABC"));
    // Tiles count from 0, and xy is in input pixels even for an output: tile 2 starts at 2 x 416 =
    // 832. The size is the whole 1024 tensor with its halo.
    EXPECT_TRUE(
        LogHas(Log, "stage=tile_00002_output tile=2 xy=(832,0) size=1024x1024 channels=3 dtype=float32"));
    // Stages of the whole image have no tile, which shows as -1 in the index and in both
    // coordinates.
    EXPECT_TRUE(LogHas(
        Log,
        "stage=final tile=-1 xy=(-1,-1) size=1800x600 channels=4 dtype=float16 layout=HWC color=linear"));
    EXPECT_TRUE(LogHas(Log, "end status=Success stages=9 lastStage=final"));
    EXPECT_FALSE(LogHas(Log, "diagnosticRun= diagnosticSeconds"));
}
