// The neural denoiser: runtime candidates and fallback on the real ONNX Runtime, model fingerprints, tiled
// inference against the spatial model's oracle, and every failure path with its text and output.
#include "GenericDenoiser.h"
#include "NNEDenoiserRuntime.h"
#include "NNEDenoiserViewExtension.h"
#include "NNERuntimeORT.h"

#include "Logging/LogCapture.h"
#include "Math/Float16.h"
#include "Misc/SecureHash.h"
#include "Modules/ModuleManager.h"
#include "PathTracerExport.h"
#include "RenderGraphBuilder.h"
#include "RHI.h"
#include "RHICommandList.h"
#include "SceneView.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>

using namespace UE::NNE;

namespace
{
// Binary mode keeps the bytes exact, which the fingerprint test depends on. A file that cannot be
// opened gives an empty vector, so a wrong folder shows up later as a failed model creation.
std::vector<uint8> ReadModel(const char* Name)
{
    std::ifstream File(FString(NNE_TEST_MODEL_DIR) + "/" + Name + ".onnx", std::ios::binary);
    return std::vector<uint8>(std::istreambuf_iterator<char>(File), std::istreambuf_iterator<char>());
}

// Flattens the list to "TYPE:Name,TYPE:Name", so one string comparison checks order, types,
// spelling and the absence of duplicates.
FString Joined(const std::vector<FRuntimeCandidate>& Candidates)
{
    FString Text;
    for (const FRuntimeCandidate& C : Candidates)
        Text += FString(Text.empty() ? "" : ",") + LexToString(C.Type) + ":" + C.Name;
    return Text;
}

TEST(NNEDenoiserCandidates, Table)
{
    struct FCase
    {
        int32 Type;
        const char* Name;
        const char* Expected;
    };
    // The type is a raw number sent through the clamp first, hence the rows for 7 and -1. The
    // lower-case row shows that the caller's spelling survives when the default is dropped as its
    // duplicate.
    const FCase Cases[] = {
        {2, "", "RDG:NNERuntimeORTDml,RDG:NNERuntimeRDGHlsl,GPU:NNERuntimeORTDml,CPU:NNERuntimeORTCpu"},
        {1, "", "GPU:NNERuntimeORTDml,CPU:NNERuntimeORTCpu"},
        {0, "", "CPU:NNERuntimeORTCpu"},
        {0, "NNERuntimeORTCpu", "CPU:NNERuntimeORTCpu"},
        {0, "nneruntimeortcpu", "CPU:nneruntimeortcpu"},
        {2, "NNERuntimeRDGHlsl",
         "RDG:NNERuntimeRDGHlsl,RDG:NNERuntimeORTDml,GPU:NNERuntimeORTDml,CPU:NNERuntimeORTCpu"},
        {1, "Other", "GPU:Other,GPU:NNERuntimeORTDml,CPU:NNERuntimeORTCpu"},
        {7, "", "RDG:NNERuntimeORTDml,RDG:NNERuntimeRDGHlsl,GPU:NNERuntimeORTDml,CPU:NNERuntimeORTCpu"},
        {-1, "", "CPU:NNERuntimeORTCpu"},
    };
    for (const FCase& Case : Cases)
        EXPECT_EQ(Case.Expected, Joined(BuildRuntimeCandidates(ToDenoiserRuntimeType(Case.Type), Case.Name)))
            << Case.Type << " \"" << Case.Name << "\"";
}

// Test images: noisy colour, albedo and normal as the path tracer gives them.
struct FScene
{
    int32 W = 0, H = 0;
    std::vector<float> Color, Albedo, Normal; // RGBA; guides hold half-representable values
};

// The seed makes the image repeatable. Colour lies in 0 to 2, albedo in 0 to 1 and normals in -1
// to 1.
FScene MakeScene(int32 W, int32 H, uint32 Seed)
{
    FScene S;
    S.W = W;
    S.H = H;
    std::mt19937 Rng(Seed);
    std::uniform_real_distribution<float> U(0.0f, 2.0f);
    for (int32 I = 0; I < W * H; ++I)
        for (int32 C = 0; C < 4; ++C)
        {
            // The fourth channel is random as well, so a test that compares alpha notices when it
            // is not carried over.
            S.Color.push_back(U(Rng));
            // Rounding to half here means the later upload as PF_FloatRGBA loses nothing, and the
            // oracle computes with the very values the model reads.
            S.Albedo.push_back(FFloat16(U(Rng) * 0.5f).GetFloat());
            S.Normal.push_back(FFloat16(U(Rng) - 1.0f).GetFloat());
        }
    return S;
}

// The spatial model over the whole image, edges clamped.
std::vector<float> SpatialOracle(const FScene& S)
{
    std::vector<float> Out(S.Color.size());
    // Four floats per pixel, rows without padding.
    auto At = [&](const std::vector<float>& V, int32 X, int32 Y, int32 C)
    { return V[(size_t(Y) * S.W + X) * 4 + C]; };
    for (int32 Y = 0; Y < S.H; ++Y)
        for (int32 X = 0; X < S.W; ++X)
        {
            // Each channel is the mean of a 3 x 3 box of colour mixed with the two guides at the
            // centre pixel. With colour 1 everywhere, albedo 0.5 and normal 0 the result is 0.75 +
            // 0.0625 + 0 = 0.8125.
            for (int32 C = 0; C < 3; ++C)
            {
                float Box = 0;
                for (int32 DY = -1; DY <= 1; ++DY)
                    for (int32 DX = -1; DX <= 1; ++DX)
                        Box += At(S.Color, std::clamp(X + DX, 0, S.W - 1), std::clamp(Y + DY, 0, S.H - 1), C);
                Out[(size_t(Y) * S.W + X) * 4 + C] =
                    0.75f * Box / 9.0f + 0.125f * At(S.Albedo, X, Y, C) + 0.125f * At(S.Normal, X, Y, C);
            }
            // Alpha is expected to come through from the noisy colour unchanged.
            Out[(size_t(Y) * S.W + X) * 4 + 3] = At(S.Color, X, Y, 3);
        }
    return Out;
}

// Handles two layouts: half floats for PF_FloatRGBA and 32-bit floats for whatever else is passed,
// so another format must also be four 32-bit floats per pixel.
FTextureRHIRef Upload(FRHICommandListImmediate& CmdList, const FScene& S, const std::vector<float>& Rgba,
                      EPixelFormat Format, const char* Name)
{
    FTextureRHIRef Texture = RHICreateTexture(FRHITextureCreateDesc::Create2D(Name, S.W, S.H, Format));
    uint32 Pitch = 0;
    uint8* Data = static_cast<uint8*>(CmdList.LockTexture2D(Texture.get(), 0, RLM_WriteOnly, Pitch));
    // X counts channel values, not pixels. Rows are addressed through Pitch because a locked row
    // may be longer than its pixels.
    for (int32 Y = 0; Y < S.H; ++Y)
        for (int32 X = 0; X < S.W * 4; ++X)
        {
            const float V = Rgba[size_t(Y) * S.W * 4 + X];
            if (Format == PF_FloatRGBA)
            {
                const FFloat16 Half(V);
                std::memcpy(Data + size_t(Y) * Pitch + size_t(X) * 2, &Half.Encoded, 2);
            }
            else
                std::memcpy(Data + size_t(Y) * Pitch + size_t(X) * 4, &V, 4);
        }
    CmdList.UnlockTexture2D(Texture.get(), 0);
    return Texture;
}

// A substring search over the captured lines, used to show that a given prefix was not logged at
// all.
bool AnyOf(const FScopedLogCapture& Capture, const FString& Needle)
{
    for (const FCapturedLogLine& Line : Capture.GetLines())
        if (Line.Text.find(Needle) != FString::npos)
            return true;
    return false;
}

// Denoises the scene through the registered-adapter path; Output starts at -1 everywhere.
std::vector<float> Denoise(FSpatialDenoiserAdapter& Adapter, const FScene& S, const FSceneView& View)
{
    FRHICommandListImmediate CmdList;
    FTextureRHIRef Color = Upload(CmdList, S, S.Color, PF_A32B32G32R32F, "Color");
    FTextureRHIRef Albedo = Upload(CmdList, S, S.Albedo, PF_FloatRGBA, "Albedo");
    FTextureRHIRef Normal = Upload(CmdList, S, S.Normal, PF_FloatRGBA, "Normal");
    // The value -1 is neither zero nor a colour MakeScene produces, so a pixel the denoiser left
    // unwritten fails both the zero checks and the comparisons with the noisy image.
    FTextureRHIRef Output =
        Upload(CmdList, S, std::vector<float>(S.Color.size(), -1.0f), PF_A32B32G32R32F, "Output");
    {
        FRDGBuilder GraphBuilder(CmdList);
        FPathTracingSpatialDenoiserInputs Inputs;
        Inputs.Color = GraphBuilder.RegisterExternalTexture(Color);
        Inputs.Albedo = GraphBuilder.RegisterExternalTexture(Albedo);
        Inputs.Normal = GraphBuilder.RegisterExternalTexture(Normal);
        Inputs.Output = GraphBuilder.RegisterExternalTexture(Output);
        // This only records passes; Output holds its result after Execute, which is why the
        // readback comes after this block.
        Adapter.AddPasses(GraphBuilder, View, Inputs);
        GraphBuilder.Execute();
    }
    std::vector<float> Out(S.Color.size());
    uint32 Pitch = 0;
    const uint8* Data =
        static_cast<const uint8*>(CmdList.LockTexture2D(Output.get(), 0, RLM_ReadOnly, Pitch));
    // Copies row by row to drop the pitch padding; a pixel is four floats, 16 bytes.
    for (int32 Y = 0; Y < S.H; ++Y)
        std::memcpy(&Out[size_t(Y) * S.W * 4], Data + size_t(Y) * Pitch, size_t(S.W) * 16);
    CmdList.UnlockTexture2D(Output.get(), 0);
    return Out;
}

// Two views of one family: Export carries a failure record as a capture does, Viewport has none.
// Running the same denoise through both shows what depends on the record.
struct FViews
{
    FSceneViewFamily Family;
    FSceneView Export, Viewport;
    FViews()
    {
        // Both views point into this object, so a copied FViews would still refer to the family of
        // the original.
        Export.Family = Viewport.Family = &Family;
        Export.PathTracerExportSettings.FailureRecord = MakeDenoiserFailureRecord();
        Export.PathTracerExportSettings.FailureRecord->CaptureName = "Shot7";
    }
    // Empty as long as no failure was recorded.
    FString Failure() const { return Export.PathTracerExportSettings.FailureRecord->FirstFailureMessage; }
};

// The inner pixels of the tiles that contain the point.
bool IsZeroPixel(const std::vector<float>& Out, int32 W, int32 X, int32 Y)
{
    // Tests the three colour channels for exact zero and leaves alpha out.
    const size_t I = (size_t(Y) * W + X) * 4;
    return Out[I] == 0.0f && Out[I + 1] == 0.0f && Out[I + 2] == 0.0f;
}

// Tests in this fixture run on the real ONNX Runtime; the suites further down use fake instances
// and do not need the module.
class NNEDenoiser : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // The library path is set before the module is loaded, and the module stays loaded until
        // the last test of the suite has run.
        SetOnnxRuntimePath(NNE_TEST_ORT_LIBRARY);
        FModuleManager::Get().LoadModule("NNERuntimeORT");
    }
    static void TearDownTestSuite() { FModuleManager::Get().UnloadModule("NNERuntimeORT"); }

    // Goes through the real fallback chain and returns null when no runtime takes the model, so
    // callers assert on the result first. Each call refills Data, replacing the model of the
    // previous call.
    std::unique_ptr<FSpatialDenoiserAdapter>
    MakeAdapter(const char* Model, FDenoiserTilingConfig Tiling,
                EDenoiserRuntimeType Type = EDenoiserRuntimeType::CPU)
    {
        Data.Init("onnx", ReadModel(Model));
        // The path is part of the log lines and of the fingerprint cache key, so each model gets
        // its own.
        Data.SetPathName(FString("/NNEDenoiser/Models/") + Model);
        FRuntimeCreateResult Result = CreateModelInstanceWithFallback(Data, "spatial", Type, "");
        if (!Result.Instance)
            return nullptr;
        return std::make_unique<FSpatialDenoiserAdapter>(
            std::make_unique<FGenericDenoiser>(std::move(Result.Instance), Tiling));
    }
    UNNEModelData Data;
};

