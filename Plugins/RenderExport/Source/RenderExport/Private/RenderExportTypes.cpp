// Reflection of the "/Script/RenderExport" package: enums, records, events, the capture classes and the
// library, with every script default.
#include "PanoramaCaptureTypes.h"
#include "RenderCaptureSession.h"
#include "RenderCaptureViewportGuard.h"
#include "RenderExportLibrary.h"

#include "Engine/Texture2D.h"

#include "UObject/ReflectionBuilder.h"

VELMORA_REGISTER_ENUM(ERenderCaptureTech, "RenderExport")
{
    Enum.Value("Lumen", ERenderCaptureTech::Lumen)
        .Value("RayTracing", ERenderCaptureTech::RayTracing)
        .Value("PathTracer", ERenderCaptureTech::PathTracer)
        .Value("Panorama", ERenderCaptureTech::Panorama);
}
VELMORA_REGISTER_ENUM(ERenderCaptureResult, "RenderExport")
{
    Enum.Value("Success", ERenderCaptureResult::Success)
        .Value("Cancelled", ERenderCaptureResult::Cancelled)
        .Value("Failed", ERenderCaptureResult::Failed);
}
VELMORA_REGISTER_ENUM(ERenderCaptureFailureReason, "RenderExport")
{
    using E = ERenderCaptureFailureReason;
    Enum.Value("None", E::None)
        .Value("InsufficientSystemMemory", E::InsufficientSystemMemory)
        .Value("MemoryAllocationFailed", E::MemoryAllocationFailed)
        .Value("UpscaleFailed", E::UpscaleFailed)
        .Value("OutputSaveFailed", E::OutputSaveFailed)
        .Value("DenoiseFailed", E::DenoiseFailed)
        .Value("InvalidParameters", E::InvalidParameters)
        .Value("CaptureUnavailable", E::CaptureUnavailable)
        .Value("RenderFailed", E::RenderFailed)
        .Value("ReadbackFailed", E::ReadbackFailed)
        .Value("UnknownFailure", E::UnknownFailure);
}
VELMORA_REGISTER_ENUM(ERenderCapturePhase, "RenderExport")
{
    Enum.Value("Prewarm", ERenderCapturePhase::Prewarm)
        .Value("TileWarmup", ERenderCapturePhase::TileWarmup)
        .Value("TileFinal", ERenderCapturePhase::TileFinal)
        .Value("Saving", ERenderCapturePhase::Saving);
}
VELMORA_REGISTER_ENUM(ERenderOutputFormat, "RenderExport")
{
    Enum.Value("PNG", ERenderOutputFormat::PNG)
        .Value("JPEG", ERenderOutputFormat::JPEG)
        .Value("EXR", ERenderOutputFormat::EXR);
}
VELMORA_REGISTER_ENUM(EImageExportFormat, "RenderExport")
{
    Enum.Value("PNG", EImageExportFormat::PNG)
        .Value("JPEG", EImageExportFormat::JPEG)
        .Value("WebP", EImageExportFormat::WebP)
        .Value("EXR", EImageExportFormat::EXR);
}
VELMORA_REGISTER_ENUM(EStillUpscaleInputResolution, "RenderExport")
{
    Enum.Value("Auto", EStillUpscaleInputResolution::Auto)
        .Value("FullHD", EStillUpscaleInputResolution::FullHD)
        .Value("QHD", EStillUpscaleInputResolution::QHD)
        .Value("Scale2x", EStillUpscaleInputResolution::Scale2x)
        .Value("Scale4x", EStillUpscaleInputResolution::Scale4x);
}

VELMORA_REGISTER_STRUCT(FRenderCaptureExposure, "RenderExport")
{
    constexpr EPropertyFlags RW = EPropertyFlags::Public | EPropertyFlags::ScriptReadWrite;
    Struct.Property("bOverride", &FRenderCaptureExposure::bOverride, RW)
        .Property("Method", &FRenderCaptureExposure::Method, RW)
        .Property("bApplyPhysicalCameraExposure", &FRenderCaptureExposure::bApplyPhysicalCameraExposure, RW)
        .Property("Bias", &FRenderCaptureExposure::Bias, RW)
        .Property("MinBrightness", &FRenderCaptureExposure::MinBrightness, RW)
        .Property("MaxBrightness", &FRenderCaptureExposure::MaxBrightness, RW)
        .Property("CameraShutterSpeed", &FRenderCaptureExposure::CameraShutterSpeed, RW)
        .Property("CameraISO", &FRenderCaptureExposure::CameraISO, RW)
        .Property("CameraAperture", &FRenderCaptureExposure::CameraAperture, RW);
}

