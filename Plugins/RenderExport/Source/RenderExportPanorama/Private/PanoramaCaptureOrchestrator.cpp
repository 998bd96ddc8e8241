/*
 * Drives a panorama run as a small state machine that renders cube faces one at a time through
 * URenderCaptureSession. Begin validates the request, plans sizes, reserves memory and takes the
 * viewport guard, but launches nothing; Tick waits for the guard, meters exposure once and
 * launches face 0. From then on each successful face completion launches the next, with
 * CurrentSession as the single face in flight. The flags bRunning, bWaitingForViewport,
 * bFinishing, bCancelRequested and bAborted decide which calls still take effect. Once Begin has
 * succeeded, every ending goes through FinishWithResult and then Complete, possibly some ticks
 * later, because the guard must be released first.
 */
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
#include "StillCaptureEntry.h"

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
// Two to the power of 30, so the amounts shown as GB in the memory message are counted in binary
// units.
constexpr double GiB = 1073741824.0;

// Default for the Start seam. It spreads the request over StartStillCapture's positional
// parameters, where several neighbours are plain bools and numbers that the compiler would accept
// in the wrong order, so a change to that signature has to be matched here by hand.
URenderCaptureSession* StartFaceWithStillEntry(const FPanoramaFaceRequest& R)
{
    return StartStillCapture(
        R.WorldContextObject, R.FullResolution, R.TileCount, R.CameraLocation, R.CameraRotation, R.FOV,
        R.OutputFormat, R.OutputPath, R.Tech, R.FixedWarmup, R.bOverrideFixedExposure, R.FixedExposureEV100,
        R.PathTracerSpp, R.PathTracerMaxPathIntensity, R.bSkipDiskSave, R.NearClip, false,
        EImageExportFormat::PNG, false, R.Exposure, R.PathTracerAdaptiveErrorThreshold, -1,
        R.bSuperResolution, R.UpscaleInputResolution, true, R.bUsePanoramaPathTracingExport);
}

// dump.txt: one byte per character when plain ASCII, otherwise UTF-16LE with a byte-order mark.
bool WriteDumpText(const FString& Path, const FString& Text)
{
    // Binary mode keeps the bytes as written. In text mode Windows would insert a carriage return
    // before each 0x0A byte, which would break the UTF-16 form.
    std::ofstream Out(Path, std::ios::binary);
    if (!Out)
        return false;
    // The cast matters because char may be signed: a UTF-8 byte such as 0xE5 would then be
    // negative and pass a plain comparison with 128. An output folder with Chinese characters is
    // enough to select the UTF-16 form.
    const bool bAscii = std::all_of(Text.begin(), Text.end(), [](char C) { return uint8(C) < 128; });
    if (bAscii)
    {
        Out << Text;
        return bool(Out);
    }
    Out.put(char(0xFF)).put(char(0xFE));
    for (size_t I = 0; I < Text.size();)
    {
        // Decodes one UTF-8 sequence, using the lead byte to choose the length and the I + n tests
        // to keep reads inside the text. Bytes E5 85 A8 give (5 << 12) | (5 << 6) | 0x28 = 0x5168.
        // A byte that starts no sequence is written as its own value with a length of 1, so the
        // loop still advances.
        const uint8 C = uint8(Text[I]);
        uint32 Cp = C;
        size_t Len = 1;
        if (C >= 0xF0 && I + 3 < Text.size() + 0)
            Cp = ((C & 7u) << 18) | ((uint8(Text[I + 1]) & 63u) << 12) | ((uint8(Text[I + 2]) & 63u) << 6) |
                 (uint8(Text[I + 3]) & 63u),
            Len = 4;
        else if (C >= 0xE0 && I + 2 < Text.size())
            Cp = ((C & 15u) << 12) | ((uint8(Text[I + 1]) & 63u) << 6) | (uint8(Text[I + 2]) & 63u), Len = 3;
        else if (C >= 0xC0 && I + 1 < Text.size())
            Cp = ((C & 31u) << 6) | (uint8(Text[I + 1]) & 63u), Len = 2;
        I += Len;
        auto Put = [&](uint32 Unit) { Out.put(char(Unit & 0xFF)).put(char((Unit >> 8) & 0xFF)); };
        // Code points above 16 bits become a surrogate pair. For 0x1F600 the remainder is 0xF600,
        // whose upper part 0x3D gives 0xD83D and whose lower ten bits 0x200 give 0xDE00.
        if (Cp >= 0x10000)
        {
            Cp -= 0x10000;
            Put(0xD800 + (Cp >> 10));
            Put(0xDC00 + (Cp & 0x3FF));
        }
        else
        {
            Put(Cp);
        }
    }
    return bool(Out);
}
} // namespace

// Returns a reference to a function held for the whole process, so assigning to it replaces how
// faces are started for later runs too, until Reset is called. ReadHalf works the same way for
// reading pixels.
FPanoramaFaceSessionSeams::FStart& FPanoramaFaceSessionSeams::Start()
{
    static FStart Fn = &StartFaceWithStillEntry;
    return Fn;
}

FPanoramaFaceSessionSeams::FReadHalf& FPanoramaFaceSessionSeams::ReadHalf()
{
    static FReadHalf Fn = &GetResultHalf;
    return Fn;
}

void FPanoramaFaceSessionSeams::Reset()
{
    Start() = &StartFaceWithStillEntry;
    ReadHalf() = &GetResultHalf;
}

