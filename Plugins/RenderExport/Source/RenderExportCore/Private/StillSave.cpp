// The save state: checks the capture is sound, encodes to a temporary file beside the output and
// publishes it over the output in one replacing move.
#include "CaptureDiagnostics.h"
#include "CaptureRuntime.h"
#include "ImageExporter.h"
#include "NeuralStillUpscaler.h"
#include "PanoramaExportServices.h"
#include "RenderCaptureSession.h"
#include "RenderExportLog.h"

#include "Async/Async.h"
#include "HAL/PlatformTime.h"
#include "Modules/ModuleManager.h"
#include "String/Printf.h"

// Chooses one of three ways to save and carries out the plain one itself. The checks run from
// failure to success: denoiser failure, upscale stage, the upscaled and path-traced branches, then
// missing tiles. A return without Finish or FailCapture leaves the step to be entered again.
void URenderCaptureSession::EncodeAndSaveStep()
{
    FCaptureRuntime& RT = *Runtime;
    if (KeepDenoiserFailure())
    {
        FailCapture();
        return;
    }
    if (!UpdateStillUpscaleStage())
        return;
    // Tested before the path tracer's export pipeline, so a capture with both flags set is saved
    // by the upscaling route.
    if (Params.bUpscaleActive)
    {
        SaveUpscaledStep();
        return;
    }
    if (Params.PathTracerSettings.bExportPipeline)
    {
        SavePathTracedStep();
        return;
    }
    // One lost tile is enough to reject the image, as its area would be a hole. This comes before
    // the skip-save test, so a capture that writes no file still fails when it is incomplete.
    if (ReadbackFailureCount >= 1)
    {
        UE_LOG(
            LogRenderExport, Error,
            "Save: aborting — %d of %d tile readbacks failed, so the image is incomplete. Nothing written.",
            ReadbackFailureCount, RT.Plan.GetTileCount());
        SavedPath.clear();
        // A message recorded when the tile failed is more precise than the general one, so it is
        // kept if present.
        FailCapture(ERenderCaptureFailureReason::ReadbackFailed,
                    LastError.empty() ? FString("部分分块的图像回读失败，无法输出完整图片。") : LastError);
        return;
    }
    if (Params.bSkipDiskSave)
    {
        SavedPath.clear();
        Finish(ERenderCaptureResult::Success);
        return;
    }
    const double Start = FPlatformTime::Seconds();
    const FString Temporary = MakeTemporaryOutputPath(Params.OutputPath);
    const EImageExportFormat Format = Params.ExportFormatOverride;
    bool bEncoded = true;
    {
        FCaptureOperationScope Scope(RT.Diagnostics, "EncodeAndSave");
        // Only ordinary stills in a format other than EXR are converted here. EXR output, panorama
        // faces and sequence frames go to the encoder with the compositor's pixels as they are.
        if (Format != EImageExportFormat::EXR && !Params.bIsPanoramaFace && !IsSequence())
            bEncoded = ConvertToBGRA8(RT.Compositor);
        bEncoded =
            bEncoded && SaveCompositedImage(RT.Compositor, Temporary, Format, 100, Params.bForceOpaqueAlpha);
    }
    // The output path is touched only after encoding succeeded, so a failed encode leaves an
    // existing image in place.
    const bool bPublished = bEncoded && PublishFileAtomically(Temporary, Params.OutputPath);
    // Runs on both outcomes, so a partly written or unpublished temporary file is not left next to
    // the output.
    DeleteFileIfPresent(Temporary);
    const double Seconds = FPlatformTime::Seconds() - Start;
    if (bPublished)
    {
        UE_LOG(LogRenderExport, Log, "[Capture] 落盘完成 用时 %.1fs 容器=%s -> %s", Seconds,
               GetImageExtension(Format), Params.OutputPath.c_str());
        SavedPath = Params.OutputPath;
        Finish(ERenderCaptureResult::Success);
        return;
    }
    UE_LOG(LogRenderExport, Error,
           "[Capture] 落盘失败 用时 %.1fs 容器=%s -> %s（磁盘满 / 路径无写权限 / 目录不存在？）", Seconds,
           GetImageExtension(Format), Params.OutputPath.c_str());
    SavedPath.clear();
    // The two messages separate the stages: encoded but not published points to a locked file or
    // folder rights, while a failed encode points to disk space or write access.
    FailCapture(
        ERenderCaptureFailureReason::OutputSaveFailed,
        bEncoded ? Printf("图片已编码，但无法发布到输出路径，请检查文件占用和目录权限：%s",
                          Params.OutputPath.c_str())
                 : Printf("图片编码或写入失败，请检查磁盘空间和输出目录权限：%s", Params.OutputPath.c_str()));
}

