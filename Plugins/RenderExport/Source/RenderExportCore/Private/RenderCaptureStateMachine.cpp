// The per-frame step of a capture: cooldown, initialisation, the full-frame prewarm, the tile loop
// and the teardown.
#include "NeuralStillUpscaler.h"
#include "RenderCaptureSession.h"

#include "CaptureExposureMeter.h"
#include "CaptureRuntime.h"
#include "CaptureViewportState.h"
#include "RenderCaptureViewportGuard.h"
#include "RenderExportConsoleVariables.h"
#include "RenderExportLog.h"
#include "RenderExportServices.h"

#include "CaptureDiagnostics.h"
#include "CaptureRenderDiagnostics.h"
#include "CaptureVramEstimate.h"
#include "CoreGlobals.h"
#include "Engine/Engine.h"
#include "Engine/TextureRenderTarget2D.h"
#include "Engine/World.h"
#include "HAL/PlatformTime.h"
#include "Kismet/GameplayStatics.h"
#include "ReflectionProxy.h"
#include "RendererSceneSubsystem.h"
#include "RenderExportProxy.h"
#include "RenderImage.h"
#include "RHI.h"
#include "SceneViewMatrices.h"
#include "SceneViewState.h"
#include "String/Printf.h"
#include "UObject/ObjectGlobals.h"

#include <algorithm>
#include <cmath>

namespace
{
// A double, so dividing a byte count keeps the fraction: 1610612736 bytes / GiB gives 1.5.
constexpr double GiB = 1024.0 * 1024.0 * 1024.0;
// How long a capture waits for its viewport isolation before it gives up.
constexpr double ViewportIsolationLimitSeconds = 60.0;

// One axis above 1 is enough: 1x2 counts as tiled, while 1x1 or an unset 0x0 does not.
bool IsTiledRequest(const FRenderCaptureParams& Params)
{
    return Params.TileCount.X > 1 || Params.TileCount.Y > 1;
}

// The console variable is read anew on each call. It has to keep its value through the prewarm,
// because TickInitialize arms the proxy capture on this answer and TickFullFramePrewarm disarms it
// on the same question.
bool UsesReflectionProxy(const ICaptureMode& Mode, const FRenderCaptureParams& Params)
{
    return Mode.SupportsReflectionProxy() && IsTiledRequest(Params) &&
           RenderExportCVars::GetInt("r.RenderExport.ReflProxy.Inject") != 0;
}
} // namespace

// Runs one step of the current state. Teardown is looked at first, then a pending cancel, then the
// loss of the world, and only when none of these applies does the switch run the state's own step.
void URenderCaptureSession::Tick(float /*DeltaTime*/)
{
    // Saved and put back rather than cleared, so a nested Tick leaves the flag true for the outer
    // one.
    const bool bWasInTick = bInTick;
    bInTick = true;
    const double TickStart = FPlatformTime::Seconds();
    // Read before the step, because the step may change State and the diagnostics are to book the
    // time on the stage that spent it.
    const FString StageAtStart = GetCaptureStageName();
    // Held for the tick: the completion may destroy the runtime inside it.
    const std::shared_ptr<FCaptureDiagnostics> Diagnostics = Runtime ? Runtime->Diagnostics : nullptr;
    if (Diagnostics)
        Diagnostics->BeginCaptureTick();
    LogCaptureWaitHeartbeat();
    // A cancel during teardown is handled inside TickTeardown, so the Finish call below is not
    // made for a capture that is already winding down.
    if (State == ERenderCaptureState::Teardown)
    {
        TickTeardown();
    }
    else
    {
        // A cancel takes the place of the state's step, so no further frame is rendered in this
        // tick. Done is left out so that an ended capture is not finished again.
        if (bCancelRequested && State != ERenderCaptureState::Done)
        {
            Finish(ERenderCaptureResult::Cancelled);
        }
        else if (Runtime && State != ERenderCaptureState::Cooldown &&
                 State != ERenderCaptureState::Initialize && !Runtime->WeakWorld.IsValid())
        {
            // WeakWorld is filled in by TickInitialize. Cooldown and Initialize are exempt from
            // the test because an empty pointer there would look like a lost world.
            AbortCapture("world went away");
        }
        else
        {
            switch (State)
            {
            case ERenderCaptureState::Cooldown:
                TickCooldown();
                break;
            case ERenderCaptureState::Initialize:
                TickInitialize();
                break;
            case ERenderCaptureState::FullFramePrewarm:
                TickFullFramePrewarm();
                break;
            case ERenderCaptureState::TileWarmup:
                TickTileWarmup();
                break;
            case ERenderCaptureState::TileFinal:
                FinishTile();
                break;
            case ERenderCaptureState::ReadbackAndComposition:
                if (!bCancelRequested)
                {
                    BroadcastProgress(ERenderCapturePhase::Saving);
                    ReadbackAndCompose(true);
                    // Encoding starts on the next tick, not in this one.
                    State = ERenderCaptureState::EncodeAndSave;
                }
                break;
            case ERenderCaptureState::EncodeAndSave:
                EncodeAndSaveStep();
                break;
            case ERenderCaptureState::Custom:
                RunCustomStep();
                break;
            default:
                break;
            }
        }
    }
    if (Diagnostics)
        Diagnostics->EndCaptureTick(TickStart, StageAtStart);
    LogCaptureWaitHeartbeat();
    bInTick = bWasInTick;
}