// Copies the session's composited image as half floats. It works only while the session still has
// its runtime, which is why OnFaceCompleted reads before unbinding. On failure OutPixels is left
// as it was, though OutSize may already have been written.
bool GetResultHalf(URenderCaptureSession* Session, std::vector<FFloat16Color>& OutPixels, FIntPoint& OutSize)
{
    if (!Session || !Session->GetRuntime())
    {
        UE_LOG(LogRenderExport, Error,
               "GetResultHalf: no render state (call from the OnCompleted handler, before teardown).");
        return false;
    }
    std::vector<uint16> Half;
    // Four values per pixel are required, so a partial image is refused here instead of being
    // copied past its end below.
    if (!CopyHalf(Session->GetRuntime()->Compositor, Half, OutSize) ||
        Half.size() != size_t(OutSize.X) * OutSize.Y * 4)
        return false;
    OutPixels.resize(size_t(OutSize.X) * OutSize.Y);
    // A byte copy is possible because FFloat16Color is four 16-bit halves, the same layout as four
    // consecutive values in Half.
    std::memcpy(static_cast<void*>(OutPixels.data()), Half.data(), Half.size() * sizeof(uint16));
    return true;
}

UPanoramaCaptureOrchestrator::UPanoramaCaptureOrchestrator() = default;
// Covers destruction without a normal Complete: a hold left behind would keep other exports from
// starting. After Complete both steps do nothing, since the handles are reset and bHoldsExport is
// false.
UPanoramaCaptureOrchestrator::~UPanoramaCaptureOrchestrator()
{
    UnbindAbortHandlers();
    if (bHoldsExport)
        URenderCaptureSession::ReleaseExportHold();
}

bool UPanoramaCaptureOrchestrator::IsTickable() const
{
    // Class default and archetype objects are templates, not runs, so they are kept from ticking.
    return bRunning && !HasAnyFlags(RF_ClassDefaultObject | RF_ArchetypeObject);
}

// Brings a yaw into -180 to 180, with both ends allowed: 190 becomes -170, -190 becomes 170 and
// 540 becomes 180. NaN and infinity become 0, so they cannot spread into the resample.
float UPanoramaCaptureOrchestrator::NormalizeYaw(float YawDeg)
{
    if (!std::isfinite(YawDeg))
        return 0.0f;
    // One fmod and one step give what repeated +-360 would, without its endless loop for huge values.
    double Y = std::fmod(double(YawDeg), 360.0);
    if (Y > 180.0)
        Y -= 360.0;
    else if (Y < -180.0)
        Y += 360.0;
    return float(Y);
}

// Finds the face width that keeps Core pixels across the central 90 degrees once the view is
// widened. The width grows with the tangent of the half angle, then is rounded up to a multiple of
// 8. Core 2880 with 2 degrees gives 3089 and then 3096; core 2048 with 6 degrees gives 2530 and
// then 2536. Returns -1 when the result does not fit an int32.
int64 UPanoramaCaptureOrchestrator::ComputeRenderFaceSize(int32 Core, float Overscan)
{
    const double Raw = std::ceil(double(Core) * std::tan((45.0 + double(Overscan)) * M_PI / 180.0));
    const double Rounded = std::ceil(Raw / 8.0) * 8.0;
    // Written as a negated comparison so that NaN, for which every ordered comparison is false, is
    // rejected as well.
    if (!(Rounded >= 1.0) || Rounded > double(std::numeric_limits<int32>::max()))
        return -1;
    return int64(Rounded);
}

void UPanoramaCaptureOrchestrator::OpenMemoryStage(const FString& Stage)
{
    MemoryStage = Stage;
    FPanoramaExportServices::Get().OpenProbeStage(MemoryName, Stage);
}

// Asks the memory service whether Bytes can be used on top of Reserve. On refusal it sets
// LastError and FailureReason, so callers in the run need only stop; when the service gives no
// text, a general low-memory message is used.
bool UPanoramaCaptureOrchestrator::CheckBudget(uint64 Bytes, uint64 Reserve, const char* Stage)
{
    FString Error;
    ERenderCaptureFailureReason Reason = ERenderCaptureFailureReason::InsufficientSystemMemory;
    if (FPanoramaExportServices::Get().CheckUpscaleMemoryBudget(Bytes, Reserve, Stage, Error, Reason))
        return true;
    LastError = Error.empty()
                    ? FString("系统内存不足，已停止本次导出。请关闭部分程序或增大 Windows 虚拟内存后重试。")
                    : Error;
    FailureReason = Reason;
    return false;
}

