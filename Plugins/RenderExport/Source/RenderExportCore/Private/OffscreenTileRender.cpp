// One frame of a capture: a view family with one view of the capture camera, rendered off screen into
// the capture's own target (full frame, or one tile with its apron through an off-centre projection).
#include "CaptureOutlineBlendable.h"
#include "CaptureRuntime.h"
#include "PathTracedBorders.h"
#include "PathTracedCapture.h"
#include "RenderCaptureSession.h"
#include "RenderCaptureStats.h"
#include "RenderExportConsoleVariables.h"
#include "RenderExportLog.h"

#include "Async/ParallelFor.h"
#include "CaptureDiagnostics.h"
#include "CaptureRenderDiagnostics.h"
#include "Engine/PostProcessVolume.h"
#include "Engine/TextureRenderTarget2D.h"
#include "HAL/ConsoleAutoObjects.h"
#include "IDLSSModule.h"
#include "Math/Float16.h"
#include "Math/Transform.h"
#include "Modules/ModuleManager.h"
#include "PathTracedCapture.h"
#include "ReflectionProxy.h"
#include "RenderImage.h"
#include "Scene.h"
#include "SceneRenderer.h"
#include "SceneViewExtension.h"
#include "SceneViewMatrices.h"
#include "SceneViewState.h"
#include "String/Printf.h"
#include "TextureResource.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>

