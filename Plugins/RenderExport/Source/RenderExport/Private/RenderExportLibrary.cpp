/*
 * Turns export requests into running capture jobs and answers small queries about the export
 * state. The capture entries resolve a world, settle camera, size and output path, then start a
 * newly created session, handle or orchestrator that carries the work on after the call returns.
 * The camera-image job keeps its result in memory and delivers it through a delegate, while the
 * viewport-to-Base64 path finishes within the call. The equirect panorama and desktop screenshot
 * entries report a failed start through one shared error text, which they clear before trying and
 * which GetLastCaptureStartError reads back.
 */
#include "RenderExportLibrary.h"
#include "NeuralStillUpscaler.h"
#include "ShareQRCode.h"
#include "ViewportScreenshotCapture.h"
#include "ViewportThumbnailCapture.h"

#include "CaptureRuntime.h"
#include "PanoramaCaptureTypes.h"
#include "PanoramaFaces.h"
#include "RenderExportConsoleVariables.h"
#include "RenderExportLog.h"
#include "RenderExportServices.h"
#include "StillCaptureEntry.h"

#include "Engine/Engine.h"
#include "Engine/GameViewportClient.h"
#include "Engine/Viewport.h"
#include "Engine/World.h"
#include "GameFramework/PlayerController.h"
#include "HAL/IConsoleManager.h"
#include "HAL/PlatformMisc.h"
#include "ImageCore.h"
#include "ImageUtils.h"
#include "Misc/Base64.h"
#include "Misc/DateTime.h"
#include "Misc/Paths.h"
#include "RHI.h"
#include "String/Printf.h"
#include "String/StringUtils.h"
#include "ThreadingBase.h"
#include "UObject/GarbageCollection.h"
#include "UObject/ObjectGlobals.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
// The first player controller's camera: view point and field of view, else the origin looking along X.
void GetPlayerCamera(UWorld* World, FVector& OutLocation, FRotator& OutRotation, float& OutFOV,
                     bool* bOutFound = nullptr)
{
    // The fallback pose is written before the lookup, so a lookup that fills in nothing still
    // leaves the caller with a defined camera at the origin, unrotated, with a 90 degree view.
    OutLocation = FVector::ZeroVector;
    OutRotation = FRotator(0, 0, 0);
    OutFOV = 90.0f;
    const bool bFound = APlayerController::GetFirstPlayerCamera(World, OutLocation, OutRotation, OutFOV);
    if (bOutFound)
        *bOutFound = bFound;
    // A zero, negative or one-degree field of view is replaced even when a camera was found,
    // because callers pass the value straight into the capture.
    if (OutFOV <= 1.0f)
        OutFOV = 90.0f;
}

