// The denoiser registry and the path tracer's denoise dispatch: slots and case-insensitive names, the
// fallback chain with its reason codes and lines, and when the path tracer denoises.
#include "PathTracingDenoise.h"

#include "CountingDenoisers.h"
#include "HAL/IConsoleManager.h"
#include "Logging/LogCapture.h"
#include "RenderGraphUtils.h"
#include "RenderTestScenes.h"
#include "RHICommandList.h"
#include "Scene.h"
#include "SceneRenderer.h"
#include "SceneViewState.h"
#include "ScopedCVar.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace RendererTest;

namespace
{
// Gives copies of the matching texts in the order they were captured, so a test can index them.
// The match is a plain substring search: "event=register" does not also pick up
// "event=unregister", because "un" follows the equals sign there.
std::vector<FString> LinesWith(const FScopedLogCapture& Capture, const FString& Needle)
{
    std::vector<FString> Found;
    for (const FCapturedLogLine& Line : Capture.GetLines())
        if (Line.Text.find(Needle) != FString::npos)
            Found.push_back(Line.Text);
    return Found;
}

// Reads one name=value pair from a log line. The space put before the name keeps a search for
// "selected" from hitting the tail of a longer name, and it means the field can't be the first
// thing on the line. Quotes stay in the value, so expected strings carry them too, and a quoted
// value holding a space would be cut at that space.
FString Field(const FString& Line, const FString& Name)
{
    const size_t At = Line.find(" " + Name + "=");
    if (At == FString::npos)
        return "<missing>";
    // The 2 skips the leading space and the equals sign around the name.
    const size_t Start = At + Name.size() + 2;
    // For the last field no space follows, so find gives npos; npos minus Start is still a huge
    // count, and substr clamps it to the end of the line.
    return Line.substr(Start, Line.find(' ', Start) - Start);
}

// The smallest view that counts as a path-traced export. View keeps a pointer to the Family beside
// it, so don't copy or move this struct: the copy's view would still point at the first object's
// family.
struct FExportView
{
    FSceneViewFamily Family;
    FSceneView View;
    FExportView()
    {
        Family.EngineShowFlags.PathTracing = true;
        Family.bPathTracedExportFamily = true;
        View.Family = &Family;
        View.bIsOfflineRender = true;
        View.PathTracerExportSettings.bExportPipeline = true;
        View.PathTracerExportSettings.FailureRecord = MakeDenoiserFailureRecord();
        // Same size as the 4 x 2 textures in RunDispatch; the log shows it as viewRect=0,0,4,2.
        View.UnscaledViewRect = FIntRect(0, 0, 4, 2);
    }
};

// Runs the dispatch on a 4 x 2 radiance of a known colour and returns the resulting image's first texel.
FLinearColor RunDispatch(const FSceneView& View, FPathTracingDenoiserDispatchInputs* KeepInputs = nullptr,
                         bool bSelectSpatialOnly = false)
{
    FRHICommandListImmediate CmdList;
    // Declared outside the graph because the extraction fills it during Execute and it is read
    // back afterwards.
    FTextureRHIRef Result;
    FRDGBuilder GraphBuilder(CmdList);
    const FRDGTextureDesc Desc =
        FRDGTextureDesc::Create2D(FIntPoint(4, 2), PF_A32B32G32R32F, ETextureCreateFlags::ShaderResource);
    // Starting from the caller's inputs carries over what must survive between runs, such as
    // FrameIndex and History. The texture inputs are replaced below, since a graph texture belongs
    // to the builder that made it.
    FPathTracingDenoiserDispatchInputs Inputs =
        KeepInputs ? *KeepInputs : FPathTracingDenoiserDispatchInputs();
    Inputs.Radiance = GraphBuilder.CreateTexture(Desc, "Radiance");
    // Each colour channel differs, so one channel is enough to recognise untouched radiance: green
    // 3 or blue 4.
    AddClearRenderTargetPass(GraphBuilder, Inputs.Radiance, FLinearColor(2, 3, 4, 1));
    const FRDGTextureDesc HalfDesc =
        FRDGTextureDesc::Create2D(FIntPoint(4, 2), PF_FloatRGBA, ETextureCreateFlags::ShaderResource);
    Inputs.Albedo = GraphBuilder.CreateTexture(HalfDesc, "Albedo");
    Inputs.Normal = GraphBuilder.CreateTexture(HalfDesc, "Normal");
    AddClearRenderTargetPass(GraphBuilder, Inputs.Albedo, FLinearColor(1, 1, 1, 1));
    AddClearRenderTargetPass(GraphBuilder, Inputs.Normal, FLinearColor(0, 0, 1, 1));
    FRDGTextureRef Out;
    // The two entry points hand back their result differently: SelectSpatialDenoiser writes into a
    // texture the caller supplies, while AddPathTracingDenoiserPasses returns the texture to read.
    if (bSelectSpatialOnly)
    {
        Out = GraphBuilder.CreateTexture(Desc, "Output");
        SelectSpatialDenoiser(GraphBuilder, View, 1, Inputs, Out);
    }
    else
    {
        Out = AddPathTracingDenoiserPasses(GraphBuilder, View, 1, Inputs);
    }
    // Must be queued before Execute, or the output would not outlive the graph.
    GraphBuilder.QueueTextureExtraction(Out, &Result);
    GraphBuilder.Execute();
    // Only the history goes back to the caller; the texture references in Inputs mean nothing once
    // this graph is gone.
    if (KeepInputs)
        KeepInputs->History = Inputs.History;
    // A negative colour can't be mistaken for radiance or for a denoised result, so a missing
    // output fails the caller's comparison instead of crashing here.
    if (!Result)
        return FLinearColor(-1, -1, -1, -1);
    uint32 Stride = 0;
    const float* Texels =
        static_cast<const float*>(CmdList.LockTexture2D(Result.get(), 0, RLM_ReadOnly, Stride));
    // Copied before the unlock, after which the mapped pointer may no longer be read. The format
    // stores four floats per texel, so the first four are texel 0 and the row stride isn't needed.
    FLinearColor First(Texels[0], Texels[1], Texels[2], Texels[3]);
    CmdList.UnlockTexture2D(Result.get(), 0);
    return First;
}
} // namespace