namespace
{
std::atomic<uint64> FrameRenderNanoseconds{0};
std::atomic<uint64> FramesRenderedTotal{0};

TAutoConsoleVariable<int32> CVarDirectionOnlySky(
    "r.Velmora.DirectionOnlySky", 0,
    "1 = captured world scenes are lit only by the direction-only test sky, radiance(d) = (0.5+0.5*dx, "
    "0.5+0.5*dy, 0.5+0.5*dz): every pixel is a pure function of its ray, so a tiled capture must equal the "
    "untiled one. 0 (default) = the scene's own environment.");

FSceneEnvironment MakeDirectionOnlyTestSky()
{
    FSceneEnvironment Sky;
    Sky.Type = EEnvironmentType::DirectionOnly;
    Sky.Radiance = [](const FVector3f& D)
    { return FLinearColor(0.5f + 0.5f * D.X, 0.5f + 0.5f * D.Y, 0.5f + 0.5f * D.Z, 1.0f); };
    return Sky;
}

// Writes the renderer's linear image into the capture target's texture as 8-bit sRGB BGRA or half-float
// RGBA, rows in parallel.
void StoreFrame(FRHICommandListImmediate& RHICmdList, const FRenderImage& Image, FRHITexture* Texture,
                EPixelFormat Format)
{
    if (!Texture)
        return;
    uint32 Stride = 0;
    uint8* Dest = static_cast<uint8*>(RHICmdList.LockTexture2D(Texture, 0, RLM_WriteOnly, Stride));
    if (!Dest)
        return;
    ParallelFor("RenderExport.StoreFrame", Image.Height, 8,
                [&](int32 Y)
                {
                    uint8* Row = Dest + size_t(Y) * Stride;
                    const FLinearColor* Source = &Image.Pixels[size_t(Y) * Image.Width];
                    for (int32 X = 0; X < Image.Width; ++X)
                    {
                        const FLinearColor& C = Source[X];
                        if (Format == PF_FloatRGBA)
                        {
                            const uint16 Bits[4] = {FloatToHalfExport(C.R), FloatToHalfExport(C.G),
                                                    FloatToHalfExport(C.B), FloatToHalfExport(C.A)};
                            std::memcpy(Row + size_t(X) * 8, Bits, 8);
                        }
                        else
                        {
                            const FColor Encoded = C.ToFColorSRGB();
                            std::memcpy(Row + size_t(X) * 4, &Encoded, 4);
                        }
                    }
                });
    RHICmdList.UnlockTexture2D(Texture, 0);
}
// A slice of the path-traced pipeline renders further slices of its tile while one more fits in the
// run's budget, so the rendering thread does not sit idle until the game thread's next tick; it stops once
// the tile is complete, a failure is recorded, the statistics went invalid or the run is cancelled. True when
// the tile is complete: only that frame is read back.
// Slices between the tile's first and the ones that may complete it (its last sample, a convergence
// check or the final pass) go to the path tracer alone, as their frames are never stored: the family's
// extensions, exposure, post-process and resolve run for the frames that matter. Only where the exposure
// does not depend on the frames before (lent by a meter, manual, or not applied).
// A call takes as many whole samples as fit the budget at the time a sample took, up to the view's
// SamplesPerCall: small tiles make fewer, larger calls, large ones keep a sample a call.
bool RenderPathTracedSlices(FScene& Scene, const FSceneViewFamily& Family, FSceneView& View,
                            FPathTracingExportSession& Run)
{
    using FClock = std::chrono::steady_clock;
    FDenoiserFailureRecord* Record = View.PathTracerExportSettings.FailureRecord.get();
    const bool bTracerOnly =
        View.State && (View.EyeAdaptationViewState || !Family.EngineShowFlags.EyeAdaptation ||
                       View.FinalPostProcessSettings.AutoExposureMethod == ERenderAutoExposureMethod::Manual);
    const uint32 SppCap = uint32(std::max(View.FinalPostProcessSettings.PathTracingSamplesPerPixel, 1));
    const uint32 MostPerCall = uint32(std::max(View.PathTracerExportSettings.SamplesPerCall, 1));
    auto FittingSamples = [&]
    {
        if (!(Run.SecondsPerSample > 0.0))
            return 1u;
        const double Fit = std::floor(Run.SliceBudgetSeconds / Run.SecondsPerSample);
        return uint32(std::clamp(Fit, 1.0, double(MostPerCall)));
    };
    FRenderImage Unstored;
    const FClock::time_point Start = FClock::now();
    double Longest = 0.0;
    for (bool bFirst = true;; bFirst = false)
    {
        const uint32 SamplesPerCall = FittingSamples();
        View.PathTracerExportSettings.SamplesPerCall = int32(SamplesPerCall);
        const uint32 SamplesBefore = View.State ? View.State->SampleIndex : 0;
        const bool bFamily = !bTracerOnly || (bFirst && View.bCameraCut) ||
                             View.State->SampleIndex + SamplesPerCall >= SppCap ||
                             View.State->ExportAdaptive.Phase != 0;
        const FClock::time_point Begin = FClock::now();
        if (bFamily)
            RenderViewFamily(Scene, Family);
        else
            RenderPathTracedView(Scene, View, FPathTracingDispatch(), Unstored);
        const FClock::time_point End = FClock::now();
        // Later slices continue the accumulation the first one may have restarted.
        View.bCameraCut = false;
        Longest = std::max(Longest, std::chrono::duration<double>(End - Begin).count());
        // Only calls that trace whole samples and nothing else tell the time of one.
        if (View.State && View.State->SampleIndex > SamplesBefore && !bFirst && !bFamily)
            Run.SecondsPerSample = std::chrono::duration<double>(End - Begin).count() /
                                   double(View.State->SampleIndex - SamplesBefore);
        if (!Record || Record->Progress.bComplete)
        {
            // Not foreseen above: the completed accumulation traces nothing more, this frame shows it.
            if (!bFamily)
                RenderViewFamily(Scene, Family);
            return true;
        }
        const bool bFailed = Record->Progress.InvalidPixels != 0 || Run.bCancel.load() ||
                             !GetFirstDenoiserFailure(*Record).empty();
        if (bFailed || std::chrono::duration<double>(End - Start).count() + Longest > Run.SliceBudgetSeconds)
            return false;
    }
}

// The request's exposure as the view's post-process overrides.
void ApplyExposureOverride(FSceneView& View, const FRenderCaptureParams& Params)
{
    if (Params.bOverrideFixedExposure)
    {
        // EV100 fixes the exposure scale at 1 / (1.2 * 2^EV100); the renderer takes it as a manual bias.
        View.FinalPostProcessSettings.bOverride_AutoExposureMethod = true;
        View.FinalPostProcessSettings.AutoExposureMethod = ERenderAutoExposureMethod::Manual;
        View.FinalPostProcessSettings.bOverride_AutoExposureBias = true;
        View.FinalPostProcessSettings.AutoExposureBias = -Params.FixedExposureEV100 - float(std::log2(1.2));
    }
    else if (Params.Exposure.bOverride && Params.Exposure.Method == AEM_Manual)
    {
        // A manual exposure scales by 2^Bias, as the viewport's manual exposure does.
        View.FinalPostProcessSettings.bOverride_AutoExposureMethod = true;
        View.FinalPostProcessSettings.AutoExposureMethod = ERenderAutoExposureMethod::Manual;
        View.FinalPostProcessSettings.bOverride_AutoExposureBias = true;
        View.FinalPostProcessSettings.AutoExposureBias = Params.Exposure.Bias;
    }
    else if (Params.Exposure.bOverride)
    {
        View.FinalPostProcessSettings.bOverride_AutoExposureMethod = true;
        View.FinalPostProcessSettings.AutoExposureMethod = Params.Exposure.Method == AEM_Basic
                                                               ? ERenderAutoExposureMethod::Basic
                                                               : ERenderAutoExposureMethod::Histogram;
        View.FinalPostProcessSettings.bOverride_AutoExposureBias = true;
        View.FinalPostProcessSettings.AutoExposureBias = Params.Exposure.Bias;
    }
}

// The volumes' materials as they stand at the camera (the allow-list zeroes the others for this frame
// only), then the export's own outline last.
void AddCapturePostProcess(FSceneView& View, FSceneViewFamily& Family, FCaptureViewSettings& Settings,
                           UWorld* World, const FRenderCaptureParams& Params, bool bFirstFrame)
{
    const FBlendableAllowListScope AllowList(World, Params.bAllowPostProcessMaterials, bFirstFrame);
    View.Family = &Family;
    // The volumes' materials as they stand at the camera (the allow-list has zeroed the others),
    // then the export's own outline last.
    View.FinalPostProcessSettings.Blendables.clear();
    BlendPostProcessVolumes(World, Params.CameraLocation, View.FinalPostProcessSettings.Blendables);
    ApplyCaptureOutline(View, Settings, bFirstFrame);
    for (const FWeightedBlendable& Blendable : Settings.Blendables)
    {
        FFinalPostProcessBlendable Final;
        if (MakeFinalPostProcessBlendable(Blendable.Object, Blendable.Weight, Final))
            View.FinalPostProcessSettings.Blendables.push_back(std::move(Final));
    }
}
FCaptureFrameContext MakeFrameContext(const FCaptureTilePlan& Plan, int32 TileIndex, bool bCameraCut,
                                      bool bFullFrame)
{
    FCaptureFrameContext Context;
    Context.Tile = bFullFrame ? FIntPoint(0, 0) : FIntPoint(TileIndex % Plan.Grid.X, TileIndex / Plan.Grid.X);
    Context.Grid = Plan.Grid;
    Context.CoreSize = Plan.CoreSize;
    Context.PaddedSize = Plan.PaddedSize;
    Context.Apron = Plan.Apron;
    Context.Projection =
        bFullFrame ? Plan.FullProjection : ComputeTileProjection(Plan, Context.Tile.X, Context.Tile.Y);
    Context.bCameraCut = bCameraCut;
    Context.bFullFrame = bFullFrame;
    return Context;
}

// The part of the padded tile inside the output image, which is all the path tracer traces; with shared
// borders, only what no earlier tile traced (the rest comes from their borders); and the most samples
// one call may take.
void SetPathTracedTileRects(FSceneView& View, const FCaptureTilePlan& Plan, FIntPoint Tile,
                            const FPathTracingExportSession* Run)
{
    // The part of the padded tile inside the output image; the path tracer traces nothing else.
    const FIntPoint Origin = View.TileOffsetInFrame;
    View.PathTracerExportSettings.ImageRect =
        FIntRect(std::max(0, -Origin.X), std::max(0, -Origin.Y),
                 std::min(Plan.PaddedSize.X, Plan.OutputSize.X - Origin.X),
                 std::min(Plan.PaddedSize.Y, Plan.OutputSize.Y - Origin.Y));
    // Of those, it traces only what no earlier tile traced; the rest comes from their borders.
    if (Run && Run->Borders)
    {
        const FIntRect Trace = ComputeTileTraceRects(Plan, Tile.X, Tile.Y, Run->BorderAlign).Trace;
        View.PathTracerExportSettings.TraceRect = FIntRect(Trace.Min.X - Origin.X, Trace.Min.Y - Origin.Y,
                                                           Trace.Max.X - Origin.X, Trace.Max.Y - Origin.Y);
        View.PathTracerExportSettings.BorderCache = Run->Borders;
    }
    View.PathTracerExportSettings.SamplesPerCall = GetTileSamplesPerCall(Plan);
}

} // namespace

