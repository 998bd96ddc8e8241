/*
 * Enlarges a finished capture with a neural model at 2x or 4x on the GPU and reports the outcome
 * through a shared job object. The session polls UpdateStillUpscaleStage, which frees render
 * resources, waits some frames, then starts a job that takes over the composited image, checks
 * memory, loads the model and hands the tiled inference to a thread pool. Later polls collect the
 * result. The worker writes the job's image, error text and failure reason, so those are read once
 * its task is ready; the atomic cancel flag is what both sides touch meanwhile. Encoding goes to a
 * temporary path first and is published afterwards.
 */
#include "NeuralStillUpscaler.h"

#include "CaptureDiagnostics.h"
#include "CaptureRuntime.h"
#include "ImageExporter.h"
#include "PanoramaExportServices.h"
#include "PathTracedCapture.h"
#include "RenderCaptureSession.h"
#include "RenderExportConsoleVariables.h"
#include "RenderExportLog.h"
#include "UpscaleMemoryBudget.h"

#include "Async/Async.h"
#include "HAL/FileManager.h"
#include "HAL/PlatformTime.h"
#include "Interfaces/IPluginManager.h"
#include "Misc/FileHelper.h"
#include "Misc/SecureHash.h"
#include "Modules/ModuleManager.h"
#include "NNERuntime.h"
#include "NNERuntimeORT.h"
#include "RHI.h"
#include "String/Printf.h"

#include <limits>

namespace
{
constexpr uint8 ReasonUpscaleFailed = uint8(ERenderCaptureFailureReason::UpscaleFailed);
constexpr const char* MissingModelText = "缺少图片超分模型文件，请检查安装包。";

// The tile edge shrinks as the scale grows, so the enlarged tile keeps one size: 256 * 4 and 512 *
// 2 are both 1024 pixels. Another scale gives 0.
int32 GetTileForScale(int32 Scale)
{
    return Scale == 4 ? 256 : Scale == 2 ? 512 : 0;
}
} // namespace

// Returns an empty path for an unsupported scale or a plugin that is not found; a returned path
// does not mean that the file exists.
FString GetStillUpscaleModelPath(int32 Scale)
{
    if (Scale != 2 && Scale != 4)
        return FString();
    const std::shared_ptr<IPlugin> Plugin = IPluginManager::Get().FindPlugin("RenderExport");
    if (!Plugin)
        return FString();
    return Printf("%s/Resources/Models/Upscaler/model_x%d.onnx", Plugin->GetBaseDir().c_str(), Scale);
}

// Checks the cheap conditions first: the scale, then the model file, then the GPU runtime.
// ErrorText is cleared on entry, so it is empty exactly when the result is true;
// GetStillUpscaleUnavailableReason relies on that.
bool CheckStillUpscaleAvailable(FString& ErrorText, int32 Scale)
{
    ErrorText.clear();
    if (Scale != 2 && Scale != 4)
    {
        ErrorText = "图片超分仅支持 2x 或 4x 倍率。";
        return false;
    }
    const FString Path = GetStillUpscaleModelPath(Scale);
    // A size below 1 covers both a missing file and an empty one.
    if (Path.empty() || IFileManager::Get().FileSize(Path.c_str()) < 1)
    {
        ErrorText = MissingModelText;
        return false;
    }
    // The runtime is registered by its module, so the module has to be loaded before the lookup
    // below can find it.
    FModuleManager::Get().LoadModule("NNERuntimeORT");
    if (!UE::NNE::GetRuntime<INNERuntimeGPU>(StillUpscaleRuntimeName))
    {
        ErrorText = "图片超分需要可用的 DirectML GPU 运行环境。";
        return false;
    }
    return true;
}

// Returns an empty text when upscaling can run. The bool of the availability check is dropped
// because its text already carries the answer.
FString GetStillUpscaleUnavailableReason(ERenderCaptureTech Tech,
                                         EStillUpscaleInputResolution InputResolution)
{
    if (Tech != ERenderCaptureTech::PathTracer)
        return "超分仅支持路径追踪出图。";
    uint8 Choice = uint8(InputResolution);
    // An unset choice (0) counts as 2x, so it passes the range check below instead of being
    // refused.
    if (Choice == 0)
        Choice = uint8(EStillUpscaleInputResolution::Scale2x);
    if (Choice < 1 || Choice > 4)
        return "不受支持的超分输入分辨率。";
    FString Text;
    // Every choice but Scale4x needs the 2x model, the same mapping UpdateStillUpscaleStage uses
    // when it starts the job. Keep the two in step, or the check would look at a different model
    // than the one loaded.
    CheckStillUpscaleAvailable(Text, Choice == uint8(EStillUpscaleInputResolution::Scale4x) ? 4 : 2);
    return Text;
}

