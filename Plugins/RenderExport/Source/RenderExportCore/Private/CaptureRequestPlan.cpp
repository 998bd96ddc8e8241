// The checks and plans of Begin: the request's values, the technique's options, the tile grid and
// the memory admission. Each refusal keeps its text and reason and returns false. Game thread.
#include "RenderCaptureSession.h"

#include "CaptureBlendableAllowList.h"
#include "CaptureDiagnostics.h"
#include "CaptureRenderDiagnostics.h"
#include "CaptureRuntime.h"
#include "CaptureVramEstimate.h"
#include "ExportMemoryReserve.h"
#include "NeuralStillUpscaler.h"
#include "PanoramaMemoryEstimate.h"
#include "PathTracedBorders.h"
#include "PathTracedCapture.h"
#include "RenderCaptureViewportGuard.h"
#include "RenderExportConsoleVariables.h"
#include "RenderExportLog.h"
#include "RenderExportServices.h"

#include "CoreGlobals.h"
#include "Engine/Texture2D.h"
#include "Engine/World.h"
#include "Engine/WorldDelegates.h"
#include "HAL/IConsoleManager.h"
#include "HAL/PlatformTime.h"
#include "IDLSSModule.h"
#include "Misc/CoreDelegates.h"
#include "Misc/Guid.h"
#include "Modules/ModuleManager.h"
#include "RHI.h"
#include "String/Printf.h"
#include "UObject/GarbageCollection.h"

#include <algorithm>
#include <cmath>
#include <limits>

// Checks the raw request without changing it. The near clip is only reported through the flag, so
// the caller has to apply the clamp.
bool URenderCaptureSession::ValidateRequest(const FRenderCaptureParams& InParams, bool& bOutClampNear)
{
    const FVector& L = InParams.CameraLocation;
    const FRotator& R = InParams.CameraRotation;
    // This has to come before the range checks: every ordered comparison with NaN is false, so a
    // NaN near clip would pass the test for values at or below 0.
    if (!std::isfinite(L.X) || !std::isfinite(L.Y) || !std::isfinite(L.Z) || !std::isfinite(R.Pitch) ||
        !std::isfinite(R.Yaw) || !std::isfinite(R.Roll) || !std::isfinite(InParams.FOV) ||
        !std::isfinite(InParams.NearClip) || !std::isfinite(InParams.ApronRatio))
    {
        return Refuse("相机或分块参数包含无效数值，无法开始出图。",
                      ERenderCaptureFailureReason::InvalidParameters,
                      "Begin: non-finite camera or tile parameters.");
    }
    // Zero counts as well as negative values. This case is a warning and not a refusal, so the
    // remaining checks still run.
    bOutClampNear = InParams.NearClip <= 0.0f;
    if (bOutClampNear)
    {
        UE_LOG(LogRenderExport, Warning, "Begin: NearClip=%.3f <= 0, clamped to %.1f.", InParams.NearClip,
               1.0);
    }
    // An empty path is accepted only when nothing is to be saved to disk; the resolution must be
    // positive in both cases.
    if ((InParams.OutputPath.empty() && !InParams.bSkipDiskSave) || InParams.FullResolution.X <= 0 ||
        InParams.FullResolution.Y <= 0)
    {
        return Refuse("输出分辨率必须大于 0，且保存路径不能为空。",
                      ERenderCaptureFailureReason::InvalidParameters, "Begin: invalid params.");
    }
    return true;
}