FRenderCaptureStats GetRenderCaptureStats()
{
    return {double(FrameRenderNanoseconds.load()) * 1e-9, FramesRenderedTotal.load()};
}

FMatrix ComputeTileProjection(const FCaptureTilePlan& Plan, int32 Column, int32 Row)
{
    if (!Plan.IsTiled())
        return Plan.FullProjection;
    // The padded tile: its core's place in the output, grown by the apron on every side.
    const FIntPoint Min(Column * Plan.CoreSize.X - Plan.Apron.X, Row * Plan.CoreSize.Y - Plan.Apron.Y);
    return MakeTileProjectionMatrix(
        Plan.FullProjection, Plan.OutputSize,
        FIntRect(Min.X, Min.Y, Min.X + Plan.PaddedSize.X, Min.Y + Plan.PaddedSize.Y));
}

// The frame's view family: show flags (screen-space effects follow the viewport only for an untiled,
// non-panorama still), the frozen time, output and exposure, then the mode's own settings.
std::shared_ptr<FCaptureViewFamily>
URenderCaptureSession::MakeCaptureFamily(const FCaptureFrameContext& Context)
{
    const FCaptureRuntime& RT = *Runtime;
    const FCaptureTilePlan& Plan = RT.Plan;
    auto Family = std::make_shared<FCaptureViewFamily>();
    const int32 ScreenSpace = RenderExportCVars::GetInt("r.RenderExport.PostProcess.ScreenSpaceEffects");
    const bool bScreenSpaceOff =
        ScreenSpace == 0 || (ScreenSpace != 1 && (Plan.IsTiled() || Params.bIsPanoramaFace ||
                                                  Mode->GetTech() == ERenderCaptureTech::Panorama));
    if (bScreenSpaceOff)
    {
        Family->bBloom = Family->bVignette = Family->bLightShafts = Family->bLocalExposure = false;
    }
    Family->bMotionBlur = false;
    Family->bDepthOfField = false;
    double RealTime = 0, WorldTime = 0;
    float RealDelta = 0, WorldDelta = 0;
    GetFrozenCaptureTime(RealTime, WorldTime, RealDelta, WorldDelta);
    Family->Family.TargetSize = Plan.PaddedSize;
    Family->Family.Time = WorldTime;
    Family->Family.FrameNumber = uint32(RT.RenderedFrameCount);
    Family->CaptureSource = RT.CaptureSource;
    Family->bHDROutput = RT.CaptureSource != SCS_FinalColorLDR;
    Family->bFixedExposure = Params.bOverrideFixedExposure;
    Family->FixedExposureEV100 = Params.FixedExposureEV100;
    Mode->ConfigureViewFamily(*Family, Params, Context);
    return Family;
}

