/*
 * Drives one panorama export from start to finish and turns its in-memory image into WebP files.
 * Begin creates an orchestrator, hooks its native delegates and roots this object; the
 * orchestrator's completion then reaches OnOrchestratorCompleted, which checks the image, writes
 * the files and broadcasts the outcome. Cancel ends through that same handler. bRunning, bInBegin
 * and bCompleting decide which calls are accepted, and the error text and reason stay readable
 * after the run. A start that fails is reported by Begin's return value, without a completion
 * broadcast.
 */
#include "PanoramaCaptureTypes.h"
#include "PanoramaExportServices.h"
#include "PanoramaWebPFiles.h"
#include "RenderCaptureSession.h"
#include "RenderExportLog.h"

#include "HAL/PlatformTime.h"
#include "String/Printf.h"
#include "UObject/ObjectGlobals.h"

#include <algorithm>

namespace
{
// Drops the fraction: 3725.9 becomes 3725 and prints 01:02:05. Negative input counts as zero, and
// hours do not wrap at 24, so 100 hours print as 100:00:00.
FString Hms(double Seconds)
{
    const long long Total = (long long)std::max(Seconds, 0.0);
    return Printf("%02lld:%02lld:%02lld", Total / 3600, (Total / 60) % 60, Total % 60);
}
} // namespace

bool UPanoramaWebPCaptureHandle::Begin(
    UObject* WorldContextObject, FVector CameraLocation, int32 InFaceSize, int32 WebPQuality,
    ERenderCaptureTech InFaceTech, int32 PathTracerSpp, float PathTracerMaxPathIntensity, int32 WarmupFrames,
    const FString& OutputFolder, bool /*bFixedExposure*/, float /*FixedEV100*/, float ForwardYawDeg,
    const FRenderCaptureExposure& Exposure, FRotator MeterRotation, float MeterFOV, FIntPoint ViewportSize,
    float PathTracerAdaptiveErrorThreshold, bool bSuperResolution, EStillUpscaleInputResolution UpscaleInput)
{
    // bCompleting is tested as well because bRunning is already false while a finished run is
    // still writing and notifying. A restart there would replace the Orchestrator that the
    // completion code is using.
    if (bRunning || bCompleting)
    {
        UE_LOG(LogRenderExport, Warning, "PanoWebP: handle already running; ignoring Begin.");
        return false;
    }
    LastError.clear();
    FailureReason = ERenderCaptureFailureReason::None;
    Quality = std::clamp(WebPQuality, 1, 100);
    OutputDir = OutputFolder;
    FaceTech = InFaceTech;
    // The floor of 16 applies to this stored copy, which feeds the timing log; the orchestrator
    // receives the caller's InFaceSize unchanged.
    FaceSize = std::max(InFaceSize, 16);
    StartSeconds = FPlatformTime::Seconds();
    StartTime = FDateTime::Now();
    bTimingLogged = false;
    UE_LOG(LogRenderExport, Log,
           "[CaptureTiming] 开始 类型=全景图 时间=%s tech=%s 核心面分辨率=%dx%d 全景分辨率=%dx%d 输出=%s",
           StartTime.ToString("%Y-%m-%d %H:%M:%S").c_str(), GetCaptureTechName(FaceTech), FaceSize, FaceSize,
           4 * FaceSize, 2 * FaceSize, OutputDir.c_str());

    Orchestrator =
        NewObject<UPanoramaCaptureOrchestrator>(this, FPanoramaClassOverrides::OrchestratorClass());
    // Both lambdas are bound weakly to this object, so they do not fire once it is gone.
    Orchestrator->OnCompletedNative.AddWeakLambda(this, [this](ERenderCaptureResult R, const FString& Folder)
                                                  { OnOrchestratorCompleted(R, Folder); });
    Orchestrator->OnProgressNative.AddWeakLambda(this, [this](const FPanoramaCaptureProgress& P)
                                                 { OnPanoramaProgress.Broadcast(P); });
    bRunning = true;
    // Rooting keeps the garbage collector away from a handle nobody else references. Each path
    // that ends the run has to undo it with RemoveFromRoot.
    AddToRoot();

    // While this is set, OnOrchestratorCompleted returns at once, so a failure signalled from
    // inside the orchestrator's Begin is settled once, by the code below. Among the literals, true
    // after OutputDir keeps the faces in memory, which the later read of Equirect depends on, and
    // false after Exposure leaves the timing log to this handle.
    bInBegin = true;
    // The faces meter their own exposure unless the script fixed one: no fixed EV here.
    const bool bStarted = Orchestrator->Begin(
        WorldContextObject, CameraLocation, false, 1.0f, InFaceSize, WarmupFrames, OutputDir, true, FaceTech,
        ForwardYawDeg, PathTracerSpp, PathTracerMaxPathIntensity, Exposure, false, MeterRotation, MeterFOV,
        ViewportSize, PathTracerAdaptiveErrorThreshold, bSuperResolution, UpscaleInput);
    bInBegin = false;
    if (bStarted)
    {
        // The orchestrator's hold ends with its completion; this one covers the encode that follows.
        URenderCaptureSession::AcquireExportHold();
        // Records that a hold was taken, so completion releases it once and a failed start
        // releases nothing.
        bHoldsExport = true;
        return true;
    }

    // Read before Orchestrator is cleared below. When the orchestrator gives no text, message and
    // reason are replaced together so that they agree.
    LastError = Orchestrator->GetLastError();
    FailureReason = Orchestrator->GetFailureReasonCode();
    if (LastError.empty())
    {
        LastError = "全景出图启动失败，请查看出图日志。";
        FailureReason = ERenderCaptureFailureReason::CaptureUnavailable;
    }
    UE_LOG(LogRenderExport, Error, "PanoWebP: orchestrator failed to start.");
    bRunning = false;
    LogCaptureTimingEnd(ERenderCaptureResult::Failed, "", "");
    Orchestrator = nullptr;
    RemoveFromRoot();
    return false;
}

