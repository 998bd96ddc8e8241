// The end of a panorama run: each face's completion, the stitch into the equirectangular image, and the
// run's one completion. Game thread.
#include "CaptureRuntime.h"
#include "ImageCompositor.h"
#include "ImageCore.h"
#include "ImageExporter.h"
#include "PanoramaCaptureTypes.h"
#include "PanoramaExportServices.h"
#include "PanoramaLogText.h"
#include "PanoramaMemoryEstimate.h"
#include "PanoramaResample.h"
#include "RenderCaptureSession.h"
#include "RenderCaptureViewportGuard.h"
#include "RenderExportConsoleVariables.h"
#include "RenderExportLog.h"

#include "CoreGlobals.h"
#include "Engine/Engine.h"
#include "Engine/World.h"
#include "Engine/WorldDelegates.h"
#include "HAL/FileManager.h"
#include "HAL/PlatformMisc.h"
#include "HAL/PlatformTime.h"
#include "Misc/CoreDelegates.h"
#include "Misc/Guid.h"
#include "Misc/Paths.h"
#include "String/Printf.h"
#include "UObject/GarbageCollection.h"
#include "UObject/ObjectGlobals.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>

namespace
{
constexpr int32 FaceCount = PanoramaFaceCount;
} // namespace

// Runs once per face session and moves the run one step: it records the face and launches the next
// index, or ends the run through FinishWithResult. FaceIndex still names the finished face here,
// because LaunchFace alone changes it. Logs print that index from zero, while the messages in
// LastError add one.
void UPanoramaCaptureOrchestrator::OnFaceCompleted(ERenderCaptureResult FaceResult, const FString& SavedPath)
{
    // A completion that arrives after the run has ended, or while it waits for the viewport to be
    // released, must not launch another face or overwrite the recorded result.
    if (!bRunning || bFinishing)
        return;
    URenderCaptureSession* Session = CurrentSession;
    // The abort flag is latched before the cancel test below, so a face that reports Cancelled
    // because its session was aborted ends the run as Failed, not as Cancelled.
    if (Session && Session->WasAborted())
        bAborted = true;
    if (!bAborted && (bCancelRequested || FaceResult == ERenderCaptureResult::Cancelled))
    {
        UE_LOG(LogRenderExport, Log, "Panorama: face %d/%d cancelled; ending the run.", FaceIndex, FaceCount);
        FinishWithResult(ERenderCaptureResult::Cancelled);
        return;
    }
    if (bAborted || FaceResult != ERenderCaptureResult::Success)
    {
        // The error text and reason must be read now, since FinishWithResult drops CurrentSession.
        // An empty text stays empty on purpose of the flow: FinishWithResult fills in its general
        // message only when LastError is empty.
        if (Session)
        {
            const FString Text = Session->GetLastError();
            LastError = Text.empty() ? Text : Printf("全景第 %d 个面：%s", FaceIndex + 1, Text.c_str());
            FailureReason = Session->GetFailureReasonCode();
        }
        UE_LOG(LogRenderExport, Error, "Panorama: face %d/%d result=%s; ending the run.", FaceIndex,
               FaceCount, GetCaptureResultName(FaceResult));
        FinishWithResult(ERenderCaptureResult::Failed);
        return;
    }
    const double Now = FPlatformTime::Seconds();
    const double FaceSeconds = Now - FaceStartSeconds;
    // LaunchFace divides this sum by the number of finished faces for its time estimate, and
    // Stitch logs its average, so it must grow exactly once per successful face.
    FaceSecondsTotal += FaceSeconds;
    FPanoramaExportServices::Get().ResumeMemoryReservation("PanoramaFaceDone");
    const FPanoramaCubeFace& Face = GetPanoramaCubeFace(FaceIndex);

    // In disk mode the face's file is the result. The old session is unbound before LaunchFace,
    // which either installs the next session in CurrentSession or, after the last face, ends the
    // run with success.
    if (!bKeepFacesInMemory)
    {
        UnbindCurrentSession();
        FacePaths.push_back(SavedPath);
        UE_LOG(LogRenderExport, Log, "Panorama: face %d/%d done 用时 %.1fs 已用 %.1fs -> %s", FaceIndex,
               FaceCount, FaceSeconds, Now - StartSeconds, SavedPath.c_str());
        LaunchFace(FaceIndex + 1);
        return;
    }
    // From here on the pixels must come out of the session itself, so a missing one is a failure
    // even though the face reported success.
    if (!Session)
    {
        LastError = "全景渲染会话已失效，无法读取图像。";
        FailureReason = ERenderCaptureFailureReason::ReadbackFailed;
        UE_LOG(LogRenderExport, Error, "Panorama: face %d completed with no Session to read.", FaceIndex);
        FinishWithResult(ERenderCaptureResult::Failed);
        return;
    }
    const int32 C = CaptureFaceSize;
    // The pixel count has to fit an int32. A side of 46340 gives 2147395600 and passes; 46341
    // gives 2147488281 and is refused. The product is formed in 64 bits so that the test itself
    // cannot overflow.
    if (C < 1 || int64(C) * C > int64(std::numeric_limits<int32>::max()))
    {
        LastError = "全景图尺寸无效，无法分配图像缓冲。";
        FailureReason = ERenderCaptureFailureReason::UpscaleFailed;
        FinishWithResult(ERenderCaptureResult::Failed);
        return;
    }
    // Eight bytes per pixel, four half floats: a 3840 face asks for 3840 * 3840 * 8 = 117964800
    // bytes. CheckBudget has already set LastError when it returns false.
    if (!CheckBudget(uint64(C) * uint64(C) * 8, 0, "PanoramaRetainFace"))
    {
        FinishWithResult(ERenderCaptureResult::Failed);
        return;
    }
    FPanoramaFaceImage& Image = Faces[size_t(FaceIndex)];
    FIntPoint Size(0, 0);
    // The read has to come before UnbindCurrentSession, because GetResultHalf needs the session's
    // runtime. Both the reported size and the buffer length are checked, as Stitch later indexes
    // the face as a full square.
    if (!FPanoramaFaceSessionSeams::ReadHalf()(Session, Image.Pixels, Size) || Size.X != C || Size.Y != C ||
        Image.Pixels.size() != size_t(C) * C)
    {
        LastError = Printf("无法读取全景第 %d 个面的完整图像。", FaceIndex + 1);
        FailureReason = ERenderCaptureFailureReason::ReadbackFailed;
        UE_LOG(LogRenderExport, Error, "Panorama: face %d pixel readback failed (%dx%d).", FaceIndex, Size.X,
               Size.Y);
        Image.Pixels.clear();
        UnbindCurrentSession();
        FinishWithResult(ERenderCaptureResult::Failed);
        return;
    }
    Image.Size = C;
    // The pixels now belong to Faces, so the session can be let go before the dump and downsample
    // work below.
    UnbindCurrentSession();
    // Widens half floats to the FLinearColor layout that DumpImage takes. This makes a full
    // temporary copy of the face, so it is called just inside the bDump branches.
    auto AsLinear = [](const FPanoramaFaceImage& F)
    {
        std::vector<FLinearColor> Out(F.Pixels.size());
        for (size_t N = 0; N < F.Pixels.size(); ++N)
            Out[N] = F.Pixels[N].GetFloats();
        return Out;
    };
    if (bSuperResolution && bDump)
        DumpImage(Printf("Face_%d_%s_AfterUpscale", FaceIndex, Face.Name.c_str()), AsLinear(Image), C, C);
    // The sizes differ when super resolution raised the capture to its 3840 minimum. With a core
    // of 2880 and 2 degrees of overscan the render size is 3096, so the 3840 image is reduced to
    // 3096 before stitching; a core of 3840 gives 4120 for both and skips this.
    if (RenderFaceSize != C)
    {
        const int32 R = RenderFaceSize;
        if (R < 1 || int64(R) * R > int64(std::numeric_limits<int32>::max()))
        {
            LastError = "全景图尺寸无效，无法分配图像缓冲。";
            FailureReason = ERenderCaptureFailureReason::UpscaleFailed;
            FinishWithResult(ERenderCaptureResult::Failed);
            return;
        }
        if (!CheckBudget(uint64(R) * uint64(R) * 8, 0, "PanoramaDownsampleFace"))
        {
            FinishWithResult(ERenderCaptureResult::Failed);
            return;
        }
        // Raw copies work here because RGBA16F and FFloat16Color both hold four 16-bit halves per
        // pixel. The copy back takes its length from Out, so the resized image must match the R *
        // R pixels that Image is resized to.
        FImage In(C, C, ERawImageFormat::RGBA16F), Out;
        std::memcpy(In.RawData.data(), static_cast<const void*>(Image.Pixels.data()), In.RawData.size());
        if (!FImageCore::ResizeImageMitchell(In, Out, R, R))
        {
            LastError = Printf("无法读取全景第 %d 个面的完整图像。", FaceIndex + 1);
            FailureReason = ERenderCaptureFailureReason::ReadbackFailed;
            FinishWithResult(ERenderCaptureResult::Failed);
            return;
        }
        Image.Pixels.resize(size_t(R) * R);
        std::memcpy(static_cast<void*>(Image.Pixels.data()), Out.RawData.data(), Out.RawData.size());
        Image.Size = R;
        UE_LOG(LogRenderExport, Log, "[PanoUpscale] face=%d downsample=%dx%d -> %dx%d filter=CubicMitchell",
               FaceIndex, C, C, R, R);
    }
    UE_LOG(LogRenderExport, Log, "Panorama: face %d/%d retained in memory (%d^2) 用时 %.1fs 已用 %.1fs",
           FaceIndex, FaceCount, Image.Size, FaceSeconds, FPlatformTime::Seconds() - StartSeconds);
    if (bDump)
        DumpImage(Printf("Face_%d_%s", FaceIndex, Face.Name.c_str()), AsLinear(Image), Image.Size,
                  Image.Size);
    // After the last face this passes FaceCount, which makes LaunchFace stitch and finish instead
    // of starting a session.
    LaunchFace(FaceIndex + 1);
}