// Panorama faces have their own rule: square, 16 to 16384 pixels, path traced, opaque and kept in
// memory rather than saved to disk. The edge must divide evenly by the scale: 4096 at 4x passes,
// while 4098 leaves 2 at 4x and is refused, though it passes at 2x.
bool IsPanoramaFaceUpscaleAllowed(const FRenderCaptureParams& Params, ERenderCaptureTech Tech)
{
    const EStillUpscaleInputResolution Choice = Params.UpscaleInputResolution;
    const int32 W = Params.FullResolution.X, H = Params.FullResolution.Y;
    if (!Params.bSuperResolution || !Params.bIsPanoramaFace || !Params.bUsePanoramaPathTracingExport ||
        Tech != ERenderCaptureTech::PathTracer || !Params.bSkipDiskSave || !Params.bForceOpaqueAlpha)
        return false;
    if (Choice != EStillUpscaleInputResolution::Scale2x && Choice != EStillUpscaleInputResolution::Scale4x)
        return false;
    const int32 Divisor = Choice == EStillUpscaleInputResolution::Scale4x ? 4 : 2;
    return W == H && W >= 16 && W <= 16384 && W % Divisor == 0;
}

// The rule for ordinary stills: 3840 to 7680 wide and 2160 to 4320 high, with both sides divisible
// by the choice's divisor. A width of 4000 passes at 2x and 4x but not for QHD, as 4000 % 3 is 1.
bool IsStillUpscaleAllowed(const FRenderCaptureParams& Params, ERenderCaptureTech Tech)
{
    const int32 W = Params.FullResolution.X, H = Params.FullResolution.Y;
    if (Params.bIsPanoramaFace || Tech == ERenderCaptureTech::Panorama || W < 3840 || W > 7680 || H < 2160 ||
        H > 4320)
        return false;
    const EStillUpscaleInputResolution Choice = Params.UpscaleInputResolution;
    const int32 Divisor = Choice == EStillUpscaleInputResolution::QHD       ? 3
                          : Choice == EStillUpscaleInputResolution::Scale4x ? 4
                                                                            : 2;
    if (W % Divisor != 0 || H % Divisor != 0)
        return false;
    // The override wins over the request's general output format, so an EXR override is refused
    // even if OutputFormat maps to something else.
    const EImageExportFormat Format =
        Params.bOverrideExportFormat ? Params.ExportFormatOverride : MapOutputFormat(Params.OutputFormat);
    return Format != EImageExportFormat::EXR && Params.bForceOpaqueAlpha;
}

// Works out the buffer plan and compares its peak with the memory budget before any model is
// loaded. Dimensions that cannot be planned fail with UpscaleFailed; a budget refusal fills
// ErrorText and Reason in the budget check itself.
bool PreflightStillUpscale(FIntPoint InputSize, FIntPoint OutputSize, int32 Scale, FString& ErrorText,
                           uint8& Reason)
{
    ErrorText.clear();
    Reason = 0;
    FStillUpscalePlan Plan;
    if (!ComputeStillUpscalePlan(InputSize, OutputSize, Scale, GetTileForScale(Scale), StillUpscaleHalo,
                                 Plan))
    {
        Reason = ReasonUpscaleFailed;
        ErrorText = "Neural upscale dimensions or buffer sizes are invalid.";
        return false;
    }
    // Read once, so the logged reserve is the one the check uses.
    const uint64 Reserve = GetUpscaleMemoryReserveBytes();
    UE_LOG(LogRenderExport, Log,
           "[StillUpscaleMemory] input=%dx%d neural=%dx%d output=%dx%d peakAdditionalBytes=%llu "
           "runtimeReserveBytes=%llu",
           InputSize.X, InputSize.Y, Plan.NeuralSize.X, Plan.NeuralSize.Y, OutputSize.X, OutputSize.Y,
           (unsigned long long)Plan.PeakAdditionalBytes, (unsigned long long)Reserve);
    return CheckUpscaleMemoryBudget(Plan.PeakAdditionalBytes, Reserve, "UpscalePreflight", ErrorText, Reason);
}