// Walks one registry through register, lookup, free and reuse, then checks the lines those steps
// logged. The order of the steps matters, since slots depend on who registered and left before.
TEST(PathTracingDenoiserRegistry, NamesIgnoreCaseAndTheFirstRegisteredIsTheLowestSlot)
{
    FScopedLogCapture Capture;
    // Held by pointer so that each registration can be ended in the middle of the test, in an
    // order that scope exit would not give.
    auto A = std::make_unique<FScopedTestDenoiser>("OIDN", true, false);
    auto B = std::make_unique<FScopedTestDenoiser>("Beta", true, false);
    // The listing is sorted by name, not by slot: OIDN registered first and holds the lower slot,
    // yet Beta is printed first.
    EXPECT_EQ(GetRegisteredDenoiserNames(EPathTracingDenoiserKind::Spatial), "Beta,OIDN");
    EXPECT_EQ(GetRegisteredDenoiserNames(EPathTracingDenoiserKind::SpatialTemporal), "none");
    {
        FScopedCVar Name("r.PathTracing.Denoiser.Name", FString("oidn"));
        // Passing true asks for an exact name match with no fallback; "oidn" finds "OIDN" because
        // case is ignored.
        const IPathTracingSpatialDenoiser* Found = FindSpatialDenoiser(true);
        ASSERT_NE(Found, nullptr);
        EXPECT_EQ(FindDenoiserName(EPathTracingDenoiserKind::Spatial, Found), "OIDN");
    }
    // The default name is missing: the exact lookup fails, the fallback is the lowest slot.
    EXPECT_EQ(FindSpatialDenoiser(true), nullptr);
    EXPECT_EQ(FindDenoiserName(EPathTracingDenoiserKind::Spatial, FindSpatialDenoiser(false)), "OIDN");
    // Freeing OIDN's slot and registering a new name puts that name in the freed, lowest slot.
    A.reset();
    // Beta keeps its own slot, and with the first one empty it is now the lowest occupied one.
    EXPECT_EQ(FindDenoiserName(EPathTracingDenoiserKind::Spatial, FindSpatialDenoiser(false)), "Beta");
    FScopedTestDenoiser C("Gamma", true, false);
    // Gamma registered last but wins the fallback, so the fallback follows slot position and not
    // registration time.
    EXPECT_EQ(FindDenoiserName(EPathTracingDenoiserKind::Spatial, FindSpatialDenoiser(false)), "Gamma");
    B.reset();

    const std::vector<FString> Registers = LinesWith(Capture, "event=register");
    // One line each for OIDN, Beta and Gamma, so index 1 below is Beta's and already lists both
    // names.
    ASSERT_EQ(Registers.size(), 3u);
    EXPECT_EQ(Registers[1],
              "[PTDenoiserDiag] event=register capture=none selected=\"Beta\" selectedKind=spatial "
              "spatialRegistered=\"Beta,OIDN\" temporalRegistered=\"none\"");
    const std::vector<FString> Unregisters = LinesWith(Capture, "event=unregister");
    // Only A and B have been reset at this point; Gamma is still registered until the test ends.
    ASSERT_EQ(Unregisters.size(), 2u);
    // "selected" names the denoiser being removed, while the registered lists show what is left
    // after the removal.
    EXPECT_EQ(Unregisters[0],
              "[PTDenoiserDiag] event=unregister capture=none selected=\"OIDN\" removedSpatial=1 "
              "removedTemporal=0 spatialRegistered=\"Beta\" temporalRegistered=\"none\"");
    // Unknown names are ignored without a line.
    UnregisterPathTracingDenoiser("NotThere");
    EXPECT_EQ(LinesWith(Capture, "event=unregister").size(), 2u);
}