// Resamples the retained faces into Equirect and frees them. Returning false leaves the ending to
// LaunchFace, which reports Failed; the two face checks set no LastError, so those cases get the
// general message from FinishWithResult.
bool UPanoramaCaptureOrchestrator::Stitch()
{
    if (Faces.size() != size_t(FaceCount))
    {
        UE_LOG(LogRenderExport, Error, "Panorama: retain resample expected %d faces, have %d.", FaceCount,
               int32(Faces.size()));
        return false;
    }
    // The resampler is given the whole array, so one face that was not filled, or whose buffer
    // disagrees with its size, stops the stitch before any pixel is read.
    for (int32 K = 0; K < FaceCount; ++K)
    {
        const FPanoramaFaceImage& F = Faces[size_t(K)];
        if (F.Size < 1 || F.Pixels.size() != size_t(int64(F.Size) * F.Size))
        {
            UE_LOG(LogRenderExport, Error, "Panorama: retained face %d invalid (size=%d, px=%d).", K, F.Size,
                   int32(F.Pixels.size()));
            return false;
        }
    }
    // Half of the field of view the faces were rendered with: 6 degrees of overscan gives 51,
    // matching a FaceFOV of 102. If the two disagreed, directions would map to the wrong face
    // pixels.
    const double HalfFov = double(std::clamp(OverscanDeg, 0.0f, 30.0f)) + 45.0;
    const float Edge = std::max(GetConsoleFloatOr("r.RenderExport.Panorama.EdgeBlend", 1.0f), 0.0f);
    // Four core faces span the full turn and two span pole to pole. A core of 3840 gives
    // 15360x7680. The int32 limit on W * H allows a core up to 16383, since 16384 gives exactly
    // 2147483648.
    const int64 W = 4 * int64(CoreFaceSize);
    const int64 H = W / 2;
    if (CoreFaceSize < 1 || W * H > int64(std::numeric_limits<int32>::max()))
    {
        LastError = "全景图尺寸无效，无法分配图像缓冲。";
        FailureReason = ERenderCaptureFailureReason::UpscaleFailed;
        return false;
    }
    // Sixteen bytes per FLinearColor output pixel plus a fixed extra for each row. This runs
    // before the reservation is given back, so a refusal leaves the reservation as it was.
    if (!CheckBudget(uint64(W * H + 394 * H) * 16, 0, "PanoramaResample"))
        return false;
    const float BlendNorm = ComputePanoramaBlendNorm(Edge, float(HalfFov));
    OpenMemoryStage("Resample");
    // The part of the run's reservation meant for the equirect is handed back just before the
    // resample allocates the real buffer. The amount is zero when the run was admitted without a
    // reservation.
    FPanoramaExportServices::Get().ReleaseMemoryReservation(EquirectBytesEstimate, "PanoramaResample");
    UE_LOG(LogRenderExport, Log,
           "Panorama: 6 个面渲染完毕（累计 %.1fs，平均 %.1fs/面），开始 cube->equirect 重采样 "
           "%dx%d（同步进行，无进度条，大分辨率下需要一些时间）...",
           FaceSecondsTotal, FaceSecondsTotal / 6.0, int32(W), int32(H));
    Equirect.clear();
    FPanoramaSeamStats Stats;
    FPanoramaResampleOptions Options;
    Options.HalfFovDeg = float(HalfFov);
    Options.BlendNorm = BlendNorm;
    Options.YawDeg = ForwardYawDeg;
    // Options points at a local, so the statistics are valid for the resample call and the logging
    // below, and the pointer must not outlive this function.
    Options.SeamStats = &Stats;
    const double ResampleStart = FPlatformTime::Seconds();
    if (!ResampleCubeToEquirect(Faces, int32(W), EquirectWidth, EquirectHeight, Equirect, Options))
    {
        LastError = "全景拼接失败：无法从六个渲染面生成完整全景图片。";
        FailureReason = ERenderCaptureFailureReason::RenderFailed;
        UE_LOG(LogRenderExport, Error, "Panorama: in-memory resample failed.");
        return false;
    }
    const double ResampleSeconds = FPlatformTime::Seconds() - ResampleStart;
    UE_LOG(LogRenderExport, Log,
           "Panorama: seam check — blended %.1f%% of pixels, overlap-band diff max=%.4f mean=%.5f (linear). "
           "A large max "
           "with a small mean is one localized offender (usually a screen-space reflection dying at a frame "
           "edge) -> "
           "raise r.RenderExport.Panorama.OverscanDeg.",
           100.0 * double(Stats.BlendedPixels) / double(std::max<int64>(Stats.TotalPixels, 1)), Stats.MaxDiff,
           Stats.MeanDiff);
    UE_LOG(
        LogRenderExport, Log,
        "Panorama: seam context — tech=%s loc=%s yaw=%.2f warmup=%d spp=%d overscan=%.2f core=%d render=%d "
        "equirect=%dx%d edgeBlendFrac=%.2f blendNorm=%.5f",
        GetCaptureTechName(FaceTech), LocationText(Location).c_str(), ForwardYawDeg, Warmup, PathTracerSpp,
        OverscanDeg, CoreFaceSize, RenderFaceSize, EquirectWidth, EquirectHeight, Edge, BlendNorm);
    UE_LOG(LogRenderExport, Log, "Panorama: seam by cube edge (sRGB code, worst |dc| first) — %s",
           MeasureSeamStatistics(Stats, 12).c_str());
    if (bDump)
        DumpImage("sphere", Equirect, EquirectWidth, EquirectHeight);
    // The faces are no longer needed once the equirect exists, and dropping them here lowers
    // memory before the completion handlers work on the result.
    Faces.clear();
    UE_LOG(LogRenderExport, Log,
           "Panorama: in-memory equirect %dx%d (halfFov=%.3f blendNorm=%.5f) ready — 重采样用时 %.1fs。",
           EquirectWidth, EquirectHeight, HalfFov, BlendNorm, ResampleSeconds);
    return true;
}