// Settles the options that depend on the technique by rewriting Params in place. PlanTileGrid and
// AdmitStillMemory read the resolution, tile count and path tracer settings written here, so this
// has to run before them. A refusal can leave Params partly rewritten.
bool URenderCaptureSession::ApplyTechniqueRequest(ERenderCaptureTech Tech)
{
    if (Params.bPathTracedTemporalUpscale)
    {
        return Refuse(
            "路径追踪 DLSS 时序超分功能已移除，请重新选择出图设置。",
            ERenderCaptureFailureReason::InvalidParameters,
            "[DLSSCapture] Path-traced DLSS temporal super resolution has been removed; request rejected.");
    }
    if (Params.bSuperResolution)
    {
        // Auto becomes a concrete scale first, so the availability check and the later input size
        // calculation work from the same value.
        if (Params.UpscaleInputResolution == EStillUpscaleInputResolution::Auto)
            Params.UpscaleInputResolution = EStillUpscaleInputResolution::Scale2x;
        const FString Reason = ::GetStillUpscaleUnavailableReason(Tech, Params.UpscaleInputResolution);
        if (!Reason.empty())
        {
            return Refuse(Reason, ERenderCaptureFailureReason::UpscaleFailed,
                          Printf("[StillUpscale] unavailable: %s", Reason.c_str()));
        }
    }
    // A plain still: one image that is not a sequence frame, a panorama face or an upscaled
    // render. Only these get DLAA or the longer default warmup.
    const bool bSimple = !IsSequence() && !Params.bIsPanoramaFace && !Params.bSuperResolution;
    IDLSSModule* Dlss = FModuleManager::GetModulePtr<IDLSSModule>("DLSS");
    // Cleared for every technique, so a value left in the request cannot survive; only the ray
    // tracing branch may set it.
    Params.bExpectRayReconstruction = false;
    if (Tech == ERenderCaptureTech::RayTracing)
    {
        if (!GRHISupportsRayTracing)
        {
            KeepFailure(ERenderCaptureFailureReason::CaptureUnavailable,
                        "当前渲染环境未启用硬件光线追踪，无法使用光线追踪模式出图。");
            UE_LOG(LogRenderExport, Warning,
                   "[DLSSCapture] capture=%s unavailable: hardware ray tracing disabled",
                   Params.CaptureId.c_str());
            return false;
        }
        // A missing DLSS module gives false here and not a refusal. The request fails for that
        // reason only if it also needs DLAA, which is checked further down.
        Params.bExpectRayReconstruction = Dlss && Dlss->IsRayReconstructionSupported();
    }
    // Overwrites whatever the request held. DLAA is for ray tracing alone, while the warmup rule
    // below also covers Lumen.
    Params.bUseDlaa = bSimple && Params.bAllowDlaa && Tech == ERenderCaptureTech::RayTracing;
    if (bSimple && Params.bAllowDlaa &&
        (Tech == ERenderCaptureTech::Lumen || Tech == ERenderCaptureTech::RayTracing) &&
        Params.FixedWarmupOverride <= 0)
    {
        // Only a missing warmup count is filled in: a request with 0 gets 64, one with 16 keeps
        // 16.
        Params.FixedWarmupOverride = 64;
    }
    if (Params.bUseDlaa &&
        !(Dlss && Dlss->IsDLSSSupported() && Dlss->GetDLSSUpscaler() && Dlss->IsDLAAModeSupported()))
    {
        return Refuse("当前显卡或驱动不支持本次出图所需的 DLSS/DLAA。",
                      ERenderCaptureFailureReason::CaptureUnavailable,
                      "[DLSSCapture] Native-resolution DLSS/DLAA unavailable; no fallback.");
    }
    if (Params.bSuperResolution)
    {
        // Passing either the panorama face rule or the still rule is enough, but a sequence is
        // refused whatever they say. Both rules still see the resolution and tile count as
        // requested, because the rewrite follows below.
        if (IsSequence() ||
            !(IsPanoramaFaceUpscaleAllowed(Params, Tech) || IsStillUpscaleAllowed(Params, Tech)))
        {
            return Refuse(
                "当前分辨率、格式或出图类型不支持图片超分，请调整超分设置。",
                ERenderCaptureFailureReason::InvalidParameters,
                "[StillUpscale] Requires opaque 4K-8K PNG/JPEG/WebP stills, or an explicitly enabled "
                "in-memory PT panorama face using 2x/4x upscale with square, scale-aligned dimensions.");
        }
        Params.bUpscaleActive = true;
        // From here on FullResolution is the size that is rendered, and RequestedOutputSize keeps
        // the size of the finished image. Code that needs the final dimensions must use the
        // latter.
        Params.FullResolution =
            GetUpscaleInputSize(Params.RequestedOutputSize, Params.UpscaleInputResolution);
        Params.TileCount = FIntPoint(1, 1);
        UE_LOG(LogRenderExport, Log, "[StillUpscale] render=%dx%d output=%dx%d tiles=1x1 extraDenoise=0",
               Params.FullResolution.X, Params.FullResolution.Y, Params.RequestedOutputSize.X,
               Params.RequestedOutputSize.Y);
    }
    {
        // Defaults are copied in first, so settings from the incoming request never reach a
        // technique that does not use them. Only path-traced stills, and panorama faces that ask
        // for the export path, then get built settings.
        FPathTracerExportSettings Default;
        Params.PathTracerSettings.CopyFrom(Default);
        if (Tech == ERenderCaptureTech::PathTracer && !IsSequence() &&
            (!Params.bIsPanoramaFace || Params.bUsePanoramaPathTracingExport))
        {
            FPathTracerExportSettings Built = BuildPathTracerExportSettings(
                Params.PathTracerAdaptiveErrorThreshold, Params.PathTracerMaxBounces);
            Params.PathTracerSettings.CopyFrom(Built);
        }
    }
    // This check can only come now, because the export pipeline flag is decided by the settings
    // built just above.
    if (Params.bSuperResolution && Tech == ERenderCaptureTech::PathTracer &&
        !Params.PathTracerSettings.bExportPipeline)
    {
        return Refuse("路径追踪超分所需的高清出图管线未启用。",
                      ERenderCaptureFailureReason::CaptureUnavailable,
                      "[StillUpscale] PT requires r.RenderExport.PathTracer.ExportPipeline=1.");
    }
    return true;
}