// Drops the previous model and identity first, so a failed load never leaves an older model
// behind. Reason starts as a failure and becomes 0 at the very end, which lets early returns leave
// it alone.
bool LoadStillUpscaleModel(FNeuralStillUpscaler& Upscaler, FString& ErrorText, int32 Scale, uint8& Reason,
                           const FString& OutputPath, const FString& CaptureId)
{
    Reason = ReasonUpscaleFailed;
    Upscaler.Model.reset();
    Upscaler.RunIdentity = FStillUpscaleRunIdentity();
    Upscaler.Scale = Scale;
    if (!CheckStillUpscaleAvailable(ErrorText, Scale))
        return false;
    const FString Path = GetStillUpscaleModelPath(Scale);
    const int64 Size = IFileManager::Get().FileSize(Path.c_str());
    // The upper bound keeps the multiplication by 3 below from overflowing.
    if (Size < 1 || Size > std::numeric_limits<int64>::max() / 3)
    {
        ErrorText = "Neural upscale model size is invalid.";
        return false;
    }
    // Budgets three times the file size before reading it: a 100 MiB model must have 300 MiB
    // available beyond the reserve.
    if (!CheckUpscaleMemoryBudget(uint64(Size) * 3, GetUpscaleMemoryReserveBytes(), "ModelInitialize",
                                  ErrorText, Reason))
        return false;
    std::vector<uint8> Bytes;
    if (!FFileHelper::LoadFileToArray(Bytes, Path.c_str()) || Bytes.empty())
    {
        // Set again because the budget check above was given Reason and may have changed it.
        Reason = ReasonUpscaleFailed;
        ErrorText = "Cannot read neural upscale ONNX model.";
        return false;
    }
    FStillUpscaleRunIdentity& Identity = Upscaler.RunIdentity;
    Identity.bDiagnostics = GetConsoleIntOr("r.RenderExport.Upscale.Diagnostics", 0) != 0;
    // Hashing walks the whole model, so it is done when diagnostics are on; the capture id and
    // output path below are recorded either way.
    if (Identity.bDiagnostics)
    {
        Identity.ModelSha1 = FSHA1::HashBuffer(Bytes.data(), Bytes.size()).ToString();
        Identity.AdapterName = GRHIAdapterName;
        Identity.UserDriverVersion = GRHIAdapterUserDriverVersion;
        Identity.InternalDriverVersion = GRHIAdapterInternalDriverVersion;
        Identity.DriverDate = "";
        Identity.VendorId = 0;
        Identity.DeviceId = 0;
    }
    Identity.CaptureId = CaptureId;
    Identity.OutputPath = OutputPath;
    {
        auto ModelData = std::make_shared<UNNEModelData>();
        ModelData->SetPathName(Path);
        ModelData->Init("onnx", Bytes);
        Upscaler.Model = CreateRendererDeviceDmlModel(ModelData.get());
    }
    // Assigning a new vector gives the file's memory back now; clear() would keep the capacity
    // allocated.
    Bytes = std::vector<uint8>();
    if (!Upscaler.Model)
    {
        Reason = ReasonUpscaleFailed;
        ErrorText = "DirectML could not create neural upscale model; no fallback.";
        return false;
    }
    Reason = 0;
    return true;
}