// Expects the two RDG candidates and the GPU one to fail in turn, which makes the CPU runtime
// number four.
TEST_F(NNEDenoiser, DefaultsFallBackToTheCpuRuntimeAtAttemptFour)
{
    FScopedLogCapture Capture;
    Data.Init("onnx", ReadModel("spatial"));
    Data.SetPathName("/NNEDenoiser/Models/spatial");
    FRuntimeCreateResult Result =
        CreateModelInstanceWithFallback(Data, "spatial", EDenoiserRuntimeType::RDG, "");
    ASSERT_TRUE(Result.Instance);
    EXPECT_EQ(4, Result.Attempt);
    // The extra parentheses keep the macro from splitting its arguments at the comma inside the
    // braces.
    EXPECT_EQ((FRuntimeCandidate{EDenoiserRuntimeType::CPU, "NNERuntimeORTCpu"}), Result.Actual);
    EXPECT_TRUE(Capture.Contains(
        "[NNEDenoiserDiag] event=runtime-create-result kind=spatial "
        "modelData=\"/NNEDenoiser/Models/spatial\" "
        "attempt=4 success=1 requestedRuntimeType=RDG requestedRuntimeName=\"\" actualRuntimeType=CPU "
        "actualRuntimeName=\"NNERuntimeORTCpu\" fallback=1"));
    // The second candidate's line stands for the failed attempts, which report no actual runtime.
    EXPECT_TRUE(Capture.Contains(
        "[NNEDenoiserDiag] event=runtime-attempt-result kind=spatial "
        "modelData=\"/NNEDenoiser/Models/spatial\" "
        "attempt=2 success=0 candidateRuntimeType=RDG candidateRuntimeName=\"NNERuntimeRDGHlsl\" "
        "actualRuntimeType=none actualRuntimeName=\"\""));
    EXPECT_TRUE(Capture.Contains("Created model instance with runtime NNERuntimeORTCpu on CPU"));
}