// False (LastError set, the line logged) when the frame did not render with the DLAA or ray
// reconstruction the request needs.
bool URenderCaptureSession::CheckDlaaApplied(const FCaptureViewFamily& Family)
{
    IDLSSModule* Dlss = FModuleManager::GetModulePtr<IDLSSModule>("DLSS");
    IDLSSUpscaler* Upscaler = Dlss ? Dlss->GetDLSSUpscaler() : nullptr;
    const int32 DenoiserMode = GetConsoleIntOr("r.NGX.DLSS.DenoiserMode", -1);
    if (!Dlss || !Family.bTemporalUpscalerMounted || !Upscaler || !Upscaler->IsDLSSActive() ||
        DenoiserMode != (Params.bExpectRayReconstruction ? 1 : 0))
    {
        KeepFailure(ERenderCaptureFailureReason::CaptureUnavailable,
                    "离屏渲染未能应用所需的 DLAA 或光线重建设置。");
        UE_LOG(LogRenderExport, Error,
               "[DLSSCapture] capture=%s tile=%d mounted=%d expectedRR=%d denoiserMode=%d",
               Params.CaptureId.c_str(), TileIndex, int32(Family.bTemporalUpscalerMounted),
               int32(Params.bExpectRayReconstruction), DenoiserMode);
        return false;
    }
    return true;
}