// Common body of the three simple still entries: it takes the camera from the player and works out
// the tile grid itself, so callers give only size, format and path. Entry serves just as the
// prefix of the log lines. Spp and MaxPathIntensity are read only for the path tracer; the other
// entries pass zeros. The result is null, with an error line, if the world, the resolution or
// Begin fails.
URenderCaptureSession* StartSimpleStill(const char* Entry, UObject* WorldContextObject,
                                        FIntPoint FullResolution, bool bAllowTiling,
                                        ERenderOutputFormat OutputFormat, const FString& OutputPath,
                                        ERenderCaptureTech Tech, int32 Spp, float MaxPathIntensity)
{
    UWorld* World = ResolveCaptureWorld(WorldContextObject);
    if (!World)
    {
        UE_LOG(LogRenderExport, Error, "%s: no world context.", Entry);
        return nullptr;
    }
    if (FullResolution.X <= 0 || FullResolution.Y <= 0)
    {
        UE_LOG(LogRenderExport, Error, "%s: invalid resolution %dx%d.", Entry, FullResolution.X,
               FullResolution.Y);
        return nullptr;
    }
    // Uses the same public grid rule that outside callers can query, so a grid shown beforehand
    // matches the one captured.
    const FIntPoint Tiles = URenderExportLibrary::ComputeLumenTileGrid(FullResolution, bAllowTiling);
    const bool bTiled = Tiles.X > 1 || Tiles.Y > 1;
    FRenderCaptureParams Params;
    Params.World = World;
    Params.FullResolution = FullResolution;
    Params.TileCount = Tiles;
    Params.OutputFormat = OutputFormat;
    const EImageExportFormat Container = MapOutputFormat(OutputFormat);
    // An empty path gets a generated default whose type follows the requested format; a given path
    // is resolved first, so the log below shows the final location.
    Params.OutputPath = OutputPath.empty() ? URenderExportLibrary::MakeDefaultStillOutputPath(Container)
                                           : URenderExportLibrary::ResolveExportPath(OutputPath);
    const bool bPathTraced = Tech == ERenderCaptureTech::PathTracer;
    if (bPathTraced)
    {
        // Zero or negative sample counts become 1, and the same clamped number feeds both the
        // sample setting and the warmup limit below.
        const int32 Samples = std::max(Spp, 1);
        Params.PathTracerSpp = Samples;
        // Zero or a negative intensity leaves the default already held by Params in place.
        if (MaxPathIntensity > 0)
            Params.PathTracerMaxPathIntensity = MaxPathIntensity;
        // The warmup window scales with the samples: 2 * Samples + 8, but at least 64. With 16
        // samples the formula gives 40, so 64 applies; with 2048 it gives 4104. Raising the sample
        // count without this limit would leave the two out of step.
        Params.FixedWarmupOverride = 0;
        Params.WarmupMin = 1;
        Params.WarmupMax = std::max(2 * Samples + 8, 64);
    }
    else
    {
        // A tiled capture is allowed twice the warmup ceiling of a single-pass one.
        Params.WarmupMax = bTiled ? 128 : 64;
    }
    GetPlayerCamera(World, Params.CameraLocation, Params.CameraRotation, Params.FOV);
    Params.bOverrideFixedExposure = false;
    Params.FixedExposureEV100 = 1.0f;
    URenderCaptureSession* Session = NewObject<URenderCaptureSession>(GetTransientPackage());
    // Ownership passes to the caller on success: this function keeps no reference of its own to
    // the session after returning it.
    if (!Session->Begin(Params, Tech))
    {
        UE_LOG(LogRenderExport, Error, "%s: Begin() failed.", Entry);
        return nullptr;
    }
    // The two log lines differ because samples and intensity mean something only for path tracing,
    // whereas the other techniques are described by their warmup ceiling.
    if (bPathTraced)
    {
        UE_LOG(LogRenderExport, Log, "%s: %dx%d tiles(%d,%d) %s spp=%d maxPathIntensity=%.2f fov=%.1f -> %s",
               Entry, FullResolution.X, FullResolution.Y, Tiles.X, Tiles.Y, bTiled ? "TILED" : "single-pass",
               Params.PathTracerSpp, Params.PathTracerMaxPathIntensity, Params.FOV,
               Params.OutputPath.c_str());
    }
    else
    {
        UE_LOG(LogRenderExport, Log, "%s: %dx%d tiles(%d,%d) %s warmupMax=%d fov=%.1f -> %s", Entry,
               FullResolution.X, FullResolution.Y, Tiles.X, Tiles.Y, bTiled ? "TILED" : "single-pass",
               Params.WarmupMax, Params.FOV, Params.OutputPath.c_str());
    }
    return Session;
}
} // namespace

// Callers in this library test the result for empty and then build their own default name, so an
// empty result has to keep meaning that no path was given.
FString URenderExportLibrary::ResolveExportPath(const FString& Path)
{
    return ResolveExportOutputPath(Path);
}

FString URenderExportLibrary::MakeDefaultStillOutputPath(EImageExportFormat Format)
{
    return MakeDefaultStillPath(Format);
}

// Picks how many tiles a still is split into. Below 3840 pixels on the longer side, or with tiling
// off, the answer is 1x1. Otherwise each axis is divided by 1280 or 720 and rounded up, so no tile
// exceeds 1280x720. For 3840x2160 that is 5119 / 1280 = 3 and 2879 / 720 = 3, a 3x3 grid.
FIntPoint URenderExportLibrary::ComputeLumenTileGrid(FIntPoint FullResolution, bool bAllowTiling)
{
    if (!bAllowTiling)
        return FIntPoint(1, 1);
    // Zero or negative sides count as 1, so even an invalid size yields a usable 1x1 grid.
    const int32 W = std::max(1, FullResolution.X), H = std::max(1, FullResolution.Y);
    // The longer side decides, so portrait images are split too: 2160x3840 gives 3439 / 1280 = 2
    // columns and 4559 / 720 = 6 rows. The tile shape itself stays landscape.
    if (std::max(W, H) >= 3840)
        return FIntPoint(std::max(1, (W + 1279) / 1280), std::max(1, (H + 719) / 720));
    return FIntPoint(1, 1);
}

// The full-control entry: camera, tile grid and warmup come from the caller, with none of the
// player-camera lookup or automatic grid of the simple entries. CaptureStillFromPlayerCamera and
// CapturePanoramaFace both end here, so a change in the long positional parameter list must be
// carried into those calls.
URenderCaptureSession* URenderExportLibrary::CaptureStill(
    UObject* WorldContextObject, FIntPoint FullResolution, FIntPoint TileCount, FVector CameraLocation,
    FRotator CameraRotation, float FOV, ERenderOutputFormat OutputFormat, const FString& OutputPath,
    ERenderCaptureTech Tech, int32 FixedWarmup, bool bOverrideFixedExposure, float FixedExposureEV100,
    int32 PathTracerSpp, float PathTracerMaxPathIntensity, bool bSkipDiskSave, float NearClip,
    bool bOverrideExportFormat, EImageExportFormat ExportFormatOverride, bool bAllowPostProcessMaterials,
    FRenderCaptureExposure Exposure, float PathTracerAdaptiveErrorThreshold, int32 PathTracerMaxBounces,
    bool bSuperResolution, EStillUpscaleInputResolution UpscaleInputResolution, bool bIsPanoramaFace,
    bool bUsePanoramaPathTracingExport)
{
    return StartStillCapture(
        WorldContextObject, FullResolution, TileCount, CameraLocation, CameraRotation, FOV, OutputFormat,
        OutputPath, Tech, FixedWarmup, bOverrideFixedExposure, FixedExposureEV100, PathTracerSpp,
        PathTracerMaxPathIntensity, bSkipDiskSave, NearClip, bOverrideExportFormat, ExportFormatOverride,
        bAllowPostProcessMaterials, Exposure, PathTracerAdaptiveErrorThreshold, PathTracerMaxBounces,
        bSuperResolution, UpscaleInputResolution, bIsPanoramaFace, bUsePanoramaPathTracingExport);
}

