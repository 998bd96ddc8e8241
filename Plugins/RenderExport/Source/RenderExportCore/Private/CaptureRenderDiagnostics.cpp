/*
 * Turns a capture's request, the live engine state and each diagnosed view into log entries, and
 * for some Lumen stills into a text report on disk. The begin and view loggers both read the game
 * viewport's flags through one helper and end by dumping the denoiser variables, so the same
 * variables can be compared between phases by capture id. Nothing here changes render state. The
 * report writer is separate from the log path: it checks whether a report is wanted, builds the
 * whole text in memory, then replaces the old report through a temporary file.
 */
#include "CaptureRenderDiagnostics.h"

#include "RenderExportLog.h"
#include "RenderExportServices.h"

#include "CoreGlobals.h"
#include "Engine/Engine.h"
#include "Engine/GameViewportClient.h"
#include "HAL/IConsoleManager.h"
#include "Misc/Paths.h"
#include "Modules/ModuleManager.h"
#include "RHI.h"
#include "RHICapabilities.h"
#include "SceneView.h"
#include "String/Printf.h"

#include <cmath>
#include <filesystem>
#include <fstream>

namespace
{
// The program's own build facts: there is no engine release behind this build, so the version text
// and build version name the program itself.
constexpr const char* EngineVersionText = "Velmora 1.0";
constexpr const char* BuildVersionText = "Velmora-1.0";
#ifdef NDEBUG
constexpr const char* BuildConfigurationText = "Development";
#else
constexpr const char* BuildConfigurationText = "Debug";
#endif
// The compiler fills in date and time when it compiles this source file, so they do not move when
// only other sources are rebuilt.
constexpr const char* BuildDate = __DATE__;
constexpr const char* BuildTime = __TIME__;

// These names are looked up one by one at each dump, and a name that is not registered is still
// printed, so every dump has the same entries in the same order.
constexpr const char* DenoiserCVarNames[] = {
    "NNEDenoiser",
    "NNEDenoiser.Asset",
    "NNEDenoiser.TemporalAsset",
    "NNEDenoiser.Runtime.Type",
    "NNEDenoiser.Runtime.Name",
    "r.PathTracing.Denoiser",
    "r.PathTracing.Denoiser.Name",
    "r.PathTracing.SpatialDenoiser",
    "r.PathTracing.SpatialDenoiser.Type",
    "r.PathTracing.TemporalDenoiser.Name",
    "r.PathTracing.TemporalDenoiser.Type",
    "r.PathTracing.ProgressiveDenoise.Enabled",
};

// The game viewport's path-tracing and world-rendering-disabled flags; -1 each without a viewport.
// The game viewport never path traces here (it draws the fast technique).
void ViewportFlags(int32& OutPathTracing, int32& OutWorldRenderingDisabled)
{
    const UGameViewportClient* Viewport = GEngine ? GEngine->GameViewport : nullptr;
    OutPathTracing = Viewport ? 0 : -1;
    OutWorldRenderingDisabled = Viewport ? int32(Viewport->bDisableWorldRendering) : -1;
}

// Gives 0 or 1 so that the result fits the %d fields of the begin entry.
int32 Loaded(const char* Module)
{
    return int32(FModuleManager::Get().IsModuleLoaded(Module));
}

// Three decimals are fixed, so 1 prints as "X=1.000"; the width of 3 never pads, because such a
// number already has at least five characters.
FString Vec4(float X, float Y, float Z, float W)
{
    return Printf("X=%3.3f Y=%3.3f Z=%3.3f W=%3.3f", X, Y, Z, W);
}
} // namespace

// Collects all variables into one string before logging, so a dump stays a single entry. Each item
// brings its own leading space, which is why the format has none after the colon.
void LogDenoiserCVars(const FString& CaptureId, const FString& Phase)
{
    FString Text;
    for (const char* Name : DenoiserCVarNames)
    {
        // The mask drops the other flag bits and leaves only the source that last set the
        // variable, which tells a default apart from a value set by code or console.
        if (const IConsoleVariable* Variable = IConsoleManager::Get().FindConsoleVariable(Name))
            Text += Printf(" %s=\"%s\"(setBy=0x%08x)", Name, Variable->GetString(),
                           uint32(Variable->GetFlags()) & uint32(ECVF_SetByMask));
        else
            Text += Printf(" %s=<unregistered>", Name);
    }
    UE_LOG(LogRenderExport, Log, "[CaptureRenderDiag] capture=%s phase=%s denoiserCVars:%s", CaptureId, Phase,
           Text);
}

