// Activation of the neural denoiser through its scene-view extension: registration as "NNEDenoiser",
// the 300-family timeout, recreation only on a configuration change, asset failures leaving the renderer
// its fallback, and the hand-over between the two threads.
#include "NNEDenoiserViewExtension.h"
#include "NNERuntimeORT.h"

#include "HAL/IConsoleManager.h"
#include "Logging/LogCapture.h"
#include "Modules/ModuleManager.h"
#include "SceneView.h"
#include "ScopedCVar.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace
{
// Counts the captured lines that contain the text, not its occurrences: a line holding it twice
// still adds one. The tests can therefore read the result as the number of events logged.
int CountLines(const FScopedLogCapture& Capture, const FString& Needle)
{
    int Count = 0;
    for (const FCapturedLogLine& Line : Capture.GetLines())
        Count += Line.Text.find(Needle) != FString::npos ? 1 : 0;
    return Count;
}

// Looks only at the spatial kind, so tests that care about the spatial-temporal denoiser query
// that list themselves.
bool IsNNEDenoiserRegistered()
{
    return GetRegisteredDenoiserNames(EPathTracingDenoiserKind::Spatial).find("NNEDenoiser") != FString::npos;
}

// Adds no passes. It exists to occupy a place in the spatial registry, so that a lookup has
// something other than the neural denoiser to find.
class FStandInOIDN final : public IPathTracingSpatialDenoiser
{
public:
    void AddPasses(FRDGBuilder&, const FSceneView&, const FPathTracingSpatialDenoiserInputs&) const override
    {
    }
};

class NNEDenoiserExtension : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // The library path must be set before the module is loaded, because the module opens ONNX
        // Runtime in its StartupModule and registers no runtimes if that fails.
        SetOnnxRuntimePath(NNE_TEST_ORT_LIBRARY);
        FModuleManager::Get().LoadModule("NNERuntimeORT");
        SetNNEDenoiserModelDir(NNE_TEST_MODEL_DIR);
    }
    static void TearDownTestSuite() { FModuleManager::Get().UnloadModule("NNERuntimeORT"); }
    void SetUp() override
    {
        PathTraced.EngineShowFlags.PathTracing = true;
        Raster.EngineShowFlags.PathTracing = false;
        // Both families point at the same view, so switching between them changes nothing but the
        // PathTracing flag.
        PathTraced.Views = {&View};
        Raster.Views = {&View};
        View.UnscaledViewRect = FIntRect(0, 0, 64, 32);
    }
    // The denoiser registry outlives the fixture. Without this, a denoiser published by one test
    // would still be found by the next.
    void TearDown() override { UnregisterPathTracingDenoiser("NNEDenoiser"); }
    FSceneView View;
    FSceneViewFamily PathTraced, Raster;
    FScopedCVar RayTracing{"r.Raytracing.Enable", 1};
};

TEST_F(NNEDenoiserExtension, ActivatesOnPathTracingAndRegistersOnTheRenderThreadHook)
{
    FScopedLogCapture Capture;
    // Made through NewExtension, so the static calls below reach it by way of the extension list,
    // as a renderer's calls would.
    auto Extension = FSceneViewExtensions::NewExtension<FNNEDenoiserViewExtension>();
    FSceneViewExtensions::BeginRenderViewFamily(PathTraced);
    EXPECT_TRUE(Extension->IsActive());
    EXPECT_FALSE(IsNNEDenoiserRegistered()) << "registration waits for the rendering thread's hook";
    FSceneViewExtensions::PreRenderView_RenderThread(View);
    EXPECT_TRUE(IsNNEDenoiserRegistered());
    ASSERT_NE(nullptr, FindSpatialDenoiser(true));
    // The generated models are stand-ins by the asset table's default.
    EXPECT_TRUE(FindSpatialDenoiser(true)->IsStandIn());
    EXPECT_EQ(1, CountLines(Capture, "Activating..."));
    EXPECT_EQ(1, CountLines(Capture, "reason=first-view"));
    EXPECT_EQ(1, CountLines(Capture, "source=other-view-family"));
    // One line is expected for each denoiser kind. Here fallback=1 marks that the CPU runtime
    // stands in for the one requested; a later test asks for the CPU type outright and expects
    // fallback=0.
    EXPECT_EQ(2, CountLines(Capture, "actualRuntimeName=\"NNERuntimeORTCpu\" fallback=1")) << "both kinds";
    EXPECT_NE(FString::npos,
              GetRegisteredDenoiserNames(EPathTracingDenoiserKind::SpatialTemporal).find("NNEDenoiser"));
    // A scene capture is a new source kind: one more line, nothing recreated.
    FSceneView Capture2;
    Capture2.bIsSceneCapture = true;
    FSceneViewFamily CaptureFamily;
    CaptureFamily.EngineShowFlags.PathTracing = true;
    CaptureFamily.Views = {&Capture2};
    // Evaluated on the extension itself, with the capture view's own family. The model-select
    // count staying at 2 shows that a new source kind does not recreate the denoisers.
    Extension->EvaluateDenoiserViewState(CaptureFamily);
    EXPECT_EQ(1, CountLines(Capture, "reason=first-source-kind"));
    EXPECT_EQ(1, CountLines(Capture, "sceneCapture=1"));
    EXPECT_EQ(2, CountLines(Capture, "event=model-select"));
}

