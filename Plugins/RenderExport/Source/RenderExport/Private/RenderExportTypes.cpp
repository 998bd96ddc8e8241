// Reflection of the camera-image capture and the script library in the "/Script/RenderExport" package,
// with every script default.
#include "PanoramaCaptureTypes.h"
#include "RenderCaptureSession.h"
#include "RenderCaptureViewportGuard.h"
#include "RenderExportLibrary.h"

#include "Engine/Texture2D.h"

#include "UObject/ReflectionBuilder.h"

namespace
{
// Flags for library calls that need no object. The capture entries use this set as it stands
// because they start work.
constexpr EFunctionFlags Static = EFunctionFlags::Public | EFunctionFlags::Static | EFunctionFlags::Native |
                                  EFunctionFlags::Final | EFunctionFlags::ScriptCallable;
// For calls a script makes to obtain a value. Pure tells the script side that the call has no
// effect worth ordering, so a function that starts or changes something does not belong here.
constexpr EFunctionFlags StaticPure = Static | EFunctionFlags::Pure;
// Without the Static flag the function runs on an instance, which the script has to hold.
constexpr EFunctionFlags Member =
    EFunctionFlags::Public | EFunctionFlags::Native | EFunctionFlags::ScriptCallable;
// Instance getters: Const matches the const C++ methods, and Pure lets a script read them without
// a separate step.
constexpr EFunctionFlags PureConst = Member | EFunctionFlags::Pure | EFunctionFlags::Const;

// The library's capture entries, in the order scripts list them.
void RegisterCaptureEntries(TClassBuilder<URenderExportLibrary>& Class)
{
    using L = URenderExportLibrary;
    // The names stand in the order of the C++ parameters, and each default is text keyed by one of
    // those names. Renaming or moving a parameter means changing the list and its default
    // together. Here only FOV may be left out.
    Class
        .Function("CaptureCameraImageBase64", &L::CaptureCameraImageBase64,
                  {"WorldContextObject", "Resolution", "CameraLocation", "CameraRotation", "FOV"}, Static)
        .Default("FOV", "90.0");
    // Only the world context and Location are required. The "()" for Exposure is a struct literal
    // that names no field, so the struct keeps its own initial values. UpscaleInputResolution
    // starts at Scale2x here but at Auto in CaptureStill, so a change to one default does not
    // carry over to the other.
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
    // A script can pass just a context and a resolution; tiling is then allowed and the format is
    // PNG.
    Class
        .Function("CaptureLumenStill", &L::CaptureLumenStill,
                  {"WorldContextObject", "FullResolution", "bAllowTiling", "OutputFormat", "OutputPath"},
                  Static)
        .Default("bAllowTiling", "true")
        .Default("OutputFormat", "PNG")
        .Default("OutputPath", "");
    // Takes a folder where CapturePanoramaFace takes a single file path. FaceSize and FixedWarmup
    // have the same defaults in both, 2048 and 0, so a face retaken alone matches the set as long
    // as the two entries stay in step.
    Class
        .Function("CapturePanoramaAllFaces", &L::CapturePanoramaAllFaces,
                  {"WorldContextObject", "FaceSize", "FixedWarmup", "OutputDir"}, Static)
        .Default("FaceSize", "2048")
        .Default("FixedWarmup", "0")
        .Default("OutputDir", "");
    // FaceIndex 0 is PosX in the table behind GetCubeFaceInfo, and valid indices run to 5.
    Class
        .Function("CapturePanoramaFace", &L::CapturePanoramaFace,
                  {"WorldContextObject", "FaceIndex", "FaceSize", "FixedWarmup", "OutputPath"}, Static)
        .Default("FaceIndex", "0")
        .Default("FaceSize", "2048")
        .Default("FixedWarmup", "0")
        .Default("OutputPath", "");
    // Spp and MaxPathIntensity get working values here, 2048 and 4.0, while CaptureStill and the
    // equirect panorama default to 0 and -1.0. A script that moves between these entries and
    // relies on defaults therefore passes different settings.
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
    // Same parameters and defaults as CaptureLumenStill, so a script can swap one for the other by
    // name alone.
    Class
        .Function("CaptureRayTracingStill", &L::CaptureRayTracingStill,
                  {"WorldContextObject", "FullResolution", "bAllowTiling", "OutputFormat", "OutputPath"},
                  Static)
        .Default("bAllowTiling", "true")
        .Default("OutputFormat", "PNG")
        .Default("OutputPath", "");
    // The first eight parameters, up to OutputPath, have no default and must be supplied; the
    // remaining eighteen do. Two values sit behind switches that are off by default:
    // FixedExposureEV100 behind bOverrideFixedExposure, and ExportFormatOverride behind
    // bOverrideExportFormat. A script that sets the value should set its switch too.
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
    // Has no camera location, rotation or FOV parameters, unlike CaptureStill. Tile count, format
    // and path stay required; only the warmup can be omitted.
    Class
        .Function("CaptureStillFromPlayerCamera", &L::CaptureStillFromPlayerCamera,
                  {"WorldContextObject", "FullResolution", "TileCount", "OutputFormat", "OutputPath",
                   "FixedWarmup"},
                  Static)
        .Default("FixedWarmup", "0");
    // The default size is 500x500, whereas CaptureViewportThumbnail uses 512x512, so the two give
    // different sizes when called without arguments.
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
}
} // namespace

