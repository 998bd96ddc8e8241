// The trained denoiser models as the plugin stages them: their contracts against what the denoiser
// feeds, their quality on a committed held-out crop, the temporal blend, and refusal of damaged files.
#include "GenericDenoiser.h"
#include "NNEDenoiserRuntime.h"
#include "NNEDenoiserViewExtension.h"
#include "NNERuntimeORT.h"

#include "IImageWrapperModule.h"
#include "Logging/LogCapture.h"
#include "Modules/ModuleManager.h"
#include "RenderGraphBuilder.h"
#include "RHI.h"
#include "RHICommandList.h"
#include "SceneView.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

using namespace UE::NNE;

namespace
{
// Reads the whole file as raw bytes. A file that cannot be opened gives an empty vector instead of
// an error, so each caller has to check the size before using the bytes.
std::vector<uint8> ReadFile(const std::filesystem::path& Path)
{
    std::ifstream File(Path, std::ios::binary);
    return std::vector<uint8>(std::istreambuf_iterator<char>(File), std::istreambuf_iterator<char>());
}

// Replaces whatever the path held. The damaged-file test writes the same path several times, and
// truncation keeps the tail of a longer earlier version from surviving behind a shorter one. The
// stream closes on return, so the bytes are on disk before a loader opens the file.
void WriteFile(const std::filesystem::path& Path, const std::vector<uint8>& Bytes)
{
    std::ofstream File(Path, std::ios::binary | std::ios::trunc);
    File.write(reinterpret_cast<const char*>(Bytes.data()), std::streamsize(Bytes.size()));
}

// RGBA float pixels of one image.
struct FImage
{
    // Both stay 0 when an image could not be read, which is how a failed decode shows up in the
    // fixture's size checks.
    int32 W = 0, H = 0;
    // Four floats per pixel, rows packed top to bottom without padding, so the pixel at (X, Y)
    // starts at (Y * W + X) * 4.
    std::vector<float> Rgba;
};

// Decodes a fixture image to 32-bit float RGBA. Failure is reported only through an empty image,
// and the assertions in SetUp turn that into a test failure.
FImage ReadExr(const char* Name)
{
    FImage Image;
    const std::vector<uint8> Bytes = ReadFile(std::filesystem::path(NNE_TEST_FIXTURE_DIR) / Name);
    auto& Codecs = FModuleManager::LoadModuleChecked<IImageWrapperModule>("ImageWrapper");
    std::shared_ptr<IImageWrapper> Exr = Codecs.CreateImageWrapper(EImageFormat::EXR);
    std::vector<uint8> Raw;
    // The order matters: the empty check short-circuits before the decoder sees the bytes, and
    // pixels can be asked for only once the compressed data has been accepted.
    if (Bytes.empty() || !Exr->SetCompressed(Bytes.data(), int64(Bytes.size())) ||
        !Exr->GetRaw(ERGBFormat::RGBAF, 32, Raw))
        return Image;
    Image.W = Exr->GetWidth();
    Image.H = Exr->GetHeight();
    // Raw counts bytes and Rgba counts floats, hence the division by 4: a 64 by 64 image has 65536
    // raw bytes and 16384 floats.
    Image.Rgba.resize(Raw.size() / 4);
    std::memcpy(Image.Rgba.data(), Raw.data(), Raw.size());
    return Image;
}

// Creates a texture of the image's size whose 16-byte pixels match FImage's layout, so rows can be
// copied without conversion.
FTextureRHIRef Upload(FRHICommandListImmediate& CmdList, const FImage& Image, const char* Name)
{
    FTextureRHIRef Texture =
        RHICreateTexture(FRHITextureCreateDesc::Create2D(Name, Image.W, Image.H, PF_A32B32G32R32F));
    uint32 Pitch = 0;
    uint8* Data = static_cast<uint8*>(CmdList.LockTexture2D(Texture.get(), 0, RLM_WriteOnly, Pitch));
    // Copied row by row because the texture's pitch may exceed the packed row size. At 64 pixels a
    // packed row is 1024 bytes, while the next texture row starts Pitch bytes on.
    for (int32 Y = 0; Y < Image.H; ++Y)
        std::memcpy(Data + size_t(Y) * Pitch, &Image.Rgba[size_t(Y) * Image.W * 4], size_t(Image.W) * 16);
    CmdList.UnlockTexture2D(Texture.get(), 0);
    return Texture;
}

// The inverse of Upload. The caller supplies the size, which must match the texture, and the
// format must be 32-bit float RGBA, since neither is checked here.
FImage ReadBack(FRHICommandListImmediate& CmdList, FRHITexture* Texture, int32 W, int32 H)
{
    FImage Image{W, H, std::vector<float>(size_t(W) * H * 4)};
    uint32 Pitch = 0;
    const uint8* Data = static_cast<const uint8*>(CmdList.LockTexture2D(Texture, 0, RLM_ReadOnly, Pitch));
    for (int32 Y = 0; Y < H; ++Y)
        std::memcpy(&Image.Rgba[size_t(Y) * W * 4], Data + size_t(Y) * Pitch, size_t(W) * 16);
    CmdList.UnlockTexture2D(Texture, 0);
    return Image;
}

// Rec. 709 weights on linear colour. They add up to 1, so a grey pixel's luminance is its own
// value; alpha is ignored. Pixel is a pixel index, not an index into the floats.
double Luminance(const FImage& Image, size_t Pixel)
{
    const float* P = &Image.Rgba[Pixel * 4];
    return 0.2126 * P[0] + 0.7152 * P[1] + 0.0722 * P[2];
}

// Monte Carlo denoising's relative MSE: each pixel's squared error over its squared reference (plus
// 0.01), so a few bright highlight pixels do not decide the figure alone.
double RelativeMse(const FImage& Image, const FImage& Reference)
{
    // The loop runs over Image's size, so Reference must have at least as many pixels.
    double Sum = 0.0;
    for (size_t I = 0; I < size_t(Image.W) * Image.H; ++I)
        for (int32 C = 0; C < 3; ++C)
        {
            const double D = Image.Rgba[I * 4 + C] - Reference.Rgba[I * 4 + C];
            const double R = Reference.Rgba[I * 4 + C];
            // An error of 0.1 on a black reference adds 0.01 / 0.01 = 1, while an error of 1 on a
            // reference of 10 adds only 1 / 100.01, about 0.01. The constant also prevents a
            // division by zero on black.
            Sum += D * D / (R * R + 0.01);
        }
    // Averages over pixels and the three colour channels. The lower bound of 1 makes an empty
    // image score 0 instead of NaN.
    return Sum / std::max(1.0, 3.0 * Image.W * Image.H);
}

double MeanLuminance(const FImage& Image)
{
    double Sum = 0.0;
    for (size_t I = 0; I < size_t(Image.W) * Image.H; ++I)
        Sum += Luminance(Image, I);
    return Sum / std::max(1.0, double(Image.W) * Image.H);
}

// The runtime module is loaded once for the suite, while the images and the model directory are
// set afresh for each test, so a test may redirect the directory without affecting the next.
class NNEDenoiserTrainedModel : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // The library path is set before the module that uses it is loaded.
        SetOnnxRuntimePath(NNE_TEST_ORT_LIBRARY);
        FModuleManager::Get().LoadModule("NNERuntimeORT");
    }
    static void TearDownTestSuite() { FModuleManager::Get().UnloadModule("NNERuntimeORT"); }
    void SetUp() override
    {
        SetNNEDenoiserModelDir(NNE_TEST_MODEL_DIR);
        Noisy = ReadExr("noisy.exr");
        Albedo = ReadExr("albedo.exr");
        Normal = ReadExr("normal.exr");
        Reference = ReadExr("reference.exr");
        // These also catch unreadable fixtures, whose dimensions and pixel arrays are empty. A
        // fatal failure here keeps the test body from running on missing images.
        ASSERT_EQ(64, Noisy.W);
        ASSERT_EQ(64, Reference.H);
        ASSERT_EQ(Noisy.Rgba.size(), Albedo.Rgba.size());
        ASSERT_EQ(Noisy.Rgba.size(), Normal.Rgba.size());
        Views.Export.Family = &Views.Family;
    }
    void TearDown() override { SetNNEDenoiserModelDir(""); }

    // One frame through the temporal adapter, or the spatial one when History is null.
    FImage Run(FGenericDenoiser& Denoiser, bool bTemporal,
               std::shared_ptr<IPathTracingDenoiserHistory>* History)
    {
        FRHICommandListImmediate CmdList;
        FTextureRHIRef Color = Upload(CmdList, Noisy, "Color");
        FTextureRHIRef AlbedoTexture = Upload(CmdList, Albedo, "Albedo");
        FTextureRHIRef NormalTexture = Upload(CmdList, Normal, "Normal");
        FTextureRHIRef Output =
            RHICreateTexture(FRHITextureCreateDesc::Create2D("Out", Noisy.W, Noisy.H, PF_A32B32G32R32F));
        {
            // The inner scope ends the graph builder's life before the command list is used again
            // for the readback.
            FRDGBuilder GraphBuilder(CmdList);
            // On a first frame *History is itself null, and the cast below passes that on as null.
            // bTemporal alone decides whether a previous history reaches the denoiser.
            std::shared_ptr<IPathTracingDenoiserHistory> Previous = History ? *History : nullptr;
            std::shared_ptr<FNNEDenoiserHistory> Next = Denoiser.AddGenericDenoiserPasses(
                GraphBuilder, GraphBuilder.RegisterExternalTexture(Color),
                GraphBuilder.RegisterExternalTexture(AlbedoTexture),
                GraphBuilder.RegisterExternalTexture(NormalTexture),
                GraphBuilder.RegisterExternalTexture(Output), nullptr, nullptr,
                bTemporal ? std::dynamic_pointer_cast<const FNNEDenoiserHistory>(Previous) : nullptr);
            // The passes are only recorded until this call. Output has to be written before
            // ReadBack, and the history is handed to the caller only after the frame has run.
            GraphBuilder.Execute();
            if (History)
                *History = Next;
        }
        return ReadBack(CmdList, Output.get(), Noisy.W, Noisy.H);
    }

    // The first three are fed to the denoiser; Reference serves only to measure the result.
    FImage Noisy, Albedo, Normal, Reference;
    struct
    {
        FSceneViewFamily Family;
        FSceneView Export;
    } Views;
};