// The faces' format, overscan, render and capture sizes and tiling. False (LastError set) when a face
// cannot be rendered at that size.
bool UPanoramaCaptureOrchestrator::PlanFaces(int32& OutSource)
{
    // The value 1 selects PNG and any other value EXR. Format and extension are set together
    // because the extension becomes part of the path handed to the session.
    const int32 Source = OutSource = RenderExportCVars::GetInt("r.RenderExport.Panorama.CaptureSource");
    FaceOutputFormat = Source == 1 ? ERenderOutputFormat::PNG : ERenderOutputFormat::EXR;
    FaceExtension = Source == 1 ? "png" : "exr";

    float Overscan =
        (FaceTech == ERenderCaptureTech::Lumen || FaceTech == ERenderCaptureTech::Panorama) ? 6.0f : 2.0f;
    const float OverscanVar = RenderExportCVars::GetFloat("r.RenderExport.Panorama.OverscanDeg");
    // A negative variable keeps the default for the technique, while 0 is a real setting that
    // turns overscan off.
    if (OverscanVar >= 0.0f)
        Overscan = OverscanVar;
    OverscanDeg = std::clamp(Overscan, 0.0f, 30.0f);
    // Overscan is added on both sides, so the clamp above keeps the field of view between 90 and
    // 150 degrees. Stitch derives its half angle from the same OverscanDeg.
    FaceFOV = 90.0f + 2.0f * OverscanDeg;

    const int64 Render = ComputeRenderFaceSize(CoreFaceSize, OverscanDeg);
    if (Render < 1)
    {
        // The face would not fit one image: the disk-mode request of a huge face lands here.
        LastError = "全景图尺寸无效，无法分配图像缓冲。";
        FailureReason = ERenderCaptureFailureReason::UpscaleFailed;
        return false;
    }
    RenderFaceSize = int32(Render);
    // Without super resolution a face is captured at the size it is stitched at. The two sizes
    // part only in the branch below, and OnFaceCompleted reduces the capture again when they do.
    CaptureFaceSize = RenderFaceSize;
    if (bSuperResolution)
    {
        const int32 Factor = 2;
        // The upscaled face is at least 3840 wide. A render size of 3096 is therefore captured at
        // 3840 from a 1920 input, while 4120 is kept and comes from 2060.
        CaptureFaceSize = std::max(RenderFaceSize, 3840);
        if (CaptureFaceSize < 16 || CaptureFaceSize > 16400 || CaptureFaceSize % Factor != 0)
        {
            LastError = "全景超分尺寸与所选超分倍率不匹配。";
            FailureReason = ERenderCaptureFailureReason::UpscaleFailed;
            UE_LOG(LogRenderExport, Error,
                   "[PanoUpscale] Unsupported overscanned face size %d for %dx inference.", CaptureFaceSize,
                   Factor);
            return false;
        }
    }

    // Above 1 forces that many tiles per side, 1 forces a single pass, 0 forces automatic tiling,
    // and a negative value decides by core size, with 2048 still rendered in one pass. Super
    // resolution is tested first and overrides the variable.
    const int32 TileVar = RenderExportCVars::GetInt("r.RenderExport.Panorama.TileCount");
    FString TileLabel;
    if (bSuperResolution)
        FaceTileCount = FIntPoint(1, 1), TileLabel = "超分输入面单趟渲染，神经网络独立分块";
    else if (TileVar > 1)
        FaceTileCount = FIntPoint(TileVar, TileVar), TileLabel = "强制 r.RenderExport.Panorama.TileCount";
    else if (TileVar == 1)
        FaceTileCount = FIntPoint(1, 1), TileLabel = "强制单趟 r.RenderExport.Panorama.TileCount=1";
    else if (TileVar == 0)
        FaceTileCount = FIntPoint(0, 0), TileLabel = "强制自动分块 r.RenderExport.Panorama.TileCount=0";
    else if (CoreFaceSize > 2048)
        FaceTileCount = FIntPoint(0, 0), TileLabel = "核心面高于 4K 档";
    else
        FaceTileCount = FIntPoint(1, 1), TileLabel = "核心面在 4K 档及以下";
    // A tile count of 0x0 is the marker for automatic tiling, which leaves the split to the
    // session. LaunchFace uses the same test for its log.
    const bool bAutoTiles = FaceTileCount.X == 0 && FaceTileCount.Y == 0;
    const int32 Scale = bSuperResolution ? 2 : 1;
    UE_LOG(LogRenderExport, Log,
           "[PanoTile] core %d^2 (阈值 %d) + %.1f° overscan -> render %d^2 (%.2fMpx) -> %s (%s)",
           CoreFaceSize, 2048, OverscanDeg, RenderFaceSize, double(RenderFaceSize) * RenderFaceSize * 1e-6,
           bAutoTiles ? "AUTO (Session 定块数)"
                      : Printf("%dx%d 块", FaceTileCount.X, FaceTileCount.Y).c_str(),
           TileLabel.c_str());
    UE_LOG(
        LogRenderExport, Log,
        "[PanoQuality] sppCap=%d threshold=%.6f exportPipeline=%d superResolution=%d scale=%d renderFace=%d "
        "upscaleFace=%d outputFace=%d equirect=%dx%d",
        PathTracerSpp, PathTracerAdaptiveErrorThreshold, int32(bUsePanoramaPathTracingExport),
        int32(bSuperResolution), Scale, CaptureFaceSize / Scale, CaptureFaceSize, RenderFaceSize,
        4 * CoreFaceSize, 2 * CoreFaceSize);
    return true;
}

// Estimates the run's memory peak and admits its reservation. False (LastError set) when refused.
bool UPanoramaCaptureOrchestrator::AdmitRunMemory()
{
    MemoryStage.clear();
    // Zeroed before anything can fail, so that a run without a reservation later gives back zero
    // bytes instead of an amount left from an earlier run.
    EquirectBytesEstimate = EncodeBytesEstimate = 0;
    // A new GUID per run keeps the probe and reservation entries of separate runs apart. Later
    // stages and CloseProbe refer to the run by this same name.
    MemoryName = Printf("Panorama:%s", FGuid::NewGuid().ToString(EGuidFormats::Digits).c_str());
    FExportMemoryEstimate Estimate;
    // Computed in 64 bits because disk mode skips Begin's in-memory size limit, so twice the core
    // size may not fit an int32. In that case the row scratch counts as zero and the dimensions
    // passed below are capped.
    const int64 Rows = 2 * int64(CoreFaceSize);
    const uint64 RowScratch =
        Rows <= std::numeric_limits<int32>::max() ? uint64(Rows) * PanoramaRowScratchBytes : 0;
    const bool bEstimated = EstimatePanoramaMemoryPeak(
        RenderFaceSize, CaptureFaceSize, bSuperResolution, bKeepFacesInMemory,
        !(FaceTileCount.X == 1 && FaceTileCount.Y == 1),
        int32(std::min<int64>(4 * int64(CoreFaceSize), std::numeric_limits<int32>::max())),
        int32(std::min<int64>(Rows, std::numeric_limits<int32>::max())), RowScratch, Estimate);
    // With reserving switched off, or no estimate available, the run goes ahead without a
    // reservation. The separate CheckBudget calls before the large allocations still apply.
    if (RenderExportCVars::GetInt("r.RenderExport.Memory.Reserve") != 0 && bEstimated)
    {
        uint64 Committed = 0;
        if (!FPanoramaExportServices::Get().AdmitMemoryReservation(Estimate, MemoryName, Committed))
        {
            LastError = Printf("系统内存不足：本次全景导出预计需要额外 %.1f GB 内存，当前只能提供 %.1f "
                               "GB，已取消导出。请关闭部分程序或增大 Windows 虚拟内存后重试。",
                               double(Estimate.NeedBytes) / GiB, double(Committed) / GiB);
            FailureReason = ERenderCaptureFailureReason::InsufficientSystemMemory;
            return false;
        }
        // Kept apart because they are given back at different times: the equirect share in Stitch
        // just before the resample, the encode share in Complete just before the handlers run.
        EquirectBytesEstimate = Estimate.EquirectBytes;
        EncodeBytesEstimate = Estimate.EncodeBytes;
    }
    return true;
}