VELMORA_REGISTER_STRUCT(FPathTraceTimeSample, "RenderExport")
{
    constexpr EPropertyFlags RO = EPropertyFlags::Public | EPropertyFlags::ReadOnly;
    Struct.Property("CaptureId", &FPathTraceTimeSample::CaptureId, RO)
        .Property("Stage", &FPathTraceTimeSample::Stage, RO)
        .Property("Sweeps", &FPathTraceTimeSample::Sweeps, RO)
        .Property("SampleCap", &FPathTraceTimeSample::SampleCap, RO)
        .Property("CheckedSamples", &FPathTraceTimeSample::CheckedSamples, RO)
        .Property("ActiveFraction", &FPathTraceTimeSample::ActiveFraction, RO)
        .Property("InferenceDone", &FPathTraceTimeSample::InferenceDone, RO)
        .Property("InferenceTotal", &FPathTraceTimeSample::InferenceTotal, RO);
}

VELMORA_REGISTER_STRUCT(FRenderCaptureProgress, "RenderExport")
{
    constexpr EPropertyFlags RO = EPropertyFlags::Public | EPropertyFlags::ReadOnly;
    Struct.Property("Phase", &FRenderCaptureProgress::Phase, RO)
        .Property("TileIndex", &FRenderCaptureProgress::TileIndex, RO)
        .Property("TileCount", &FRenderCaptureProgress::TileCount, RO)
        .Property("Frame", &FRenderCaptureProgress::Frame, RO)
        .Property("FrameTarget", &FRenderCaptureProgress::FrameTarget, RO)
        .Property("CompletedWork", &FRenderCaptureProgress::CompletedWork, RO)
        .Property("RemainingWork", &FRenderCaptureProgress::RemainingWork, RO)
        .Property("bAdaptiveSampling", &FRenderCaptureProgress::bAdaptiveSampling, RO)
        .Property("PathTraceTime", &FRenderCaptureProgress::PathTraceTime, RO);
}

VELMORA_REGISTER_STRUCT(FRenderCaptureParams, "RenderExport")
{
    using P = FRenderCaptureParams;
    constexpr EPropertyFlags RW = EPropertyFlags::Public | EPropertyFlags::ScriptReadWrite;
    Struct.Property("FullResolution", &P::FullResolution, RW)
        .Property("bSuperResolution", &P::bSuperResolution, RW)
        .Property("UpscaleInputResolution", &P::UpscaleInputResolution, RW)
        .Property("TileCount", &P::TileCount, RW)
        .Property("ApronRatio", &P::ApronRatio, RW)
        .Property("CameraLocation", &P::CameraLocation, RW)
        .Property("CameraRotation", &P::CameraRotation, RW)
        .Property("FOV", &P::FOV, RW)
        .Property("NearClip", &P::NearClip, RW)
        .Property("WarmupMin", &P::WarmupMin, RW)
        .Property("WarmupMax", &P::WarmupMax, RW)
        .Property("ConvergenceThreshold", &P::ConvergenceThreshold, RW)
        .Property("ConvergenceStableFrames", &P::ConvergenceStableFrames, RW)
        .Property("FixedWarmupOverride", &P::FixedWarmupOverride, RW)
        .Property("bFullFramePrewarm", &P::bFullFramePrewarm, RW)
        .Property("PrewarmMax", &P::PrewarmMax, RW)
        .Property("PathTracerSpp", &P::PathTracerSpp, RW)
        .Property("PathTracerMaxPathIntensity", &P::PathTracerMaxPathIntensity, RW)
        .Property("PathTracerAdaptiveErrorThreshold", &P::PathTracerAdaptiveErrorThreshold, RW)
        .Property("PathTracerMaxBounces", &P::PathTracerMaxBounces, RW)
        .Property("OutputFormat", &P::OutputFormat, RW)
        .Property("OutputPath", &P::OutputPath, RW)
        .Property("bOverrideExportFormat", &P::bOverrideExportFormat, RW)
        .Property("ExportFormatOverride", &P::ExportFormatOverride, RW)
        .Property("bForceOpaqueAlpha", &P::bForceOpaqueAlpha, RW)
        .Property("bSkipDiskSave", &P::bSkipDiskSave, RW)
        .Property("bForceManualExposure", &P::bForceManualExposure, RW)
        .Property("Exposure", &P::Exposure, RW)
        .Property("bOverrideFixedExposure", &P::bOverrideFixedExposure, RW)
        .Property("FixedExposureEV100", &P::FixedExposureEV100, RW)
        .Property("VramSafetyMargin", &P::VramSafetyMargin, RW)
        .Property("bAllowPostProcessMaterials", &P::bAllowPostProcessMaterials, RW);
}