TEST_F(NNEDenoiser, FingerprintIsTheFileSha1AndCached)
{
    const std::vector<uint8> Bytes = ReadModel("identity");
    Data.Init("onnx", Bytes);
    Data.SetPathName("/NNEDenoiser/Models/identity");
    // The counter covers the whole process, so the test compares against its value at the start,
    // not against zero.
    const int32 Before = GetModelFingerprintHashCount();
    FScopedLogCapture Capture;
    const FString Sha1 = LogModelFingerprint(Data, "NNERuntimeORTCpu", "spatial");
    EXPECT_EQ(FSHA1::HashBuffer(Bytes.data(), Bytes.size()).ToString(), Sha1);
    // SHA-1 yields 20 bytes, written as two hex digits each.
    EXPECT_EQ(40u, Sha1.size());
    EXPECT_EQ(Sha1, LogModelFingerprint(Data, "NNERuntimeORTCpu", "spatial"));
    EXPECT_EQ(Before + 1, GetModelFingerprintHashCount()) << "same payload object: no rehash";
    // The runtime name is part of the key, so the same bytes are hashed once more and give the
    // same digest.
    EXPECT_EQ(Sha1, LogModelFingerprint(Data, "NNERuntimeORTDml", "spatial"));
    EXPECT_EQ(Before + 2, GetModelFingerprintHashCount()) << "another runtime: another key";
    EXPECT_TRUE(Capture.Contains(
        "[NNEDenoiserDiag] event=model-fingerprint kind=spatial modelData=\"/NNEDenoiser/Models/identity\" "
        "modelDataClass=NNEModelData actualRuntimeName=\"NNERuntimeORTCpu\" "
        "hashKind=runtime-model-data/cache "
        "available=1 bytes=" +
        std::to_string(Bytes.size()) + " sha1=" + Sha1 + " comparableAsOriginalWeights=0"));
    // A runtime that has no payload for this model leads to an empty string, not to the word used
    // for empty payloads.
    EXPECT_TRUE(LogModelFingerprint(Data, "Absent", "spatial").empty());
}