TEST(PathTracingDenoiserRegistry, UnregisteringANameOfBothKindsRemovesBoth)
{
    FScopedLogCapture Capture;
    {
        FScopedTestDenoiser Both("NNEDenoiser", true, true);
        // With both kinds registered the type follows the console variable: 0 by default and 1
        // once it is set to 1. With an empty registry it is -1, checked after the scope.
        EXPECT_EQ(GetPathTracingSpatialDenoiserType(), 0);
        FScopedCVar Type("r.PathTracing.SpatialDenoiser.Type", 1);
        EXPECT_EQ(GetPathTracingSpatialDenoiserType(), 1);
    }
    EXPECT_EQ(GetPathTracingSpatialDenoiserType(), -1);
    const std::vector<FString> Lines = LinesWith(Capture, "event=unregister");
    // One name leaving both maps is reported once, with both removal flags set, rather than once
    // per kind.
    ASSERT_EQ(Lines.size(), 1u);
    EXPECT_NE(Lines[0].find("removedSpatial=1 removedTemporal=1"), FString::npos);
}

TEST(PathTracingDenoiserDispatch, ReasonCodesFollowTheRegistry)
{
    // One registry state with the fields its log line must show. Selected includes the quotes
    // because Field keeps them, and Name only labels a failing case.
    struct FCase
    {
        const char* Name;
        bool bSpatialNNE, bTemporalNNE, bOIDN;
        const char* DenoiserName;
        int32 SpatialType;
        const char* Reason;
        const char* Selected;
        const char* Kind;
        const char* Fallback;
        bool bDenoised;
        bool bNNEStandIn = false;
    };
    // OIDN registers before the neural one in each row that has both, so it holds the lower slot.
    // "both active" thus shows a name match beating slot order, and "neural off" shows the lowest
    // slot used as the fallback, with fallback=1.
    const FCase Cases[] = {
        {"both active", true, true, true, "NNEDenoiser", 0, "requested_spatial_match", "\"NNEDenoiser\"",
         "spatial", "0", true},
        {"neural off", false, false, true, "NNEDenoiser", 0,
         "requested_name_missing_use_first_registered_spatial", "\"OIDN\"", "spatial", "1", true},
        {"name in another case", false, false, true, "oidn", 0, "requested_spatial_match", "\"OIDN\"",
         "spatial", "0", true},
        {"only spatial-temporal of that name", false, true, true, "NNEDenoiser", 0,
         "requested_spatial_temporal_match_force_spatial", "\"NNEDenoiser\"", "spatial_temporal", "0", true},
        {"prefers spatial-temporal", true, true, true, "NNEDenoiser", 1,
         "requested_name_missing_use_first_registered_spatial_temporal", "\"NNEDenoiser\"",
         "spatial_temporal", "1", true},
        {"nothing registered", false, false, false, "NNEDenoiser", 0, "no_available_spatial_type", "\"none\"",
         "none", "0", false},
        // The default name asks for the neural denoiser; while its model is a stand-in OIDN runs.
        {"neural stand-in", true, true, true, "NNEDenoiser", 0,
         "requested_is_stand_in_use_first_registered_spatial", "\"OIDN\"", "spatial", "1", true, true},
        {"only a spatial-temporal stand-in of that name", false, true, true, "NNEDenoiser", 0,
         "requested_is_stand_in_use_first_registered_spatial", "\"OIDN\"", "spatial", "1", true, true},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        // Scoped to one iteration, so the registry is empty again before the next case.
        std::unique_ptr<FScopedTestDenoiser> Oidn, Nne;
        if (Case.bOIDN)
            Oidn = std::make_unique<FScopedTestDenoiser>("OIDN", true, false);
        if (Case.bSpatialNNE || Case.bTemporalNNE)
            Nne = std::make_unique<FScopedTestDenoiser>("NNEDenoiser", Case.bSpatialNNE, Case.bTemporalNNE,
                                                        Case.bNNEStandIn);
        FScopedCVar Name("r.PathTracing.Denoiser.Name", FString(Case.DenoiserName));
        FScopedCVar Type("r.PathTracing.SpatialDenoiser.Type", Case.SpatialType);
        FExportView Export;
        Export.View.PathTracerExportSettings.FailureRecord->CaptureName = "cap";
        // Opened after the registrations, so their own event=register lines, which share the
        // prefix searched below, are not counted.
        FScopedLogCapture Capture;
        const FLinearColor Got = RunDispatch(Export.View);
        // The denoisers write DenoisedColour; a case that selects nothing must return the cleared
        // radiance, whose green is 3.
        EXPECT_EQ(Got.G, Case.bDenoised ? DenoisedColour.G : 3.0f);
        std::vector<FString> Lines;
        // The temporal stage logs its own line under the same prefix. A line without a stage field
        // yields "<missing>" and is kept.
        for (const FString& Line : LinesWith(Capture, "[PTDenoiserDiag] event="))
            if (Field(Line, "stage") != "temporal")
                Lines.push_back(Line);
        ASSERT_EQ(Lines.size(), 1u);
        EXPECT_EQ(Field(Lines[0], "reason"), Case.Reason);
        EXPECT_EQ(Field(Lines[0], "selected"), Case.Selected);
        EXPECT_EQ(Field(Lines[0], "selectedKind"), Case.Kind);
        EXPECT_EQ(Field(Lines[0], "fallback"), Case.Fallback);
        EXPECT_EQ(Field(Lines[0], "capture"), "cap");
        EXPECT_EQ(Field(Lines[0], "viewRect"), "0,0,4,2");
        // Holds even for "nothing registered": with an empty registry this dispatch logs its
        // reason but stores no text. The text comes from SelectSpatialDenoiser or from the
        // decision made in a full render.
        EXPECT_TRUE(Export.View.PathTracerExportSettings.FailureRecord->FirstFailureMessage.empty());
        if (Case.bNNEStandIn)
        {
            EXPECT_EQ(Nne->GetCalls().Spatial + Nne->GetCalls().SpatialTemporal, 0);
            EXPECT_EQ(Oidn->GetCalls().Spatial, 1);
        }
    }
}