// Writes the request and build first, then camera, viewport and adapter, then the denoiser
// variables. Every entry repeats the capture id, since entries of other work can fall in between.
// Arguments are matched to the format by position, so a new field needs its value at the same
// place in the list.
void LogCaptureRenderBegin(const FString& SessionObjectName, const FRenderCaptureParams& P,
                           ERenderCaptureTech Tech, bool bSequence)
{
    UE_LOG(LogRenderExport, Log,
           "[CaptureRenderDiag] capture=%s phase=begin schema=2 session=%s outputPath=\"%s\" tech=%d "
           "sequence=%d "
           "panoramaFace=%d exportPipeline=%d render=%dx%d output=%dx%d upscale=%d engine=%s buildVersion=%s "
           "buildConfig=%s compiled=\"%s %s\"",
           P.CaptureId, SessionObjectName, P.OutputPath, int32(Tech), int32(bSequence),
           int32(P.bIsPanoramaFace), int32(P.PathTracerSettings.bExportPipeline), P.FullResolution.X,
           P.FullResolution.Y, P.RequestedOutputSize.X, P.RequestedOutputSize.Y, int32(P.bSuperResolution),
           EngineVersionText, BuildVersionText, BuildConfigurationText, BuildDate, BuildTime);
    int32 ViewportPathTracing = -1, WorldRenderingDisabled = -1;
    ViewportFlags(ViewportPathTracing, WorldRenderingDisabled);
    // Seventeen significant digits bring a double back exactly when the text is parsed, and nine
    // do the same for a float such as the field of view. A camera can therefore be rebuilt from
    // the log without drift.
    UE_LOG(LogRenderExport, Log,
           "[CaptureRenderDiag] capture=%s cameraLocation=(%.17g,%.17g,%.17g) "
           "cameraRotation=(%.17g,%.17g,%.17g) "
           "fov=%.9g mainViewportPathTracing=%d viewportWorldRenderingDisabled=%d nneModuleLoaded=%d "
           "oidnModuleLoaded=%d ortModuleLoaded=%d rhiAdapter=\"%s\" vendor=0x%04x device=0x%04x driver=%s "
           "internalDriver=%s driverDate=%s",
           P.CaptureId, P.CameraLocation.X, P.CameraLocation.Y, P.CameraLocation.Z, P.CameraRotation.Pitch,
           P.CameraRotation.Yaw, P.CameraRotation.Roll, double(P.FOV), ViewportPathTracing,
           WorldRenderingDisabled, Loaded("NNEDenoiser"), Loaded("OpenImageDenoise"), Loaded("NNERuntimeORT"),
           GRHIAdapterName, RHIGetCapabilities().VendorId, GRHIDeviceId, GRHIAdapterUserDriverVersion,
           GRHIAdapterInternalDriverVersion, GRHIAdapterDriverDate);
    // Sequences and panorama faces are left out, so this entry appears for single Lumen images
    // only.
    if (Tech == ERenderCaptureTech::Lumen && !bSequence && !P.bIsPanoramaFace)
        UE_LOG(LogRenderExport, Log, "[LumenDenoise] capture=%s phase=before-guard %s", P.CaptureId,
               DescribeLumenDenoiseState());
    LogDenoiserCVars(P.CaptureId, "begin");
}