// The engine's extensions join only a sequence's family, and only when asked; stills render as the
// export alone configures them. True when they were gathered.
bool URenderCaptureSession::GatherSequenceViewExtensions(FCaptureViewFamily& Family)
{
    const FCaptureRuntime& RT = *Runtime;
    const bool bGatherEngineExtensions =
        IsSequence() && RenderExportCVars::GetInt("r.RenderExport.Video.GatherEngineViewExtensions") != 0;
    const int32 GatheredExtensions =
        bGatherEngineExtensions ? FSceneViewExtensions::GatherActiveExtensions(Family.Family) : 0;
    if (IsSequence() && RT.RenderedFrameCount == 0)
        UE_LOG(LogRenderExport, Log,
               "[SeqVE] gatherEngineVE=%d 挂进来的引擎 SVE=%d 个 | family 内 SVE 合计=%d | screenPercentage "
               "被别人抢先装=%d | "
               "bIsMainViewFamily=%d —— 抢先装=1 说明渲染分辨率不再是锁定的 100%%",
               int32(bGatherEngineExtensions), GatheredExtensions,
               int32(Family.Family.ViewExtensions.size() + Family.ViewExtensions.size()),
               int32(Family.bTemporalUpscalerMounted), int32(bGatherEngineExtensions));
    return bGatherEngineExtensions;
}

// The diagnostics of the frame's view, once for the full frame and once per tile (stills only).
void URenderCaptureSession::LogRenderViewOnce(const FSceneViewFamily& Family, const FSceneView& View,
                                              bool bFullFrame)
{
    FCaptureRuntime& RT = *Runtime;
    if (!IsSequence() && (bFullFrame ? !RT.bFullFrameViewDiagnosed : RT.LastDiagnosedTile != TileIndex))
    {
        if (bFullFrame)
            RT.bFullFrameViewDiagnosed = true;
        else
            RT.LastDiagnosedTile = TileIndex;
        LogCaptureRenderView(Params.CaptureId, Family, View, bFullFrame ? 0 : TileIndex, bFullFrame, false, 0,
                             MeasuredExposure != nullptr);
    }
}

// Frames in flight: waits for the fence of the frame `Limit` frames back (not for path-traced slices
// or sequences, which poll) and returns the fence this frame begins.
FRenderCommandFence& URenderCaptureSession::WaitForFrameInFlight()
{
    FCaptureRuntime& RT = *Runtime;
    const FCaptureTilePlan& Plan = RT.Plan;
    const int32 Lag = RenderExportCVars::GetInt("r.RenderExport.FrameLag");
    const int32 Limit = std::clamp(Lag >= 1 ? Lag : (Plan.IsTiled() ? 3 : 1), 1, 8);
    FRenderCommandFence& Fence = RT.FrameFences[size_t(RT.RenderedFrameCount % Limit)];
    if (!Params.PathTracerSettings.bExportPipeline && !IsSequence())
    {
        FCaptureOperationScope Scope(RT.Diagnostics, "RenderFrameFenceWait");
        Fence.Wait();
    }
    return Fence;
}