// Holds the teardown back until outstanding work has ended: first the upscale job, then its save
// task, then the path-traced drain. Each early return leaves State alone, so the next tick runs
// the same checks again from the top.
void URenderCaptureSession::TickTeardown()
{
    // Turns a success into a cancel when the request arrives this late. Result is no longer
    // Success afterwards, so the callback fires once from here, and a failed result stays failed.
    if (bCancelRequested && Result == ERenderCaptureResult::Success)
    {
        Result = ERenderCaptureResult::Cancelled;
        OnFinishRepeated(ERenderCaptureResult::Cancelled);
    }
    if (Runtime && Runtime->UpscaleJob)
    {
        FStillUpscaleJob& Job = *Runtime->UpscaleJob;
        if (!Job.bDone)
        {
            // An unsuccessful capture only asks the job to stop. The job is still ticked until it
            // sets bDone, since it owns work that must wind down before the resources go.
            if (Result != ERenderCaptureResult::Success)
                Job.bCancelRequested.store(true);
            TickStillUpscale(Job);
            if (!Job.bDone)
                return;
        }
        // An invalid task means there is no save to wait for, so teardown goes on.
        if (Job.SaveTask.IsValid() && !Job.SaveTask.IsReady())
            return;
    }
    // Each tick drains and returns, so TeardownStep is not reached from here until bAborted or
    // bFinalizeDone is set.
    if (Params.PathTracerSettings.bExportPipeline && !bAborted && !bFinalizeDone)
    {
        DrainPathTracedCapture();
        return;
    }
    TeardownStep();
}

// Undoes the capture in a fixed order: finalise, release resources, wait for the render fence,
// restore the environment, release the viewport, then report completion. Any wait returns early
// and the next tick enters at the top again, so finished steps are kept from repeating by flags or
// must bear being called twice.
void URenderCaptureSession::TeardownStep()
{
    // A sequence that was not aborted keeps its resources until finalisation is through; other
    // captures give them up before it.
    if (!IsSequence() || bAborted)
        ReleaseResources();
    if (!bFinalizeDone)
    {
        // False means the finalisation needs more time; it is called again on the next tick with
        // whatever Result holds then.
        bFinalizeDone = FinalizeBeforeComplete(Result);
        if (!bFinalizeDone)
            return;
    }
    // Reached again on every tick spent waiting below, and after the early release above, so
    // ReleaseResources has to tolerate repeated calls.
    ReleaseResources();
    // The fence shows that the render thread has passed the cleanup. A normal run polls it once
    // per tick, while an aborted run blocks in the flush so that teardown can go on within the
    // same tick.
    if (Runtime && !Runtime->CleanupFence.IsFenceComplete())
    {
        if (!bAborted)
            return;
        FlushRenderingCommands();
    }
    if (!bEnvironmentRestored)
    {
        // Set before the work, because the viewport wait below brings later ticks back through
        // here and the old values must be restored once only.
        bEnvironmentRestored = true;
        if (Runtime)
        {
            Runtime->Env.RestoreAll();
            // Pause is touched only if TickInitialize changed it and the world still exists.
            // Restoring the saved value keeps a game that was paused before the capture paused.
            if (Runtime->bPausedChanged && Runtime->WeakWorld.IsValid())
            {
                UGameplayStatics::SetGamePaused(Runtime->WeakWorld.Get(), Runtime->bSavedPaused);
            }
        }
    }
    if (ViewportGuard)
    {
        // A guard still suspending would wait for a drain or a viewport frame that may never come;
        // nothing rendered against it, so it is restored at once.
        ViewportGuard->Release(bAborted || ViewportGuard->IsSuspending());
        // A deferred release can take several ticks. Calling Release again with false changes
        // nothing, while true turns a pending release into an immediate one.
        if (!ViewportGuard->IsReleased())
            return;
    }
    CompleteCapture(Result);
}