TEST(PathTracingDenoiserDispatch, AStandInAloneIsNotSelectedAndTheCaptureLearnsIt)
{
    FScopedTestDenoiser Nne("NNEDenoiser", true, false, true);
    FExportView Export;
    FScopedLogCapture Capture;
    // The undenoised radiance stays in the output rather than the stand-in's picture.
    EXPECT_EQ(RunDispatch(Export.View).B, 4.0f);
    EXPECT_EQ(Nne.GetCalls().Spatial, 0);
    // The text says that path tracing denoising failed because the chosen denoiser was not found
    // and no fallback is available.
    EXPECT_EQ(Export.View.PathTracerExportSettings.FailureRecord->FirstFailureMessage,
              "路径追踪降噪失败：找不到所选降噪器，也没有可用的备用降噪器。");
    const std::vector<FString> Lines = LinesWith(Capture, "event=unavailable");
    ASSERT_EQ(Lines.size(), 1u);
    EXPECT_EQ(Field(Lines[0], "reason"), "requested_is_stand_in_no_spatial_fallback_registered");
    EXPECT_EQ(Field(Lines[0], "selected"), "\"none\"");
}

// The spatial stage runs the same way in each case; only the temporal switch and the presence of a
// history change.
TEST(PathTracingDenoiserDispatch, TemporalStageReasons)
{
    FScopedTestDenoiser Oidn("OIDN", true, false);
    FExportView Export;
    struct FCase
    {
        int32 Temporal;
        bool bHistory;
        const char* Reason;
        float ExpectedG; // spatial output 0.5, blended with a history of 3 by the built-in stage
    };
    // Only the last case blends: 0.5 * (0.5 + 3) = 1.75. With the switch off the history is
    // supplied but ignored, and with the switch on but no history there is nothing to blend, so
    // both keep 0.5.
    for (const FCase& Case :
         {FCase{0, true, "temporal_disabled", 0.5f}, FCase{1, false, "no_distinct_denoised_history", 0.5f},
          FCase{1, true, "spatial_plugin_uses_builtin_temporal", 0.5f * (0.5f + 3.0f)}})
    {
        SCOPED_TRACE(Case.Reason);
        FScopedCVar Temporal("r.PathTracing.TemporalDenoiser", Case.Temporal);
        FScopedLogCapture Capture;
        FRHICommandListImmediate CmdList;
        FTextureRHIRef Result;
        {
            FRDGBuilder GraphBuilder(CmdList);
            const FRDGTextureDesc Desc = FRDGTextureDesc::Create2D(FIntPoint(4, 2), PF_A32B32G32R32F);
            FPathTracingDenoiserDispatchInputs Inputs;
            Inputs.Radiance = GraphBuilder.CreateTexture(Desc, "Radiance");
            Inputs.Albedo = GraphBuilder.CreateTexture(Desc, "Albedo");
            Inputs.Normal = GraphBuilder.CreateTexture(Desc, "Normal");
            AddClearRenderTargetPass(GraphBuilder, Inputs.Radiance, FLinearColor(1, 1, 1, 1));
            // Without this HistoryDenoised keeps its default, which is how the dispatch learns
            // that there is no earlier denoised frame.
            if (Case.bHistory)
            {
                Inputs.HistoryDenoised = GraphBuilder.CreateTexture(Desc, "History");
                AddClearRenderTargetPass(GraphBuilder, Inputs.HistoryDenoised, FLinearColor(3, 3, 3, 1));
            }
            GraphBuilder.QueueTextureExtraction(
                AddPathTracingDenoiserPasses(GraphBuilder, Export.View, 1, Inputs), &Result);
            GraphBuilder.Execute();
        }
        ASSERT_NE(Result, nullptr);
        uint32 Stride = 0;
        const float* Texels =
            static_cast<const float*>(CmdList.LockTexture2D(Result.get(), 0, RLM_ReadOnly, Stride));
        // Index 1 is the green channel of the first texel.
        EXPECT_FLOAT_EQ(Texels[1], Case.ExpectedG);
        CmdList.UnlockTexture2D(Result.get(), 0);
        const std::vector<FString> Lines = LinesWith(Capture, "stage=temporal");
        // The stage reports exactly once even when it does nothing, so the log also explains why
        // no blend took place.
        ASSERT_EQ(Lines.size(), 1u);
        EXPECT_EQ(Field(Lines[0], "reason"), Case.Reason);
    }
}

