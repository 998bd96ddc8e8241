// The ONNX Runtime runtimes on the real library and the generated models, each against a C++ oracle;
// the DirectML entry points as far as they run on a machine without DirectML.
#include "NNERuntimeORT.h"

#include "HAL/IConsoleManager.h"
#include "Logging/LogCapture.h"
#include "Math/IntPoint.h"
#include "Misc/FileHelper.h"
#include "Modules/ModuleManager.h"
#include "ScopedCVar.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <random>

using namespace UE::NNE;

namespace
{
// A file that cannot be opened yields an empty vector rather than an error, so a test that
// compares bytes has to check for that first.
std::vector<uint8> ReadModel(const char* Name)
{
    std::ifstream File(FString(NNE_TEST_MODEL_DIR) + "/" + Name + ".onnx", std::ios::binary);
    return std::vector<uint8>(std::istreambuf_iterator<char>(File), std::istreambuf_iterator<char>());
}

// The same seed repeats the same values within a build, so a failing element can be reproduced.
// Values lie in 0 to 4, well above 1, so a model that clipped its colours to 1 would miss its
// oracle.
std::vector<float> RandomTensor(size_t Count, uint32 Seed)
{
    std::mt19937 Rng(Seed);
    std::uniform_real_distribution<float> U(0.0f, 4.0f);
    std::vector<float> Out(Count);
    for (float& V : Out)
        V = U(Rng);
    return Out;
}

// out = 0.75 box3x3(colour, clamped) + 0.125 albedo + 0.125 normal, NCHW with channels 0-2, 3-5, 6-8.
std::vector<float> SpatialOracle(const std::vector<float>& In, int32 Channels, int32 W, int32 H)
{
    (void)Channels;
    std::vector<float> Out(size_t(3) * W * H);
    // Planar NCHW index, with the channel offset widened to size_t before the multiplications.
    // With W = 7 and H = 5, channel 1, X 2, Y 3 is (1 * 5 + 3) * 7 + 2 = 58.
    auto At = [&](int32 C, int32 X, int32 Y) { return In[(size_t(C) * H + Y) * W + X]; };
    for (int32 C = 0; C < 3; ++C)
        for (int32 Y = 0; Y < H; ++Y)
            for (int32 X = 0; X < W; ++X)
            {
                float Box = 0.0f;
                // Coordinates outside the tile repeat the border pixel: at X = 0 column 0 is
                // counted twice, and on a 1x1 tile all nine taps read the one pixel, so Box / 9 is
                // that pixel again.
                for (int32 DY = -1; DY <= 1; ++DY)
                    for (int32 DX = -1; DX <= 1; ++DX)
                        Box += At(C, std::clamp(X + DX, 0, W - 1), std::clamp(Y + DY, 0, H - 1));
                Out[(size_t(C) * H + Y) * W + X] =
                    0.75f * Box / 9.0f + 0.125f * At(C + 3, X, Y) + 0.125f * At(C + 6, X, Y);
            }
    return Out;
}

// Substring search, for lines of which a test knows only a part, such as a fixed prefix followed
// by the loader's own text.
bool AnyLineWith(const FScopedLogCapture& Capture, const FString& Needle)
{
    for (const FCapturedLogLine& Line : Capture.GetLines())
        if (Line.Text.find(Needle) != FString::npos)
            return true;
    return false;
}

// Runs one tile through an instance; returns the status and fills Out.
IModelInstanceRunSync::ERunSyncStatus RunTile(IModelInstanceCPU& Instance, std::vector<float>& In,
                                              int32 Channels, int32 W, int32 H, std::vector<float>& Out)
{
    // A refused shape comes back as the same Fail as a failed run, but leaves Out untouched; the
    // run's own status is only seen once the shapes are accepted.
    if (Instance.SetInputTensorShapes({FTensorShape{{1, uint32(Channels), uint32(H), uint32(W)}}}) !=
        IModelInstanceRunSync::ESetInputTensorShapesStatus::Ok)
        return IModelInstanceRunSync::ERunSyncStatus::Fail;
    // RandomTensor makes no negative values, so an element the session never wrote stays
    // recognisable as -1. The output has three channels whatever the input has.
    Out.assign(size_t(3) * W * H, -1.0f);
    return Instance.RunSync({FTensorBindingCPU{In.data(), In.size() * 4}},
                            {FTensorBindingCPU{Out.data(), Out.size() * 4}});
}

// Run first in a fresh process: once the library is loaded it stays loaded.
TEST(NNERuntimeORTStartup, MissingLibraryGivesAnErrorLineAndNoRuntimes)
{
    // LoadOnnxRuntime returns true at once when the environment exists and never looks at the path
    // again, so the missing file could not be provoked any more.
    if (IsOnnxRuntimeLoaded())
        GTEST_SKIP() << "the library is loaded already in this process";
    SetOnnxRuntimePath("/nonexistent/libonnxruntime.so.1");
    FScopedLogCapture Capture;
    // The module itself still loads; only its runtimes are absent, which the two lookups below
    // confirm.
    ASSERT_NE(nullptr, FModuleManager::Get().LoadModule("NNERuntimeORT"));
    EXPECT_TRUE(AnyLineWith(Capture, "Failed to load ONNX Runtime: "));
    EXPECT_FALSE(GetRuntime<INNERuntimeCPU>(NNERuntimeORTCpuName));
    EXPECT_FALSE(GetRuntime<INNERuntimeGPU>(NNERuntimeORTDmlName));
    // A failed load leaves the binding without an environment, so a later start-up tries again.
    // Unloading the module and clearing the override keep this test's path from reaching the
    // suites that follow.
    FModuleManager::Get().UnloadModule("NNERuntimeORT");
    SetOnnxRuntimePath("");
}

// Loads the module once for the whole suite against the real library. The runtimes are therefore
// shared by its tests, and a test that changes the registry has to put it back; Data is fresh for
// each test.
class NNERuntimeORT : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // The path must be set before the module loads, because start-up is when the library is
        // opened and a later path has no effect on a loaded one.
        SetOnnxRuntimePath(NNE_TEST_ORT_LIBRARY);
        FModuleManager::Get().LoadModule("NNERuntimeORT");
    }
    static void TearDownTestSuite() { FModuleManager::Get().UnloadModule("NNERuntimeORT"); }

    // Takes the whole route from file to instance. Null means a missing runtime, a refused model
    // or a failed session alike. The model pointer is dropped on return, so the tests also show
    // that an instance outlives the caller's handle to its model. Each call refills Data.
    std::shared_ptr<IModelInstanceCPU> CpuInstance(const char* Model)
    {
        Data.Init("onnx", ReadModel(Model));
        std::shared_ptr<INNERuntimeCPU> Runtime = GetRuntime<INNERuntimeCPU>(NNERuntimeORTCpuName);
        if (!Runtime)
            return nullptr;
        std::shared_ptr<IModelCPU> ModelCpu = Runtime->CreateModelCPU(Data);
        return ModelCpu ? ModelCpu->CreateModelInstanceCPU() : nullptr;
    }
    UNNEModelData Data;
};