TEST_F(NNEDenoiserExtension, DeactivatesAfter300FamiliesWithoutPathTracing)
{
    // Constructed directly instead of through NewExtension, so the test plays both threads itself:
    // EvaluateDenoiserViewState decides, PublishPendingDenoisers applies.
    FNNEDenoiserViewExtension Extension;
    Extension.EvaluateDenoiserViewState(PathTraced);
    Extension.PublishPendingDenoisers();
    ASSERT_TRUE(IsNNEDenoiserRegistered());
    // Capture starts after activation, so the lines counted below belong to the timeout.
    FScopedLogCapture Capture;
    // The counter runs down. With a limit of 300, 299 raster families leave it at 1 with the
    // extension still active, and one more family deactivates it.
    for (int32 I = 0; I < NNEDenoiserTimeoutLimit - 1; ++I)
        Extension.EvaluateDenoiserViewState(Raster);
    EXPECT_TRUE(Extension.IsActive());
    EXPECT_EQ(1, Extension.GetTimeoutCounter());
    Extension.EvaluateDenoiserViewState(Raster);
    EXPECT_FALSE(Extension.IsActive());
    EXPECT_EQ(1, CountLines(Capture, "Deactivating and free all resources..."));
    EXPECT_TRUE(IsNNEDenoiserRegistered()) << "until the rendering thread's hook";
    // Deactivation only queues the removal. The registry changes here, which is why the denoiser
    // was still registered one line earlier.
    Extension.PublishPendingDenoisers();
    EXPECT_FALSE(IsNNEDenoiserRegistered());
    // Path tracing again: everything is made anew.
    Extension.EvaluateDenoiserViewState(PathTraced);
    Extension.PublishPendingDenoisers();
    EXPECT_TRUE(IsNNEDenoiserRegistered());
}

TEST_F(NNEDenoiserExtension, RecreatesOnlyOnAConfigurationChange)
{
    FNNEDenoiserViewExtension Extension;
    FScopedLogCapture Capture;
    // Five evaluations under one configuration must create once, giving two model-select lines
    // rather than ten.
    for (int I = 0; I < 5; ++I)
        Extension.EvaluateDenoiserViewState(PathTraced);
    EXPECT_EQ(2, CountLines(Capture, "event=model-select")) << "one spatial, one spatial-temporal";
    {
        // A configuration change recreates both kinds. The asset change takes the count from 2 to
        // 4, and the runtime type change below, made while this override is still in force, takes
        // it to 6.
        FScopedCVar Asset("NNEDenoiser.Asset", 1);
        Extension.EvaluateDenoiserViewState(PathTraced);
        EXPECT_EQ(1,
                  CountLines(Capture, "event=model-select kind=spatial asset=\"NNEDenoiserOIDN2Identity\""));
        FScopedCVar Type("NNEDenoiser.Runtime.Type", 0);
        Extension.EvaluateDenoiserViewState(PathTraced);
        EXPECT_EQ(6, CountLines(Capture, "event=model-select"));
        EXPECT_EQ(2, CountLines(Capture,
                                "requestedRuntimeType=CPU requestedRuntimeName=\"\" "
                                "actualRuntimeType=CPU actualRuntimeName=\"NNERuntimeORTCpu\" fallback=0"));
    }
    // Three creations have happened without a publish in between. One publish must still leave a
    // denoiser registered.
    Extension.PublishPendingDenoisers();
    EXPECT_TRUE(IsNNEDenoiserRegistered());
}

TEST_F(NNEDenoiserExtension, AbsentAssetLeavesTheRendererItsFallback)
{
    // Gives the lookup below an alternative. With the neural asset missing,
    // FindSpatialDenoiser(true) must return null while FindSpatialDenoiser(false) still yields
    // this one.
    RegisterPathTracingSpatialDenoiser(std::make_unique<FStandInOIDN>(), "OIDN");
    FScopedCVar Asset("NNEDenoiser.Asset", 5);
    FNNEDenoiserViewExtension Extension;
    FScopedLogCapture Capture;
    Extension.EvaluateDenoiserViewState(PathTraced);
    Extension.PublishPendingDenoisers();
    EXPECT_EQ(1, CountLines(Capture, "asset=\"NNEDenoiserOIDN2High\" success=0 reason=asset-load-failed"));
    EXPECT_TRUE(Capture.Contains("Could not load denoiser model data asset!"));
    EXPECT_TRUE(Capture.Contains("Could not create denoiser from asset NNEDenoiserOIDN2High!"));
    EXPECT_FALSE(IsNNEDenoiserRegistered());
    EXPECT_EQ(nullptr, FindSpatialDenoiser(true));
    EXPECT_EQ("OIDN", FindDenoiserName(EPathTracingDenoiserKind::Spatial, FindSpatialDenoiser(false)));
    // TearDown removes only "NNEDenoiser", so this test has to take its own entry out again.
    UnregisterPathTracingDenoiser("OIDN");
}