TEST(PathTracingDenoiserDispatch, NoSpatialDenoiserStoresTheTextAndCopiesTheRadiance)
{
    FScopedLogCapture Capture;
    FExportView Export;
    // SelectSpatialDenoiser on its own with an empty map: the output still holds the radiance.
    EXPECT_EQ(RunDispatch(Export.View, nullptr, true).B, 4.0f);
    EXPECT_EQ(Export.View.PathTracerExportSettings.FailureRecord->FirstFailureMessage,
              "路径追踪降噪失败：找不到所选降噪器，也没有可用的备用降噪器。");
    const std::vector<FString> Lines = LinesWith(Capture, "event=unavailable");
    ASSERT_EQ(Lines.size(), 1u);
    EXPECT_EQ(Field(Lines[0], "reason"), "no_spatial_fallback_registered");

    // A view without a record: the same output, no text and no line.
    FSceneView Viewport;
    Viewport.UnscaledViewRect = FIntRect(0, 0, 4, 2);
    // A second capture starts empty, so the line logged for the export view above can't count
    // against the viewport.
    FScopedLogCapture Quiet;
    EXPECT_EQ(RunDispatch(Viewport, nullptr, true).B, 4.0f);
    EXPECT_TRUE(LinesWith(Quiet, "[PTDenoiserDiag]").empty());
}