TEST_F(NNEDenoiser, AllCandidatesFailing)
{
    FScopedLogCapture Capture;
    // A format the runtimes do not take, so both candidates of a GPU request fail.
    Data.Init("tflite", {1, 2});
    const FRuntimeCreateResult Result =
        CreateModelInstanceWithFallback(Data, "spatial", EDenoiserRuntimeType::GPU, "");
    EXPECT_FALSE(Result.Instance);
    // Two candidates were tried, yet Attempt reports only the number of a success.
    EXPECT_EQ(0, Result.Attempt);
    EXPECT_TRUE(Capture.Contains("Could not create denoiser!"));
}

TEST_F(NNEDenoiser, SpatialModelOverSeveralTilesEqualsItsOracle)
{
    // Alignment 1, overlap 4, tiles of 16 to 40 pixels. The overlap exceeds the one pixel the 3 x
    // 3 box reaches, so pixels next to a seam still see their true neighbours and the tiled result
    // can equal the whole-image oracle.
    const FDenoiserTilingConfig Tiling{1, 4, 16, 40};
    std::unique_ptr<FSpatialDenoiserAdapter> Adapter = MakeAdapter("standin_spatial", Tiling);
    ASSERT_TRUE(Adapter);
    const FScene S = MakeScene(100, 70, 1);
    FViews Views;
    const std::vector<float> Out = Denoise(*Adapter, S, Views.Export);
    // Proves that the image really was split: with at most 40 pixels per side, 100 x 70 needs at
    // least 3 columns and 2 rows.
    EXPECT_GT(Adapter->GetDenoiser().GetTiling().Tiles.size(), 4u);
    const std::vector<float> Expected = SpatialOracle(S);
    for (size_t I = 0; I < Out.size(); ++I)
        ASSERT_NEAR(Expected[I], Out[I], 1e-5) << "pixel " << I / 4 << " channel " << I % 4;
    EXPECT_TRUE(Views.Failure().empty());
    // A second frame of the same size reuses the preparation and gives the same image.
    EXPECT_EQ(Out, Denoise(*Adapter, S, Views.Viewport));
}

TEST_F(NNEDenoiser, RegisteredAsNNEDenoiserItIsTheRendererChoice)
{
    std::unique_ptr<FSpatialDenoiserAdapter> Adapter = MakeAdapter("identity", FDenoiserTilingConfig{});
    ASSERT_TRUE(Adapter);
    // Taken before ownership moves into the registry, and used only to compare addresses.
    const IPathTracingSpatialDenoiser* Raw = Adapter.get();
    RegisterPathTracingSpatialDenoiser(std::move(Adapter), "NNEDenoiser");
    EXPECT_EQ(Raw, FindSpatialDenoiser(true));
    EXPECT_TRUE(DoesAnyPathTracingDenoiserNeedExtraFlags());
    // The registry outlives the test, so the entry is removed to keep it out of the tests that
    // follow.
    UnregisterPathTracingDenoiser("NNEDenoiser");
}

