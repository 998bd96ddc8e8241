/*
 * Starts a single still capture and supplies the paths and error text around it. The start
 * function clears the stored error, resolves the world, copies its arguments into a parameter
 * block, adjusts the values that depend on each other, and begins a new session with that block.
 * On failure it returns null and leaves the reason in a string shared by the whole file, which
 * callers fetch through the getter. Output paths are resolved here, before the session sees them.
 */
#include "StillCaptureEntry.h"
#include "RenderCaptureSession.h"
#include "RenderExportLog.h"

#include "Engine/Engine.h"
#include "Engine/World.h"
#include "Misc/DateTime.h"
#include "Misc/Paths.h"
#include "String/Printf.h"
#include "UObject/ObjectGlobals.h"
#include "UObject/Package.h"

#include <algorithm>

namespace
{
// One string for all captures, written without a lock, so its users need to stay on one thread.
// Each start attempt overwrites the text of the one before.
FString LastCaptureStartError;
} // namespace

UWorld* ResolveCaptureWorld(UObject* WorldContextObject)
{
    if (!GEngine)
        return nullptr;
    UWorld* World = GEngine->GetWorldFromContextObject(WorldContextObject);
    // A world already marked as garbage counts as no world, so callers need only a null check.
    return World && !World->IsGarbage() ? World : nullptr;
}

FString GetExportFolder()
{
    return FPaths::Combine(FPaths::ProjectSavedDir(), "RenderExport");
}

FString MakeExportTimeStamp()
{
    return FDateTime::Now().ToString("%Y%m%d_%H%M%S");
}

FString ResolveExportOutputPath(const FString& Path)
{
    // Empty and absolute paths pass through unchanged.
    if (Path.empty() || !FPaths::IsRelative(Path))
        return Path;
    FString Joined = Path;
    // A plain relative path is placed under the export folder: "a/b.png" becomes "<export
    // folder>/a/b.png". A path containing ".." skips that join and is made absolute from the
    // engine's own base directory.
    if (FString(Path).find("..") == FString::npos)
        Joined = GetExportFolder() + "/" + Path;
    return FPaths::ConvertRelativePathToFull(Joined);
}

FString MakeDefaultStillPath(EImageExportFormat Format)
{
    return GetExportFolder() + "/RE_" + MakeExportTimeStamp() + "." + GetImageExtension(Format);
}

// Returns a reference to the shared string, so the text changes with the next start attempt. Copy
// it to keep it.
const FString& GetCaptureStartError()
{
    return LastCaptureStartError;
}

void SetCaptureStartError(const FString& Text)
{
    LastCaptureStartError = Text;
}