// A lookup has to match both the name and the interface asked for: the DirectML name answers for
// GPU and RDG, while the CPU name gives nothing when asked for a GPU runtime.
TEST_F(NNERuntimeORT, RegistersBothRuntimesAndNoHlslOne)
{
    EXPECT_TRUE(GetRuntime<INNERuntimeCPU>(NNERuntimeORTCpuName));
    EXPECT_TRUE(GetRuntime<INNERuntimeGPU>(NNERuntimeORTDmlName));
    EXPECT_TRUE(GetRuntime<INNERuntimeRDG>(NNERuntimeORTDmlName));
    EXPECT_FALSE(GetRuntime<INNERuntimeGPU>(NNERuntimeORTCpuName)) << "the CPU runtime has no GPU interface";
    EXPECT_FALSE(GetRuntime<INNERuntimeRDG>("NNERuntimeRDGHlsl"));
}

TEST_F(NNERuntimeORT, PayloadIsTheFileUnchanged)
{
    const std::vector<uint8> Bytes = ReadModel("standin_spatial");
    // Without this check a missing model file would compare empty with empty and could pass.
    ASSERT_FALSE(Bytes.empty());
    Data.Init("onnx", Bytes);
    EXPECT_EQ(Bytes, *Data.GetModelData(NNERuntimeORTCpuName));
}