TEST_F(NNEDenoiser, Oidn2AssetRoundTripsTransferAndExposure)
{
    SetNNEDenoiserModelDir(NNE_TEST_MODEL_DIR);
    std::unique_ptr<FGenericDenoiser> Identity = CreateGenericDenoiserFromAsset(
        "NNEDenoiserOIDN2Identity", EDenoiserRuntimeType::CPU, "", -1, "spatial");
    ASSERT_TRUE(Identity);
    EXPECT_TRUE(Identity->HasTransferFunction());
    FSpatialDenoiserAdapter Adapter(std::move(Identity));
    FScene S = MakeScene(50, 30, 9);
    // A value far outside the usual range exposes a mapping that clips or loses precision at the
    // top.
    S.Color[0] = 300.0f; // a highlight far above the rest
    FViews Views;
    const std::vector<float> Out = Denoise(Adapter, S, Views.Export);
    // The identity model leaves only the transfer and its inverse, which should cancel. The
    // tolerance is absolute below 1 and relative above it: 0.001 for small values, 0.3 for the 300
    // highlight.
    for (size_t I = 0; I < Out.size(); ++I)
        ASSERT_NEAR(S.Color[I], Out[I], 1e-3 * std::max(1.0f, std::abs(S.Color[I]))) << "element " << I;

    // The spatial model on the same asset settings sees transferred colour: its result is not the linear one.
    std::unique_ptr<FGenericDenoiser> Spatial = CreateGenericDenoiserFromAsset(
        "NNEDenoiserStandInSpatial", EDenoiserRuntimeType::CPU, "", -1, "spatial");
    ASSERT_TRUE(Spatial);
    EXPECT_FALSE(Spatial->HasTransferFunction());
    // Switched on by hand, as this asset has it off; the same model now averages log-mapped
    // colour.
    Spatial->SetTransferFunction(true);
    FSpatialDenoiserAdapter Transferred(std::move(Spatial));
    const std::vector<float> Linear = SpatialOracle(S);
    const std::vector<float> Mapped = Denoise(Transferred, S, Views.Export);
    // Pixel 0 is a corner, so edge clamping counts it 4 times among the 9 samples. The linear
    // result is therefore about 0.75 x 300 x 4 / 9 = 100, while an average of logarithms lets the
    // highlight weigh far less.
    EXPECT_GT(std::abs(Mapped[0] - Linear[0]), 1.0f) << "the highlight is averaged in the log domain";
}

TEST_F(NNEDenoiser, TemporalAdapterOverTwoFramesUsesItsHistory)
{
    SetNNEDenoiserModelDir(NNE_TEST_MODEL_DIR);
    // The maximum of 40 forces the 70 x 45 image into several tiles, so the history has to be read
    // at the right offset for each.
    std::unique_ptr<FGenericDenoiser> Temporal = CreateGenericDenoiserFromAsset(
        "NNEDenoiserStandInTemporal", EDenoiserRuntimeType::CPU, "", 40, "spatial-temporal");
    ASSERT_TRUE(Temporal);
    FSpatialTemporalDenoiserAdapter Adapter(std::move(Temporal));
    EXPECT_EQ(FString("FGenericDenoiser"), static_cast<const char*>(Adapter.GetIdentity()));
    FViews Views;
    // Null for the first frame, then carried from each frame to the next as a renderer would do
    // it.
    std::shared_ptr<IPathTracingDenoiserHistory> History;
    std::vector<float> Previous;
    for (int Frame = 0; Frame < 2; ++Frame)
    {
        // A different seed per frame, so mixing up the current and previous images would change
        // the result.
        const FScene S = MakeScene(70, 45, 20 + Frame);
        FRHICommandListImmediate CmdList;
        FTextureRHIRef Color = Upload(CmdList, S, S.Color, PF_A32B32G32R32F, "Color");
        FTextureRHIRef Albedo = Upload(CmdList, S, S.Albedo, PF_FloatRGBA, "Albedo");
        FTextureRHIRef Normal = Upload(CmdList, S, S.Normal, PF_FloatRGBA, "Normal");
        FTextureRHIRef Output =
            Upload(CmdList, S, std::vector<float>(S.Color.size(), -1.0f), PF_A32B32G32R32F, "Out");
        {
            FRDGBuilder GraphBuilder(CmdList);
            FPathTracingSpatialTemporalDenoiserInputs Inputs;
            Inputs.Color = GraphBuilder.RegisterExternalTexture(Color);
            Inputs.Albedo = GraphBuilder.RegisterExternalTexture(Albedo);
            Inputs.Normal = GraphBuilder.RegisterExternalTexture(Normal);
            Inputs.Output = GraphBuilder.RegisterExternalTexture(Output);
            Inputs.PreviousHistory = History;
            // The history object is returned at once, but its pixels are filled only when the
            // graph executes; Execute must run before the next frame reads them.
            History = Adapter.AddPasses(GraphBuilder, Views.Export, Inputs);
            GraphBuilder.Execute();
        }
        ASSERT_TRUE(History);
        // Compares pointers: denoiser and history must share one identity object, not just equal
        // text.
        EXPECT_EQ(Adapter.GetIdentity(), History->GetDenoiserIdentity());
        uint32 Pitch = 0;
        const uint8* Data =
            static_cast<const uint8*>(CmdList.LockTexture2D(Output.get(), 0, RLM_ReadOnly, Pitch));
        const std::vector<float> Oracle = SpatialOracle(S);
        // Three floats per pixel, unlike the four of the textures and the oracle.
        std::vector<float> Current(size_t(S.W) * S.H * 3);
        for (int32 Y = 0; Y < S.H; ++Y)
            for (int32 X = 0; X < S.W; ++X)
                for (int32 C = 0; C < 3; ++C)
                {
                    float V;
                    std::memcpy(&V, Data + size_t(Y) * Pitch + size_t(X) * 16 + size_t(C) * 4, 4);
                    const size_t I = (size_t(Y) * S.W + X) * 3 + C;
                    // Without a history the model is expected to blend with black. For an oracle
                    // value of 0.8 in both frames the output is 0.4 in the first and 0.5 x 0.8 +
                    // 0.5 x 0.4 = 0.6 in the second.
                    const float Prev = Frame == 0 ? 0.0f : Previous[I];
                    ASSERT_NEAR(0.5f * Oracle[(size_t(Y) * S.W + X) * 4 + C] + 0.5f * Prev, V, 1e-5)
                        << "frame " << Frame << " pixel " << X << "," << Y;
                    // Keeps the measured output rather than the expected one, since that is what
                    // the denoiser stored; rounding differences of the first frame then do not
                    // count against the second.
                    Current[I] = V;
                }
        CmdList.UnlockTexture2D(Output.get(), 0);
        Previous = Current;
    }
    EXPECT_TRUE(Views.Failure().empty());
}