// Chooses the capture mode, then fixes apron and tile count, and last proves that the grid and the
// padded tile fit. The order matters: the mode may replace the apron, and the apron floor needs
// the final tile count.
bool URenderCaptureSession::PlanTileGrid(ERenderCaptureTech Tech)
{
    Mode = MakeCaptureMode(Tech);
    if (!Mode)
    {
        return Refuse(
            Printf("不支持的出图类型：%d。", int32(Tech)), ERenderCaptureFailureReason::InvalidParameters,
            Printf("Begin: tech %d not implemented yet (Lumen / RayTracing / PathTracer / Panorama).",
                   int32(Tech)));
    }
    // A negative result means the mode has no opinion; zero is a real override that removes the
    // apron.
    const float ApronOverride = Mode->GetApronOverride(Params);
    if (ApronOverride >= 0.0f)
    {
        Params.ApronRatio = ApronOverride;
        UE_LOG(LogRenderExport, Log, "Init: apron (%s) -> %.3f (%.1f%%)", Mode->GetName().c_str(),
               Params.ApronRatio, Params.ApronRatio * 100.0);
    }
    // One bad axis replaces both, so a request of 0x3 does not keep its 3.
    if (Params.TileCount.X < 1 || Params.TileCount.Y < 1)
        Params.TileCount = ComputeAutoTileCount(Params);
    // Without post-process materials the kernel scale stays at the neutral 1.
    DofKernelScale = Params.bAllowPostProcessMaterials ? ComputeDofKernelScale(Params.FullResolution) : 1.0f;
    // A single tile has no neighbour to blend with, so it needs no minimum apron.
    if (Params.TileCount.X > 1 || Params.TileCount.Y > 1)
    {
        const int32 FloorPixels = ApronFloorPixels(DofKernelScale);
        if (Params.bAllowPostProcessMaterials && FloorPixels > 0)
        {
            // Tile size without apron, rounded up so that the tiles together cover the whole
            // image.
            const int64 CoreX = (int64(Params.FullResolution.X) + std::max(Params.TileCount.X, 1) - 1) /
                                std::max(Params.TileCount.X, 1);
            const int64 CoreY = (int64(Params.FullResolution.Y) + std::max(Params.TileCount.Y, 1) - 1) /
                                std::max(Params.TileCount.Y, 1);
            // One ratio serves both axes, so the shorter side gets the fewest apron pixels and
            // decides the floor. For 7680x4320 in 2x2 tiles the core is 3840x2160; a floor of 135
            // pixels needs 135 / 2160 = 0.0625, which gives 240 pixels across and 135 down.
            const int64 Shorter = std::max<int64>(std::min(CoreX, CoreY), 1);
            const float Floor = float(double(FloorPixels) / double(Shorter));
            // The floor only ever raises the ratio; a larger apron from the request or the mode
            // stays.
            if (Floor > Params.ApronRatio)
            {
                UE_LOG(LogRenderExport, Log,
                       "[DOF-M_Blur] apron floor: %.3f -> %.3f (>= %dpx on the %dpx axis)", Params.ApronRatio,
                       Floor, FloorPixels, int32(Shorter));
                Params.ApronRatio = Floor;
            }
        }
    }

    // Grid: positive counts, products within int32, no empty last row or column.
    const int64 W = Params.FullResolution.X, H = Params.FullResolution.Y;
    // Widened to 64 bits so that the products tested below cannot wrap before they are compared;
    // two int32 factors stay under 2^62.
    const int64 Tx = Params.TileCount.X, Ty = Params.TileCount.Y;
    constexpr int64 IntMax = std::numeric_limits<int32>::max();
    const int64 CoreW = (W + Tx - 1) / Tx, CoreH = (H + Ty - 1) / Ty;
    // Rounding up can leave the last column with nothing to draw: 10 pixels over 6 tiles gives a
    // core of 2, and the first five already cover 2 * 5 = 10, so the grid is refused. With 5 tiles
    // the first four cover 8 and the last one keeps 2.
    if (Tx < 1 || Ty < 1 || Tx * Ty > IntMax || CoreW < 1 || CoreH < 1 || CoreW * Tx > IntMax ||
        CoreH * Ty > IntMax || CoreW * (Tx - 1) >= W || CoreH * (Ty - 1) >= H ||
        W * H > (int64(1) << 59) - 1 || !std::isfinite(Params.ApronRatio) || Params.ApronRatio < 0.0f)
    {
        return Refuse("输出分辨率或分块范围无效，无法开始出图。",
                      ERenderCaptureFailureReason::InvalidParameters,
                      "Begin: invalid or overflowing output/tile grid.");
    }
    // An untiled image is rendered at its exact size, whatever ratio is stored in Params.
    const bool bTiled = Tx > 1 || Ty > 1;
    // The apron lies on both sides, hence the doubling below: a core of 2160 at 0.0625 becomes
    // 2160 + 2 * 135 = 2430. Doubles let an absurd ratio grow huge instead of wrapping, so the
    // next check catches it.
    const double ApronX = bTiled ? std::ceil(double(CoreW) * Params.ApronRatio) : 0.0;
    const double ApronY = bTiled ? std::ceil(double(CoreH) * Params.ApronRatio) : 0.0;
    const double PaddedW = double(CoreW) + 2 * ApronX, PaddedH = double(CoreH) + 2 * ApronY;
    const int32 MaxTexture = UTexture2D::GetMaxTextureDimension();
    // A texture limit of zero or less also refuses, since no size could then be shown to fit.
    if (MaxTexture <= 0 || !std::isfinite(PaddedW) || !std::isfinite(PaddedH) || PaddedW <= 0 ||
        PaddedH <= 0 || PaddedW > double(IntMax) || PaddedH > double(IntMax) || PaddedW > MaxTexture ||
        PaddedH > MaxTexture)
    {
        return Refuse("实际渲染分块超过显卡支持的纹理尺寸，请增加分块或降低分辨率。",
                      ERenderCaptureFailureReason::InvalidParameters,
                      Printf("Begin: padded render target %.0fx%.0f exceeds texture limit %d or is invalid "
                             "(output=%dx%d tiles=%dx%d apron=%.9g).",
                             PaddedW, PaddedH, MaxTexture, Params.FullResolution.X, Params.FullResolution.Y,
                             Params.TileCount.X, Params.TileCount.Y, double(Params.ApronRatio)));
    }
    return true;
}