TEST_F(NNEDenoiserTrainedModel, ContractsAreWhatTheDenoiserFeeds)
{
    struct FCase
    {
        const char* File;
        // Expected size of the input's second dimension, and the channel count used for the trial
        // runs below.
        uint32 Channels;
    };
    for (const FCase& Case : {FCase{"spatial.onnx", 9}, FCase{"temporal.onnx", 14}})
    {
        SCOPED_TRACE(Case.File);
        UNNEModelData Data;
        ASSERT_TRUE(Data.Init("onnx", ReadFile(std::filesystem::path(NNE_TEST_MODEL_DIR) / Case.File)));
        auto Runtime = GetRuntime<INNERuntimeCPU>(NNERuntimeORTCpuName);
        ASSERT_TRUE(Runtime);
        std::shared_ptr<IModelCPU> Model = Runtime->CreateModelCPU(Data);
        ASSERT_TRUE(Model);
        std::shared_ptr<IModelInstanceCPU> Instance = Model->CreateModelInstanceCPU();
        ASSERT_TRUE(Instance);
        const std::vector<FTensorDesc> Inputs = Instance->GetInputTensorDescs();
        const std::vector<FTensorDesc> Outputs = Instance->GetOutputTensorDescs();
        ASSERT_EQ(1u, Inputs.size());
        ASSERT_EQ(1u, Outputs.size());
        EXPECT_EQ("input", Inputs[0].Name);
        EXPECT_EQ("output", Outputs[0].Name);
        EXPECT_EQ(ENNETensorDataType::Float, Inputs[0].DataType);
        EXPECT_EQ(ENNETensorDataType::Float, Outputs[0].DataType);
        // Batch and channel counts are fixed, while -1 leaves height and width open until
        // SetInputTensorShapes gives them.
        EXPECT_EQ((std::vector<int64>{1, int64(Case.Channels), -1, -1}), Inputs[0].Shape.Dimensions);
        EXPECT_EQ((std::vector<int64>{1, 3, -1, -1}), Outputs[0].Shape.Dimensions);
        // Any size runs, odd ones included (the network pools with rounding up).
        for (const auto& [H, W] : {std::pair<uint32, uint32>{37, 53}, std::pair<uint32, uint32>{80, 64}})
        {
            // The concrete shape has to be set before RunSync, and again for each size, because
            // the model itself leaves height and width open.
            ASSERT_EQ(IModelInstanceRunSync::ESetInputTensorShapesStatus::Ok,
                      Instance->SetInputTensorShapes({FTensorShape{{1, Case.Channels, H, W}}}));
            // Out starts at -1 so that any element the run leaves unwritten fails the non-negative
            // check below. For 9 channels at 37 by 53, In holds 17649 floats and Out 5883; the
            // bindings take bytes, hence the factor 4.
            std::vector<float> In(size_t(Case.Channels) * H * W, 0.05f), Out(size_t(3) * H * W, -1.0f);
            ASSERT_EQ(IModelInstanceRunSync::ERunSyncStatus::Ok,
                      Instance->RunSync({FTensorBindingCPU{In.data(), In.size() * 4}},
                                        {FTensorBindingCPU{Out.data(), Out.size() * 4}}));
            // The output's size is known once a run has given it.
            ASSERT_EQ(1u, Instance->GetOutputTensorShapes().size());
            // Rounding up turns a height of 37 into 19, and doubling that gives 38, so this shows
            // that the network returns to the input's exact size.
            EXPECT_EQ((std::vector<uint32>{1, 3, H, W}), Instance->GetOutputTensorShapes()[0].Dimensions);
            EXPECT_TRUE(
                std::all_of(Out.begin(), Out.end(), [](float V) { return std::isfinite(V) && V >= 0.0f; }));
        }
    }
}