TEST_F(NNEDenoiser, FailingModelZeroesItsTilesAndRecordsTheFirstText)
{
    FViews Views;
    const FScene S = MakeScene(100, 70, 2);
    {
        std::unique_ptr<FSpatialDenoiserAdapter> Adapter =
            MakeAdapter("failing", FDenoiserTilingConfig{1, 4, 16, 40});
        ASSERT_TRUE(Adapter);
        FScopedLogCapture Capture;
        const std::vector<float> Out = Denoise(*Adapter, S, Views.Export);
        // Only the start of the message is fixed; what follows comes from ONNX Runtime. Searching
        // backwards from position 0 finds the prefix only at the very beginning.
        const FString Prefix = "NNE CPU 降噪失败：模型推理执行失败（状态 1）。RunSync: ONNX Runtime error ";
        EXPECT_EQ(0u, Views.Failure().rfind(Prefix, 0)) << Views.Failure();
        EXPECT_NE(FString::npos, Views.Failure().find("Reshape")) << Views.Failure();
        EXPECT_TRUE(Capture.Contains("[PTDenoiserDiag] CPU RunSync failed with status 1 capture=Shot7"));
        // Strides of 7 and 9 sample positions spread over the image instead of checking each
        // pixel.
        for (int32 Y = 0; Y < S.H; Y += 7)
            for (int32 X = 0; X < S.W; X += 9)
                ASSERT_TRUE(IsZeroPixel(Out, S.W, X, Y)) << X << "," << Y;
        // Without a record: nothing recorded, no line, and still no stale data.
        FScopedLogCapture Quiet;
        const FString First = Views.Failure();
        const std::vector<float> Viewport = Denoise(*Adapter, S, Views.Viewport);
        EXPECT_FALSE(AnyOf(Quiet, "[PTDenoiserDiag]"));
        EXPECT_TRUE(IsZeroPixel(Viewport, S.W, 50, 35));
        // A failure in the view without a record must not alter the text held for the capture.
        EXPECT_EQ(First, Views.Failure());
    }
    // Tiles the model fits run: one 64 x 64 image.
    std::unique_ptr<FSpatialDenoiserAdapter> Fitting =
        MakeAdapter("failing", FDenoiserTilingConfig{1, 4, 16, 64});
    const FScene Small = MakeScene(64, 64, 3);
    FViews Other;
    const std::vector<float> Out = Denoise(*Fitting, Small, Other.Export);
    EXPECT_TRUE(Other.Failure().empty()) << Other.Failure();
    // When the tile size suits the model it runs, and the first value comes back unchanged, so the
    // earlier failure was due to the tile shape and not to the model file.
    EXPECT_EQ(Small.Color[0], Out[0]);
}
// A model instance of fake GPU and RDG runtimes: fixed channels, a chosen run or enqueue status and text.
template <typename Base> class TFakeInstance : public Base
{
public:
    // Nine channels are three each for colour, albedo and normal, the spatial layout; a test sets
    // another count to make preparation fail.
    int64 Channels = 9;
    IModelInstanceRunSync::ERunSyncStatus RunStatus = IModelInstanceRunSync::ERunSyncStatus::Ok;
    FString RunError;
    int32 Runs = 0;
    std::vector<FTensorDesc> GetInputTensorDescs() const override
    {
        // Batch, channels, height, width; -1 leaves height and width open, so the descriptors fit
        // any tile size.
        return {FTensorDesc{"input", ENNETensorDataType::Float, FSymbolicTensorShape{{1, Channels, -1, -1}}}};
    }
    std::vector<FTensorDesc> GetOutputTensorDescs() const override
    {
        return {FTensorDesc{"output", ENNETensorDataType::Float, FSymbolicTensorShape{{1, 3, -1, -1}}}};
    }
    std::vector<FTensorShape> GetOutputTensorShapes() const override { return {}; }
    IModelInstanceRunSync::ESetInputTensorShapesStatus
    SetInputTensorShapes(const std::vector<FTensorShape>&) override
    {
        // Accepts whatever shape is asked for, so in the tests below failures come from the
        // channel count or the chosen status.
        return IModelInstanceRunSync::ESetInputTensorShapesStatus::Ok;
    }
    FString GetLastRunError() const override { return RunError; }
};