// Describes one view in three entries plus the variable dump, all sharing capture id, phase and
// tile so they can be joined again. The warmup flag only selects the phase label; the fields are
// the same for both.
void LogCaptureRenderView(const FString& CaptureId, const FSceneViewFamily& Family, const FSceneView& View,
                          int32 TileIndex, bool bWarmup, bool bGatherEngineExtensions,
                          int32 GatheredExtensions, bool bIndependentExposure)
{
    const char* Phase = bWarmup ? "prewarm-view" : "first-tile-view";
    // The index counts from 0 and the log from 1, so index 0 is written as tile=1.
    const int32 Tile = TileIndex + 1;
    int32 ViewportPathTracing = -1, WorldRenderingDisabled = -1;
    ViewportFlags(ViewportPathTracing, WorldRenderingDisabled);
    const FFinalPostProcessSettings& PP = View.FinalPostProcessSettings;
    // Manual exposure counts as fixed only when its override flag is set too; the method value
    // alone is not enough. For a fixed view the EV100 field is the negated bias minus log2(1.2),
    // about 0.263: a bias of -10 gives 10 - 0.263 = 9.737. Otherwise the field is 0, so read it
    // together with fixedExposure.
    const bool bFixed =
        PP.bOverride_AutoExposureMethod && PP.AutoExposureMethod == ERenderAutoExposureMethod::Manual;
    // The renderer's post-process has no per-view anti-aliasing choice, scene-capture source, bloom, film
    // curve or grading: those fields print the values this renderer always uses (its defaults).
    UE_LOG(
        LogRenderExport, Log,
        "[CaptureRenderDiag] capture=%s phase=%s tile=%d familyFrame=%lld gtFrame=%llu renderFrame=%d "
        "outputFrame=%d view=%dx%d mainViewportPathTracing=%d viewPathTracing=%d gatherEngineExtensions=%d "
        "gatheredExtensions=%d attachedExtensions=%d isMainFamily=%d eyeAdaptation=%d tonemapper=%d "
        "postProcessing=%d antiAliasing=%d captureSource=%d independentExposureState=%d fixedExposure=%d "
        "fixedEV100=%.9g offlineRender=%d sceneCapture=%d gameView=%d resourcesWanting=%d",
        CaptureId, Phase, Tile, (long long)Family.FrameNumber, (unsigned long long)GFrameCounter.load(), -1,
        -1, View.UnscaledViewRect.Width(), View.UnscaledViewRect.Height(), ViewportPathTracing,
        int32(Family.EngineShowFlags.PathTracing), int32(bGatherEngineExtensions), GatheredExtensions,
        GatheredExtensions, 0, 1, 1, 1, 0, 0, int32(bIndependentExposure), int32(bFixed),
        bFixed ? -double(PP.AutoExposureBias) - std::log2(1.2) : 0.0, int32(View.bIsOfflineRender),
        int32(View.bIsSceneCapture), 0, 0);
    // Only the exposure method, the bias and the f-stop come from the view. The other values are
    // literals matched to the format by position, so they must be edited here if the renderer's
    // defaults change.
    UE_LOG(LogRenderExport, Log,
           "[CaptureRenderDiag] capture=%s phase=%s tile=%d finalGTExposureMethod=%d exposureBias=%.9g "
           "physicalExposure=%d iso=%.9g shutter=%.9g fstop=%.9g minBrightness=%.9g maxBrightness=%.9g "
           "lowPercent=%.9g highPercent=%.9g histogramMin=%.9g histogramMax=%.9g bloom=%.9g sharpen=%.9g "
           "filmSlope=%.9g filmToe=%.9g filmShoulder=%.9g filmBlackClip=%.9g filmWhiteClip=%.9g LUT=\"%s\" "
           "LUTIntensity=%.9g",
           CaptureId, Phase, Tile, int32(PP.AutoExposureMethod), double(PP.AutoExposureBias), 0, 100.0, 60.0,
           double(PP.DepthOfFieldFstop), 0.03, 8.0, 80.0, 98.3, -8.0, 4.0, 0.675, 0.0, 0.88, 0.55, 0.26, 0.0,
           0.04, "None", 1.0);
    // These are neutral grading values: ones for the factors and zeros for the offset.
    UE_LOG(
        LogRenderExport, Log,
        "[CaptureRenderDiag] capture=%s phase=%s tile=%d colorSaturation=%s colorContrast=%s colorGamma=%s "
        "colorGain=%s colorOffset=%s whiteTemp=%.9g whiteTint=%.9g sceneColorTint=%s",
        CaptureId, Phase, Tile, Vec4(1, 1, 1, 1), Vec4(1, 1, 1, 1), Vec4(1, 1, 1, 1), Vec4(1, 1, 1, 1),
        Vec4(0, 0, 0, 0), 6500.0, 0.0, "(R=1.000000,G=1.000000,B=1.000000,A=1.000000)");
    LogDenoiserCVars(CaptureId, Phase);
}