// Must be called on a job held by a shared pointer with SelfWeak already set. Each early return
// sets bDone with a reason and text and leaves InferenceTask unset, so the caller handles a failed
// start like a failed inference.
void StartStillUpscale(FStillUpscaleJob& Job, FImageCompositor& Image, FIntPoint OutputSize, int32 Scale,
                       const FString& OutputPath, const FString& CaptureId, const FString& DumpBasePath,
                       bool bDumpExr)
{
    Job.CaptureId = CaptureId;
    UE_LOG(LogRenderExport, Log, "[StillUpscale] capture=%s prepare scale=%d outputPath=\"%s\"",
           CaptureId.c_str(), Scale, OutputPath.c_str());
    // Comes before the preflight, which reads the input size from Job.Image. The source compositor
    // has given up its image even if the start then fails.
    MoveCompositorImage(Image, Job.Image);
    Job.OutputSize = OutputSize;
    Job.StartSeconds = FPlatformTime::Seconds();
    Job.ErrorText.clear();
    Job.FailureReason = 0;
    if (!PreflightStillUpscale(Job.Image.Size, OutputSize, Scale, Job.ErrorText, Job.FailureReason))
    {
        Job.bDone = true;
        UE_LOG(LogRenderExport, Error, "[StillUpscale] memory check failed: %s", Job.ErrorText.c_str());
        return;
    }
    Job.Upscaler = std::make_shared<FNeuralStillUpscaler>();
    if (!LoadStillUpscaleModel(*Job.Upscaler, Job.ErrorText, Scale, Job.FailureReason, OutputPath,
                               Job.CaptureId))
    {
        Job.bDone = true;
        UE_LOG(LogRenderExport, Error, "[StillUpscale] initialization failed: %s", Job.ErrorText.c_str());
        return;
    }
    if (!DumpBasePath.empty())
        FModuleManager::Get().LoadModule("ImageWrapper");
    std::shared_ptr<FStillUpscaleJob> Self = Job.SelfWeak.lock();
    if (!Self)
    {
        // A job always lives in a shared pointer; without one the worker could outlive it.
        Job.bDone = true;
        Job.FailureReason = ReasonUpscaleFailed;
        Job.ErrorText = "图片超分失败，请查看出图日志。";
        return;
    }
    // The captured Self keeps the job, and with it the image, model and cancel flag, alive until
    // the worker returns. DumpBasePath is a reference parameter, so the lambda takes its own copy.
    Job.InferenceTask = Async(EAsyncExecution::ThreadPool,
                              [Self, DumpPath = DumpBasePath, bDumpExr]
                              {
                                  return RunTiledStillUpscale(*Self->Upscaler, Self->Image, Self->OutputSize,
                                                              Self->bCancelRequested, Self->ErrorText,
                                                              Self->FailureReason, DumpPath, bDumpExr);
                              });
}

// Never blocks: it returns until the task is ready, then settles the job once, as bDone stops
// later calls.
void TickStillUpscale(FStillUpscaleJob& Job)
{
    if (Job.bDone || !Job.InferenceTask.IsValid() || !Job.InferenceTask.IsReady())
        return;
    // A cancel request overrides an inference that still completed.
    Job.bSucceeded = Job.InferenceTask.Get() && !Job.bCancelRequested.load();
    Job.InferenceTask.Reset();
    // The worker has returned, so the model can go now rather than stay in memory through
    // encoding.
    Job.Upscaler.reset();
    Job.bDone = true;
    Job.ElapsedSeconds = FPlatformTime::Seconds() - Job.StartSeconds;
    UE_LOG(
        LogRenderExport, Log,
        "[StillUpscale] completed=%d cancelled=%d output=%dx%d postprocessSeconds=%.3f reason=%s capture=%s",
        int32(Job.bSucceeded), int32(Job.bCancelRequested.load()), Job.OutputSize.X, Job.OutputSize.Y,
        Job.ElapsedSeconds, Job.ErrorText.c_str(), Job.CaptureId.c_str());
}

// The flag is raised before the waits so that running tasks can see it and stop early. The final
// tick then settles an inference nobody had collected, which counts as not succeeded; a job
// already done keeps its result.
void CancelAndDrainStillUpscale(FStillUpscaleJob& Job)
{
    Job.bCancelRequested.exchange(true);
    if (Job.InferenceTask.IsValid())
        Job.InferenceTask.Wait();
    if (Job.SaveTask.IsValid())
        Job.SaveTask.Wait();
    TickStillUpscale(Job);
}

// A cancelled job returns false without touching ErrorText or FailureReason, unlike a failed
// publish.
bool FStillUpscaleJob::PublishSavedImage(const FString& OutputPath)
{
    if (bCancelRequested.load())
        return false;
    if (PublishFileAtomically(SaveTempPath, OutputPath))
    {
        ErrorText.clear();
        FailureReason = 0;
        return true;
    }
    ErrorText = "导出文件保存失败，请检查目标文件是否被占用及输出目录权限。";
    FailureReason = uint8(ERenderCaptureFailureReason::OutputSaveFailed);
    return false;
}