URenderCaptureSession* URenderExportLibrary::CaptureLumenStill(UObject* WorldContextObject,
                                                               FIntPoint FullResolution, bool bAllowTiling,
                                                               ERenderOutputFormat OutputFormat,
                                                               const FString& OutputPath)
{
    return StartSimpleStill("CaptureLumenStill", WorldContextObject, FullResolution, bAllowTiling,
                            OutputFormat, OutputPath, ERenderCaptureTech::Lumen, 0, 0.0f);
}

URenderCaptureSession* URenderExportLibrary::CaptureRayTracingStill(UObject* WorldContextObject,
                                                                    FIntPoint FullResolution,
                                                                    bool bAllowTiling,
                                                                    ERenderOutputFormat OutputFormat,
                                                                    const FString& OutputPath)
{
    return StartSimpleStill("CaptureRayTracingStill", WorldContextObject, FullResolution, bAllowTiling,
                            OutputFormat, OutputPath, ERenderCaptureTech::RayTracing, 0, 0.0f);
}

URenderCaptureSession* URenderExportLibrary::CapturePathTracerStill(UObject* WorldContextObject,
                                                                    FIntPoint FullResolution, int32 Spp,
                                                                    float MaxPathIntensity, bool bAllowTiling,
                                                                    ERenderOutputFormat OutputFormat,
                                                                    const FString& OutputPath)
{
    return StartSimpleStill("CapturePathTracerStill", WorldContextObject, FullResolution, bAllowTiling,
                            OutputFormat, OutputPath, ERenderCaptureTech::PathTracer, Spp, MaxPathIntensity);
}

// Takes only the pose and field of view from the player; tile grid and warmup stay the caller's
// choice, unlike CaptureLumenStill, which computes the grid. A missing player controller is not an
// error: the capture goes ahead from the fallback pose after a warning.
URenderCaptureSession*
URenderExportLibrary::CaptureStillFromPlayerCamera(UObject* WorldContextObject, FIntPoint FullResolution,
                                                   FIntPoint TileCount, ERenderOutputFormat OutputFormat,
                                                   const FString& OutputPath, int32 FixedWarmup)
{
    // The world is needed here just for the camera lookup; CaptureStill receives the original
    // context object, not this pointer.
    UWorld* World = ResolveCaptureWorld(WorldContextObject);
    if (!World)
    {
        UE_LOG(LogRenderExport, Error, "CaptureStillFromPlayerCamera: no world.");
        return nullptr;
    }
    FVector Location;
    FRotator Rotation;
    float FOV = 90.0f;
    bool bFound = false;
    GetPlayerCamera(World, Location, Rotation, FOV, &bFound);
    if (!bFound)
    {
        UE_LOG(LogRenderExport, Warning,
               "CaptureStillFromPlayerCamera: no PlayerController; using origin/identity camera.");
    }
    // The positional tail means: no fixed exposure, no path tracer samples or intensity, save to
    // disk, near clip 10, no export format override, post-process materials allowed, default
    // exposure, no super resolution and not a panorama face. The PNG value is only a filler, since
    // the override flag before it is false.
    return CaptureStill(WorldContextObject, FullResolution, TileCount, Location, Rotation, FOV, OutputFormat,
                        OutputPath, ERenderCaptureTech::Lumen, FixedWarmup, false, 1.0f, 0, -1.0f, false,
                        10.0f, false, EImageExportFormat::PNG, true, FRenderCaptureExposure(), -1.0f, -1,
                        false, EStillUpscaleInputResolution::Auto, false, false);
}