void UPanoramaCaptureOrchestrator::LogRunStart(int32 Source) const
{
    if (bLogCaptureTiming)
        UE_LOG(LogRenderExport, Log,
               "[CaptureTiming] 开始 类型=全景图 时间=%s tech=%s 渲染面分辨率=%dx%d 全景分辨率=%dx%d 输出=%s",
               StartTime.ToString("%Y-%m-%d %H:%M:%S").c_str(), GetCaptureTechName(FaceTech), RenderFaceSize,
               RenderFaceSize, 4 * CoreFaceSize, 2 * CoreFaceSize, OutputDir.c_str());
    // The guard figure is the share of the face width that lies outside the central 90 degrees on
    // one side. With 6 degrees of overscan it is 0.5 - 0.5 / tan(51) = 0.095, logged as 9.5%.
    UE_LOG(LogRenderExport, Log,
           "Panorama: begin 6-face capture loc=%s yaw=%.2f render=%d^2 core=%d^2 (equirect %dx%d) fov=%.2f "
           "(overscan=%.2f, guard=%.1f%%) warmup=%d spp=%d maxPathIntensity=%.2f src=%d fmt=%s tech=%d "
           "retain=%d "
           "exposure(bFixed=%d EV100=%.2f) -> %s",
           LocationText(Location).c_str(), ForwardYawDeg, RenderFaceSize, CoreFaceSize, 4 * CoreFaceSize,
           2 * CoreFaceSize, FaceFOV, OverscanDeg,
           std::max(0.5 - 0.5 / std::tan((45.0 + OverscanDeg) * M_PI / 180.0), 0.0) * 100.0, Warmup,
           PathTracerSpp, PathTracerMaxPathIntensity, Source, FaceExtension.c_str(), int32(FaceTech),
           int32(bKeepFacesInMemory), int32(bFixedExposure), FixedExposureEV100, OutputDir.c_str());
}