TEST_F(NNEDenoiserTrainedModel, AssetTableMarksGeneratedModelsAsStandInsAndTrainedOnesAlike)
{
    for (const char* Name : {"NNEDenoiserStandInSpatial", "NNEDenoiserStandInTemporal",
                             "NNEDenoiserOIDN2Identity", "NNEDenoiserFailing"})
    {
        const UNNEDenoiserAsset* Asset = FindNNEDenoiserAsset(Name);
        ASSERT_NE(nullptr, Asset) << Name;
        EXPECT_TRUE(Asset->bStandIn) << Name;
        EXPECT_FALSE(Asset->bTransferFunction) << Name;
    }
    // The spatial and spatial-temporal models are one network: one flag for both, log-transferred colour.
    const UNNEDenoiserAsset* Spatial = FindNNEDenoiserAsset("NNEDenoiserSpatial");
    const UNNEDenoiserAsset* Temporal = FindNNEDenoiserAsset("NNEDenoiserTemporal");
    ASSERT_NE(nullptr, Spatial);
    ASSERT_NE(nullptr, Temporal);
    // Only equality is required, so the pair may be marked either way; the held-out crop test ties
    // a clear flag to measured quality.
    EXPECT_EQ(Spatial->bStandIn, Temporal->bStandIn);
    EXPECT_TRUE(Spatial->bTransferFunction);
    EXPECT_TRUE(Temporal->bTransferFunction);
    // An unknown name must give null and not fall back to some other asset.
    EXPECT_EQ(nullptr, FindNNEDenoiserAsset("NNEDenoiserNoSuchAsset"));
    EXPECT_EQ(FString("NNEDenoiserSpatial"), UNNEDenoiserSettings::GetMutableDefault().DefaultAssetName);
}