// Passes two gates before the capture may start: the viewport has to be isolated, and enough
// frames must have gone by since the last capture ended. Once both are open it runs TickInitialize
// in the same tick.
void URenderCaptureSession::TickCooldown()
{
    if (!ViewportGuard)
    {
        ViewportWaitStartSeconds = FCaptureViewportState::Now();
        // Null means an earlier export is still restoring the viewport. The capture fails at once
        // instead of trying again on later ticks.
        ViewportGuard = URenderCaptureViewportGuard::Acquire();
        if (!ViewportGuard)
        {
            FailCapture(ERenderCaptureFailureReason::CaptureUnavailable, "视口正在恢复，无法开始出图。");
            return;
        }
    }
    // IsReady is false for a released guard, so waiting on would only use up the time limit.
    if (ViewportGuard->IsReleased())
    {
        FailCapture(ERenderCaptureFailureReason::CaptureUnavailable, "无法完成视口隔离，出图已中止。");
        return;
    }
    if (!ViewportGuard->IsReady())
    {
        // Both ends of the wait come from the same clock, started when the guard was requested, so
        // the limit covers the isolation alone and not the frame cooldown.
        if (FCaptureViewportState::Now() - ViewportWaitStartSeconds >= ViewportIsolationLimitSeconds)
        {
            UE_LOG(LogRenderExport, Error,
                   "[CaptureViewport] capture=%s viewport isolation not ready after %.0fs; giving up.",
                   Params.CaptureId.c_str(), ViewportIsolationLimitSeconds);
            FailCapture(ERenderCaptureFailureReason::CaptureUnavailable, "无法完成视口隔离，出图已中止。");
        }
        return;
    }
    // Zero or a negative setting switches the frame wait off.
    const int32 Required = std::max(RenderExportCVars::GetInt("r.RenderExport.CooldownFrames"), 0);
    const uint64 Now = GFrameCounter.load();
    const uint64 LastEnd = GetLastCaptureEndFrame();
    // LastEnd of 0 stands for no earlier capture. An end frame ahead of the counter counts as 0
    // elapsed, as the unsigned subtraction would otherwise wrap to a huge number and end the wait.
    const uint64 Elapsed = (LastEnd != 0 && LastEnd <= Now) ? Now - LastEnd : 0;
    // With LastEnd 100 and Required 5, frame 103 gives 3 elapsed and waits; frame 105 gives 5 and
    // goes on.
    const bool bWaiting = LastEnd != 0 && Required > 0 && Elapsed < uint64(Required);

    // The device's memory watch: the simulated budget is the adapter.
    const FRHIVideoMemoryInfo Vram = RHIGetVideoMemoryInfo();
    // Zero marks the value as not yet sampled; the first reading is the base for the reclaimed
    // amount logged at the end.
    if (CooldownFirstVramUsage == 0)
        CooldownFirstVramUsage = Vram.UsageBytes;
    // Has to be worked out before CooldownLastVramUsage is overwritten. Usage must fall by more
    // than 64 MiB since the previous tick: a drop of 100 MiB counts, one of 40 MiB does not.
    // Adding the margin to the new reading avoids an unsigned underflow.
    const bool bDropping = Vram.UsageBytes + 64ull * 1024 * 1024 < CooldownLastVramUsage;
    CooldownLastVramUsage = Vram.UsageBytes;

    if (bWaiting)
    {
        if (!bCooldownWaitLogged)
        {
            bCooldownWaitLogged = true;
            UE_LOG(
                LogRenderExport, Log,
                "[Cooldown] 等上一次抓图释放显存: 已过 %llu 帧, 需要 %d 帧 (r.RenderExport.CooldownFrames)",
                (unsigned long long)Elapsed, Required);
        }
        return;
    }
    LogVramProbe(Runtime ? Runtime->World : nullptr, "cooldown-end", Params.FullResolution,
                 IsTiledRequest(Params));
    // Usage may have grown during the wait. The comparison then yields 0 where the unsigned
    // subtraction would wrap.
    const double Reclaimed = CooldownLastVramUsage < CooldownFirstVramUsage
                                 ? (CooldownFirstVramUsage - CooldownLastVramUsage) / GiB
                                 : 0.0;
    const double Free = Vram.UsageBytes < Vram.BudgetBytes ? (Vram.BudgetBytes - Vram.UsageBytes) / GiB : 0.0;
    UE_LOG(LogRenderExport, Log,
           "[Cooldown] 结束, 等了 %llu 帧 / %.2fs (需要 %d 帧), 期间回收 %.2fGB, 当前空闲 %.2fGB",
           (unsigned long long)(Now - BeginFrameNumber), FPlatformTime::Seconds() - BeginSeconds, Required,
           Reclaimed, Free);
    // The wait is over but memory was still falling on the last frame. The capture starts anyway,
    // and the warning is left out when the wait is switched off.
    if (bDropping && Required > 0)
    {
        UE_LOG(LogRenderExport, Warning,
               "[Cooldown] 释放还没结束就开始抓图: 最后一帧显存仍在下降 (当前 %.2f/%.2fGB) —— 这台机器上 "
               "r.RenderExport.CooldownFrames=%d 偏小, 请把这行发回来",
               Vram.UsageBytes / GiB, Vram.BudgetBytes / GiB, Required);
    }
    // Set before the call, because TickInitialize picks the next state itself and a later
    // assignment would overwrite it.
    State = ERenderCaptureState::Initialize;
    TickInitialize();
}