// Ends the run in two phases. The first call fixes the result, detaches the session and asks the
// viewport guard to release; Complete follows at once if the guard is already released, otherwise
// Tick calls it later. Calls made in between can still change the result by the rule below. An
// abort turns any requested result into Failed.
void UPanoramaCaptureOrchestrator::FinishWithResult(ERenderCaptureResult InResult)
{
    if (!bRunning)
        return;
    const ERenderCaptureResult R = bAborted ? ERenderCaptureResult::Failed : InResult;
    if (bFinishing)
    {
        // A later result may replace an earlier one only for the worse: Failed replaces anything,
        // Cancelled replaces Success, and Cancelled after Failed is ignored.
        if (R == ERenderCaptureResult::Failed || Result == ERenderCaptureResult::Success)
            Result = R;
        // An abort that arrives while the release is pending repeats the request with true, so the
        // run does not keep waiting under the earlier terms.
        if (bAborted && ViewportGuard)
            ViewportGuard->Release(true);
    }
    else
    {
        // A cancel is not an error, so text left by an earlier step must not reach the caller.
        if (R == ERenderCaptureResult::Cancelled)
        {
            LastError.clear();
            FailureReason = ERenderCaptureFailureReason::None;
        }
        else if (R == ERenderCaptureResult::Failed && LastError.empty())
        {
            LastError = "全景出图失败，请查看出图日志。";
            FailureReason = ERenderCaptureFailureReason::UnknownFailure;
        }
        Result = R;
        bWaitingForViewport = false;
        // Set before the teardown calls, so a nested FinishWithResult takes the branch above
        // instead of tearing down twice. Equirect is deliberately not cleared with the faces,
        // because a successful run still has to deliver it.
        bFinishing = true;
        UnbindCurrentSession();
        Faces.clear();
        FPanoramaExportServices::Get().ReleaseSharedExposureMeter(SharedMeterState, true);
        // Cleared so that the meter is handed back once; the faces only borrowed it.
        SharedMeterState = nullptr;
        if (ViewportGuard)
            ViewportGuard->Release(bAborted);
    }
    if (!ViewportGuard || ViewportGuard->IsReleased())
        Complete();
}