TEST_F(NNEDenoiserTrainedModel, HeldOutCropIsCleanerWithItsMeanAndNoNegatives)
{
    std::unique_ptr<FGenericDenoiser> Denoiser =
        CreateGenericDenoiserFromAsset("NNEDenoiserSpatial", EDenoiserRuntimeType::CPU, "", -1, "spatial");
    ASSERT_TRUE(Denoiser);
    EXPECT_TRUE(Denoiser->HasTransferFunction());
    const FImage Out = Run(*Denoiser, false, nullptr);
    // Both errors are taken against the same reference, so their ratio tells how much the model
    // gained.
    const double NoisyError = RelativeMse(Noisy, Reference), DenoisedError = RelativeMse(Out, Reference);
    EXPECT_LT(DenoisedError, NoisyError);
    // Only a model that cuts the error fourfold may leave the stand-in flag clear; a weaker one stays
    // marked so that the export prefers "OIDN".
    if (!FindNNEDenoiserAsset("NNEDenoiserSpatial")->bStandIn)
        EXPECT_GE(NoisyError / DenoisedError, 4.0) << "noisy " << NoisyError << " denoised " << DenoisedError;
    // Denoising may spread energy between pixels but must keep the overall brightness within 1% of
    // the noisy input's.
    EXPECT_NEAR(1.0, MeanLuminance(Out) / MeanLuminance(Noisy), 0.01);
    EXPECT_GE(*std::min_element(Out.Rgba.begin(), Out.Rgba.end()), 0.0f);
    // Compared exactly, because alpha has to pass through unchanged instead of being filtered.
    for (size_t I = 0; I < Out.Rgba.size(); I += 4)
        ASSERT_EQ(Noisy.Rgba[I + 3], Out.Rgba[I + 3]) << "alpha is the colour's";
}