namespace
{
constexpr EFunctionFlags Static = EFunctionFlags::Public | EFunctionFlags::Static | EFunctionFlags::Native |
                                  EFunctionFlags::Final | EFunctionFlags::ScriptCallable;
constexpr EFunctionFlags StaticPure = Static | EFunctionFlags::Pure;
constexpr EFunctionFlags Member =
    EFunctionFlags::Public | EFunctionFlags::Native | EFunctionFlags::ScriptCallable;
constexpr EFunctionFlags PureConst = Member | EFunctionFlags::Pure | EFunctionFlags::Const;
} // namespace

VELMORA_REGISTER_CLASS(URenderCaptureSession, "RenderExport")
{
    Class.Property("OnCaptureProgress", &URenderCaptureSession::OnCaptureProgress,
                   EPropertyFlags::Public | EPropertyFlags::Assignable);
    Class.Property("OnCaptureCompleted", &URenderCaptureSession::OnCaptureCompleted,
                   EPropertyFlags::Public | EPropertyFlags::Assignable);
    Class.Property("ViewportGuard", &URenderCaptureSession::ViewportGuard,
                   EPropertyFlags::Protected | EPropertyFlags::Transient);
    Class.Function("Cancel", &URenderCaptureSession::Cancel, Member);
    Class.Function("GetFailureReasonCode", &URenderCaptureSession::GetFailureReasonCode, PureConst);
    Class.Function("GetLastError", &URenderCaptureSession::GetLastError, PureConst);
    Class.Function("GetProgress", &URenderCaptureSession::GetProgress, PureConst);
    Class.Function("IsRunning", &URenderCaptureSession::IsRunning, PureConst);
}

VELMORA_REGISTER_CLASS(UCameraImageCapture, "RenderExport")
{
    Class.Property("OnImageCompleted", &UCameraImageCapture::OnImageCompleted,
                   EPropertyFlags::Public | EPropertyFlags::Assignable);
    Class.Function("GetImageBase64", &UCameraImageCapture::GetImageBase64, PureConst);
    Class.Function("GetImageResult", &UCameraImageCapture::GetImageResult, PureConst);
}

VELMORA_REGISTER_STRUCT(FPanoramaCaptureProgress, "RenderExport")
{
    using P = FPanoramaCaptureProgress;
    constexpr EPropertyFlags RO = EPropertyFlags::Public | EPropertyFlags::ReadOnly;
    Struct.Property("Phase", &P::Phase, RO)
        .Property("FaceIndex", &P::FaceIndex, RO)
        .Property("FaceCount", &P::FaceCount, RO)
        .Property("TileIndex", &P::TileIndex, RO)
        .Property("TileCount", &P::TileCount, RO)
        .Property("Frame", &P::Frame, RO)
        .Property("FrameTarget", &P::FrameTarget, RO)
        .Property("CompletedWork", &P::CompletedWork, RO)
        .Property("RemainingWork", &P::RemainingWork, RO)
        .Property("bAdaptiveSampling", &P::bAdaptiveSampling, RO)
        .Property("PathTraceTime", &P::PathTraceTime, RO);
}

VELMORA_REGISTER_CLASS(UPanoramaCaptureOrchestrator, "RenderExport")
{
    Class.Property("WorldContextObject", &UPanoramaCaptureOrchestrator::WorldContextObject);
    Class.Property("ViewportGuard", &UPanoramaCaptureOrchestrator::ViewportGuard);
    Class.Property("CurrentSession", &UPanoramaCaptureOrchestrator::CurrentSession);
    Class.Function("Cancel", &UPanoramaCaptureOrchestrator::Cancel,
                   EFunctionFlags::Public | EFunctionFlags::ScriptCallable);
    Class.Function("HandleFaceProgress", &UPanoramaCaptureOrchestrator::HandleFaceProgress, {"Progress"});
    Class.Function("IsRunning", &UPanoramaCaptureOrchestrator::IsRunning, PureConst);
    Class.Function("GetLastError", &UPanoramaCaptureOrchestrator::GetLastError, PureConst);
    Class.Function("GetFailureReasonCode", &UPanoramaCaptureOrchestrator::GetFailureReasonCode, PureConst);
}