VELMORA_REGISTER_CLASS(UCameraImageCapture, "RenderExport")
{
    // Assignable lets scripts bind their own handler to the event.
    Class.Property("OnImageCompleted", &UCameraImageCapture::OnImageCompleted,
                   EPropertyFlags::Public | EPropertyFlags::Assignable);
    Class.Function("GetImageBase64", &UCameraImageCapture::GetImageBase64, PureConst);
    Class.Function("GetImageResult", &UCameraImageCapture::GetImageResult, PureConst);
}

VELMORA_REGISTER_CLASS(URenderExportLibrary, "RenderExport")
{
    using L = URenderExportLibrary;
    // Capture entries come first and the rest follow below; together they form one alphabetical
    // list, which shows where a new function goes.
    RegisterCaptureEntries(Class);
    Class.Function("ComputeLumenTileGrid", &L::ComputeLumenTileGrid, {"FullResolution", "bAllowTiling"},
                   Static);
    // Both QR calls create something new for each request, so they are registered as plain Static
    // rather than pure.
    Class.Function("CreateShareQRCode", &L::CreateShareQRCode, {"URL"}, Static);
    Class.Function("CreateShareQRCodePngBase64", &L::CreateShareQRCodePngBase64, {"URL"}, Static);
    Class.Function("GetDedicatedVideoMemoryMB", &L::GetDedicatedVideoMemoryMB, StaticPure);
    Class.Function("GetLastCaptureStartError", &L::GetLastCaptureStartError, StaticPure);
    Class.Function("GetPathTraceTimingProfile", &L::GetPathTraceTimingProfile, StaticPure);
    // The default is Auto, as in CaptureStill, so asking without a resolution concerns the same
    // setting that a still with defaults would use.
    Class
        .Function("GetStillUpscaleUnavailableReason", &L::GetStillUpscaleUnavailableReason,
                  {"Tech", "InputResolution"}, Static)
        .Default("InputResolution", "Auto");
    Class.Function("IsAnyCaptureRunning", &L::IsAnyCaptureRunning, StaticPure);
    Class.Function("LogPathTraceEstimate", &L::LogPathTraceEstimate, {"Record"}, Static);
    // The first four parameters, up to Bias, are required. The brightness range and the camera
    // values have defaults, so a script that does not use them can leave them out. Being pure, the
    // call can feed its result straight into an Exposure argument.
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