// One instance serves all four sizes, so its input shape must really be changeable between runs.
// The non-square tiles expose swapped width and height, and 1x1 exposes wrong border handling.
TEST_F(NNERuntimeORT, SpatialModelMatchesItsOracleOnSeveralTiles)
{
    std::shared_ptr<IModelInstanceCPU> Instance = CpuInstance("standin_spatial");
    ASSERT_TRUE(Instance);
    ASSERT_EQ(1u, Instance->GetInputTensorDescs().size());
    // Batch and channel count are fixed at 1 and 9; the two -1 entries are the height and width
    // left open by the model.
    EXPECT_EQ((std::vector<int64>{1, 9, -1, -1}), Instance->GetInputTensorDescs()[0].Shape.Dimensions);
    for (const FIntPoint Size : {FIntPoint(16, 12), FIntPoint(7, 5), FIntPoint(1, 1), FIntPoint(64, 64)})
    {
        SCOPED_TRACE(std::to_string(Size.X) + "x" + std::to_string(Size.Y));
        // The seed follows from the size, 1612 for 16x12 and 705 for 7x5, so each tile gets its
        // own data and a result left over from the previous size cannot match.
        std::vector<float> In = RandomTensor(size_t(9) * Size.X * Size.Y, uint32(Size.X * 100 + Size.Y));
        std::vector<float> Out;
        ASSERT_EQ(IModelInstanceRunSync::ERunSyncStatus::Ok, RunTile(*Instance, In, 9, Size.X, Size.Y, Out))
            << Instance->GetLastRunError();
        const std::vector<float> Expected = SpatialOracle(In, 9, Size.X, Size.Y);
        for (size_t I = 0; I < Out.size(); ++I)
            ASSERT_NEAR(Expected[I], Out[I], 1e-5) << "element " << I;
        EXPECT_TRUE(Instance->GetLastRunError().empty());
        // Shapes are in NCHW order, so the height comes before the width.
        EXPECT_EQ((FTensorShape{{1, 3, uint32(Size.Y), uint32(Size.X)}}),
                  Instance->GetOutputTensorShapes()[0]);
    }
}

// The identity model returns its first three input channels. The temporal one averages the spatial
// result with the previous output, so it is run for two frames with its own output fed back.
TEST_F(NNERuntimeORT, IdentityAndTemporalModels)
{
    std::shared_ptr<IModelInstanceCPU> Identity = CpuInstance("identity");
    ASSERT_TRUE(Identity);
    std::vector<float> In = RandomTensor(9 * 6 * 4, 3);
    In[0] = 1000.0f; // HDR values pass unchanged
    std::vector<float> Out;
    ASSERT_EQ(IModelInstanceRunSync::ERunSyncStatus::Ok, RunTile(*Identity, In, 9, 6, 4, Out));
    // The tolerance is relative to the value: 1.0 for the element of 1000, but only 0.002 for an
    // element of 2.
    for (size_t I = 0; I < Out.size(); ++I)
        EXPECT_NEAR(In[I], Out[I], 1e-3 * std::abs(In[I]));

    std::shared_ptr<IModelInstanceCPU> Temporal = CpuInstance("standin_temporal");
    ASSERT_TRUE(Temporal);
    const int32 W = 5, H = 3;
    // There is no history before the first frame, so zeros stand in and frame 0 must give half the
    // spatial result: an oracle value of 2.0 becomes 1.0.
    std::vector<float> Previous(size_t(3) * W * H, 0.0f);
    for (int Frame = 0; Frame < 2; ++Frame)
    {
        std::vector<float> Spatial = RandomTensor(size_t(9) * W * H, 10 + Frame);
        std::vector<float> Full = Spatial;
        // The order of appending is the channel layout: 9 spatial channels, 3 of the previous
        // output and 2 of flow make the 14 passed to RunTile. Planes lie one after another, so
        // joining the vectors is enough.
        Full.insert(Full.end(), Previous.begin(), Previous.end());
        const std::vector<float> Flow = RandomTensor(size_t(2) * W * H, 20 + Frame);
        Full.insert(Full.end(), Flow.begin(), Flow.end());
        ASSERT_EQ(IModelInstanceRunSync::ERunSyncStatus::Ok, RunTile(*Temporal, Full, 14, W, H, Out));
        const std::vector<float> Oracle = SpatialOracle(Spatial, 9, W, H);
        // The flow channels are random, yet the expected value has no term for them, so the output
        // must not depend on them.
        for (size_t I = 0; I < Out.size(); ++I)
            EXPECT_NEAR(0.5f * Oracle[I] + 0.5f * Previous[I], Out[I], 1e-5) << "frame " << Frame;
        // Feeds back the model's real output, not the oracle's, so rounding from frame 0 does not
        // add up in the comparison of frame 1.
        Previous = Out;
    }
}