// The run's console variables and frozen time: screen percentage, blur, tile blending, the technique's
// baseline and recipe, DLAA; a Lumen still also writes its denoise evidence.
void URenderCaptureSession::PinCaptureEnvironment(UWorld* World, bool bTiled)
{
    FCaptureRuntime& RT = *Runtime;
    // The path-traced export records the world's current time and delta as its frozen values and
    // leaves screen percentage and the technique baseline alone; the other captures pin both.
    if (Params.PathTracerSettings.bExportPipeline)
    {
        RT.FrozenRealTime = RT.FrozenWorldTime = World->GetTimeSeconds();
        RT.FrozenRealDelta = RT.FrozenWorldDelta = World->GetDeltaSeconds();
        RT.bFrozenTimeValid = true;
    }
    else
    {
        // Values go through Env so that RestoreAll in TeardownStep can put them back; a variable
        // set directly would keep its capture value afterwards.
        RT.Env.SetCVarFloat("r.ScreenPercentage", 100.0f);
        RT.Env.SetCVarIntIfPresent("r.Editor.Viewport.OverridePIEScreenPercentage", 0);
    }
    // Nothing is set or logged when the blur is already off.
    if (RenderExportCVars::GetInt("r.RenderExport.DisableSlateBlur") != 0 &&
        GetConsoleIntOr("Slate.AllowBackgroundBlurWidgets", 0) != 0)
    {
        RT.Env.SetCVarInt("Slate.AllowBackgroundBlurWidgets", 0);
        UE_LOG(LogRenderExport, Log,
               "[SlateBlur] 出图期间禁用 UMG 背景模糊(Slate.AllowBackgroundBlurWidgets 1->0, 收尾还原); "
               "不影响出图内容; "
               "开关 r.RenderExport.DisableSlateBlur");
    }
    if (bTiled && RenderExportCVars::GetInt("r.RenderExport.TileBlend.Lock") != 0)
    {
        RT.Env.SetCVarInt("r.RenderExport.TileBlend", 1);
        RT.Env.SetCVarInt("r.RenderExport.TileBlend.Mode", 2);
        RT.Env.SetCVarFloat("r.RenderExport.TileBlend.Percent", 0.5f);
    }
    if (!Params.PathTracerSettings.bExportPipeline)
    {
        // The flag is true only for a plain still that is written to disk: no sequence, no
        // panorama face and no skipped save.
        ApplyTechniqueBaseline(Mode->GetTech(), Params.RequestedOutputSize,
                               !IsSequence() && !Params.bIsPanoramaFace && !Params.bSkipDiskSave, RT.Env);
    }
    // Runs after the baseline, so where both set the same variable the recipe's value stands. The
    // DLAA settings below follow for the same reason.
    Mode->ApplyRecipe(Params, RT.Env);
    if (Params.bUseDlaa)
    {
        RT.Env.SetCVarInt("r.NGX.DLSS.Enable", 1);
        RT.Env.SetCVarInt("r.TemporalAA.Upscaler", 1);
        RT.Env.SetCVarInt("r.TemporalAA.Upsampling", 1);
        UE_LOG(LogRenderExport, Log,
               "[DLSSCapture] capture=%s mode=DLAA fraction=1.000000 srPreset=%d expectedRR=%d",
               Params.CaptureId.c_str(), GetConsoleIntOr("r.NGX.DLSS.Preset", -1),
               int32(Params.bExpectRayReconstruction));
    }
    if (Mode->GetTech() == ERenderCaptureTech::Lumen && !IsSequence() && !Params.bIsPanoramaFace)
    {
        const FString Description = DescribeLumenDenoiseState();
        UE_LOG(LogRenderExport, Log, "[LumenDenoise] capture=%s phase=offline %s", Params.CaptureId.c_str(),
               Description.c_str());
        // The path is kept because the end of the prewarm derives the reflection dump's file name
        // from it.
        RT.EvidenceReportPath =
            WriteLumenEvidenceReport(Params, Description, UsesReflectionProxy(*Mode, Params));
    }
}

