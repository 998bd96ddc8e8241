// Reflection of the capture records, enums and the session in the "/Script/RenderExport" package, with
// every script default.
#include "RenderCaptureSession.h"
#include "RenderCaptureViewportGuard.h"

#include "UObject/ReflectionBuilder.h"

// The session branches on this value: PathTracer takes its frames per tile from PathTracerSpp,
// while the other techniques use the warm-up settings, as GetTileFrameTarget shows.
VELMORA_REGISTER_ENUM(ERenderCaptureTech, "RenderExport")
{
    Enum.Value("Lumen", ERenderCaptureTech::Lumen)
        .Value("RayTracing", ERenderCaptureTech::RayTracing)
        .Value("PathTracer", ERenderCaptureTech::PathTracer)
        .Value("Panorama", ERenderCaptureTech::Panorama);
}
// When a capture is ended twice, Failed replaces whatever was recorded before, while Cancelled
// replaces only Success. Error text and failure reason survive completion only for Failed.
VELMORA_REGISTER_ENUM(ERenderCaptureResult, "RenderExport")
{
    Enum.Value("Success", ERenderCaptureResult::Success)
        .Value("Cancelled", ERenderCaptureResult::Cancelled)
        .Value("Failed", ERenderCaptureResult::Failed);
}
// Begin resets the reason to None, and a capture that completes without failing returns to it.
// UnknownFailure is what CompleteCapture fills in when a capture failed but no stage recorded a
// reason, so a completed failure never reports None.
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
// The phase decides which work figures a progress record carries. TileWarmup fills both completed
// and remaining work, TileFinal fills only the remaining work, and Prewarm and Saving leave both
// at their defaults.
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
// Has WebP, which ERenderOutputFormat lacks, so a value of this enum need not have a counterpart
// there. Keep the two lists apart when adding a format.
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

// Writable from script, since it is part of the request. With more than one tile, a Method other
// than manual makes WantsExposureMeasurement return true.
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

// Filled by BroadcastProgress for path-traced captures that are not sequences; otherwise the
// fields keep their defaults. CheckedSamples and ActiveFraction are set only while adaptive
// sampling is active and pixels have been checked, and the inference counts only while an upscale
// job has its upscaler.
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

// Read-only for script, because BroadcastProgress builds a new record for each broadcast and
// nothing reads a caller's changes back. CompletedWork counts the current tile alone, while
// RemainingWork also includes the tiles still to come, so their sum shrinks from tile to tile.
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

// Begin copies this struct, so changing it afterwards does not affect a capture already under way.
// Values the session works out for itself, such as CaptureId, RequestedOutputSize and
// bUpscaleActive, are not registered here, and neither is PathTracerSettings. A new field must be
// added to this list before script can set it.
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
// Base flags for functions that script may call. Cancel uses them as they are because it changes
// the session.
constexpr EFunctionFlags Member =
    EFunctionFlags::Public | EFunctionFlags::Native | EFunctionFlags::ScriptCallable;
// For getters that only report state. Use this set only for const functions without side effects.
constexpr EFunctionFlags PureConst = Member | EFunctionFlags::Pure | EFunctionFlags::Const;
} // namespace

// Script can bind the two events, cancel and query a session. Begin is not among the registered
// functions, so this registration gives script no way to start a capture.
VELMORA_REGISTER_CLASS(URenderCaptureSession, "RenderExport")
{
    Class.Property("OnCaptureProgress", &URenderCaptureSession::OnCaptureProgress,
                   EPropertyFlags::Public | EPropertyFlags::Assignable);
    Class.Property("OnCaptureCompleted", &URenderCaptureSession::OnCaptureCompleted,
                   EPropertyFlags::Public | EPropertyFlags::Assignable);
    // Held only while a capture runs: Begin and CompleteCapture both set it to null. It is
    // transient because it has no meaning in saved data, and protected because its presence makes
    // Finish defer the teardown.
    Class.Property("ViewportGuard", &URenderCaptureSession::ViewportGuard,
                   EPropertyFlags::Protected | EPropertyFlags::Transient);
    Class.Function("Cancel", &URenderCaptureSession::Cancel, Member);
    Class.Function("GetFailureReasonCode", &URenderCaptureSession::GetFailureReasonCode, PureConst);
    Class.Function("GetLastError", &URenderCaptureSession::GetLastError, PureConst);
    Class.Function("GetProgress", &URenderCaptureSession::GetProgress, PureConst);
    Class.Function("IsRunning", &URenderCaptureSession::IsRunning, PureConst);
}