// The model accepts 64x64 and fails at other sizes such as 32x16 only while running, after its
// shapes were accepted. That reaches the error path inside the library, which the shape checks in
// front of it would otherwise hide.
TEST_F(NNERuntimeORT, FailingModelFailsInsideOnnxRuntimeWithZeroedOutput)
{
    std::shared_ptr<IModelInstanceCPU> Instance = CpuInstance("failing");
    ASSERT_TRUE(Instance);
    std::vector<float> In = RandomTensor(9 * 64 * 64, 4);
    std::vector<float> Out;
    EXPECT_EQ(IModelInstanceRunSync::ERunSyncStatus::Ok, RunTile(*Instance, In, 9, 64, 64, Out))
        << "the one size";
    FScopedLogCapture Capture;
    In = RandomTensor(9 * 32 * 16, 5);
    EXPECT_EQ(IModelInstanceRunSync::ERunSyncStatus::Fail, RunTile(*Instance, In, 9, 32, 16, Out));
    const FString Error = Instance->GetLastRunError();
    // rfind with position 0 can only match at the start, so this is a test for the prefix.
    EXPECT_EQ(0u, Error.rfind("RunSync: ONNX Runtime error ", 0)) << Error;
    EXPECT_NE(FString::npos, Error.find("Reshape")) << "ONNX Runtime's own text: " << Error;
    // RunTile filled the buffer with -1, so zeros here prove that the failed run cleared it and a
    // caller never reads stale pixels.
    EXPECT_EQ(std::vector<float>(Out.size(), 0.0f), Out);
    EXPECT_TRUE(Capture.Contains(Error));
}

// Walks one instance through wrong calls in turn, then a right one, to show that no refusal leaves
// it unusable. For the 4x4 tile the input is 9 * 4 * 4 * 4 = 576 bytes and the output 3 * 4 * 4 *
// 4 = 192.
TEST_F(NNERuntimeORT, RunSyncMisuse)
{
    std::shared_ptr<IModelInstanceCPU> Instance = CpuInstance("standin_spatial");
    ASSERT_TRUE(Instance);
    std::vector<float> In(9 * 4 * 4), Out(3 * 4 * 4, 7.0f);
    // Shapes have not been set yet. Out starts at 7, so the zeros checked below come from the
    // refused run.
    EXPECT_EQ(IModelInstanceRunSync::ERunSyncStatus::Fail,
              Instance->RunSync({FTensorBindingCPU{In.data(), In.size() * 4}},
                                {FTensorBindingCPU{Out.data(), Out.size() * 4}}));
    EXPECT_EQ("Input shapes are not set, please call SetInputTensorShapes.", Instance->GetLastRunError());
    EXPECT_EQ(std::vector<float>(Out.size(), 0.0f), Out);

    // The model's input has four dimensions with nine channels; three dimensions, or four with
    // three channels, must be refused before any run.
    EXPECT_EQ(IModelInstanceRunSync::ESetInputTensorShapesStatus::Fail,
              Instance->SetInputTensorShapes({FTensorShape{{9, 4, 4}}}))
        << "rank";
    EXPECT_EQ(IModelInstanceRunSync::ESetInputTensorShapesStatus::Fail,
              Instance->SetInputTensorShapes({FTensorShape{{1, 3, 4, 4}}}))
        << "channels";
    ASSERT_EQ(IModelInstanceRunSync::ESetInputTensorShapesStatus::Ok,
              Instance->SetInputTensorShapes({FTensorShape{{1, 9, 4, 4}}}));
    // The pointer is good but the stated size covers four floats only; the size is checked against
    // the shape before the data is used.
    EXPECT_EQ(IModelInstanceRunSync::ERunSyncStatus::Fail,
              Instance->RunSync({FTensorBindingCPU{In.data(), 16}},
                                {FTensorBindingCPU{Out.data(), Out.size() * 4}}));
    EXPECT_EQ("RunSync: input binding 0 holds 16 bytes, 576 expected.", Instance->GetLastRunError());
    EXPECT_EQ(
        IModelInstanceRunSync::ERunSyncStatus::Fail,
        Instance->RunSync({FTensorBindingCPU{In.data(), In.size() * 4}}, {FTensorBindingCPU{Out.data(), 8}}));
    EXPECT_EQ("RunSync: output binding 0 holds 8 bytes, 192 expected.", Instance->GetLastRunError());
    // Empty binding lists must be refused as well, although the shapes are set.
    EXPECT_EQ(IModelInstanceRunSync::ERunSyncStatus::Fail, Instance->RunSync({}, {}));
    EXPECT_EQ(IModelInstanceRunSync::ERunSyncStatus::Ok,
              Instance->RunSync({FTensorBindingCPU{In.data(), In.size() * 4}},
                                {FTensorBindingCPU{Out.data(), Out.size() * 4}}));
    EXPECT_TRUE(Instance->GetLastRunError().empty()) << "cleared by a good run";
}