// Prepares a run and returns before any face is rendered; true means that Tick will carry it on. A
// false return comes without a completion broadcast, so the caller has to act on the return value.
// Checks come first, then the stored settings, then the planned sizes and memory, and last the
// shared resources that Complete must give back.
bool UPanoramaCaptureOrchestrator::Begin(UObject* InWorldContextObject, FVector InLocation,
                                         bool bInFixedExposure, float InFixedEV100, int32 FaceSize,
                                         int32 InWarmup, const FString& InOutputDir,
                                         bool bInKeepFacesInMemory, ERenderCaptureTech InFaceTech,
                                         float InForwardYawDeg, int32 InSpp, float InMaxPathIntensity,
                                         const FRenderCaptureExposure& InExposure, bool bInLogCaptureTiming,
                                         FRotator InMeterRotation, float InMeterFOV,
                                         FIntPoint InMeterViewSize, float InAdaptiveThreshold,
                                         bool bInSuperResolution, EStillUpscaleInputResolution InUpscaleInput)
{
    // bCompleting matters for a completion handler that calls Begin on this same object: the
    // finished run's image is still being delivered, so the new one is refused. LastError is left
    // alone here, as it belongs to the run in progress.
    if (bRunning || bCompleting)
    {
        UE_LOG(LogRenderExport, Warning, "Panorama: orchestrator already running; ignoring Begin.");
        return false;
    }
    LastError.clear();
    FailureReason = ERenderCaptureFailureReason::None;
    if (URenderCaptureSession::IsAnyExportRunning())
    {
        LastError = "已有出图任务正在运行，请等待完成后重试。";
        FailureReason = ERenderCaptureFailureReason::CaptureUnavailable;
        UE_LOG(LogRenderExport, Warning, "Panorama: another export is running; refusing Begin.");
        return false;
    }

    // Super resolution applies only to a face size of 2880 or 3840 with the 2x input. Any other
    // combination is not an error: the run goes on at normal resolution.
    const bool bUseSr = bInSuperResolution && (FaceSize == 2880 || FaceSize == 3840) &&
                        InUpscaleInput == EStillUpscaleInputResolution::Scale2x;
    // Once super resolution does apply, the wrong technique or disk mode is refused outright,
    // because the upscaled faces have to be read back and reduced in memory.
    if (bUseSr && (InFaceTech != ERenderCaptureTech::PathTracer || !bInKeepFacesInMemory))
    {
        LastError = "全景超分需要使用路追、在内存中保留图像，并选择 2x 超分。";
        FailureReason = ERenderCaptureFailureReason::UpscaleFailed;
        UE_LOG(LogRenderExport, Error,
               "[PanoUpscale] Requires an in-memory path-traced panorama and an explicit 2x scale.");
        return false;
    }
    WorldContextObject = InWorldContextObject;
    Location = InLocation;
    bFixedExposure = bInFixedExposure;
    FixedExposureEV100 = InFixedEV100;
    Exposure = InExposure;
    MeterRotation = InMeterRotation;
    // Tests for a finite value before clamping, since NaN would pass through std::clamp unchanged.
    MeterFOV = std::clamp(std::isfinite(InMeterFOV) ? InMeterFOV : 90.0f, 1.0f, 170.0f);
    MeterViewSize = FIntPoint(std::max(InMeterViewSize.X, 1), std::max(InMeterViewSize.Y, 1));
    CoreFaceSize = std::max(FaceSize, 16);
    // Keeps the equirect within int32: the width is four times the core and the pixel count eight
    // times its square. A core of 16383 passes; 16384 squared is 268435456, one over the limit.
    // Disk mode composes no equirect and is not held to this.
    if (bInKeepFacesInMemory && (CoreFaceSize > 536870911 || int64(CoreFaceSize) * CoreFaceSize > 268435455))
    {
        LastError = "全景图尺寸过大，无法创建完整图像。";
        FailureReason = ERenderCaptureFailureReason::UpscaleFailed;
        WorldContextObject = nullptr;
        return false;
    }
    Warmup = InWarmup;
    OutputDir = InOutputDir;
    bKeepFacesInMemory = bInKeepFacesInMemory;
    FaceTech = InFaceTech;
    bLogCaptureTiming = bInLogCaptureTiming;
    PathTracerSpp = std::max(InSpp, 0);
    PathTracerMaxPathIntensity = InMaxPathIntensity;
    // A threshold that is not finite becomes -1, which the test for the panorama path tracing
    // export below treats as not set.
    PathTracerAdaptiveErrorThreshold = std::isfinite(InAdaptiveThreshold) ? InAdaptiveThreshold : -1.0f;
    bSuperResolution = bUseSr;
    UpscaleInputResolution = InUpscaleInput;
    bUsePanoramaPathTracingExport = FaceTech == ERenderCaptureTech::PathTracer &&
                                    (PathTracerAdaptiveErrorThreshold > 0.0f || bSuperResolution);
    ForwardYawDeg = NormalizeYaw(InForwardYawDeg);

    CurrentSession = nullptr;
    Equirect.clear();
    EquirectWidth = EquirectHeight = 0;
    Faces.clear();
    // All slots are created up front because OnFaceCompleted writes by index. In disk mode the
    // array stays empty and FacePaths counts the faces instead.
    if (bKeepFacesInMemory)
        Faces.resize(FaceCount);

    int32 Source = 0;
    // The order is needed, as the memory estimate uses the sizes and tiling that PlanFaces sets.
    // Both leave their reason in LastError, and nothing but the stored context has to be undone
    // here.
    if (!PlanFaces(Source) || !AdmitRunMemory())
    {
        WorldContextObject = nullptr;
        return false;
    }
    // Done after all the size and memory checks, so a request refused by them leaves no empty
    // folder behind.
    IFileManager::Get().MakeDirectory(OutputDir.c_str(), true);

    FacePaths.clear();
    FaceIndex = 0;
    // Waiting is set together with running: it is what makes Tick look at the viewport guard and
    // launch face 0.
    bRunning = bWaitingForViewport = true;
    bCancelRequested = bAborted = bFinishing = false;
    Result = ERenderCaptureResult::Failed;
    StartSeconds = FaceStartSeconds = FPlatformTime::Seconds();
    StartTime = FDateTime::Now();
    FaceSecondsTotal = 0.0;
    // Keeps this object from being garbage collected while it waits on callbacks. Every way out
    // after this line has to call RemoveFromRoot, which the failure below and Complete do.
    AddToRoot();

    LogRunStart(Source);
    SetupDump();

    World = GEngine ? GEngine->GetWorldFromContextObject(WorldContextObject) : nullptr;
    ViewportGuard = URenderCaptureViewportGuard::Acquire();
    // Undone by hand instead of through FinishWithResult, so that no completion is broadcast for a
    // run that Begin reports as not started. The abort handlers and the export hold are taken
    // later and need no undoing here.
    if (!ViewportGuard)
    {
        LastError = "视口正在恢复，无法开始全景出图。";
        FailureReason = ERenderCaptureFailureReason::UpscaleFailed;
        FPanoramaExportServices::Get().CloseProbe(MemoryName, "Failed");
        bRunning = bWaitingForViewport = false;
        WorldContextObject = nullptr;
        World = nullptr;
        RemoveFromRoot();
        return false;
    }
    BindAbortHandlers();
    URenderCaptureSession::AcquireExportHold();
    // Records that this object owns the hold, so that Complete or the destructor gives it back,
    // but not both.
    bHoldsExport = true;
    return true;
}

void UPanoramaCaptureOrchestrator::BindAbortHandlers()
{
    // Clears earlier bindings first, so calling this again cannot leave a second set of handlers
    // whose handles were overwritten.
    UnbindAbortHandlers();
    // The handlers hold a weak pointer, so an engine event that fires after this object is gone
    // does nothing.
    TWeakObjectPtr<UPanoramaCaptureOrchestrator> Weak(this);
    MapChangeHandle = FWorldDelegates::PreLoadMap.AddLambda(
        [Weak](const FString&)
        {
            if (UPanoramaCaptureOrchestrator* Self = Weak.Get())
                Self->HandleAbort();
        });
    WorldCleanupHandle = FWorldDelegates::OnWorldCleanup.AddLambda(
        [Weak](UWorld* Cleaned, bool, bool)
        {
            UPanoramaCaptureOrchestrator* Self = Weak.Get();
            // The event is raised for any world being cleaned up, preview worlds included, so only
            // the run's own world may abort it. The null test keeps an unset World from matching a
            // null argument.
            if (Self && Cleaned && Cleaned == Self->World.Get())
                Self->HandleAbort();
        });
    EngineExitHandle = FCoreDelegates::OnEnginePreExit.AddLambda(
        [Weak]
        {
            if (UPanoramaCaptureOrchestrator* Self = Weak.Get())
                Self->HandleAbort();
        });
}

void UPanoramaCaptureOrchestrator::UnbindAbortHandlers()
{
    if (MapChangeHandle.IsValid())
        FWorldDelegates::PreLoadMap.Remove(MapChangeHandle);
    if (WorldCleanupHandle.IsValid())
        FWorldDelegates::OnWorldCleanup.Remove(WorldCleanupHandle);
    if (EngineExitHandle.IsValid())
        FCoreDelegates::OnEnginePreExit.Remove(EngineExitHandle);
    // Resetting the handles makes the method repeatable; it runs in Complete, in the destructor
    // and at the start of BindAbortHandlers.
    MapChangeHandle.Reset();
    WorldCleanupHandle.Reset();
    EngineExitHandle.Reset();
}