// Checks the request and starts a single-tile Lumen capture that stays in memory. False means
// nothing was started and no reason is recorded. After a successful start the image is produced in
// OnFinishing and delivered by OnCaptureCompletedHook.
bool UCameraImageCapture::BeginCameraCapture(UObject* WorldContextObject, FIntPoint Resolution,
                                             FVector CameraLocation, FRotator CameraRotation, float FOV)
{
    // The order matters: the null test on the context object must come before the IsGarbage call
    // on it. The request is also refused while this object or another export is running. Each side
    // may be 1 to 4096 pixels, both ends included.
    if (IsEngineExitRequested() || IsGarbageCollecting() || !GEngine || !WorldContextObject ||
        WorldContextObject->IsGarbage() || IsRunning() || IsAnyExportRunning() || Resolution.X < 1 ||
        Resolution.Y < 1 || Resolution.X > 4096 || Resolution.Y > 4096)
        return false;
    const auto Finite = [](double V) { return std::isfinite(V); };
    // The finite test on FOV is not redundant with its range: NaN makes both comparisons false and
    // would otherwise pass. The range excludes its ends, so 1 and 170 are refused.
    if (!Finite(CameraLocation.X) || !Finite(CameraLocation.Y) || !Finite(CameraLocation.Z) ||
        !Finite(CameraRotation.Pitch) || !Finite(CameraRotation.Yaw) || !Finite(CameraRotation.Roll) ||
        !std::isfinite(FOV) || FOV <= 1.0f || FOV >= 170.0f)
        return false;
    UWorld* World = ResolveCaptureWorld(WorldContextObject);
    if (!World)
        return false;
    FRenderCaptureParams CaptureParams;
    CaptureParams.World = World;
    CaptureParams.FullResolution = Resolution;
    CaptureParams.TileCount = FIntPoint(1, 1);
    CaptureParams.CameraLocation = CameraLocation;
    CaptureParams.CameraRotation = CameraRotation;
    CaptureParams.FOV = FOV;
    CaptureParams.OutputFormat = ERenderOutputFormat::PNG;
    // No output path is set in these parameters, because the pixels are fetched from the session
    // in OnFinishing instead of from a file.
    CaptureParams.bSkipDiskSave = true;
    CaptureParams.bForceManualExposure = false;
    CaptureParams.bAllowDlaa = false;
    // Drops the image of an earlier run so it cannot be mistaken for this one. A request refused
    // above leaves the earlier string as it was.
    ImageBase64.clear();
    SkipGarbageCollectOnRelease();
    return Begin(CaptureParams, ERenderCaptureTech::Lumen);
}

// Converts the linear result to 8-bit sRGB, compresses it as PNG and stores it as Base64. Every
// failure along the way leaves ImageBase64 empty, and that single condition at the end turns a
// successful capture into a failed one. The result seen by OnCaptureCompletedHook therefore says
// success only when there is an image to go with it.
void UCameraImageCapture::OnFinishing(ERenderCaptureResult InResult)
{
    ImageBase64.clear();
    if (InResult != ERenderCaptureResult::Success)
        return;
    std::vector<FLinearColor> Colors;
    FIntPoint Size;
    bool bOk = GetResultLinear(Colors, Size);
    std::vector<FColor> Pixels;
    if (bOk)
    {
        Pixels.reserve(Colors.size());
        for (const FLinearColor& C : Colors)
        {
            // One NaN or infinite colour rejects the whole image rather than being patched. Alpha
            // is not tested because it is replaced below.
            if (!std::isfinite(C.R) || !std::isfinite(C.G) || !std::isfinite(C.B))
            {
                bOk = false;
                break;
            }
            // Source alpha is discarded, so the PNG is fully opaque whatever the capture wrote
            // there.
            FColor Encoded = FLinearColor(C.R, C.G, C.B, 1.0f).ToFColorSRGB();
            Encoded.A = 255;
            Pixels.push_back(Encoded);
        }
    }
    std::vector<uint8> Png;
    if (bOk)
        FImageUtils::PNGCompressImageArray(Size.X, Size.Y, Pixels, Png);
    // Data of 4 GiB or more is not encoded. The shift is done in 64 bits because 1 << 32 does not
    // fit a 32-bit int.
    if (bOk && !Png.empty() && Png.size() < (uint64(1) << 32))
        ImageBase64 = FBase64::Encode(Png);
    if (ImageBase64.empty())
    {
        UE_LOG(LogRenderExport, Error, "Camera image readback/PNG encoding failed.");
        MarkResultFailed();
    }
}

// Delivers the outcome once. Listeners get text only together with a success result, since any
// other result empties the string first.
void UCameraImageCapture::OnCaptureCompletedHook()
{
    if (GetResult() != ERenderCaptureResult::Success)
        ImageBase64.clear();
    // Listeners are not called during engine exit or garbage collection, when script or object
    // code they run could touch objects being torn down.
    if (!IsEngineExitRequested() && !IsGarbageCollecting())
        OnImageCompleted.Broadcast(GetResult(), ImageBase64);
    // Bindings are removed even if the broadcast was skipped, so a listener hears of one capture
    // at most and must bind again for another.
    OnImageCompleted.Clear();
}