// The exposure the capture's views take: the shared meter's measurement when the session meters, then
// the line that says where the exposure comes from.
void URenderCaptureSession::MeasureCaptureExposure(UWorld* World, bool bTiled)
{
    FCaptureRuntime& RT = *Runtime;
    // Measures only when no exposure is there yet, no fixed one is forced and the session asks for
    // it, so an exposure handed in earlier is kept.
    if (!MeasuredExposure && !Params.bOverrideFixedExposure && WantsExposureMeasurement())
    {
        FCaptureOperationScope MeteringScope(RT.Diagnostics, "ExposureMetering");
        FExposureMeterRequest Request;
        Request.Kind = 2;
        Request.Location = Params.CameraLocation;
        Request.Rotation = Params.CameraRotation;
        // A field of view of 1 degree or less is taken as unset and metered at 90.
        Request.FOV = Params.FOV > 1.0f ? Params.FOV : 90.0f;
        Request.Size = Params.FullResolution;
        Request.NearClip = Params.NearClip;
        Request.Exposure = Params.Exposure;
        // When no meter comes back the parameters stay as they were, and a tiled automatic
        // exposure then ends in the warning below.
        if (FSceneViewState* Measured = AcquireSharedExposureMeter(World, Request))
        {
            MeasuredExposure = SharedExposureMeter = Measured;
            // The two flags change together, so that a forced manual exposure does not compete
            // with the measured one.
            Params.bUseMeasuredExposure = true;
            Params.bForceManualExposure = false;
        }
    }
    const bool bManualScene = !Params.Exposure.bOverride && Params.Exposure.Method == AEM_Manual;
    FString Source;
    if (bManualScene)
        Source = "ManualScenePPV(快照关闭) ";
    else if (Params.Exposure.bOverride)
    {
        const char* Method = Params.Exposure.Method == AEM_Manual  ? "Manual"
                             : Params.Exposure.Method == AEM_Basic ? "Basic"
                                                                   : "Histogram";
        Source = Printf(
            "自动曝光快照 method=%s physCam=%d bias=%.2f min/max=%.2f/%.2f shutter=%.2f ISO=%.1f fstop=%.2f",
            Method, int32(Params.Exposure.bApplyPhysicalCameraExposure), Params.Exposure.Bias,
            Params.Exposure.MinBrightness, Params.Exposure.MaxBrightness, Params.Exposure.CameraShutterSpeed,
            Params.Exposure.CameraISO, Params.Exposure.CameraAperture);
    }
    else
        Source = "无快照(沿用 mode 默认)";
    UE_LOG(LogRenderExport, Log, "[Exposure] 来源=%s%s (分块=%d 借用外部曝光=%d forceManual=%d)",
           Source.c_str(), "", int32(bTiled), int32(Params.bUseMeasuredExposure),
           int32(Params.bForceManualExposure));
    if (bTiled && !Params.bUseMeasuredExposure && Params.Exposure.bOverride &&
        Params.Exposure.Method != AEM_Manual)
    {
        UE_LOG(LogRenderExport, Warning,
               "[Exposure] 分块出图 + 自动曝光，但没拿到共享曝光 —— 每块会各自测光, "
               "块缝上可能出现亮度台阶。镜头改成手动曝光可绕开。");
    }
}