// Ends the run because its world or the engine is going away. An active session is cancelled and
// its completion comes back through OnFaceCompleted, where bAborted makes the result Failed. With
// no active session the run is finished directly, and if it was already finishing, that call
// repeats the viewport release with true.
void UPanoramaCaptureOrchestrator::HandleAbort()
{
    if (!bRunning)
        return;
    // The cancel flag is set as well, so a later Cancel returns early and LaunchFace starts
    // nothing more.
    bCancelRequested = bAborted = true;
    bWaitingForViewport = false;
    if (CurrentSession && CurrentSession->GetState() != ERenderCaptureState::Idle &&
        CurrentSession->GetState() != ERenderCaptureState::Done)
        CurrentSession->Cancel();
    else
        FinishWithResult(ERenderCaptureResult::Failed);
}

// Covers the two waits that have no callback: for the viewport to become ready before face 0, and
// for it to be released at the end. While faces render, it returns without doing anything, since
// the sessions' completions drive the run.
void UPanoramaCaptureOrchestrator::Tick(float)
{
    if (!bRunning)
        return;
    if (bFinishing)
    {
        if (!ViewportGuard || ViewportGuard->IsReleased())
            Complete();
        return;
    }
    if (!bWaitingForViewport)
        return;
    // A guard that is gone or released before it was ready means the viewport was never isolated,
    // so the run fails instead of rendering without it.
    if (!ViewportGuard || ViewportGuard->IsReleased())
    {
        LastError = "无法完成视口隔离，全景出图已中止。";
        FailureReason = ERenderCaptureFailureReason::UpscaleFailed;
        FinishWithResult(ERenderCaptureResult::Failed);
        return;
    }
    if (!ViewportGuard->IsReady())
        return;
    // Cleared before the launch so that the next tick cannot meter and launch face 0 again.
    bWaitingForViewport = false;
    SharedMeterState = nullptr;
    // One metering pass serves the whole cube. Faces that metered for themselves would settle on
    // different exposures and show steps at the seams. Fixed exposure and method 2 skip it, and if
    // no meter state comes back, the faces are launched without one.
    if (!bFixedExposure && Exposure.Method != 2)
    {
        FExposureMeterRequest MeterRequest;
        MeterRequest.Kind = 1;
        MeterRequest.Location = Location;
        MeterRequest.Rotation = MeterRotation;
        MeterRequest.FOV = MeterFOV > 1.0f ? MeterFOV : 90.0f;
        MeterRequest.Size = MeterViewSize;
        MeterRequest.NearClip = 10.0f;
        MeterRequest.Exposure = Exposure;
        SharedMeterState =
            FPanoramaExportServices::Get().AcquireSharedExposureMeter(World.Get(), MeterRequest);
        if (SharedMeterState && FaceTech == ERenderCaptureTech::PathTracer)
            UE_LOG(LogRenderExport, Warning,
                   "[PanoMeter] 路追档当前把 EyeAdaptation show flag 关掉了（引擎会把曝光硬锁成 "
                   "1.0），借来的曝光对它不生效。默认档 / 光追档正常。");
    }
    LaunchFace(0);
}