bool URenderCaptureSession::RenderCaptureFrame(bool bCameraCut, bool bFullFrame)
{
    FCaptureRuntime& RT = *Runtime;
    const FCaptureOperationScope FrameScope(RT.Diagnostics, "RenderFrameCPUAndWait");
    if (KeepDenoiserFailure())
        return false;
    if (!Params.PathTracerSettings.bExportPipeline)
        SettleAsyncSystems();
    if (!RT.RenderTarget.Get())
    {
        KeepFailure(ERenderCaptureFailureReason::RenderFailed, "渲染目标不可用，无法完成图像渲染。");
        return false;
    }
    FTextureRenderTargetResource* Resource = RT.RenderTarget->GameThread_GetRenderTargetResource();
    if (!Resource || !RT.RenderTargetTexture || !RT.FrameImage)
    {
        KeepFailure(ERenderCaptureFailureReason::RenderFailed,
                    "渲染目标的显卡资源不可用，无法完成图像渲染。");
        return false;
    }
    const FCaptureTilePlan& Plan = RT.Plan;
    const FCaptureFrameContext Context = MakeFrameContext(Plan, TileIndex, bCameraCut, bFullFrame);

    const std::shared_ptr<FCaptureViewFamily> Family = MakeCaptureFamily(Context);

    auto View = std::make_shared<FSceneView>();
    View->ViewLocation = Params.CameraLocation;
    View->ViewRotation = Params.CameraRotation;
    View->ProjectionMatrix = Context.Projection;
    View->UnscaledViewRect = FIntRect(0, 0, Plan.PaddedSize.X, Plan.PaddedSize.Y);
    View->TileOffsetInFrame = bFullFrame ? FIntPoint(0, 0)
                                         : FIntPoint(Context.Tile.X * Plan.CoreSize.X - Plan.Apron.X,
                                                     Context.Tile.Y * Plan.CoreSize.Y - Plan.Apron.Y);
    View->bCameraCut = bCameraCut;
    // Frame index of temporal effects; a sequence maps it to its output frame, and may give the view
    // where it was a frame ago (the renderer here keeps no motion vectors, so it is only asked).
    // A path-traced tile's frame index is its sample index, so each slice seeds the sample it traces.
    const int32 FrameIndex =
        RT.PathTracedRun && !bFullFrame ? int32(RT.PathTracedRun->SppAtLastSubmit) : RT.RenderedFrameCount;
    Family->Family.FrameNumber = uint32(MapOutputFrameIndex(FrameIndex));
    FTransform PreviousViewTransform;
    GetPreviousViewTransform(PreviousViewTransform);
    View->bIsCaptureView = true;
    View->bIsOfflineRender = true;
    // A measured exposure: every tile takes it from the meter's view state instead of adapting itself.
    View->EyeAdaptationViewState = MeasuredExposure;
    FCaptureViewSettings Settings;
    const int32 ForcedAA = RenderExportCVars::GetInt("r.RenderExport.ForceAAM");
    if (ForcedAA >= 0)
        Settings.AntiAliasingMethod = ForcedAA;
    if (Params.bUseDlaa)
        Settings.AntiAliasingMethod = 2;
    Mode->ConfigureView(*View, Settings, Params, Context);
    if (Params.PathTracerSettings.bExportPipeline && !bFullFrame && Plan.IsTiled())
        SetPathTracedTileRects(*View, Plan, Context.Tile, RT.PathTracedRun.get());
    // Post-process materials: the volumes' blendables that may not render are zeroed for this frame
    // only, and the export's own outline is added to the view.
    const bool bFirstFrame = !bFirstFrameRendered;
    bFirstFrameRendered = true;
    AddCapturePostProcess(*View, Family->Family, Settings, RT.World, Params, bFirstFrame);
    if (Family->Family.EngineShowFlags.PathTracing && !Params.PathTracerSettings.bExportPipeline)
    {
        if (!RT.DenoiserFailureRecord)
        {
            RT.DenoiserFailureRecord = MakeDenoiserFailureRecord();
            if (RT.DenoiserFailureRecord)
                RT.DenoiserFailureRecord->CaptureName = Params.CaptureId;
        }
        View->PathTracerExportSettings.FailureRecord = RT.DenoiserFailureRecord;
    }
    ApplyExposureOverride(*View, Params);
    // Exports store linear radiance unless the request sets an exposure: a fixed EV100, a manual bias or
    // an automatic one (a measured one then gives its value to every tile). The mode may still refuse
    // eye adaptation, as the path tracer does for metering that would differ from tile to tile.
    Family->Family.EngineShowFlags.EyeAdaptation =
        Family->bEyeAdaptation && (Params.bOverrideFixedExposure || Params.Exposure.bOverride);
    for (const std::shared_ptr<ICaptureViewExtension>& Extension : Family->ViewExtensions)
        Extension->SetupViewFamily(*Family);
    const bool bGatherEngineExtensions = GatherSequenceViewExtensions(*Family);

    FRenderCommandFence& Fence = WaitForFrameInFlight();

    // Only frames something reads are converted into the target: a tile's final frame, probed warm-up
    // frames and every frame of a sequence. The others only advance the view state's history.
    // A path-traced slice may be the one that completes the tile, which is read back without a further frame.
    const bool bStore = IsSequence() || State == ERenderCaptureState::TileFinal ||
                        Params.PathTracerSettings.bExportPipeline ||
                        RenderExportCVars::GetInt("r.RenderExport.Converge.Probe") != 0 ||
                        RenderExportCVars::GetInt("r.RenderExport.Converge.EarlyOut") != 0;
    // A slice the path-traced run submits (it holds the slice's mark meanwhile).
    std::shared_ptr<FPathTracingExportSession> SliceRun =
        RT.PathTracedRun && RT.PathTracedRun->CurrentMark && Params.PathTracerSettings.bExportPipeline
            ? RT.PathTracedRun
            : nullptr;
    FScene* Scene = RT.Scene;
    const bool bSky = CVarDirectionOnlySky.GetValueOnGameThread() != 0;
    std::shared_ptr<FSceneViewState> ViewState = bFullFrame ? RT.FullFrameViewState : RT.TileViewState;
    // Scene-view extensions (the neural denoiser's activation among them) see the family begin here.
    View->Family = &Family->Family;
    Family->Family.Views = {View.get()};
    LogRenderViewOnce(Family->Family, *View, bFullFrame);
    if (bGatherEngineExtensions)
    {
        for (const std::shared_ptr<ISceneViewExtension>& Extension : Family->Family.ViewExtensions)
            Extension->BeginRenderViewFamily(Family->Family);
        Family->Family.bIsMainViewFamily = true;
    }
    ENQUEUE_RENDER_COMMAND(RenderExportRenderViewFamily)
    (
        [Scene, Family, View, ViewState, Texture = RT.RenderTargetTexture, Format = RT.PixelFormat, bSky,
         bStore, FrameImage = RT.FrameImage, SliceRun](FRHICommandListImmediate& RHICmdList)
        {
            if (!Scene)
                return;
            if (bSky && Scene->GetEnvironment().Type != EEnvironmentType::DirectionOnly)
                Scene->SetEnvironment(MakeDirectionOnlyTestSky());
            FRenderImage& Image = *FrameImage;
            Family->Family.RenderTarget = &Image;
            View->Family = &Family->Family;
            View->State = ViewState.get();
            Family->Family.Views = {View.get()};
            // The frame's render includes writing its result into the target, as a renderer drawing
            // into the target does.
            const auto Start = std::chrono::steady_clock::now();
            bool bStoreFrame = bStore;
            if (SliceRun)
                bStoreFrame = RenderPathTracedSlices(*Scene, Family->Family, *View, *SliceRun);
            else
                RenderViewFamily(*Scene, Family->Family);
            if (bStoreFrame && Image.Width == Family->Family.TargetSize.X &&
                Image.Height == Family->Family.TargetSize.Y)
                StoreFrame(RHICmdList, Image, Texture.get(), Format);
            FrameRenderNanoseconds.fetch_add(uint64(
                std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - Start)
                    .count()));
            FramesRenderedTotal.fetch_add(1);
        });
    Fence.BeginFence();

    if (Params.bUseDlaa && !CheckDlaaApplied(*Family))
        return false;
    ++RT.RenderedFrameCount;
    ++FramesRendered;
    bFirstFrameRendered = true;
    return true;
}