// Treats the two kinds of memory differently: a poor video memory estimate only logs a warning,
// while a shortage of system memory refuses the capture. Returning true therefore does not mean
// that a reservation is held.
bool URenderCaptureSession::AdmitStillMemory(ERenderCaptureTech Tech)
{
    const FRenderVramEstimate Vram = EstimateVram(Params);
    if (Vram.bLikelyOOM)
        UE_LOG(LogRenderExport, Warning,
               "Begin: proceeding despite likely-OOM estimate (may crash). est=%lld avail=%lld",
               (long long)Vram.EstimatedBytes, (long long)Vram.AvailableBytes);
    // An explicit format override wins; otherwise the format follows from the requested output
    // type.
    if (!Params.bOverrideExportFormat)
    {
        Params.ExportFormatOverride = MapOutputFormat(Params.OutputFormat);
    }
    // Dropped before anything else, so a request that skips admission does not hold on to the
    // reservation of an earlier one.
    MemoryReservation.reset();
    // Every technique holds full-size images for the whole run, so each is admitted by the same rule;
    // a still that cannot have its memory is refused here rather than aborting the program mid-render.
    if (RenderExportCVars::GetInt("r.RenderExport.Memory.Reserve") != 0 && !IsSequence() &&
        !Params.bIsPanoramaFace && !Params.bSkipDiskSave)
    {
        FExportMemoryEstimate Estimate;
        // A tiled path-traced still also holds the borders its tiles share.
        const bool bTiled = Params.TileCount.X > 1 || Params.TileCount.Y > 1;
        // Borders are counted only when all three conditions hold, because an untiled image has
        // none to share. The plan uses the final resolution, grid and apron, which is why
        // PlanTileGrid has to run first.
        const uint64 BorderBytes =
            Tech == ERenderCaptureTech::PathTracer && Params.PathTracerSettings.bExportPipeline && bTiled
                ? EstimateTileBorderBytes(
                      MakeCaptureTilePlan(Params.FullResolution, Params.TileCount, Params.ApronRatio),
                      GetTileBorderAlign(Params.PathTracerSettings))
                : 0;
        // If no estimate can be made, the capture goes on without a reservation.
        if (EstimateStillMemoryPeak(Tech, Params.FullResolution, Params.bUpscaleActive, Estimate,
                                    BorderBytes))
        {
            uint64 Committed = 0;
            MemoryReservation = AdmitMemoryReservation(Estimate, Params.CaptureId, Committed);
            if (!MemoryReservation)
            {
                // Both amounts are divided by 2^30, so a need of 12884901888 bytes is shown as
                // 12.0.
                constexpr double GiB = 1073741824.0;
                return Refuse(Printf("系统内存不足：本次导出预计需要额外 %.1f GB 内存，当前只能提供 %.1f "
                                     "GB，已取消导出。请关闭部分程序或增大 Windows 虚拟内存后重试。",
                                     double(Estimate.NeedBytes) / GiB, double(Committed) / GiB),
                              ERenderCaptureFailureReason::InsufficientSystemMemory, FString());
            }
        }
    }
    return true;
}