// The caller gets the running capture and binds to OnImageCompleted on it. Null covers every
// refusal, and the shared start error text is not touched.
UCameraImageCapture* URenderExportLibrary::CaptureCameraImageBase64(UObject* WorldContextObject,
                                                                    FIntPoint Resolution,
                                                                    FVector CameraLocation,
                                                                    FRotator CameraRotation, float FOV)
{
    // BeginCameraCapture makes the same two checks, but the object has to be created before it can
    // run, and creating objects during garbage collection must be avoided.
    if (IsEngineExitRequested() || IsGarbageCollecting())
        return nullptr;
    UCameraImageCapture* Capture = NewObject<UCameraImageCapture>(GetTransientPackage());
    return Capture->BeginCameraCapture(WorldContextObject, Resolution, CameraLocation, CameraRotation, FOV)
               ? Capture
               : nullptr;
}

// Starts the six-face capture that ends in a WebP panorama and returns its handle, or null with a
// readable reason left in the start error text. The caller's technique is kept except for the
// Lumen fallback chosen by a console variable.
UPanoramaWebPCaptureHandle* URenderExportLibrary::CaptureEquirectPanoramaWebP(
    UObject* WorldContextObject, FVector Location, float ForwardYawDeg, ERenderCaptureTech FaceTech,
    int32 FaceSize, int32 Quality, int32 PathTracerSpp, float PathTracerMaxPathIntensity, int32 Warmup,
    const FString& OutDir, FRenderCaptureExposure Exposure, float MeterPitchDeg, float MeterRollDeg,
    float MeterFOV, float PathTracerAdaptiveErrorThreshold, bool bSuperResolution,
    EStillUpscaleInputResolution UpscaleInputResolution)
{
    // Cleared before the first check, so whatever text is read after a failure belongs to this
    // call and not to an earlier one.
    SetCaptureStartError(FString());
    if (!ResolveCaptureWorld(WorldContextObject))
    {
        SetCaptureStartError("当前场景不可用，无法启动全景出图。");
        UE_LOG(LogRenderExport, Error, "CaptureEquirectPanoramaWebP: no world context.");
        return nullptr;
    }
    FString Folder = ResolveExportPath(OutDir);
    // The time stamp gives each run without a folder its own directory, instead of mixing its
    // faces with those of an earlier run.
    if (Folder.empty())
        Folder = GetExportFolder() + "/PanoWebP_" + MakeExportTimeStamp();
    ERenderCaptureTech Tech = FaceTech;
    if (Tech == ERenderCaptureTech::Lumen)
    {
        // Only a Lumen request is affected, and only when the variable exists and is exactly 0. A
        // missing variable or any other value keeps Lumen; ray tracing and path tracing never
        // reach this test.
        const IConsoleVariable* Shared =
            IConsoleManager::Get().FindConsoleVariable("r.RenderExport.Panorama.UseSharedMode");
        if (Shared && Shared->GetInt() == 0)
        {
            UE_LOG(LogRenderExport, Warning,
                   "CaptureEquirectPanoramaWebP: r.RenderExport.Panorama.UseSharedMode=0 -> falling back to "
                   "the legacy "
                   "Panorama face mode (no technique cvar baseline, no RTXDI gate). A/B only.");
            Tech = ERenderCaptureTech::Panorama;
        }
    }
    // The 0 and 1.0 in the exposure fields are literals that mirror the false and 1.0f given to
    // Begin below, so both places must change together. The size is logged with a floor of 16,
    // while Begin receives the raw FaceSize.
    UE_LOG(LogRenderExport, Log,
           "CaptureEquirectPanoramaWebP: loc=%s yaw=%.2f tech=%d size=%d^2 quality=%d spp=%d "
           "maxPathIntensity=%.2f "
           "warmup=%d exposure(bFixed=%d EV100=%.2f) -> %s",
           Printf("X=%3.3f Y=%3.3f Z=%3.3f", Location.X, Location.Y, Location.Z).c_str(), ForwardYawDeg,
           int32(Tech), std::max(FaceSize, 16), Quality, PathTracerSpp, PathTracerMaxPathIntensity, Warmup, 0,
           1.0, Folder.c_str());
    UPanoramaWebPCaptureHandle* Handle = NewObject<UPanoramaWebPCaptureHandle>(
        GetTransientPackage(), FPanoramaClassOverrides::WebPHandleClass());
    // The meter frames what the user sees: the game viewport's size (16:9 only without a viewport).
    const FViewport* Viewport =
        GEngine && GEngine->GameViewport ? GEngine->GameViewport->GetViewport() : nullptr;
    // A viewport reporting a zero side, as well as a missing one, falls back to 16:9, which keeps
    // both numbers positive for the meter's aspect ratio.
    const FIntPoint ViewportSize = Viewport && Viewport->GetSizeXY().X > 0 && Viewport->GetSizeXY().Y > 0
                                       ? Viewport->GetSizeXY()
                                       : FIntPoint(16, 9);
    // The meter shares the panorama's forward yaw and adds its own pitch and roll, so turning the
    // panorama turns the metered view with it.
    if (!Handle->Begin(WorldContextObject, Location, FaceSize, Quality, Tech, PathTracerSpp,
                       PathTracerMaxPathIntensity, Warmup, Folder, false, 1.0f, ForwardYawDeg, Exposure,
                       FRotator(MeterPitchDeg, ForwardYawDeg, MeterRollDeg), MeterFOV, ViewportSize,
                       PathTracerAdaptiveErrorThreshold, bSuperResolution, UpscaleInputResolution))
    {
        // The handle's own message is preferred; the generic sentence ensures that a failed start
        // here does not leave the text empty.
        SetCaptureStartError(Handle->GetLastError().empty()
                                 ? FString("全景任务无法启动，未收到更详细的错误原因。")
                                 : Handle->GetLastError());
        UE_LOG(LogRenderExport, Error, "CaptureEquirectPanoramaWebP: handle Begin() failed.");
        return nullptr;
    }
    return Handle;
}