// Returns early without touching the disk unless the output folder holds the marker file. Past
// that point a failure is logged as a warning and does not stop the capture.
FString WriteLumenEvidenceReport(const FRenderCaptureParams& P, const FString& LumenDenoiseDescription,
                                 bool bReflectionProxyRequested)
{
    // A bare file name has no folder part, and it is refused below rather than looked up in the
    // working directory.
    const FString Folder = FPaths::GetPath(P.OutputPath);
    // Passing an error code selects the overloads that do not throw, so a missing or unreadable
    // folder simply counts as having no marker.
    std::error_code Error;
    if (P.bSkipDiskSave || Folder.empty() ||
        !std::filesystem::is_regular_file(std::filesystem::path(Folder) / "CaptureDiagnostics.txt", Error))
        return FString();
    const FString ReportFolder = FPaths::Combine(Folder, "RenderDiagnostics");
    // The result is not checked here: if the folder cannot be made, opening the temporary file
    // fails and takes the common failure path.
    std::filesystem::create_directories(ReportFolder, Error);
    const FString ReportPath = FPaths::Combine(ReportFolder, P.CaptureId + ".txt");
    // Rounds up, giving the size of the largest tile without its apron: 3840 pixels over 7 tiles
    // is (3840 + 6) / 7 = 549. A tile count below 1 is taken as 1, which avoids dividing by zero.
    const auto Owned = [](int32 Size, int32 Tiles)
    {
        const int64 Count = std::max(Tiles, 1);
        return int32((int64(Size) + Count - 1) / Count);
    };
    // The UTF-8 byte order mark lets editors recognise the encoding when paths or names contain
    // non-ASCII text.
    FString Text = "\xEF\xBB\xBF";
    Text += Printf("capture=%s\n", P.CaptureId);
    Text += Printf("image=%s\n", P.OutputPath);
    Text += Printf("render=Lumen %dx%d tiles=%dx%d owned=%dx%d apronRatio=%.6f\n", P.FullResolution.X,
                   P.FullResolution.Y, P.TileCount.X, P.TileCount.Y, Owned(P.FullResolution.X, P.TileCount.X),
                   Owned(P.FullResolution.Y, P.TileCount.Y), double(P.ApronRatio));
    Text +=
        Printf("camera=%s rotation=%s fov=%.6f\n",
               Printf("X=%3.3f Y=%3.3f Z=%3.3f", P.CameraLocation.X, P.CameraLocation.Y, P.CameraLocation.Z),
               Printf("P=%f Y=%f R=%f", P.CameraRotation.Pitch, P.CameraRotation.Yaw, P.CameraRotation.Roll),
               double(P.FOV));
    Text += Printf("GPU=%s driver=%s\n", GRHIAdapterName, GRHIAdapterUserDriverVersion);
    Text += Printf("engine=%s built=%s %s\n", EngineVersionText, BuildDate, BuildTime);
    Text += Printf("denoiser=%s\n", LumenDenoiseDescription);
    Text += Printf("reflectionProxyRequested=%d\n", int32(bReflectionProxyRequested));
    Text += Printf("logDir=%s\n", FPaths::ConvertRelativePathToFull(FPaths::ProjectLogDir()));

    // Written whole under a temporary name, so a failed write leaves an older report intact.
    const FString Temp = ReportPath + ".tmp";
    bool bOk = false;
    {
        // Binary mode keeps the line ends as written instead of translating them on Windows.
        std::ofstream Out(Temp, std::ios::binary | std::ios::trunc);
        if (Out)
        {
            Out << Text;
            // Closing flushes the buffer, so the stream must be tested afterwards; a full disk may
            // only show up at this point.
            Out.close();
            bOk = bool(Out);
        }
    }
    if (bOk)
    {
        // The rename replaces an existing report in one step, and its failure is treated like a
        // failed write.
        std::filesystem::rename(Temp, ReportPath, Error);
        bOk = !Error;
    }
    if (!bOk)
    {
        // The half-written temporary file is removed as far as possible; the error from this
        // removal is ignored.
        std::filesystem::remove(Temp, Error);
        UE_LOG(LogRenderExport, Warning, "[LumenEvidence] capture=%s failed to write report at %s",
               P.CaptureId, ReportPath);
    }
    return ReportPath;
}