// Saves the upscaled image over several calls. The first starts the encoder on a pool thread and
// returns, later ones return until the task is ready, and the last publishes or cleans up.
void URenderCaptureSession::SaveUpscaledStep()
{
    BroadcastProgress(ERenderCapturePhase::Saving);
    // Checked after the broadcast, so a listener that changed the state or released the runtime
    // during it is noticed before the job is used.
    if (State != ERenderCaptureState::EncodeAndSave || !Runtime || !Runtime->UpscaleJob)
        return;
    // A local owner keeps the job alive to the end of this function even if Finish releases the
    // runtime.
    const std::shared_ptr<FStillUpscaleJob> Job = Runtime->UpscaleJob;
    // Cancellation can come from the session or from the job. The job's flag is atomic because
    // other threads may access it.
    const auto Cancelled = [&] { return bCancelRequested || Job->bCancelRequested.load(); };
    if (Cancelled())
    {
        Finish(ERenderCaptureResult::Cancelled);
        return;
    }
    if (Params.bSkipDiskSave)
    {
        Finish(ERenderCaptureResult::Success);
        return;
    }
    if (!Job->bSaveStarted)
    {
        FPanoramaExportServices::Get().ResumeMemoryReservation("Encode");
        // Loaded here because modules should be loaded on the game thread, before the worker needs
        // the encoder.
        FModuleManager::Get().LoadModule("ImageWrapper");
        Job->SaveTempPath = MakeTemporaryOutputPath(Params.OutputPath);
        // Guards against a second task: the next call skips this block and polls instead.
        Job->bSaveStarted = true;
        const EImageExportFormat Format = Params.ExportFormatOverride;
        const bool bConvert = !Params.bIsPanoramaFace && !IsSequence();
        // The task captures the job by shared pointer and the two settings by value, so it does
        // not depend on the session staying alive.
        Job->SaveTask = Async(EAsyncExecution::ThreadPool,
                              [Job, Format, bConvert] { return EncodeAndSaveTask(*Job, Format, bConvert); });
        return;
    }
    if (!Job->SaveTask.IsValid() || !Job->SaveTask.IsReady())
        return;
    const bool bSaved = Job->SaveTask.Get();
    Job->SaveTask.Reset();
    // Tested again because a cancel may have arrived while the task ran. The finished file is then
    // deleted instead of published.
    if (Cancelled())
    {
        DeleteFileIfPresent(Job->SaveTempPath);
        Finish(ERenderCaptureResult::Cancelled);
        return;
    }
    if (bSaved && Job->PublishSavedImage(Params.OutputPath))
    {
        SavedPath = Params.OutputPath;
        Finish(ERenderCaptureResult::Success);
        return;
    }
    DeleteFileIfPresent(Job->SaveTempPath);
    SavedPath.clear();
    // A reason of zero means the job recorded none, so the general save failure is used.
    FailCapture(Job->FailureReason != 0 ? ERenderCaptureFailureReason(Job->FailureReason)
                                        : ERenderCaptureFailureReason::OutputSaveFailed,
                Job->ErrorText.empty() ? FString("图片保存失败，请检查磁盘空间和输出目录权限。")
                                       : Job->ErrorText);
}