// Captures all faces from the first player's position. The player's view rotation is read but
// dropped, because the faces have their own directions. Without a world or a controller the
// position stays at the origin.
UPanoramaCaptureOrchestrator* URenderExportLibrary::CapturePanoramaAllFaces(UObject* WorldContextObject,
                                                                            int32 FaceSize, int32 FixedWarmup,
                                                                            const FString& OutputDir)
{
    FVector Location = FVector::ZeroVector;
    if (UWorld* World = ResolveCaptureWorld(WorldContextObject))
    {
        if (APlayerController* Controller = World->GetFirstPlayerController())
        {
            FRotator Ignored;
            Controller->GetPlayerViewPoint(Location, Ignored);
        }
    }
    FString Folder = ResolveExportPath(OutputDir);
    if (Folder.empty())
        Folder = GetExportFolder() + "/Pano_" + MakeExportTimeStamp();
    UE_LOG(LogRenderExport, Log,
           "CapturePanoramaAllFaces: loc=%s size=%d^2 warmup=%d exposure(bFixed=%d EV100=%.2f) -> %s",
           Printf("X=%3.3f Y=%3.3f Z=%3.3f", Location.X, Location.Y, Location.Z).c_str(),
           std::max(FaceSize, 16), FixedWarmup, 0, 1.0, Folder.c_str());
    UPanoramaCaptureOrchestrator* Orchestrator = NewObject<UPanoramaCaptureOrchestrator>(
        GetTransientPackage(), FPanoramaClassOverrides::OrchestratorClass());
    Orchestrator->Begin(WorldContextObject, Location, false, 1.0f, FaceSize, FixedWarmup, Folder, false,
                        ERenderCaptureTech::Panorama, 0.0f, 0, -1.0f, FRenderCaptureExposure(), true,
                        FRotator(0, 0, 0), 90.0f, FIntPoint(16, 9), -1.0f, false,
                        EStillUpscaleInputResolution::Scale2x);
    return Orchestrator;
}

// Captures one cube face with a margin around it. The view is wider than 90 degrees by the
// overscan on each side, and the render size grows to match, so the central 90 degrees still holds
// at least Core pixels.
URenderCaptureSession* URenderExportLibrary::CapturePanoramaFace(UObject* WorldContextObject, int32 FaceIndex,
                                                                 int32 FaceSize, int32 FixedWarmup,
                                                                 const FString& OutputPath)
{
    FVector Location = FVector::ZeroVector;
    if (UWorld* World = ResolveCaptureWorld(WorldContextObject))
    {
        if (APlayerController* Controller = World->GetFirstPlayerController())
        {
            FRotator Ignored;
            Controller->GetPlayerViewPoint(Location, Ignored);
        }
    }
    // Out-of-range indices are pulled to the nearest face, so -1 gives face 0 and 9 gives face 5.
    const int32 Face = std::clamp(FaceIndex, 0, 5);
    const FPanoramaCubeFace& Info = GetPanoramaCubeFace(Face);
    // Source 1 selects PNG; every other value writes EXR.
    const int32 Source = GetConsoleIntOr("r.RenderExport.Panorama.CaptureSource", 0);
    const bool bPng = Source == 1;
    const float Raw = GetConsoleFloatOr("r.RenderExport.Panorama.OverscanDeg", 6.0f);
    // A negative or non-finite setting falls back to 6 degrees, and larger ones stop at 30, which
    // holds the field of view between 90 and 150 degrees.
    const float Overscan = std::clamp(std::isfinite(Raw) && Raw >= 0.0f ? Raw : 6.0f, 0.0f, 30.0f);
    const float FOV = 90.0f + 2.0f * Overscan;
    const int32 Core = std::max(FaceSize, 16);
    // Width on the image plane grows with the tangent of the half angle, and tan 45 is 1, so the
    // tangent is directly the scale factor. With Core 2048 and 6 degrees, 2048 * tan 51 is about
    // 2529.07, which rounds up to 2530.
    int32 Render = int32(std::ceil(Core * std::tan((45.0 + Overscan) * 3.14159265358979323846 / 180.0)));
    // Rounds up to a multiple of 8, never down, so the core keeps its resolution: 2530 leaves 2,
    // gains 6 and becomes 2536.
    if (Render % 8 != 0)
        Render += 8 - Render % 8;
    FString Path = ResolveExportPath(OutputPath);
    // The default name has no time stamp, so capturing the same face again in the same format
    // targets the same file.
    if (Path.empty())
        Path =
            GetExportFolder() + Printf("/PanoFace_%d_%s.%s", Face, Info.Name.c_str(), bPng ? "png" : "exr");
    UE_LOG(LogRenderExport, Log,
           "CapturePanoramaFace: face %d (%s) rot=%s loc=%s render=%d^2 core=%d^2 fov=%.2f (overscan=%.2f) "
           "src=%d "
           "exposure(bFixed=%d EV100=%.2f) -> %s",
           Face, Info.Name.c_str(),
           Printf("P=%f Y=%f R=%f", Info.Rotation.Pitch, Info.Rotation.Yaw, Info.Rotation.Roll).c_str(),
           Printf("X=%3.3f Y=%3.3f Z=%3.3f", Location.X, Location.Y, Location.Z).c_str(), Render, Core, FOV,
           Overscan, Source, 0, 1.0, Path.c_str());
    // Unlike the player-camera still, post-process materials are switched off here. The format
    // follows bPng, and the later PNG argument has no say because its override flag is false.
    URenderCaptureSession* Session = CaptureStill(
        WorldContextObject, FIntPoint(Render, Render), FIntPoint(1, 1), Location, Info.Rotation, FOV,
        bPng ? ERenderOutputFormat::PNG : ERenderOutputFormat::EXR, Path, ERenderCaptureTech::Panorama,
        FixedWarmup, false, 1.0f, 0, -1.0f, false, 10.0f, false, EImageExportFormat::PNG, false,
        FRenderCaptureExposure(), -1.0f, -1, false, EStillUpscaleInputResolution::Auto, false, false);
    if (Session)
        Session->MarkAsPanoramaFace();
    return Session;
}