class FFakeGpuInstance final : public TFakeInstance<IModelInstanceGPU>
{
public:
    ERunSyncStatus RunSync(const std::vector<FTensorBindingGPU>&,
                           const std::vector<FTensorBindingGPU>& Outputs) override
    {
        ++Runs;
        // SizeInBytes / 4 is the number of floats. The buffer is filled even when the status
        // reports failure, as a run that breaks off midway might leave it.
        for (const FTensorBindingGPU& B : Outputs)
            std::fill_n(static_cast<float*>(B.Data), B.SizeInBytes / 4,
                        5.0f); // garbage a failure must not leak
        return RunStatus;
    }
};

class FFakeRdgInstance final : public TFakeInstance<IModelInstanceRDG>
{
public:
    // A plain number cast to the status type on return. Anything but 0 counts as not added, so by
    // default this instance refuses its tile.
    uint8 EnqueueStatus = 1;
    EEnqueueRDGStatus EnqueueRDG(FRDGBuilder&, const std::vector<FTensorBindingRDG>&,
                                 const std::vector<FTensorBindingRDG>&) override
    {
        ++Runs;
        return EEnqueueRDGStatus(EnqueueStatus);
    }
};

// Wraps a ready instance directly, bypassing the runtimes and their fallback, with the same
// overlap and minimum as the tests on the real runtime.
std::unique_ptr<FSpatialDenoiserAdapter> FakeAdapter(std::unique_ptr<FDenoiserModelInstanceBase> Instance,
                                                     int32 MaximumTileSize)
{
    return std::make_unique<FSpatialDenoiserAdapter>(std::make_unique<FGenericDenoiser>(
        std::move(Instance), FDenoiserTilingConfig{1, 4, 16, MaximumTileSize}));
}

TEST(NNEDenoiserFailures, GpuRunFailureWithAndWithoutRuntimeText)
{
    struct FCase
    {
        const char* RuntimeText;
        const char* Expected;
    };
    // A text from the runtime is appended to the message as it is; an empty one is replaced by a
    // general hint.
    const FCase Cases[] = {
        {"device removed", "NNE GPU 降噪失败：模型推理执行失败（状态 1）。device removed"},
        {"", "NNE GPU 降噪失败：模型推理执行失败（状态 "
             "1）。运行时未提供详细原因，请检查可用内存、驱动和模型运行时。"},
    };
    for (const FCase& Case : Cases)
    {
        // Shared with the adapter, so the test can still read the run count after the denoise.
        auto Instance = std::make_shared<FFakeGpuInstance>();
        Instance->RunStatus = IModelInstanceRunSync::ERunSyncStatus::Fail;
        Instance->RunError = Case.RuntimeText;
        auto Adapter = FakeAdapter(std::make_unique<FDenoiserModelInstanceGPU>(Instance), 40);
        FViews Views;
        FScopedLogCapture Capture;
        // At 60 x 30 and a maximum of 40 the image splits into two columns and one row.
        const FScene S = MakeScene(60, 30, 4);
        const std::vector<float> Out = Denoise(*Adapter, S, Views.Export);
        // Both tiles fail, but the record holds just one message.
        EXPECT_EQ(Case.Expected, Views.Failure());
        EXPECT_EQ(2, Instance->Runs) << "two tiles, both run";
        EXPECT_TRUE(Capture.Contains("[PTDenoiserDiag] GPU RunSync failed with status 1 capture=Shot7"));
        // The fake wrote 5 into its output, so zeros here show that its data was replaced after
        // the failure.
        EXPECT_TRUE(IsZeroPixel(Out, S.W, 0, 0));
        EXPECT_TRUE(IsZeroPixel(Out, S.W, 59, 29)) << "both failing tiles are zero";
    }
}