// Sets up the runtime and chooses the first rendering state. World and scene are checked before
// anything is paused or pinned, so a failure at that point leaves nothing in the world to undo.
void URenderCaptureSession::TickInitialize()
{
    LogCaptureWaitHeartbeat();
    UWorld* World = Params.World.Get();
    // The request's own world comes first; the running play world only stands in when that one is
    // null.
    if (!World && GEngine)
        World = GEngine->GetCurrentPlayWorld();
    FScene* Scene = World ? URendererSceneSubsystem::GetScene(World) : nullptr;
    if (!World || !Scene)
    {
        UE_LOG(LogRenderExport, Error, "Init: no valid world/scene.");
        FailCapture(ERenderCaptureFailureReason::CaptureUnavailable, "当前场景不可用，无法开始渲染。");
        return;
    }
    FCaptureRuntime& RT = *Runtime;
    RT.World = World;
    RT.WeakWorld = World;
    RT.Scene = Scene;
    // Read before the pause below, or the saved state would be true in every case. bPausedChanged
    // then tells TeardownStep that there is something to restore.
    RT.bSavedPaused = UGameplayStatics::IsGamePaused(World);
    UGameplayStatics::SetGamePaused(World, true);
    RT.bPausedChanged = true;

    const bool bTiled = IsTiledRequest(Params);
    // Comes before the exposure measurement, so the meter works under the same pinned settings as
    // the capture.
    PinCaptureEnvironment(World, bTiled);

    // The projection takes half the angle in radians, hence the division by 360: 90 degrees
    // becomes 0.785. The upper clamp keeps the half angle at 85 degrees or less, short of 90 where
    // its tangent has no finite value.
    const double Fov = std::clamp(double(Params.FOV), 0.001, 170.0);
    RT.Plan = MakeCaptureTilePlan(Params.FullResolution, Params.TileCount, Params.ApronRatio);
    RT.Plan.FullProjection =
        MakeReversedZPerspectiveMatrix(Fov * 3.14159265358979323846 / 360.0, Params.FullResolution.X,
                                       Params.FullResolution.Y, Params.NearClip);
    // Upscaling overrides the mode's choice with an HDR source. The pixel format follows from the
    // source, so only the LDR source gets 8 bits per channel.
    RT.CaptureSource = Params.bUpscaleActive ? SCS_FinalToneCurveHDR : Mode->GetCaptureSource(Params);
    RT.PixelFormat = RT.CaptureSource == SCS_FinalColorLDR ? PF_B8G8R8A8 : PF_FloatRGBA;
    UE_LOG(LogRenderExport, Log,
           "Init: captureSource=%d bHdr=%d tiled=%d blend=%d mode=%d percent=%.3f (lock=%d)",
           RT.CaptureSource, int32(RT.CaptureSource != SCS_FinalColorLDR), int32(bTiled),
           RenderExportCVars::GetInt("r.RenderExport.TileBlend"),
           RenderExportCVars::GetInt("r.RenderExport.TileBlend.Mode"),
           RenderExportCVars::GetFloat("r.RenderExport.TileBlend.Percent"),
           RenderExportCVars::GetInt("r.RenderExport.TileBlend.Lock"));
    MeasureCaptureExposure(World, bTiled);
    // The compositor is sized for the whole picture, while the render target below is sized for a
    // single padded tile.
    RT.Compositor.Init(Params.FullResolution, RT.PixelFormat, bTiled);

    // The capture's own target at the padded tile size; its device texture is what frames write.
    UTextureRenderTarget2D* Target = NewObject<UTextureRenderTarget2D>(GetTransientPackage());
    Target->ClearColor = FLinearColor(0, 0, 0, 1);
    Target->bAutoGenerateMips = false;
    Target->InitCustomFormat(RT.Plan.PaddedSize.X, RT.Plan.PaddedSize.Y, RT.PixelFormat,
                             RT.CaptureSource != SCS_FinalColorLDR);
    Target->UpdateResourceImmediate(true);
    RT.RenderTarget.Reset(Target);
    RT.RenderTargetTexture = RHICreateTexture(FRHITextureCreateDesc::Create2D(
        "RenderExportCaptureTarget", RT.Plan.PaddedSize.X, RT.Plan.PaddedSize.Y, RT.PixelFormat));
    RT.FrameImage = std::make_shared<FRenderImage>();
    // At least one stable frame is asked for, even if the parameter is zero or negative.
    RT.Convergence.Reset(Params.ConvergenceThreshold, std::max(Params.ConvergenceStableFrames, 1));
    if (Params.bAllowPostProcessMaterials)
        ApplyDofKernelCompensation(RT.DofRestore, RT.World, DofKernelScale, true);
    LogVramProbe(RT.World, "baseline", Params.FullResolution, bTiled);
    // On true the choice of state, the progress messages and the phase timers below are all
    // skipped, so State stays as that call left it.
    if (SkipInitTransition())
        return;

    if (Mode->WantsFullFramePrewarm(Params))
    {
        // Lives for the prewarm only; TickFullFramePrewarm hands it to the render thread once the
        // last full frame is done.
        RT.FullFrameViewState = std::make_shared<FSceneViewState>();
        if (UsesReflectionProxy(*Mode, Params))
        {
            // Queued ahead of the first prewarm frame, so the capture is armed when that frame
            // reaches the render thread.
            ENQUEUE_RENDER_COMMAND(RenderExportArmReflCapture)([] { ArmReflectionProxyCapture(); });
        }
        PhaseFrame = 0;
        State = ERenderCaptureState::FullFramePrewarm;
    }
    else
    {
        TileIndex = 0;
        ArmReflectionProxyInjectForTile(0);
        State = ERenderCaptureState::TileWarmup;
    }
    BroadcastCaptureProgressNative(0.0f);
    LogCaptureStartSummary();
    // PhaseStartSeconds is the start from which the prewarm's duration is worked out.
    PhaseStartSeconds = LastProgressLogSeconds = FPlatformTime::Seconds();
    BroadcastProgress(State == ERenderCaptureState::FullFramePrewarm ? ERenderCapturePhase::Prewarm
                                                                     : ERenderCapturePhase::TileWarmup);
}