// Starts the face at Index, or finishes the run when Index has reached FaceCount. Tick calls it
// with 0 and OnFaceCompleted with the next index, so faces run strictly one after another. It
// returns with the face still rendering; the bound delegates carry the run on.
void UPanoramaCaptureOrchestrator::LaunchFace(int32 Index)
{
    if (!bRunning || bFinishing)
        return;
    // Catches a cancel that came in between two faces. If the flag was set by an abort,
    // FinishWithResult still turns this into Failed.
    if (bCancelRequested)
    {
        UE_LOG(LogRenderExport, Log, "Panorama: cancelled before face %d/%d; discarding the run.", Index,
               FaceCount);
        FinishWithResult(ERenderCaptureResult::Cancelled);
        return;
    }
    if (Index >= FaceCount)
    {
        // The stitch runs synchronously inside this call, and the run is reported as successful
        // only after the image exists. Disk mode has nothing to combine.
        if (bKeepFacesInMemory)
            FinishWithResult(Stitch() ? ERenderCaptureResult::Success : ERenderCaptureResult::Failed);
        else
            FinishWithResult(ERenderCaptureResult::Success);
        return;
    }
    FaceIndex = Index;
    const FPanoramaCubeFace& Face = GetPanoramaCubeFace(Index);
    OpenMemoryStage(Printf("Face%d_%s", Index, Face.Name.c_str()));
    const FString FacePath =
        FPaths::Combine(OutputDir, Printf("Face_%d_%s.%s", Index, Face.Name.c_str(), FaceExtension.c_str()));
    FaceStartSeconds = FPlatformTime::Seconds();
    FString Estimate;
    if (Index >= 1 && FaceSecondsTotal > 0.0)
    {
        // With two of six faces done in 60 s, the average is 30 s and the four left are estimated
        // at 120 s. The Index test above keeps the first face from dividing by zero.
        const double Average = FaceSecondsTotal / Index;
        Estimate = Printf(" 平均 %.1fs/面 预计还要 %.0fs", Average, (FaceCount - Index) * Average);
    }
    const bool bAutoTiles = FaceTileCount.X == 0 && FaceTileCount.Y == 0;
    UE_LOG(LogRenderExport, Log,
           "Panorama: launch face %d/%d (%s) rot=%s fov=%.2f size=%d^2 tiles=%s 已用 %.1fs%s -> %s", Index,
           FaceCount, Face.Name.c_str(),
           Printf("P=%f Y=%f R=%f", Face.Rotation.Pitch, Face.Rotation.Yaw, Face.Rotation.Roll).c_str(),
           FaceFOV, CaptureFaceSize,
           bAutoTiles ? "auto" : Printf("%dx%d", FaceTileCount.X, FaceTileCount.Y).c_str(),
           FaceStartSeconds - StartSeconds, Estimate.c_str(), FacePath.c_str());

    FPanoramaFaceRequest Request;
    Request.WorldContextObject = WorldContextObject;
    Request.FullResolution = FIntPoint(CaptureFaceSize, CaptureFaceSize);
    Request.TileCount = FaceTileCount;
    Request.CameraLocation = Location;
    // The cube's own rotation is used as it is. ForwardYawDeg is not added here; it enters later
    // as YawDeg in the options of Stitch, so turning the panorama does not turn the rendered
    // faces.
    Request.CameraRotation = Face.Rotation;
    Request.FOV = FaceFOV;
    Request.OutputFormat = FaceOutputFormat;
    Request.OutputPath = FacePath;
    Request.Tech = FaceTech;
    Request.FixedWarmup = Warmup;
    Request.bOverrideFixedExposure = bFixedExposure;
    Request.FixedExposureEV100 = FixedExposureEV100;
    Request.PathTracerSpp = PathTracerSpp;
    Request.PathTracerMaxPathIntensity = PathTracerMaxPathIntensity;
    // In memory mode the path above is still filled in, but the image stays with the session until
    // OnFaceCompleted reads it.
    Request.bSkipDiskSave = bKeepFacesInMemory;
    Request.NearClip = 10.0f;
    Request.Exposure = Exposure;
    Request.PathTracerAdaptiveErrorThreshold = PathTracerAdaptiveErrorThreshold;
    Request.bSuperResolution = bSuperResolution;
    Request.UpscaleInputResolution = UpscaleInputResolution;
    Request.bUsePanoramaPathTracingExport = bUsePanoramaPathTracingExport;
    URenderCaptureSession* Session = nullptr;
    {
        // The braces limit this scope object to the start call. The run itself holds the export by
        // now, so the start of its own face has to be told apart from that of a foreign export.
        const URenderCaptureSession::FHeldExportFaceScope OwnFace;
        Session = FPanoramaFaceSessionSeams::Start()(Request);
    }
    if (!bRunning || bFinishing)
        return; // the start itself ended the run (an abort while starting)
    if (!Session)
    {
        FString Text = GetCaptureStartError();
        // An error text of one character or less tells the user nothing, so it is replaced before
        // being placed in the message.
        if (Text.size() <= 1)
            Text = "未收到更详细的错误原因。";
        LastError = Printf("全景第 %d 个面出图启动失败：%s", Index + 1, Text.c_str());
        FailureReason = ERenderCaptureFailureReason::CaptureUnavailable;
        UE_LOG(LogRenderExport, Error, "Panorama: face %d failed to start.", Index);
        FinishWithResult(ERenderCaptureResult::Failed);
        return;
    }
    // One collection at the end of the run, not one per face.
    Session->SkipGarbageCollectOnRelease();
    // The run's metered exposure: the face renders with it instead of metering itself, and the run,
    // not the face, hands it back.
    if (SharedMeterState)
        Session->UseMeasuredExposure(SharedMeterState);
    Session->SuppressTimingLog();
    if (bDump && bSuperResolution)
        Session->SetUpscaleDump(
            FPaths::Combine(DumpDir, Printf("Face_%d_%s_BeforeUpscale", Index, Face.Name.c_str())), bDumpExr);
    // Set before the delegates are bound, because OnFaceCompleted reads the result through
    // CurrentSession, and Cancel and HandleAbort reach the running face through it.
    CurrentSession = Session;
    Session->OnCaptureCompletedNative.AddWeakLambda(
        this, [this](ERenderCaptureResult FaceResult, const FString& Saved)
        { OnFaceCompleted(FaceResult, Saved); });
    // Bound by name, so renaming HandleFaceProgress means changing the string here and in
    // UnbindCurrentSession as well.
    Session->OnCaptureProgress.AddUFunction(this, "HandleFaceProgress");
}

// Detaches from the session without cancelling it. Both delegates must be removed: a late event
// from the old session would otherwise be counted for the face that FaceIndex names by then.
// Calling it with no session does nothing, so the several ending paths may each call it.
void UPanoramaCaptureOrchestrator::UnbindCurrentSession()
{
    if (!CurrentSession)
        return;
    CurrentSession->OnCaptureCompletedNative.RemoveAll(this);
    CurrentSession->OnCaptureProgress.Remove(this, "HandleFaceProgress");
    CurrentSession = nullptr;
}

// Requests the end and may return before it happens. With a face in flight, the session's own
// completion arrives in OnFaceCompleted and ends the run there. With none, as while waiting for
// the viewport, the run is finished directly. A cancel while a successful run is finishing still
// changes its result to Cancelled.
void UPanoramaCaptureOrchestrator::Cancel()
{
    if (!bRunning || bCancelRequested)
        return;
    bCancelRequested = true;
    UE_LOG(LogRenderExport, Log, "Panorama: cancel requested during face %d/%d.", FaceIndex, FaceCount);
    if (CurrentSession)
        CurrentSession->Cancel();
    else
        FinishWithResult(ERenderCaptureResult::Cancelled);
}

void UPanoramaCaptureOrchestrator::HandleFaceProgress(const FRenderCaptureProgress& P)
{
    if (!bRunning || bFinishing)
        return;
    // Adds the face position to the session's own progress. Both totals are raised to at least 1,
    // so a listener can divide by them before the session knows its real counts.
    FPanoramaCaptureProgress Out;
    Out.Phase = P.Phase;
    Out.FaceIndex = FaceIndex;
    Out.FaceCount = FaceCount;
    Out.TileIndex = P.TileIndex;
    Out.TileCount = std::max(P.TileCount, 1);
    Out.Frame = P.Frame;
    Out.FrameTarget = std::max(P.FrameTarget, 1);
    Out.CompletedWork = P.CompletedWork;
    Out.RemainingWork = P.RemainingWork;
    Out.bAdaptiveSampling = P.bAdaptiveSampling;
    Out.PathTraceTime = P.PathTraceTime;
    OnProgressNative.Broadcast(Out);
}