// Bad data is caught at two different stages: a wrong file type when the model is created,
// unreadable contents only when an instance opens a session on them.
TEST_F(NNERuntimeORT, UnusableModelData)
{
    FScopedLogCapture Capture;
    std::shared_ptr<INNERuntimeCPU> Runtime = GetRuntime<INNERuntimeCPU>(NNERuntimeORTCpuName);
    ASSERT_TRUE(Runtime);
    Data.Init("tflite", {1, 2, 3});
    EXPECT_EQ(ECanCreateModelStatus::Fail, Runtime->CanCreateModelCPU(Data));
    EXPECT_EQ(nullptr, Runtime->CreateModelCPU(Data));
    EXPECT_TRUE(
        Capture.Contains("Cannot create a CPU model from the model data with id " + Data.GetFileId()));
    // Bytes that are no model: the model is made, its session is not.
    Data.Init("onnx", {1, 2, 3});
    std::shared_ptr<IModelCPU> Model = Runtime->CreateModelCPU(Data);
    ASSERT_TRUE(Model);
    EXPECT_EQ(nullptr, Model->CreateModelInstanceCPU());
    EXPECT_TRUE(Capture.Contains("Session creation failed."));
}

// The library under test has no DirectML provider. Creating the model does not touch the provider,
// so it succeeds for both interfaces, and the failure appears when an instance sets up its session
// options.
TEST_F(NNERuntimeORT, OrdinaryDirectMLModelsFailAtInstanceSetUp)
{
    FScopedLogCapture Capture;
    Data.Init("onnx", ReadModel("standin_spatial"));
    std::shared_ptr<IModelGPU> Gpu = GetRuntime<INNERuntimeGPU>(NNERuntimeORTDmlName)->CreateModelGPU(Data);
    ASSERT_TRUE(Gpu);
    // Models made through the ordinary interface do not carry the render-adapter flag; only
    // CreateRenderAdapterDmlModelGPU sets it.
    EXPECT_FALSE(IsDirectMLOnRenderAdapter(*Gpu));
    EXPECT_EQ(nullptr, Gpu->CreateModelInstanceGPU());
    EXPECT_TRUE(
        Capture.Contains("Failed to add DirectML execution provider to OnnxRuntime session options: DML "
                         "execution provider is not supported in this build. "));
    std::shared_ptr<IModelRDG> Rdg = GetRuntime<INNERuntimeRDG>(NNERuntimeORTDmlName)->CreateModelRDG(Data);
    ASSERT_TRUE(Rdg);
    EXPECT_EQ(nullptr, Rdg->CreateModelInstanceRDG());
}