TEST(PathTracingDenoiserDispatch, SpatialTemporalHistoryIsKeptForTheSameDenoiser)
{
    FScopedTestDenoiser Nne("NNEDenoiser", false, true);
    FScopedCVar Temporal("r.PathTracing.TemporalDenoiser.Name", FString("NNEDenoiser"));
    FExportView Export;
    // Passed to both runs; RunDispatch writes the history back into it, which is the only link
    // between the two graphs.
    FPathTracingDenoiserDispatchInputs Keep;
    Keep.FrameIndex = 7;
    RunDispatch(Export.View, &Keep);
    // Nothing was stored before the first run, so the plugin must see no previous history.
    EXPECT_FALSE(Nne.GetCalls().bHadPreviousHistory);
    EXPECT_TRUE(Nne.GetCalls().bLastForceSpatial) << "no temporal stage: spatial only";
    // Checked before the second run, whose history test would otherwise fail for a less obvious
    // reason.
    ASSERT_NE(Keep.History, nullptr);
    RunDispatch(Export.View, &Keep);
    EXPECT_TRUE(Nne.GetCalls().bHadPreviousHistory);
    EXPECT_EQ(Nne.GetCalls().LastFrameIndex, 7);
    // Both runs went through the spatial-temporal entry, although the first was asked for a
    // spatial result only.
    EXPECT_EQ(Nne.GetCalls().SpatialTemporal, 2);
}