// Returns the frame already on screen as a Base64 PNG, without starting a capture or rendering
// anything. It runs to the end within the call, and an empty string is the only sign of failure.
FString URenderExportLibrary::CaptureViewportFrameBase64(UObject* WorldContextObject, int32 Width,
                                                         int32 Height)
{
    // The product is taken in 64 bits. The largest size the side limits admit, 16384 x 16384, is
    // 268435456 pixels and stays within the pixel limit.
    if (Width < 1 || Height < 1 || Width > 16384 || Height > 16384 || int64(Width) * Height > 536870911)
        return FString();
    if (!IsInGameThread() || IsEngineExitRequested() || IsGarbageCollecting() || !GEngine ||
        !WorldContextObject || WorldContextObject->IsGarbage())
        return FString();
    UWorld* World = ResolveCaptureWorld(WorldContextObject);
    UGameViewportClient* Client = GEngine->GameViewport;
    // The viewport counts only if it shows the resolved world; otherwise a context object from
    // another world would get a picture of the wrong scene.
    FViewport* Viewport = World && Client && Client->GetWorld() == World ? Client->GetViewport() : nullptr;
    if (!Viewport || !Viewport->GetFrame())
        return FString();
    // The frame the viewport last showed, as 8-bit sRGB BGRA.
    const FIntPoint FrameSize = Viewport->GetSizeXY();
    std::vector<FColor> Frame;
    if (FrameSize.X < 1 || FrameSize.Y < 1 || !Viewport->GetFrame()->Get(FrameSize, Frame))
        return FString();
    FImage Image(FrameSize.X, FrameSize.Y, ERawImageFormat::BGRA8, true);
    // The copy length comes from the destination, so Frame must hold FrameSize.X * FrameSize.Y
    // pixels of four bytes in the same BGRA order.
    std::memcpy(Image.RawData.data(), Frame.data(), Image.RawData.size());
    // A frame that already has the requested size skips resampling and keeps its exact pixels.
    if (FrameSize != FIntPoint(Width, Height))
    {
        FImage Resized;
        if (!FImageCore::ResizeImage(Image, Resized, Width, Height))
            return FString();
        Image = std::move(Resized);
    }
    std::vector<FColor> Pixels(size_t(Width) * Height);
    // By now Image is Width x Height on both branches, which is what makes its bytes fit Pixels.
    std::memcpy(Pixels.data(), Image.RawData.data(), Image.RawData.size());
    // Forces opacity so that leftover alpha in the frame cannot make parts of the PNG transparent.
    for (FColor& Pixel : Pixels)
        Pixel.A = 255;
    std::vector<uint8> Png;
    FImageUtils::PNGCompressImageArray(Width, Height, Pixels, Png);
    if (Png.empty() || Png.size() > (uint64(4) << 30))
        return FString();
    return FBase64::Encode(Png);
}