TEST_F(NNERuntimeORT, RenderAdapterModelFailsOrRunsOnTheCpuProvider)
{
    Data.Init("onnx", ReadModel("standin_spatial"));
    std::shared_ptr<IModelGPU> Model = CreateRendererDeviceDmlModel(&Data);
    ASSERT_TRUE(Model);
    EXPECT_TRUE(IsDirectMLOnRenderAdapter(*Model));
    {
        // With the variable at 0 the missing provider is an error and no instance is made. The
        // scope ends before the second attempt, which then succeeds on the same model with the
        // variable's former value.
        FScopedCVar Off("r.Velmora.NNE.DmlOnCpu", 0);
        FScopedLogCapture Capture;
        EXPECT_EQ(nullptr, Model->CreateModelInstanceGPU());
        EXPECT_TRUE(AnyLineWith(Capture, "Could not configure DirectML without meta commands: DML execution "
                                         "provider is not supported in this build."));
    }
    FScopedLogCapture Capture;
    std::shared_ptr<IModelInstanceGPU> Instance = Model->CreateModelInstanceGPU();
    ASSERT_TRUE(Instance);
    EXPECT_TRUE(IsDirectMLOnRenderAdapter(*Instance));
    int Warnings = 0;
    for (const FCapturedLogLine& Line : Capture.GetLines())
        Warnings += Line.Verbosity == ELogVerbosity::Warning ? 1 : 0;
    // Falling back to the CPU provider has to be announced, and exactly once per instance.
    EXPECT_EQ(1, Warnings);
    std::vector<float> In = RandomTensor(9 * 8 * 8, 6), Out(3 * 8 * 8);
    ASSERT_EQ(IModelInstanceRunSync::ESetInputTensorShapesStatus::Ok,
              Instance->SetInputTensorShapes({FTensorShape{{1, 9, 8, 8}}}));
    // The GPU bindings carry ordinary host memory here, which works because the session runs on
    // the CPU provider.
    ASSERT_EQ(IModelInstanceRunSync::ERunSyncStatus::Ok,
              Instance->RunSync({FTensorBindingGPU{In.data(), In.size() * 4}},
                                {FTensorBindingGPU{Out.data(), Out.size() * 4}}));
    const std::vector<float> Expected = SpatialOracle(In, 9, 8, 8);
    for (size_t I = 0; I < Out.size(); ++I)
        ASSERT_NEAR(Expected[I], Out[I], 1e-5);
}

// Separates the two kinds of refusal: unusable data gives null with an error line, whereas a
// missing or foreign runtime gives null silently. The end of the test restores the registry.
TEST_F(NNERuntimeORT, RenderAdapterEntryWithMissingRuntimeOrBadData)
{
    {
        FScopedLogCapture Capture;
        EXPECT_EQ(nullptr, CreateRenderAdapterDmlModelGPU(nullptr));
        EXPECT_TRUE(Capture.Contains("Cannot create a GPU model from the model data with id "));
        Data.Init("onnx-but-not", {1});
        EXPECT_EQ(nullptr, CreateRenderAdapterDmlModelGPU(&Data));
        EXPECT_TRUE(
            Capture.Contains("Cannot create a GPU model from the model data with id " + Data.GetFileId()));
    }
    // A foreign runtime under the name, then none: null without a line.
    class FForeign : public INNERuntime, public INNERuntimeGPU
    {
    public:
        FString GetRuntimeName() const override { return NNERuntimeORTDmlName; }
        std::shared_ptr<const std::vector<uint8>> CreateModelData(const FString&,
                                                                  const std::vector<uint8>& D) override
        {
            return std::make_shared<std::vector<uint8>>(D);
        }
        ECanCreateModelStatus CanCreateModelGPU(UNNEModelData&) const override
        {
            return ECanCreateModelStatus::Ok;
        }
        std::shared_ptr<IModelGPU> CreateModelGPU(UNNEModelData&) override { return nullptr; }
    };
    // The data is valid from here on, so the nulls below can only come from the runtime.
    Data.Init("onnx", ReadModel("standin_spatial"));
    FScopedLogCapture Capture;
    RegisterRuntime(std::make_shared<FForeign>());
    EXPECT_EQ(nullptr, CreateRenderAdapterDmlModelGPU(&Data));
    UnregisterRuntime(NNERuntimeORTDmlName);
    EXPECT_EQ(nullptr, CreateRenderAdapterDmlModelGPU(&Data));
    EXPECT_TRUE(Capture.GetLines().empty());
    // The suite loads the module once, so without this the later tests would find no DirectML
    // runtime. The final check also shows that the same data works again.
    RegisterRuntime(std::make_shared<UNNERuntimeORTDmlProxy>());
    EXPECT_TRUE(CreateRenderAdapterDmlModelGPU(&Data));
}