TEST(PathTracingDenoiserPredicates, RequestAvailabilityAndAdaptiveCompatibility)
{
    FExportView Export;
    FSceneView Viewport;
    EXPECT_EQ(GetPathTracingDenoiseRequest(Export.View), 1);
    EXPECT_EQ(GetPathTracingDenoiseRequest(Viewport), 1) << "follows the post-process setting";
    Viewport.FinalPostProcessSettings.PathTracingEnableDenoiser = false;
    EXPECT_EQ(GetPathTracingDenoiseRequest(Viewport), 0);
    {
        FScopedCVar Denoiser("r.PathTracing.Denoiser", 3);
        // The console variable overrides the post-process setting: the value 3 is returned
        // although the view has its denoiser switched off.
        EXPECT_EQ(GetPathTracingDenoiseRequest(Viewport), 3);
    }
    // Availability needs both a registered denoiser and a non-zero request. Here the request is 1
    // but the registry is empty; further down the viewport has OIDN registered but a request of 0.
    EXPECT_FALSE(IsPathTracingDenoiserAvailable(Export.View));
    // With nothing registered there is no denoiser to conflict with adaptive sampling.
    EXPECT_TRUE(IsDenoiserCompatibleWithAdaptiveSampling(Export.View));
    {
        FScopedTestDenoiser Oidn("OIDN", true, false);
        EXPECT_TRUE(IsPathTracingDenoiserAvailable(Export.View));
        EXPECT_FALSE(IsPathTracingDenoiserAvailable(Viewport)) << "its request is 0";
        EXPECT_TRUE(IsDenoiserCompatibleWithAdaptiveSampling(Export.View));
        FScopedCVar Source("r.PathTracing.TemporalDenoiser.source", 4);
        // The same spatial denoiser was accepted just above, so this console variable alone makes
        // the answer false.
        EXPECT_FALSE(IsDenoiserCompatibleWithAdaptiveSampling(Export.View));
    }
    // OIDN and the source override ended with the scope above, so the plugin's kind is the only
    // cause left.
    FScopedTestDenoiser Temporal("NFOR", false, true);
    EXPECT_FALSE(IsDenoiserCompatibleWithAdaptiveSampling(Export.View))
        << "spatial-temporal plugins keep history";
}

TEST(PathTracerDenoiseDecision, SlicedExportDenoisesOnceWhenTheLastSweepCompletes)
{
    FScene Scene;
    Scene.AddPrimitive(MakeQuad(500.0f, MakeDiffuse(0.5f)));
    auto View = MakeView(300, 100, FVector(0, 0, 300), FRotator(-90, 0, 0), 60.0);
    View->Family.EngineShowFlags.PathTracing = true;
    View->Family.bPathTracedExportFamily = true;
    View->View.bIsOfflineRender = true;
    FPathTracerExportSettings& Settings = View->View.PathTracerExportSettings;
    Settings.bExportPipeline = true;
    // 300 / 64 rounds up to 5 and 100 / 64 to 2, giving 10 tiles. At 3 per slice a sweep takes 4
    // calls, and 4 samples per pixel take 16.
    Settings.DispatchSize = 64; // 5 x 2 tiles
    Settings.TilesPerSlice = 3;
    Settings.MaxBounces = 1;
    Settings.FailureRecord = MakeDenoiserFailureRecord();
    Settings.FailureRecord->CaptureName = "Cap";
    View->View.FinalPostProcessSettings.PathTracingSamplesPerPixel = 4;
    FScopedTestDenoiser Oidn("OIDN", true, false);
    FScopedLogCapture Capture;
    FRenderImage Color;
    for (int32 Call = 0; Call < 20; ++Call)
    {
        RenderPathTracedView(Scene, View->View, FPathTracingDispatch(), Color);
        // Calls 0 to 14 leave the last sweep unfinished and call 15 completes it. The four calls
        // after that must not denoise again.
        EXPECT_EQ(Oidn.GetCalls().Spatial, Call < 15 ? 0 : 1) << "call " << Call;
    }
    // Color comes from call 19, four calls after the only denoise, so the finished picture is kept
    // and shown again.
    EXPECT_EQ(Color.At(0, 0).G, DenoisedColour.G);
    EXPECT_TRUE(Settings.FailureRecord->FirstFailureMessage.empty());
    // Two decision lines: the first, and the first final one.
    const std::vector<FString> Decisions = LinesWith(Capture, "event=decision");
    // Twenty calls give two lines: repeated decisions are not logged on each call.
    ASSERT_EQ(Decisions.size(), 2u);
    EXPECT_EQ(Field(Decisions[0], "reason"), "not_final");
    EXPECT_EQ(Field(Decisions[1], "reason"), "denoise_requested");
    EXPECT_EQ(Field(Decisions[1], "finalDecision"), "1");

    // The same view state in a capture whose name differs only in case writes nothing new; another
    // name writes a new first line.
    Settings.FailureRecord->CaptureName = "CAP";
    RenderPathTracedView(Scene, View->View, FPathTracingDispatch(), Color);
    EXPECT_EQ(LinesWith(Capture, "event=decision").size(), 2u);
    Settings.FailureRecord->CaptureName = "Other";
    RenderPathTracedView(Scene, View->View, FPathTracingDispatch(), Color);
    // The new name resets the log-once state, while the accumulation in the view state carries on.
    EXPECT_EQ(LinesWith(Capture, "event=decision").size(), 3u);
}