void URenderCaptureSession::ArmReflectionProxyInjectForTile(int32 /*InTileIndex*/)
{
    FCaptureRuntime& RT = *Runtime;
    RT.TileViewState = std::make_shared<FSceneViewState>();
    PhaseFrame = 0;
    RT.Convergence.Reset(Params.ConvergenceThreshold, std::max(Params.ConvergenceStableFrames, 1));
    const FCaptureTilePlan& Plan = RT.Plan;
    if (Mode->SupportsReflectionProxy() && Plan.IsTiled() &&
        RenderExportCVars::GetInt("r.RenderExport.ReflProxy.Inject") != 0)
    {
        const int32 W = Plan.OutputSize.X, H = Plan.OutputSize.Y;
        if (W < 1 || H < 1)
            return;
        const int32 Column = TileIndex % Plan.Grid.X, Row = TileIndex / Plan.Grid.X;
        const FVector2f Offset(float(double(Column * Plan.CoreSize.X - Plan.Apron.X) / W),
                               float(double(Row * Plan.CoreSize.Y - Plan.Apron.Y) / H));
        const FVector2f Scale(float(double(Plan.PaddedSize.X) / W), float(double(Plan.PaddedSize.Y) / H));
        ENQUEUE_RENDER_COMMAND(RenderExportArmReflInject)
        ([Scale, Offset] { ArmReflectionProxyInject(Scale, Offset); });
    }
    else
    {
        ENQUEUE_RENDER_COMMAND(RenderExportDisarmReflInject)([] { DisarmReflectionProxyInject(); });
    }
}

void URenderCaptureSession::ReleaseTileViewState()
{
    if (Runtime && Runtime->TileViewState)
    {
        ENQUEUE_RENDER_COMMAND(RenderExportReleaseTileViewState)
        ([State = std::move(Runtime->TileViewState)]() mutable { State.reset(); });
    }
}