bool EncodeAndSaveTask(FStillUpscaleJob& Job, EImageExportFormat Format, bool bConvert)
{
    Job.ErrorText.clear();
    Job.FailureReason = 0;
    if (Job.bCancelRequested.load())
        return false;
    // Eight bytes a pixel: 7680x4320 needs 265,420,800 bytes. Clamping at 0 keeps a negative side
    // from becoming a huge unsigned number, and widening first keeps the product out of 32 bits.
    const uint64 Bytes = uint64(std::max(Job.OutputSize.X, 0)) * uint64(std::max(Job.OutputSize.Y, 0)) * 8;
    if (!CheckUpscaleMemoryBudget(Bytes, GetUpscaleMemoryReserveBytes(), "EncodeAndSave", Job.ErrorText,
                                  Job.FailureReason))
        return false;
    if (bConvert && Format != EImageExportFormat::EXR && !ConvertToBGRA8(Job.Image))
    {
        Job.ErrorText = "图片编码前转换失败。";
        Job.FailureReason = uint8(ERenderCaptureFailureReason::OutputSaveFailed);
        return false;
    }
    // The flag is read again after saving because a cancel may arrive during the encode; the
    // finished temporary file is then deleted below like a failed one.
    if (!Job.bCancelRequested.load() && SaveCompositedImage(Job.Image, Job.SaveTempPath, Format, 100, true) &&
        !Job.bCancelRequested.load())
        return true;
    DeleteFileIfPresent(Job.SaveTempPath);
    if (Job.bCancelRequested.load())
        return false;
    Job.ErrorText = "图片编码或写入失败，请检查磁盘空间和输出目录权限。";
    Job.FailureReason = uint8(ERenderCaptureFailureReason::OutputSaveFailed);
    return false;
}

// True means the capture may go on, because no upscale is needed or it is done. False means call
// again later, or that the capture has just failed or been cancelled.
bool URenderCaptureSession::UpdateStillUpscaleStage()
{
    if (!Params.bUpscaleActive || !Runtime || Runtime->bUpscaled)
        return true;
    FCaptureRuntime& RT = *Runtime;
    if (ReadbackFailureCount > 0)
    {
        FailCapture(ERenderCaptureFailureReason::ReadbackFailed,
                    LastError.empty() ? FString("渲染图像回读失败，无法进行图片超分。") : LastError);
        return false;
    }
    if (!RT.UpscaleJob)
    {
        if (bCancelRequested)
        {
            Finish(ERenderCaptureResult::Cancelled);
            return false;
        }
        // Runs once per capture. With the default of 3, the first call releases, the next three
        // count down and the fifth starts the job, so the release has frames to take effect before
        // memory is checked.
        if (!bPostRenderReleased)
        {
            BroadcastProgress(ERenderCapturePhase::Saving);
            ReleaseRenderResourcesBeforeUpscale();
            bPostRenderReleased = true;
            UpscaleWaitFrames =
                std::max(0, GetConsoleIntOr("r.RenderExport.Upscale.PostRenderReleaseWaitFrames", 3));
            return false;
        }
        if (UpscaleWaitFrames > 0)
        {
            --UpscaleWaitFrames;
            return false;
        }
        FPanoramaExportServices::Get().ReleaseMemoryReservation(1342177280ull, "Upscale");
        FCaptureOperationScope InitializeScope(RT.Diagnostics, "NeuralUpscaleInitialize");
        auto Job = std::make_shared<FStillUpscaleJob>();
        // StartStillUpscale locks this weak pointer to keep the job alive for the worker, so it
        // must be set before that call.
        Job->SelfWeak = Job;
        RT.UpscaleJob = Job;
        FImageCompositor& Source = Params.PathTracerSettings.bExportPipeline && RT.PathTracedRun
                                       ? *RT.PathTracedRun->Image
                                       : RT.Compositor;
        const int32 Scale = Params.UpscaleInputResolution == EStillUpscaleInputResolution::Scale4x ? 4 : 2;
        StartStillUpscale(*Job, Source, Params.RequestedOutputSize, Scale, Params.OutputPath,
                          Params.CaptureId, Params.bIsPanoramaFace ? UpscaleDumpBasePath : FString(),
                          bUpscaleDumpExr);
    }
    BroadcastProgress(ERenderCapturePhase::Saving);
    const std::shared_ptr<FStillUpscaleJob> Job = RT.UpscaleJob;
    if (State != ERenderCaptureState::EncodeAndSave || !Runtime || Runtime->UpscaleJob != Job)
        return false;
    if (bCancelRequested)
    {
        Job->bCancelRequested.store(true);
        Finish(ERenderCaptureResult::Cancelled);
        return false;
    }
    // A start that failed above has bDone set already, so its error is reported in this same call.
    TickStillUpscale(*Job);
    if (!Job->bDone)
        return false;
    if (Job->bSucceeded)
    {
        RT.bUpscaled = true;
        return true;
    }
    // Falls back to a general reason and text when the job recorded none.
    FailCapture(Job->FailureReason != 0 ? ERenderCaptureFailureReason(Job->FailureReason)
                                        : ERenderCaptureFailureReason::UpscaleFailed,
                Job->ErrorText.empty() ? FString("图片超分失败，请查看出图日志。") : Job->ErrorText);
    return false;
}