// A tile that cannot be submitted is known while the graph is still being built, so the whole
// image falls back to the noisy colour; a failure during the run, as in the test above, zeroes
// tiles instead.
TEST(NNEDenoiserFailures, SubmissionFailureCopiesTheNoisyImageWithOrWithoutRecord)
{
    auto Instance = std::make_shared<FFakeRdgInstance>();
    auto Adapter = FakeAdapter(std::make_unique<FDenoiserModelInstanceRDG>(Instance), 40);
    const FScene S = MakeScene(100, 70, 5);
    FViews Views;
    std::vector<float> Out = Denoise(*Adapter, S, Views.Export);
    EXPECT_EQ("NNE 降噪失败：无法提交模型推理任务（状态 1）。", Views.Failure());
    // Exact equality over all four channels: the fallback is a plain copy.
    EXPECT_EQ(S.Color, Out);
    EXPECT_EQ(1, Instance->Runs) << "the remaining tiles are never submitted";
    Out = Denoise(*Adapter, S, Views.Viewport);
    EXPECT_EQ(S.Color, Out) << "checked without a record too";
}

TEST(NNEDenoiserFailures, PreparationFailureNamesTheImageSize)
{
    auto Instance = std::make_shared<FFakeGpuInstance>();
    // Four channels match no layout the denoiser can feed, so preparation fails.
    Instance->Channels = 4;
    auto Adapter = FakeAdapter(std::make_unique<FDenoiserModelInstanceGPU>(Instance), 40);
    const FScene S = MakeScene(48, 20, 6);
    FViews Views;
    EXPECT_EQ(S.Color, Denoise(*Adapter, S, Views.Export));
    EXPECT_EQ("NNE 降噪失败：模型输入校验或尺寸准备失败（48 × 20）。请检查降噪模型及运行时。",
              Views.Failure());
    // The failure comes before any tile is added, so the instance is not run at all.
    EXPECT_EQ(0, Instance->Runs);
}

TEST(NNEDenoiserTiling, TilesCoverTheImageOnce)
{
    struct FCase
    {
        FIntPoint Size;
        FDenoiserTilingConfig Config;
    };
    // Values are alignment, overlap, minimum and maximum. Small has no alignment constraint;
    // Trained needs tile origins at multiples of 8.
    const FDenoiserTilingConfig Small{1, 4, 16, 40}, Trained{8, 32, 80, 768};
    // The sizes probe the edges: 40 x 40 equals the maximum, 1 x 1 is below the minimum, 33 x 97
    // exceeds the maximum in height only, and 769 is one pixel over 768.
    for (const FCase& Case :
         {FCase{{100, 70}, Small}, FCase{{40, 40}, Small}, FCase{{1, 1}, Small}, FCase{{33, 97}, Small},
          FCase{{1920, 1080}, Trained}, FCase{{1280, 720}, Trained}, FCase{{769, 2000}, Trained}})
    {
        const FIntPoint Size = Case.Size;
        const FDenoiserTiling Tiling = ComputeDenoiserTiling(Size, Case.Config);
        // One counter per pixel, raised by each inner rectangle that contains it.
        std::vector<int> Covered(size_t(Size.X) * Size.Y, 0);
        EXPECT_LE(Tiling.TileSize.X, std::max(Size.X, Case.Config.MaximumTileSize));
        EXPECT_LE(Tiling.TileSize.Y, std::max(Size.Y, Case.Config.MaximumTileSize));
        for (const FDenoiserTile& Tile : Tiling.Tiles)
        {
            // Each tile must read exactly the model's input size, border tiles included, because
            // one prepared shape serves them all.
            EXPECT_EQ(Tiling.TileSize.X, Tile.Input.Max.X - Tile.Input.Min.X);
            EXPECT_EQ(Tiling.TileSize.Y, Tile.Input.Max.Y - Tile.Input.Min.Y);
            // Aligned tiles put every tile on the same pooling grid.
            EXPECT_EQ(0, Tile.Input.Min.X % Case.Config.Alignment);
            EXPECT_EQ(0, Tile.Input.Min.Y % Case.Config.Alignment);
            for (int32 Y = Tile.Inner.Min.Y; Y < Tile.Inner.Max.Y; ++Y)
                for (int32 X = Tile.Inner.Min.X; X < Tile.Inner.Max.X; ++X)
                    ++Covered[size_t(Y) * Size.X + X];
        }
        // A count of 0 would be a gap and 2 a pixel written by two tiles.
        EXPECT_TRUE(std::all_of(Covered.begin(), Covered.end(), [](int C) { return C == 1; }))
            << Size.X << "x" << Size.Y;
        // Limited to the Trained setup, since on very small tiles the overlap takes up a much
        // larger share. For 1280 x 720, with 921600 pixels, the bound is 1290240.
        if (Case.Config.MaximumTileSize == Trained.MaximumTileSize)
        {
            // The image is shared out evenly: the tiles trace at most 1.4 times its pixels.
            const double Traced = double(Tiling.TileSize.X) * Tiling.TileSize.Y * Tiling.Tiles.size();
            EXPECT_LE(Traced, 1.4 * Size.X * Size.Y) << Size.X << "x" << Size.Y;
        }
    }
}
} // namespace