void UPanoramaCaptureOrchestrator::SetupDump()
{
    bDump = RenderExportCVars::GetInt("r.RenderExport.Panorama.Dump") != 0;
    // EXR output depends on the main dump switch, so setting the EXR variable alone writes
    // nothing.
    bDumpExr = bDump && RenderExportCVars::GetInt("r.RenderExport.Panorama.DumpExr") != 0;
    DumpDir.clear();
    if (!bDump)
        return;
    // The start time to the second names the folder, so dumps of earlier runs are kept beside it.
    // DumpDir stays empty when dumping is off, which DumpImage also tests.
    DumpDir = FPaths::Combine(FPaths::ProjectSavedDir(), "RenderExport", "PanoDump",
                              FDateTime::Now().ToString("%Y%m%d_%H%M%S"));
    IFileManager::Get().MakeDirectory(DumpDir.c_str(), true);
    const int32 Scale = bSuperResolution ? 2 : 1;
    // Uses the planned sizes, so this must run after PlanFaces. inputFace is the size before
    // upscaling: a capture of 4120 with scale 2 is listed as 2060.
    const FString Text = Printf(
        "tech=%s\nloc=%s\nyaw=%.4f\ncore=%d\nrender=%d\nequirect=%dx%d\nfov=%.4f\noverscan=%.4f\nwarmup=%"
        "d\nspp=%d\n"
        "maxPathIntensity=%.4f\nexposure.bFixed=%d\nexposure.EV100=%.4f\ncaptureSource=%d\nfaceExt=%"
        "s\ndumpExr=%d\n"
        "outDir=%s\nstamp=%s\nsuperResolution=%d\nscale=%d\ninputFace=%d\nupscaleFace=%d\nstitchFace=%d\n",
        GetCaptureTechName(FaceTech), LocationText(Location).c_str(), ForwardYawDeg, CoreFaceSize,
        RenderFaceSize, 4 * CoreFaceSize, 2 * CoreFaceSize, FaceFOV, OverscanDeg, Warmup, PathTracerSpp,
        PathTracerMaxPathIntensity, int32(bFixedExposure), FixedExposureEV100,
        RenderExportCVars::GetInt("r.RenderExport.Panorama.CaptureSource"), FaceExtension.c_str(),
        int32(bDumpExr), OutputDir.c_str(), FDateTime::Now().ToString("%Y.%m.%d-%H.%M.%S").c_str(),
        int32(bSuperResolution), Scale, CaptureFaceSize / Scale, CaptureFaceSize, RenderFaceSize);
    // The dump is an extra, so a failed write is logged and the run goes on.
    if (!WriteDumpText(FPaths::Combine(DumpDir, "dump.txt"), Text))
        UE_LOG(LogRenderExport, Warning, "Panorama: dump.txt could not be written -> %s", DumpDir.c_str());
    UE_LOG(LogRenderExport, Log, "Panorama: DUMP on (exr=%d) -> %s", int32(bDumpExr), DumpDir.c_str());
    if (!bKeepFacesInMemory)
        UE_LOG(LogRenderExport, Warning,
               "Panorama: dump requested in DISK mode — nothing to dump. The faces are already written to %s "
               "and this "
               "mode composes no equirect. Dump only does something on the in-memory path (everything the "
               "panel runs).",
               OutputDir.c_str());
}

// Writes one linear image as PNG, and as EXR too when asked. Nothing here can fail the run: each
// problem ends in a warning or an early return.
void UPanoramaCaptureOrchestrator::DumpImage(const FString& Name, const std::vector<FLinearColor>& Pixels,
                                             int32 Width, int32 Height)
{
    // More pixels than Width * Height are accepted, fewer are not, so the exporter is not given a
    // buffer that is too short for its dimensions.
    if (!bDump || DumpDir.empty() || Width < 1 || Height < 1 || Pixels.size() < size_t(int64(Width) * Height))
        return;
    FString Error;
    ERenderCaptureFailureReason Reason = ERenderCaptureFailureReason::None;
    const uint64 Bytes = uint64(Width) * uint64(Height) * (bDumpExr ? 24 : 8);
    // Calls the service directly with local variables instead of CheckBudget, which would write a
    // skipped dump into LastError. It also passes the service's reserve, so an optional image
    // gives way sooner than the run's own buffers, which pass 0.
    if (!FPanoramaExportServices::Get().CheckUpscaleMemoryBudget(
            Bytes, FPanoramaExportServices::Get().GetUpscaleMemoryReserveBytes(), "PanoramaDump", Error,
            Reason))
    {
        UE_LOG(LogRenderExport, Warning, "Panorama: skipping optional dump %s (%dx%d): %s", Name.c_str(),
               Width, Height, Error.c_str());
        return;
    }
    // Counts the whole vector at sixteen bytes per pixel, the four floats that LayoutFloatRGBA
    // names.
    const int64 ByteCount = int64(Pixels.size() * sizeof(FLinearColor));
    const FString Png = FPaths::Combine(DumpDir, Name + ".png");
    if (!ImageExporter::SavePacked(Png, EImageExportFormat::PNG, Pixels.data(), ByteCount, Width, Height,
                                   ImageExporter::LayoutFloatRGBA, 100, false))
        UE_LOG(LogRenderExport, Warning, "Panorama: dump PNG failed -> %s", Png.c_str());
    // The EXR is attempted even if the PNG failed, since the two files are independent.
    if (bDumpExr)
    {
        const FString Exr = FPaths::Combine(DumpDir, Name + ".exr");
        if (!ImageExporter::SavePacked(Exr, EImageExportFormat::EXR, Pixels.data(), ByteCount, Width, Height,
                                       ImageExporter::LayoutFloatRGBA, 100, false))
            UE_LOG(LogRenderExport, Warning, "Panorama: dump EXR failed -> %s", Exr.c_str());
    }
    UE_LOG(LogRenderExport, Log, "Panorama: dumped %s (%dx%d)%s", Name.c_str(), Width, Height,
           bDumpExr ? " [png+exr]" : " [png]");
}