TEST(PathTracerDenoiseDecision, ExportWithoutADenoiserRecordsTheTextAndCompletesUndenoised)
{
    FScene Scene;
    Scene.AddPrimitive(MakeQuad(500.0f, MakeDiffuse(0.5f)));
    FSceneEnvironment Sky;
    Sky.Type = EEnvironmentType::SkyLight;
    // The sky lights the quad; without it the check for a non-black pixel at the end would have
    // nothing to see.
    Scene.SetEnvironment(Sky);
    auto View = MakeView(32, 32, FVector(0, 0, 300), FRotator(-90, 0, 0), 60.0);
    View->Family.EngineShowFlags.PathTracing = true;
    View->Family.bPathTracedExportFamily = true;
    View->View.bIsOfflineRender = true;
    FPathTracerExportSettings& Settings = View->View.PathTracerExportSettings;
    Settings.bExportPipeline = true;
    Settings.TilesPerSlice = 0;
    Settings.FailureRecord = MakeDenoiserFailureRecord();
    View->View.FinalPostProcessSettings.PathTracingSamplesPerPixel = 2;
    FScopedLogCapture Capture;
    FRenderImage Color;
    for (int32 Call = 0; Call < 3; ++Call)
        RenderPathTracedView(Scene, View->View, FPathTracingDispatch(), Color);
    // The text says that denoising is enabled but no denoiser is available, and asks to check that
    // the plugin and its model were fully shipped with the package.
    EXPECT_EQ(Settings.FailureRecord->FirstFailureMessage,
              "路径追踪降噪失败：已启用降噪，但没有可用的降噪器。请检查降噪插件和模型是否随安装包完整发布。");
    // A missing denoiser must not hold the export up: it completes with the undenoised picture,
    // and the stored text is the sign of the failure.
    EXPECT_TRUE(Settings.FailureRecord->Progress.bComplete);
    // No denoised image may be marked as usable, so the colour read next comes from the plain
    // radiance.
    EXPECT_FALSE(View->State.bDenoisedValid);
    EXPECT_GT(Color.At(16, 16).G, 0.0f);
    const std::vector<FString> Decisions = LinesWith(Capture, "event=decision");
    ASSERT_FALSE(Decisions.empty());
    // The sliced export logs not_final first; here the missing denoiser is already the first
    // reason given.
    EXPECT_EQ(Field(Decisions[0], "reason"), "no_registered_denoiser");
    // CaptureName was never set, and the decision line prints this word for an empty name.
    EXPECT_EQ(Field(Decisions[0], "capture"), "unassigned");
}