// Starts a screenshot job and returns the object that runs it. OutSavePath is emptied first and
// filled only when the job starts, so a non-null result and the path go together.
UObject* URenderExportLibrary::CaptureViewportFrameToDesktop(UObject* WorldContextObject,
                                                             const FString& SaveDirectory,
                                                             FString& OutSavePath)
{
    OutSavePath.clear();
    // Tested before the shared error text is touched, so a call from another thread returns null
    // and leaves that text unchanged.
    if (!IsInGameThread())
        return nullptr;
    SetCaptureStartError(FString());
    if (IsEngineExitRequested())
    {
        SetCaptureStartError("程序正在退出，无法启动截图。");
        return nullptr;
    }
    if (IsGarbageCollecting())
    {
        SetCaptureStartError("场景正在清理资源，暂时无法启动截图。");
        return nullptr;
    }
    UViewportScreenshotCapture* Screenshot = NewObject<UViewportScreenshotCapture>(GetTransientPackage());
    if (Screenshot->BeginScreenshot(WorldContextObject, SaveDirectory))
    {
        OutSavePath = Screenshot->GetSavedPath();
        return Screenshot;
    }
    SetCaptureStartError(Screenshot->GetLastError().empty()
                             ? FString("截图任务无法启动，未收到更详细的错误原因。")
                             : Screenshot->GetLastError());
    return nullptr;
}

UTexture2D* URenderExportLibrary::CaptureViewportThumbnail(UObject* WorldContextObject, int32 Width,
                                                           int32 Height)
{
    return StartViewportThumbnail(WorldContextObject, Width, Height);
}

UTexture2D* URenderExportLibrary::CreateShareQRCode(const FString& URL)
{
    return CreateShareQRCodeTexture(URL);
}

FString URenderExportLibrary::CreateShareQRCodePngBase64(const FString& URL)
{
    return CreateShareQRCodePngBase64Text(URL);
}

int32 URenderExportLibrary::GetDedicatedVideoMemoryMB()
{
    FTextureMemoryStats Stats;
    RHIGetTextureMemoryStats(Stats);
    // Converts bytes to whole megabytes, rounding down: 8589934592 bytes gives 8192. A figure that
    // is zero or negative is reported as 0.
    return Stats.DedicatedVideoMemory > 0 ? int32(Stats.DedicatedVideoMemory / 1048576) : 0;
}

FString URenderExportLibrary::GetLastCaptureStartError()
{
    return GetCaptureStartError();
}

// Joins the adapter, its driver and the sampling and bounce settings into one string, so timings
// taken under different conditions get different profiles. A setting without a value is passed -1
// as its fallback, and the field order is part of the result.
FString URenderExportLibrary::GetPathTraceTimingProfile()
{
    return Printf("%s/%s/%d/%d/%d/%d", GRHIAdapterName, GRHIAdapterUserDriverVersion,
                  GetConsoleIntOr("r.RenderExport.PathTracer.AdaptiveSampling", -1),
                  GetConsoleIntOr("r.RenderExport.PathTracer.AdaptiveMinSamples", -1),
                  GetConsoleIntOr("r.RenderExport.PathTracer.AdaptiveCheckInterval", -1),
                  GetConsoleIntOr("r.PathTracing.MaxBounces", -1));
}

FString URenderExportLibrary::GetStillUpscaleUnavailableReason(ERenderCaptureTech Tech,
                                                               EStillUpscaleInputResolution InputResolution)
{
    // The leading :: is essential: without it the name would resolve to this member and the
    // function would call itself without end.
    return ::GetStillUpscaleUnavailableReason(Tech, InputResolution);
}

bool URenderExportLibrary::IsAnyCaptureRunning()
{
    return URenderCaptureSession::IsAnyExportRunning();
}

void URenderExportLibrary::LogPathTraceEstimate(const FString& Record)
{
    // Record is passed as an argument rather than as the format, so percent signs in it are
    // printed as they are.
    UE_LOG(LogRenderExport, Log, "[PTETA] %s", Record.c_str());
}

// Packs separate values into one exposure struct. Only the metering mode is checked; the
// brightness and camera numbers are copied unchanged, so their ranges are the caller's concern.
FRenderCaptureExposure URenderExportLibrary::MakeCaptureExposure(
    bool bOverride, int32 MeteringMode, bool bApplyPhysicalCameraExposure, float Bias, float MinBrightness,
    float MaxBrightness, float CameraShutterSpeed, float CameraISO, float CameraAperture)
{
    FRenderCaptureExposure Exposure;
    Exposure.bOverride = bOverride;
    // The unsigned cast lets one comparison reject both ends: -1 becomes 4294967295 and fails like
    // 3 does, and both fall back to method 0. Modes 0, 1 and 2 pass through.
    Exposure.Method = uint32(MeteringMode) <= 2 ? EAutoExposureMethod(MeteringMode) : EAutoExposureMethod(0);
    Exposure.bApplyPhysicalCameraExposure = bApplyPhysicalCameraExposure;
    Exposure.Bias = Bias;
    Exposure.MinBrightness = MinBrightness;
    Exposure.MaxBrightness = MaxBrightness;
    Exposure.CameraShutterSpeed = CameraShutterSpeed;
    Exposure.CameraISO = CameraISO;
    Exposure.CameraAperture = CameraAperture;
    return Exposure;
}