// Renders one full-size frame per tick until the target is met. The last tick also collects the
// reflection proxy, frees the full-frame view state and switches to the tiles.
void URenderCaptureSession::TickFullFramePrewarm()
{
    if (!RenderCaptureFrame(PhaseFrame == 0, true))
    {
        FailCapture();
        return;
    }
    ++PhaseFrame;
    BroadcastProgress(ERenderCapturePhase::Prewarm);
    // An override of 1 or more wins over PrewarmMax. With the override at 0 and PrewarmMax at 0
    // one frame is still rendered.
    const int32 Target =
        Params.FixedWarmupOverride >= 1 ? Params.FixedWarmupOverride : std::max(Params.PrewarmMax, 1);
    LogCaptureHeartbeatProgress("预热(全画幅)", PhaseFrame, Target);
    if (PhaseFrame < Target)
        return;
    LogVramProbe(Runtime->World, "prewarm-peak", Params.FullResolution, IsTiledRequest(Params));
    if (UsesReflectionProxy(*Mode, Params))
    {
        // Shared with the render command, which writes the texture reference on the render thread.
        // The flush below has to come before the reference is read here.
        auto Proxy = std::make_shared<FTextureRHIRef>();
        ENQUEUE_RENDER_COMMAND(RenderExportGrabReflProxy)
        (
            [Proxy]
            {
                DisarmReflectionProxyCapture();
                *Proxy = GetReflectionProxyTexture();
            });
        FlushRenderingCommands();
        if (*Proxy)
        {
            UE_LOG(LogRenderExport, Log, "[ReflProxy] Captured full-frame reflection radiance %dx%d fmt=%d.",
                   (*Proxy)->GetSizeXY().X, (*Proxy)->GetSizeXY().Y, int32((*Proxy)->GetFormat()));
            const FString DumpPath =
                GetReflectionProxyDumpPath(Runtime->EvidenceReportPath, Params.OutputPath);
            if (!DumpPath.empty())
                DumpReflectionProxy(*Proxy, (*Proxy)->GetSizeXY(), DumpPath);
        }
        else
        {
            UE_LOG(
                LogRenderExport, Warning,
                "[ReflProxy] No reflection captured (async reflections not disabled, or reflections off?).");
        }
    }
    // The flush lets the queued frames finish with the view state. Moving the pointer into the
    // command empties the runtime's copy and has the command drop its reference on the render
    // thread.
    FlushRenderingCommands();
    ENQUEUE_RENDER_COMMAND(RenderExportReleaseFullFrameViewState)
    ([State = std::move(Runtime->FullFrameViewState)]() mutable { State.reset(); });
    const double Now = FPlatformTime::Seconds();
    PrewarmSeconds = Now - PhaseStartSeconds;
    PhaseStartSeconds = Now;
    UE_LOG(LogRenderExport, Log, "[Capture] 预热完成 帧=%d 用时 %.1fs，开始分块渲染", PhaseFrame,
           PrewarmSeconds);
    TileIndex = 0;
    ArmReflectionProxyInjectForTile(0);
    State = ERenderCaptureState::TileWarmup;
}