TEST_F(NNEDenoiserExtension, EmptyAssetNameIsRefused)
{
    UNNEDenoiserSettings& Settings = UNNEDenoiserSettings::GetMutableDefault();
    // The settings object is shared by the whole process, so the name is put back right after the
    // evaluation, before the results are checked.
    const FString Saved = Settings.DefaultAssetName;
    Settings.DefaultAssetName.clear();
    FNNEDenoiserViewExtension Extension;
    FScopedLogCapture Capture;
    Extension.EvaluateDenoiserViewState(PathTraced);
    Settings.DefaultAssetName = Saved;
    EXPECT_EQ(1, CountLines(Capture, "asset=\"\" success=0 reason=asset-name-empty"));
    EXPECT_TRUE(Capture.Contains("Asset name not set!"));
}

TEST_F(NNEDenoiserExtension, TileSizeOverrideIsClampedAndApplied)
{
    FScopedLogCapture Capture;
    // Two limits act in turn. An overlap of 8 on both sides uses up 16, so the asset's minimum of
    // 16 becomes 17. The requested maximum of 4 is below that and is raised to 17, which then
    // replaces the asset's 256.
    EXPECT_TRUE(CreateGenericDenoiserFromAsset("NNEDenoiserStandInSpatial", EDenoiserRuntimeType::CPU, "", 4,
                                               "spatial"));
    EXPECT_TRUE(Capture.Contains(
        "Maximum tile size override 4 smaller than minimum tile size 17 supported by asset!"));
    EXPECT_TRUE(Capture.Contains("Applied maximum tile size override 17 to assets maximum tile size 256."));
    EXPECT_EQ(1, CountLines(Capture, "tiling=1/8/17/17"));
    EXPECT_EQ(1, CountLines(Capture, "Minimum tile size 16 too small for overlap 8, using 17."));
}

TEST_F(NNEDenoiserExtension, HandOverBetweenThreads)
{
    FNNEDenoiserViewExtension Extension;
    std::atomic<bool> bStop{false};
    std::thread RenderThread(
        [&]
        {
            // Publishes without pause, so that it overlaps as often as possible with the creations
            // on the test's thread.
            while (!bStop.load())
                Extension.PublishPendingDenoisers();
        });
    for (int I = 0; I < 12; ++I)
    {
        // Alternating between assets 0 and 1 gives each evaluation a configuration different from
        // the one before, so each pass creates new denoisers to hand over.
        FScopedCVar Asset("NNEDenoiser.Asset", I % 2);
        Extension.EvaluateDenoiserViewState(PathTraced);
    }
    bStop.store(true);
    RenderThread.join();
    // The thread may have made its last pass before the final evaluation finished. This publish,
    // made after the join, picks up whatever is left.
    Extension.PublishPendingDenoisers();
    EXPECT_TRUE(IsNNEDenoiserRegistered());
    EXPECT_NE(FString::npos,
              GetRegisteredDenoiserNames(EPathTracingDenoiserKind::SpatialTemporal).find("NNEDenoiser"))
        << "the two kinds of one creation are published together";
    EXPECT_TRUE(Extension.IsActive());
}

TEST(SceneViewExtensions, ListHoldsExtensionsWeakly)
{
    class FCounting : public ISceneViewExtension
    {
    public:
        int Families = 0, Views = 0;
        void BeginRenderViewFamily(FSceneViewFamily&) override { ++Families; }
        void PreRenderView_RenderThread(const FSceneView&) override { ++Views; }
    };
    // Measured relative to the current size, so the test does not depend on the list being empty
    // at the start.
    const size_t Before = FSceneViewExtensions::GetActiveExtensions().size();
    auto Extension = FSceneViewExtensions::NewExtension<FCounting>();
    EXPECT_EQ(Before + 1, FSceneViewExtensions::GetActiveExtensions().size());
    FSceneViewFamily Family;
    FSceneView View;
    FSceneViewExtensions::BeginRenderViewFamily(Family);
    FSceneViewExtensions::PreRenderView_RenderThread(View);
    EXPECT_EQ(1, Extension->Families);
    EXPECT_EQ(1, Extension->Views);
    // Drops the test's own reference. The list returning to its earlier size shows that it did not
    // keep the extension alive.
    Extension.reset();
    EXPECT_EQ(Before, FSceneViewExtensions::GetActiveExtensions().size());
}
} // namespace