// The result is a position in the enumeration, not an identifier: 0x2222 is the second entry and
// gives 1. An unknown identifier and an empty list both give -1.
TEST(NNERuntimeORTAdapters, LuidMatchFindsTheRenderingAdapter)
{
    const std::vector<FDxgiAdapterDesc> Adapters = {
        {"Integrated", 0x1111}, {"Discrete", 0x2222}, {"Basic Render Driver", 0x3333}};
    EXPECT_EQ(1, FindAdapterIndexByLuid(Adapters, 0x2222)) << "rendering on the second GPU";
    EXPECT_EQ(0, FindAdapterIndexByLuid(Adapters, 0x1111));
    EXPECT_EQ(-1, FindAdapterIndexByLuid(Adapters, 0x4444));
    EXPECT_EQ(-1, FindAdapterIndexByLuid({}, 0x1111));
}
} // namespace

// Once the output shapes are known (declared, or learnt from a first run), the session writes straight
// into the caller's output memory; a new input shape forgets them again.
TEST_F(NNERuntimeORT, RunsWithKnownOutputShapesWriteIntoTheBindings)
{
    std::shared_ptr<IModelInstanceCPU> Identity = CpuInstance("identity");
    ASSERT_TRUE(Identity);
    // The second size runs on the same instance, so an output shape remembered from 6x4 would be
    // wrong for 3x5.
    for (const auto& [W, H] : {std::pair(6, 4), std::pair(3, 5)})
    {
        SCOPED_TRACE(W);
        ASSERT_EQ(IModelInstanceRunSync::ESetInputTensorShapesStatus::Ok,
                  Identity->SetInputTensorShapes({FTensorShape{{1, 9, uint32(H), uint32(W)}}}));
        EXPECT_TRUE(Identity->GetOutputTensorShapes().empty()) << "dynamic: known after the first run";
        // Run 0 learns the output shape; runs 1 and 2 start with it known and take the direct
        // path. New input and a fresh -1 buffer each time make a skipped write visible.
        for (int32 Run = 0; Run < 3; ++Run)
        {
            std::vector<float> In = RandomTensor(size_t(9) * W * H, 40 + Run), Out(size_t(3) * W * H, -1.0f);
            ASSERT_EQ(IModelInstanceRunSync::ERunSyncStatus::Ok,
                      Identity->RunSync({FTensorBindingCPU{In.data(), In.size() * 4}},
                                        {FTensorBindingCPU{Out.data(), Out.size() * 4}}));
            for (size_t I = 0; I < Out.size(); ++I)
                ASSERT_EQ(In[I], Out[I]) << "run " << Run << " element " << I;
            ASSERT_EQ(Identity->GetOutputTensorShapes().size(), 1u);
            EXPECT_EQ(Identity->GetOutputTensorShapes()[0], (FTensorShape{{1, 3, uint32(H), uint32(W)}}));
        }
    }
    // A binding of another size than the known shape is refused with the copy path's text.
    std::vector<float> In = RandomTensor(size_t(9) * 3 * 5, 35), Small(7);
    EXPECT_EQ(IModelInstanceRunSync::ERunSyncStatus::Fail,
              Identity->RunSync({FTensorBindingCPU{In.data(), In.size() * 4}},
                                {FTensorBindingCPU{Small.data(), 28}}));
    EXPECT_EQ("RunSync: output binding 0 holds 28 bytes, 180 expected.", Identity->GetLastRunError());
}