// Renders up to a tick's worth of frames for the current tile and leaves for TileFinal once the
// warmup is done. Path-traced exports go through their own sampling step instead.
void URenderCaptureSession::TickTileWarmup()
{
    if (Params.PathTracerSettings.bExportPipeline)
    {
        StepPathTracedSampling();
        return;
    }
    ReadbackAndCompose(false);
    // At least one frame per tick, since a mode returning 0 would leave the tile stuck in warmup.
    const int32 Frames = std::max(Mode->GetFramesPerTick(Params), 1);
    for (int32 I = 0; I < Frames; ++I)
    {
        if (!RenderCaptureFrame(PhaseFrame == 0, false))
        {
            FailCapture();
            return;
        }
        ++PhaseFrame;
        // Only leaves the loop; State stays TileWarmup and the next Tick turns the request into a
        // cancelled finish.
        if (bCancelRequested)
            break;
        // Tested after the increment, so the count includes the frame just rendered.
        if (IsTileWarmupDone(PhaseFrame, Params.WarmupMin, Params.WarmupMax, false))
        {
            // FinishTile runs on the next tick.
            State = ERenderCaptureState::TileFinal;
            break;
        }
    }
    BroadcastProgress(ERenderCapturePhase::TileWarmup);
    const int32 Tiles = Runtime->Plan.GetTileCount();
    LogCaptureHeartbeatProgress(Printf("分块 %d/%d %s", TileIndex + 1, Tiles,
                                       Mode->GetTech() == ERenderCaptureTech::PathTracer ? "采样" : "预热"),
                                PhaseFrame, GetTileFrameTarget());
}