VELMORA_REGISTER_CLASS(UPanoramaWebPCaptureHandle, "RenderExport")
{
    Class.Property("OnPanoramaWebPCompleted", &UPanoramaWebPCaptureHandle::OnPanoramaWebPCompleted,
                   EPropertyFlags::Public | EPropertyFlags::Assignable);
    Class.Property("OnPanoramaProgress", &UPanoramaWebPCaptureHandle::OnPanoramaProgress,
                   EPropertyFlags::Public | EPropertyFlags::Assignable);
    Class.Property("Orchestrator", &UPanoramaWebPCaptureHandle::Orchestrator);
    Class.Function("Cancel", &UPanoramaWebPCaptureHandle::Cancel,
                   EFunctionFlags::Public | EFunctionFlags::ScriptCallable);
    Class.Function("IsRunning", &UPanoramaWebPCaptureHandle::IsRunning, PureConst);
    Class.Function("GetLastError", &UPanoramaWebPCaptureHandle::GetLastError, PureConst);
    Class.Function("GetFailureReasonCode", &UPanoramaWebPCaptureHandle::GetFailureReasonCode, PureConst);
}

VELMORA_REGISTER_CLASS(URenderExportLibrary, "RenderExport")
{
    using L = URenderExportLibrary;
    Class
        .Function("CaptureCameraImageBase64", &L::CaptureCameraImageBase64,
                  {"WorldContextObject", "Resolution", "CameraLocation", "CameraRotation", "FOV"}, Static)
        .Default("FOV", "90.0");
    Class
        .Function("CaptureEquirectPanoramaWebP", &L::CaptureEquirectPanoramaWebP,
                  {"WorldContextObject", "Location", "ForwardYawDeg", "FaceTech", "FaceSize", "Quality",
                   "PathTracerSpp", "PathTracerMaxPathIntensity", "Warmup", "OutDir", "Exposure",
                   "MeterPitchDeg", "MeterRollDeg", "MeterFOV", "PathTracerAdaptiveErrorThreshold",
                   "bSuperResolution", "UpscaleInputResolution"},
                  Static)
        .Default("ForwardYawDeg", "0.0")
        .Default("FaceTech", "Lumen")
        .Default("FaceSize", "2048")
        .Default("Quality", "100")
        .Default("PathTracerSpp", "0")
        .Default("PathTracerMaxPathIntensity", "-1.0")
        .Default("Warmup", "0")
        .Default("OutDir", "")
        .Default("Exposure", "()")
        .Default("MeterPitchDeg", "0.0")
        .Default("MeterRollDeg", "0.0")
        .Default("MeterFOV", "90.0")
        .Default("PathTracerAdaptiveErrorThreshold", "-1.0")
        .Default("bSuperResolution", "false")
        .Default("UpscaleInputResolution", "Scale2x");
    Class
        .Function("CaptureLumenStill", &L::CaptureLumenStill,
                  {"WorldContextObject", "FullResolution", "bAllowTiling", "OutputFormat", "OutputPath"},
                  Static)
        .Default("bAllowTiling", "true")
        .Default("OutputFormat", "PNG")
        .Default("OutputPath", "");
    Class
        .Function("CapturePanoramaAllFaces", &L::CapturePanoramaAllFaces,
                  {"WorldContextObject", "FaceSize", "FixedWarmup", "OutputDir"}, Static)
        .Default("FaceSize", "2048")
        .Default("FixedWarmup", "0")
        .Default("OutputDir", "");
    Class
        .Function("CapturePanoramaFace", &L::CapturePanoramaFace,
                  {"WorldContextObject", "FaceIndex", "FaceSize", "FixedWarmup", "OutputPath"}, Static)
        .Default("FaceIndex", "0")
        .Default("FaceSize", "2048")
        .Default("FixedWarmup", "0")
        .Default("OutputPath", "");
    Class
        .Function("CapturePathTracerStill", &L::CapturePathTracerStill,
                  {"WorldContextObject", "FullResolution", "Spp", "MaxPathIntensity", "bAllowTiling",
                   "OutputFormat", "OutputPath"},
                  Static)
        .Default("Spp", "2048")
        .Default("MaxPathIntensity", "4.0")
        .Default("bAllowTiling", "true")
        .Default("OutputFormat", "PNG")
        .Default("OutputPath", "");
    Class
        .Function("CaptureRayTracingStill", &L::CaptureRayTracingStill,
                  {"WorldContextObject", "FullResolution", "bAllowTiling", "OutputFormat", "OutputPath"},
                  Static)
        .Default("bAllowTiling", "true")
        .Default("OutputFormat", "PNG")
        .Default("OutputPath", "");
    Class
        .Function("CaptureStill", &L::CaptureStill,
                  {"WorldContextObject",
                   "FullResolution",
                   "TileCount",
                   "CameraLocation",
                   "CameraRotation",
                   "FOV",
                   "OutputFormat",
                   "OutputPath",
                   "Tech",
                   "FixedWarmup",
                   "bOverrideFixedExposure",
                   "FixedExposureEV100",
                   "PathTracerSpp",
                   "PathTracerMaxPathIntensity",
                   "bSkipDiskSave",
                   "NearClip",
                   "bOverrideExportFormat",
                   "ExportFormatOverride",
                   "bAllowPostProcessMaterials",
                   "Exposure",
                   "PathTracerAdaptiveErrorThreshold",
                   "PathTracerMaxBounces",
                   "bSuperResolution",
                   "UpscaleInputResolution",
                   "bIsPanoramaFace",
                   "bUsePanoramaPathTracingExport"},
                  Static)
        .Default("Tech", "Lumen")
        .Default("FixedWarmup", "0")
        .Default("bOverrideFixedExposure", "false")
        .Default("FixedExposureEV100", "1.0")
        .Default("PathTracerSpp", "0")
        .Default("PathTracerMaxPathIntensity", "-1.0")
        .Default("bSkipDiskSave", "false")
        .Default("NearClip", "10.0")
        .Default("bOverrideExportFormat", "false")
        .Default("ExportFormatOverride", "PNG")
        .Default("bAllowPostProcessMaterials", "true")
        .Default("Exposure", "()")
        .Default("PathTracerAdaptiveErrorThreshold", "-1.0")
        .Default("PathTracerMaxBounces", "-1")
        .Default("bSuperResolution", "false")
        .Default("UpscaleInputResolution", "Auto")
        .Default("bIsPanoramaFace", "false")
        .Default("bUsePanoramaPathTracingExport", "false");
    Class
        .Function("CaptureStillFromPlayerCamera", &L::CaptureStillFromPlayerCamera,
                  {"WorldContextObject", "FullResolution", "TileCount", "OutputFormat", "OutputPath",
                   "FixedWarmup"},
                  Static)
        .Default("FixedWarmup", "0");
    Class
        .Function("CaptureViewportFrameBase64", &L::CaptureViewportFrameBase64,
                  {"WorldContextObject", "Width", "Height"}, Static)
        .Default("Width", "500")
        .Default("Height", "500");
    Class.Function("CaptureViewportFrameToDesktop", &L::CaptureViewportFrameToDesktop,
                   {"WorldContextObject", "SaveDirectory", "OutSavePath"}, Static);
    Class
        .Function("CaptureViewportThumbnail", &L::CaptureViewportThumbnail,
                  {"WorldContextObject", "Width", "Height"}, Static)
        .Default("Width", "512")
        .Default("Height", "512");
    Class.Function("ComputeLumenTileGrid", &L::ComputeLumenTileGrid, {"FullResolution", "bAllowTiling"},
                   Static);
    Class.Function("CreateShareQRCode", &L::CreateShareQRCode, {"URL"}, Static);
    Class.Function("CreateShareQRCodePngBase64", &L::CreateShareQRCodePngBase64, {"URL"}, Static);
    Class.Function("GetDedicatedVideoMemoryMB", &L::GetDedicatedVideoMemoryMB, StaticPure);
    Class.Function("GetLastCaptureStartError", &L::GetLastCaptureStartError, StaticPure);
    Class.Function("GetPathTraceTimingProfile", &L::GetPathTraceTimingProfile, StaticPure);
    Class
        .Function("GetStillUpscaleUnavailableReason", &L::GetStillUpscaleUnavailableReason,
                  {"Tech", "InputResolution"}, Static)
        .Default("InputResolution", "Auto");
    Class.Function("IsAnyCaptureRunning", &L::IsAnyCaptureRunning, StaticPure);
    Class.Function("LogPathTraceEstimate", &L::LogPathTraceEstimate, {"Record"}, Static);
    Class
        .Function("MakeCaptureExposure", &L::MakeCaptureExposure,
                  {"bOverride", "MeteringMode", "bApplyPhysicalCameraExposure", "Bias", "MinBrightness",
                   "MaxBrightness", "CameraShutterSpeed", "CameraISO", "CameraAperture"},
                  StaticPure)
        .Default("MinBrightness", "-10.0")
        .Default("MaxBrightness", "20.0")
        .Default("CameraShutterSpeed", "60.0")
        .Default("CameraISO", "100.0")
        .Default("CameraAperture", "4.0");
}