// Leaves bRunning alone: the completion handler clears it when the run has settled. Does nothing
// when no run is active.
void UPanoramaWebPCaptureHandle::Cancel()
{
    if (!bRunning)
        return;
    if (!Orchestrator)
    {
        UE_LOG(LogRenderExport, Warning, "PanoWebP: cancel with no orchestrator; settling as Cancelled.");
        OnOrchestratorCompleted(ERenderCaptureResult::Cancelled, OutputDir);
        return;
    }
    Orchestrator->Cancel();
}

void UPanoramaWebPCaptureHandle::OnOrchestratorCompleted(ERenderCaptureResult InResult, const FString&)
{
    // A second completion is dropped here, so one run is settled and broadcast at most once.
    if (bInBegin || !bRunning || bCompleting)
        return;
    const bool bWasCompleting = bCompleting;
    // Raised before bRunning falls, leaving no gap in which Begin would accept a new run.
    bCompleting = true;
    bRunning = false;
    ERenderCaptureResult Final = InResult;
    FString Sphere, Cover;
    if (InResult == ERenderCaptureResult::Cancelled)
    {
        // A cancelled run is not an error, so it carries no text or reason.
        LastError.clear();
        FailureReason = ERenderCaptureFailureReason::None;
    }
    else if (InResult == ERenderCaptureResult::Failed)
    {
        LastError = Orchestrator ? Orchestrator->GetLastError() : FString();
        FailureReason =
            Orchestrator ? Orchestrator->GetFailureReasonCode() : ERenderCaptureFailureReason::None;
        if (LastError.empty())
        {
            LastError = "全景出图失败，请查看出图日志。";
            FailureReason = ERenderCaptureFailureReason::UnknownFailure;
        }
    }
    else if (!Orchestrator)
    {
        LastError = "无法读取全景图像，导出未完成。";
        FailureReason = ERenderCaptureFailureReason::OutputSaveFailed;
        UE_LOG(LogRenderExport, Error, "PanoWebP: success reported with no orchestrator to read.");
        Final = ERenderCaptureResult::Failed;
    }
    else
    {
        const int32 W = Orchestrator->EquirectWidth, H = Orchestrator->EquirectHeight;
        const std::vector<FLinearColor>& Pixels = Orchestrator->Equirect;
        // The product is taken in 64 bits: 65536 x 32768 is 2147483648, one more than an int32 can
        // hold. A buffer larger than needed is accepted.
        if (W < 1 || H < 1 || Pixels.size() < size_t(int64(W) * H))
        {
            LastError = "全景图像为空或不完整，无法保存。";
            FailureReason = ERenderCaptureFailureReason::OutputSaveFailed;
            UE_LOG(LogRenderExport, Error,
                   "PanoWebP: orchestrator succeeded but equirect is empty (%dx%d, %d px).", W, H,
                   int32(Pixels.size()));
            Final = ERenderCaptureResult::Failed;
        }
        else
        {
            FPanoramaExportServices& Services = FPanoramaExportServices::Get();
            FString MemoryError;
            ERenderCaptureFailureReason MemoryReason = ERenderCaptureFailureReason::InsufficientSystemMemory;
            // Asks for 8 bytes per pixel plus 1048576 before encoding starts: 4096 x 2048 gives
            // 67108864 + 1048576 = 68157440 bytes. On refusal no file is attempted, and
            // MemoryReason keeps its preset unless the check changes it.
            if (!Services.CheckUpscaleMemoryBudget(uint64(W) * uint64(H) * 8 + 1048576,
                                                   Services.GetUpscaleMemoryReserveBytes(), "PanoramaEncode",
                                                   MemoryError, MemoryReason))
            {
                LastError =
                    MemoryError.empty()
                        ? FString(
                              "系统内存不足，已停止本次导出。请关闭部分程序或增大 Windows 虚拟内存后重试。")
                        : MemoryError;
                FailureReason = MemoryReason;
                UE_LOG(LogRenderExport, Error, "PanoWebP: encode failed (sphere=%d cover=%d).", 0, 0);
                Final = ERenderCaptureResult::Failed;
            }
            else
            {
                const FPanoramaWebPWriteResult Written =
                    WritePanoramaWebPFiles(OutputDir, Pixels, W, H, Quality);
                // Taken before the success test, so a run that wrote just one file ends as Failed
                // but still reports that file's path.
                Sphere = Written.SpherePath;
                Cover = Written.CoverPath;
                if (!Written.AllWritten())
                {
                    LastError =
                        Printf("无法保存全景图或封面，请检查磁盘空间和目录写入权限：%s", OutputDir.c_str());
                    FailureReason = ERenderCaptureFailureReason::OutputSaveFailed;
                    UE_LOG(LogRenderExport, Error, "PanoWebP: encode failed (sphere=%d cover=%d).",
                           int32(Written.bSphereWritten), int32(Written.bCoverWritten));
                    Final = ERenderCaptureResult::Failed;
                }
            }
        }
    }
    const FString Dump = Orchestrator && !Orchestrator->DumpDir.empty()
                             ? Printf(" dump=%s", Orchestrator->DumpDir.c_str())
                             : FString();
    UE_LOG(LogRenderExport, Log, "PanoWebP: %s sphere=%s cover=%s%s", GetCaptureResultName(Final),
           Sphere.c_str(), Cover.c_str(), Dump.c_str());
    // Logged after the encode and before the broadcast, so the total covers writing the files but
    // not the time listeners take.
    LogCaptureTimingEnd(Final, Sphere, Cover);
    if (bHoldsExport)
    {
        URenderCaptureSession::ReleaseExportHold();
        bHoldsExport = false;
    }
    // Listeners run with the hold released and IsRunning false, while Orchestrator is still set
    // and the object still rooted. A Begin call from a listener is refused, since bCompleting is
    // still true.
    OnPanoramaWebPCompleted.Broadcast(Final, Sphere, Cover);
    Orchestrator = nullptr;
    RemoveFromRoot();
    bCompleting = bWasCompleting;
}

void UPanoramaWebPCaptureHandle::LogCaptureTimingEnd(ERenderCaptureResult InResult, const FString& Sphere,
                                                     const FString& Cover)
{
    // Writes one end line per run, and none for a handle that was never started.
    if (bTimingLogged || StartSeconds <= 0.0)
        return;
    bTimingLogged = true;
    UE_LOG(LogRenderExport, Log,
           "[CaptureTiming] 结束 类型=全景图 result=%s 开始=%s 结束=%s 总用时=%s tech=%s 核心面分辨率=%dx%d "
           "全景分辨率=%dx%d sphere=%s cover=%s",
           GetCaptureResultName(InResult), StartTime.ToString("%Y-%m-%d %H:%M:%S").c_str(),
           FDateTime::Now().ToString("%Y-%m-%d %H:%M:%S").c_str(),
           Hms(FPlatformTime::Seconds() - StartSeconds).c_str(), GetCaptureTechName(FaceTech), FaceSize,
           FaceSize, 4 * FaceSize, 2 * FaceSize, Sphere.empty() ? "(无输出)" : Sphere.c_str(),
           Cover.empty() ? "(无输出)" : Cover.c_str());
}