TEST_F(NNEDenoiserTrainedModel, TemporalModelMatchesTheSpatialOneAndKeepsAStillImageStill)
{
    std::unique_ptr<FGenericDenoiser> Spatial =
        CreateGenericDenoiserFromAsset("NNEDenoiserSpatial", EDenoiserRuntimeType::CPU, "", -1, "spatial");
    std::unique_ptr<FGenericDenoiser> Temporal = CreateGenericDenoiserFromAsset(
        "NNEDenoiserTemporal", EDenoiserRuntimeType::CPU, "", -1, "spatial-temporal");
    ASSERT_TRUE(Spatial);
    ASSERT_TRUE(Temporal);
    // The spatial result is the baseline for the first temporal frame. The tolerance is relative
    // above 1 and absolute below it: a value of 20 may differ by 0.002, a value of 0.5 by 0.0001.
    const FImage Still = Run(*Spatial, false, nullptr);
    std::shared_ptr<IPathTracingDenoiserHistory> History;
    // History is null going in, and Run fills it with this frame's history, which the second
    // temporal run then takes as its previous one.
    const FImage First = Run(*Temporal, true, &History);
    ASSERT_TRUE(History);
    // Without a history the blend has nothing to take from: the spatial result, not a darker one.
    for (size_t I = 0; I < Still.Rgba.size(); ++I)
        ASSERT_NEAR(Still.Rgba[I], First.Rgba[I], 1e-4 * std::max(1.0f, Still.Rgba[I])) << "element " << I;
    // The same frame again blends with an equal history and stays where it was.
    const FImage Second = Run(*Temporal, true, &History);
    for (size_t I = 0; I < Still.Rgba.size(); ++I)
        ASSERT_NEAR(First.Rgba[I], Second.Rgba[I], 1e-3 * std::max(1.0f, First.Rgba[I])) << "element " << I;
}

TEST_F(NNEDenoiserTrainedModel, TruncatedAndForeignFilesAreRefusedWithoutACrash)
{
    // The damaged copies go to a folder of their own, so the staged models are never overwritten.
    const std::filesystem::path Folder =
        std::filesystem::temp_directory_path() /
        ("NNEDenoiserDamaged-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
    std::filesystem::create_directories(Folder);
    struct FCase
    {
        const char* Asset;
        const char* File;
    };
    for (const FCase& Case :
         {FCase{"NNEDenoiserSpatial", "spatial.onnx"}, FCase{"NNEDenoiserTemporal", "temporal.onnx"}})
    {
        const std::vector<uint8> Whole = ReadFile(std::filesystem::path(NNE_TEST_MODEL_DIR) / Case.File);
        // Guards the iterator arithmetic below: a missing file reads as empty, and taking its
        // first 100 bytes would run past the end. It also makes both prefixes real truncations.
        ASSERT_GT(Whole.size(), 1000u);
        const std::string Text = "this is not a model\n";
        // Half a model, a 100-byte stub of one, and a short text that was never a model.
        const std::vector<std::vector<uint8>> Damaged = {
            std::vector<uint8>(Whole.begin(), Whole.begin() + Whole.size() / 2),
            std::vector<uint8>(Whole.begin(), Whole.begin() + 100),
            std::vector<uint8>(Text.begin(), Text.end()),
        };
        for (size_t D = 0; D < Damaged.size(); ++D)
        {
            WriteFile(Folder / Case.File, Damaged[D]);
            // Redirects the asset lookup to the damaged copy. Whole is read straight from the
            // staged directory, so the second model is still loaded intact after this.
            SetNNEDenoiserModelDir(Folder.string());
            // Holds the log output of the refused load for this pass. The test judges by the null
            // result alone and does not inspect the messages.
            FScopedLogCapture Capture;
            EXPECT_FALSE(
                CreateGenericDenoiserFromAsset(Case.Asset, EDenoiserRuntimeType::CPU, "", -1, "spatial"))
                << Case.File << " damage " << D;
        }
    }
    std::filesystem::remove_all(Folder);
}
} // namespace