// Runs the one completion. The order matters: guard, world and export hold are dropped first, then
// handlers are told, then the image is freed, and the root reference goes last.
void UPanoramaCaptureOrchestrator::Complete()
{
    if (bCompleting)
        return;
    // Blocks a nested Complete and also makes Begin refuse this object while handlers run, since
    // Equirect and Result are still in use.
    bCompleting = true;
    bRunning = bFinishing = false;
    if (bHoldsExport)
    {
        // Released before the completion events, so a handler may start the next export.
        URenderCaptureSession::ReleaseExportHold();
        bHoldsExport = false;
    }
    UnbindAbortHandlers();
    ViewportGuard = nullptr;
    WorldContextObject = nullptr;
    World = nullptr;
    const double Elapsed = std::max(FPlatformTime::Seconds() - StartSeconds, 0.0);
    const bool bInMemorySuccess = Result == ERenderCaptureResult::Success && bKeepFacesInMemory;
    if (Result == ERenderCaptureResult::Success)
        UE_LOG(LogRenderExport, Log,
               "Panorama: all %d faces done 六面+重采样用时 %.1fs（渲染 %.1fs + 重采样/其余 %.1fs）-> %s",
               bKeepFacesInMemory ? FaceCount : int32(FacePaths.size()), Elapsed, FaceSecondsTotal,
               Elapsed - FaceSecondsTotal, OutputDir.c_str());
    else
        UE_LOG(LogRenderExport, Warning, "Panorama: run ended %s after %d/%d faces 已用 %.1fs -> %s",
               GetCaptureResultName(Result), FaceIndex, FaceCount, Elapsed, OutputDir.c_str());
    if (bLogCaptureTiming)
        UE_LOG(LogRenderExport, Log,
               "[CaptureTiming] 结束 类型=全景图 result=%s 开始=%s 结束=%s 总用时=%s tech=%s 完成面数=%d/%d "
               "输出=%s",
               GetCaptureResultName(Result), StartTime.ToString("%Y-%m-%d %H:%M:%S").c_str(),
               FDateTime::Now().ToString("%Y-%m-%d %H:%M:%S").c_str(), FormatDurationHms(Elapsed).c_str(),
               GetCaptureTechName(FaceTech), bInMemorySuccess ? FaceCount : int32(FacePaths.size()),
               FaceCount, OutputDir.c_str());
    Faces.clear();
    if (bInMemorySuccess)
    {
        // Opened ahead of the broadcast, so work done by the handlers on the image counts under
        // this stage, and the memory set aside for encoding is free for them to use.
        OpenMemoryStage("Encode");
        FPanoramaExportServices::Get().ResumeMemoryReservation("PanoramaResampleDone");
        FPanoramaExportServices::Get().ReleaseMemoryReservation(EncodeBytesEstimate, "PanoramaEncode");
    }
    // Equirect is valid during this broadcast and cleared right after it, so a handler must use or
    // copy the image before it returns.
    OnCompletedNative.Broadcast(Result, OutputDir);
    Equirect.clear();
    // clear alone would keep the vector's capacity, which for a 15360x7680 image is about 1.9 GB.
    Equirect.shrink_to_fit();
    FPanoramaExportServices::Get().CloseProbe(MemoryName, GetCaptureResultName(Result));
    // The sessions were told to skip their own collection, so this is the run's single one. It is
    // left out on an abort or engine exit, when the world is being torn down anyway.
    if (RenderExportCVars::GetInt("r.RenderExport.Panorama.ReclaimGC") != 0 && !bAborted &&
        !IsEngineExitRequested())
        CollectGarbage();
    // Must stay after CollectGarbage: until here the root reference keeps this object alive, and
    // without it the collection could destroy the object inside its own method.
    RemoveFromRoot();
    bCompleting = false;
}

// Does no measuring itself: it copies the statistics the resampler gathered into the log
// formatter's entries, one per cube edge, and returns the formatted summary limited by MaxEntries.
FString MeasureSeamStatistics(const FPanoramaSeamStats& Stats, int32 MaxEntries)
{
    FSeamSet Set;
    for (int32 E = 0; E < PanoramaEdgeCount; ++E)
    {
        const FPanoramaSeamEdge& Edge = Stats.Edges[size_t(E)];
        FSeamEntry& Entry = Set.Entries[size_t(E)];
        Entry.FaceA = Edge.FaceA;
        Entry.FaceB = Edge.FaceB;
        // A negative count is raised to zero first, because -1 converted to uint64 would read as
        // 18446744073709551615 samples.
        Entry.SampleCount = uint64(std::max<int64>(Edge.Count, 0));
        Entry.Dc = Edge.MeanDc;
        Entry.Median = Edge.Median;
        Entry.Max = Edge.Max;
    }
    return FormatSeamSummary(Set, MaxEntries);
}