URenderCaptureSession* StartStillCapture(
    UObject* WorldContextObject, FIntPoint FullResolution, FIntPoint TileCount, FVector CameraLocation,
    FRotator CameraRotation, float FOV, ERenderOutputFormat OutputFormat, const FString& OutputPath,
    ERenderCaptureTech Tech, int32 FixedWarmup, bool bOverrideFixedExposure, float FixedExposureEV100,
    int32 PathTracerSpp, float PathTracerMaxPathIntensity, bool bSkipDiskSave, float NearClip,
    bool bOverrideExportFormat, EImageExportFormat ExportFormatOverride, bool bAllowPostProcessMaterials,
    FRenderCaptureExposure Exposure, float PathTracerAdaptiveErrorThreshold, int32 PathTracerMaxBounces,
    bool bSuperResolution, EStillUpscaleInputResolution UpscaleInputResolution, bool bIsPanoramaFace,
    bool bUsePanoramaPathTracingExport)
{
    // Cleared first so that after a successful start the getter returns an empty string and not
    // the reason of an earlier failure.
    SetCaptureStartError(FString());
    UWorld* World = ResolveCaptureWorld(WorldContextObject);
    if (!World)
    {
        SetCaptureStartError("当前场景不可用，无法启动出图。");
        UE_LOG(LogRenderExport, Error, "CaptureStill: no world context.");
        return nullptr;
    }
    // The container chosen here gives the default file name its extension and appears in the log.
    // It does not change the extension of a path the caller supplied.
    const EImageExportFormat Container =
        bOverrideExportFormat ? ExportFormatOverride : MapOutputFormat(OutputFormat);
    FRenderCaptureParams Params;
    Params.World = World;
    Params.FullResolution = FullResolution;
    Params.TileCount = TileCount;
    Params.CameraLocation = CameraLocation;
    Params.CameraRotation = CameraRotation;
    Params.OutputFormat = OutputFormat;
    Params.bSuperResolution = bSuperResolution;
    Params.UpscaleInputResolution = UpscaleInputResolution;
    Params.bIsPanoramaFace = bIsPanoramaFace;
    Params.bSkipDiskSave = bSkipDiskSave;
    Params.bOverrideFixedExposure = bOverrideFixedExposure;
    Params.FixedExposureEV100 = FixedExposureEV100;
    Params.bOverrideExportFormat = bOverrideExportFormat;
    Params.ExportFormatOverride = ExportFormatOverride;
    Params.bAllowPostProcessMaterials = bAllowPostProcessMaterials;
    Params.Exposure = Exposure;
    Params.PathTracerAdaptiveErrorThreshold = PathTracerAdaptiveErrorThreshold;
    Params.PathTracerMaxBounces = PathTracerMaxBounces;
    Params.NearClip = NearClip;
    // The panorama export path is honoured for panorama faces only. For an ordinary still the flag
    // is dropped.
    Params.bUsePanoramaPathTracingExport = bIsPanoramaFace && bUsePanoramaPathTracingExport;
    // Values of 1 degree or less, including zero and negatives, count as unset and become 90.
    Params.FOV = FOV > 1.0f ? FOV : 90.0f;
    Params.OutputPath =
        OutputPath.empty() ? MakeDefaultStillPath(Container) : ResolveExportOutputPath(OutputPath);
    // With the manual method the exposure settings already fix the exposure, so the separate force
    // flag is turned off. Other methods keep the flag's default.
    if (Exposure.Method == AEM_Manual)
        Params.bForceManualExposure = false;
    // For this and the next two arguments an out-of-range value means "keep the parameter block's
    // default". Zero is unset for the warmup and sample counts, but a real value for the path
    // intensity, where only a negative is ignored.
    if (FixedWarmup > 0)
        Params.FixedWarmupOverride = FixedWarmup;
    if (PathTracerSpp > 0)
        Params.PathTracerSpp = PathTracerSpp;
    if (PathTracerMaxPathIntensity >= 0)
        Params.PathTracerMaxPathIntensity = PathTracerMaxPathIntensity;
    // Must follow the assignments above, because it replaces any fixed warmup and derives the
    // frame limit from the final sample count. 100 samples give 2 * 100 + 8 = 208 frames, while 20
    // samples give 48, which is raised to 64.
    if (Tech == ERenderCaptureTech::PathTracer && Params.PathTracerSpp > 0)
    {
        Params.FixedWarmupOverride = 0;
        Params.WarmupMin = 1;
        Params.WarmupMax = std::max(2 * Params.PathTracerSpp + 8, 64);
    }
    // The transient package is the outer object, so the session is not saved with any asset.
    URenderCaptureSession* Session = NewObject<URenderCaptureSession>(GetTransientPackage());
    if (!Session->Begin(Params, Tech))
    {
        // The session's own message is preferred. The fallback ensures that a failed start never
        // leaves the shared error empty.
        SetCaptureStartError(Session->GetLastError().empty()
                                 ? FString("出图任务无法启动，未收到更详细的错误原因。")
                                 : Session->GetLastError());
        UE_LOG(LogRenderExport, Error, "CaptureStill: Begin() failed.");
        return nullptr;
    }
    UE_LOG(LogRenderExport, Log,
           "CaptureStill: started %dx%d tiles(%d,%d) fov=%.1f near=%.2f warmup=%d%s container=%s -> %s",
           FullResolution.X, FullResolution.Y, TileCount.X, TileCount.Y, Params.FOV,
           Session->GetParams().NearClip, FixedWarmup > 0 ? FixedWarmup : Params.WarmupMax,
           Tech == ERenderCaptureTech::PathTracer
               ? Printf(" spp=%d (warmupMax=%d)", Params.PathTracerSpp, Params.WarmupMax).c_str()
               : "",
           GetImageExtension(Container), Params.OutputPath.c_str());
    return Session;
}
