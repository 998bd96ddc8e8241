/*
 * Turns console command words into still, panorama and image-test runs. A table pairs each command
 * name with a handler, and a static initialiser registers the whole table with the console
 * manager. The capture handlers read positional words, stop with an error when there is no world,
 * and pass the result to URenderExportLibrary. Folder resampling and the encoder test need no
 * world: they work on image files and are also callable as plain functions. Words left off the end
 * of a command keep their defaults, so a late argument can be given only together with those
 * before it.
 */
#include "RenderExportCommands.h"

#include "ExportMemoryReserve.h"
#include "ImageExporter.h"
#include "PanoramaCaptureTypes.h"
#include "PanoramaResample.h"
#include "RenderExportConsoleVariables.h"
#include "RenderExportLibrary.h"
#include "RenderExportLog.h"
#include "Video/VideoSmokeCommands.h"

#include "Engine/World.h"
#include "GameFramework/PlayerController.h"
#include "HAL/IConsoleManager.h"
#include "IImageWrapper.h"
#include "IImageWrapperModule.h"
#include "Math/Color.h"
#include "Misc/Paths.h"
#include "Modules/ModuleManager.h"
#include "String/Printf.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace
{
// Compares byte by byte, so case folding covers single-byte characters and not multi-byte text.
bool EqualsIgnoreCase(const FString& A, const char* B)
{
    const size_t N = std::strlen(B);
    // Equal lengths are settled first, which keeps the index below inside both strings.
    if (A.size() != N)
        return false;
    for (size_t I = 0; I < N; ++I)
        if (std::tolower(static_cast<unsigned char>(A[I])) != std::tolower(static_cast<unsigned char>(B[I])))
            return false;
    return true;
}

// The first player controller's view point and its camera manager's field of view (90 without one).
void PlayerCamera(UWorld* World, FVector& OutLocation, FRotator& OutRotation, float& OutFOV)
{
    // Seeding the outputs before the lookup means that a lookup which writes nothing still leaves
    // the origin, zero rotation and 90 degrees.
    OutLocation = FVector::ZeroVector;
    OutRotation = FRotator(0, 0, 0);
    OutFOV = 90.0f;
    APlayerController::GetFirstPlayerCamera(World, OutLocation, OutRotation, OutFOV);
}

// Shared by the traced stills and the WebP panorama, so these commands start from the same
// exposure; bOverride stays off while the remaining fields still get definite values.
FRenderCaptureExposure DefaultCommandExposure()
{
    FRenderCaptureExposure Exposure;
    Exposure.bOverride = false;
    Exposure.Method = AEM_Histogram;
    Exposure.bApplyPhysicalCameraExposure = false;
    Exposure.Bias = 0.0f;
    Exposure.MinBrightness = -10.0f;
    Exposure.MaxBrightness = 20.0f;
    Exposure.CameraShutterSpeed = 60.0f;
    Exposure.CameraISO = 100.0f;
    Exposure.CameraAperture = 4.0f;
    return Exposure;
}

void OnCaptureStill(const std::vector<FString>& Words, UWorld* World)
{
    const FStillCommandArgs A = ParseCaptureStillWords(Words);
    if (!World)
    {
        UE_LOG(LogRenderExport, Error, "RenderExport.CaptureStill: no world context.");
        return;
    }
    URenderExportLibrary::CaptureStillFromPlayerCamera(World, A.Resolution, A.Tiles, A.Format, A.Path,
                                                       A.Warmup);
}

void OnCaptureFinal(const std::vector<FString>& Words, UWorld* World)
{
    // The words are prepared before OnCaptureStill checks the world, so the console variables set
    // during preparation have already changed by then.
    OnCaptureStill(PrepareCaptureFinalWords(Words), World);
}

// One body serves both traced commands. The flag selects the word layout in
// ParseTracedCaptureWords, the error text and the capture technique.
void RunTracedCapture(const std::vector<FString>& Words, UWorld* World, bool bPathTracer)
{
    const FTracedCommandArgs A = ParseTracedCaptureWords(Words, bPathTracer);
    if (!World)
    {
        UE_LOG(LogRenderExport, Error,
               bPathTracer ? "RenderExport.CapturePathTracer: no world context."
                           : "RenderExport.CaptureRayTracing: no world context.");
        return;
    }
    FVector Location;
    FRotator Rotation;
    float FOV = 90.0f;
    PlayerCamera(World, Location, Rotation, FOV);
    // Arguments that belong to the other technique get neutral values: path tracing sends warmup
    // 0, while ray tracing sends 0 samples and a clamp of -1.
    URenderExportLibrary::CaptureStill(
        World, A.Resolution, A.Tiles, Location, Rotation, FOV, A.Format, A.Path,
        bPathTracer ? ERenderCaptureTech::PathTracer : ERenderCaptureTech::RayTracing,
        bPathTracer ? 0 : A.Warmup, false, 1.0f, bPathTracer ? A.Spp : 0,
        bPathTracer ? A.MaxPathIntensity : -1.0f, false, 10.0f, false, EImageExportFormat::PNG, true,
        DefaultCommandExposure(), -1.0f, -1, false, EStillUpscaleInputResolution::Auto, false, false);
}

void OnCapturePathTracer(const std::vector<FString>& Words, UWorld* World)
{
    RunTracedCapture(Words, World, true);
}
void OnCaptureRayTracing(const std::vector<FString>& Words, UWorld* World)
{
    RunTracedCapture(Words, World, false);
}

void OnCapturePanoFace(const std::vector<FString>& Words, UWorld* World)
{
    // Each position has its own default, and a word that is not a number reads as 0. The face
    // index is passed on without a range check here.
    const int32 Face = Words.size() >= 1 ? ReadCommandInt(Words[0]) : 0;
    const int32 Size = Words.size() >= 2 ? ReadCommandInt(Words[1]) : 2048;
    const int32 Warmup = Words.size() >= 3 ? ReadCommandInt(Words[2]) : 0;
    const FString Path = Words.size() >= 4 ? Words[3] : FString();
    if (!World)
    {
        UE_LOG(LogRenderExport, Error, "RenderExport.CapturePanoFace: no world context.");
        return;
    }
    URenderExportLibrary::CapturePanoramaFace(World, Face, Size, Warmup, Path);
}

void OnCapturePanoAllFaces(const std::vector<FString>& Words, UWorld* World)
{
    const int32 Size = Words.size() >= 1 ? ReadCommandInt(Words[0]) : 2048;
    const int32 Warmup = Words.size() >= 2 ? ReadCommandInt(Words[1]) : 0;
    const FString Folder = Words.size() >= 3 ? Words[2] : FString();
    if (!World)
    {
        UE_LOG(LogRenderExport, Error, "RenderExport.CapturePanoAllFaces: no world context.");
        return;
    }
    URenderExportLibrary::CapturePanoramaAllFaces(World, Size, Warmup, Folder);
}

void OnCapturePanoWebP(const std::vector<FString>& Words, UWorld* World)
{
    const FPanoWebPCommandArgs A = ParsePanoWebPWords(Words);
    if (!World)
    {
        UE_LOG(LogRenderExport, Error, "RenderExport.CapturePanoWebP: no world context.");
        return;
    }
    FVector Location;
    FRotator Rotation;
    float FOV = 90.0f;
    PlayerCamera(World, Location, Rotation, FOV);
    // The camera supplies just the location. Its rotation and field of view are dropped, because
    // the heading of the panorama comes from the yaw word.
    URenderExportLibrary::CaptureEquirectPanoramaWebP(
        World, Location, A.YawDeg, A.Tech, A.FaceSize, A.Quality, A.Spp, -1.0f, 0, A.Folder,
        DefaultCommandExposure(), 0.0f, 0.0f, 90.0f, -1.0f, false, EStillUpscaleInputResolution::Scale2x);
}

void OnPanoResample(const std::vector<FString>& Words)
{
    // The folder has no default and Words[0] is read below, so an empty list has to stop here.
    if (Words.empty())
    {
        UE_LOG(LogRenderExport, Error,
               "Usage: RenderExport.PanoResample <faceDir> [outW]   (faceDir absolute or a name under "
               "Saved/RenderExport/, e.g. Pano_20260101_120000)");
        return;
    }
    // Width 0 tells ResamplePanoramaFolder to derive the width from the face size.
    const int32 Width = Words.size() >= 2 ? ReadCommandInt(Words[1]) : 0;
    FString Written;
    if (ResamplePanoramaFolder(Words[0], Width, Written))
        UE_LOG(LogRenderExport, Log, "PanoResample: done -> %s", Written);
    else
        UE_LOG(LogRenderExport, Error, "PanoResample: FAILED for '%s'.", Words[0]);
}

void OnTestImageExport(const std::vector<FString>& Words)
{
    RunTestImageExport(Words);
}

// Each row fills one of three handler slots: world and words, words alone, or no arguments. The
// leading nullptr entries decide which slot is meant. The argument order in the capture and
// panorama help texts follows the word positions read by the handlers and parsers, so change the
// two together.
const FExportCommandSpec CommandSpecs[] = {
    {"RenderExport.CaptureStill",
     "Capture a still from the player camera. Args: [Width Height] [TilesX TilesY] [Warmup] [exr|png|jpg] "
     "[path]",
     &OnCaptureStill},
    {"RenderExport.CaptureFinal",
     "Full-quality tiled capture: reflection R-route + GI screen traces + VRAM dump, then capture. Args: "
     "[Width "
     "Height] [TilesX TilesY] [Warmup] [exr|png|jpg] [path]. Pass TilesX TilesY = 0 0 to AUTO-pick the "
     "smallest grid "
     "that fits the 8 GB budget. e.g. 'RenderExport.CaptureFinal 7680 4320 0 0 0 png'.",
     &OnCaptureFinal},
    {"RenderExport.CapturePathTracer",
     "Reference path-traced still capture (world-space GI). Args: [Width Height] [TilesX TilesY] [Spp] "
     "[MaxPathIntensity] [exr|png|jpg] [path]. No args = 1920x1080 single-pass, spp 2048 (Milestone-1 "
     "spike). Giving "
     "W H WITHOUT a tile count AUTO-picks the smallest grid that fits the 8 GB budget (e.g. "
     "'RenderExport.CapturePathTracer 7680 4320'). 5th arg = SAMPLES-PER-PIXEL (== frames per tile), equal "
     "for every "
     "tile => consistent brightness. 6th arg = MaxPathIntensity firefly clamp (default 4; 0 = don't "
     "override, keep "
     "scene value).",
     &OnCapturePathTracer},
    {"RenderExport.CaptureRayTracing",
     "Ray-traced + DLSS-RR still capture (RTXDI direct + pure-Lumen GI). Args: [Width Height] [TilesX "
     "TilesY] "
     "[Warmup] [exr|png|jpg] [path]. No args = 1920x1080 single-pass (Milestone-1 spike). Giving W H WITHOUT "
     "a tile "
     "count AUTO-picks the smallest grid that fits the 8 GB budget (e.g. 'RenderExport.CaptureRayTracing "
     "7680 "
     "4320'). Pass explicit 'TilesX TilesY' to force a grid (e.g. '... 7680 4320 6 6').",
     &OnCaptureRayTracing},
    {"RenderExport.CapturePanoFace",
     "Panorama M1: render ONE cube face (matches the viewport: tonemapped + Manual EV) to verify orientation "
     "+ "
     "brightness. Args: [FaceIdx] [FaceSize] [Warmup] [path]. FaceIdx 0=+X 1=-X 2=+Y 3=-Y 4=+Z(top) "
     "5=-Z(bottom). "
     "Default face 0, 2048^2. Container via r.RenderExport.Panorama.CaptureSource (0=EXR default, 1=PNG "
     "screenshot-exact, 2=raw EXR). Uses the viewport LOCATION (look-direction ignored; faces are a fixed "
     "world "
     "cube).",
     &OnCapturePanoFace},
    {"RenderExport.CapturePanoAllFaces",
     "Panorama M2: render all 6 cube faces serially (shared location + Manual EV -> GI/exposure consistent) "
     "into "
     "one folder as Face_<i>_<name>.<exr|png>. Args: [FaceSize] [Warmup] [OutDir]. Default 2048^2, "
     "params-default "
     "warmup, Saved/RenderExport/Pano_<timestamp>/. A relative OutDir resolves under Saved/RenderExport/ — "
     "the same "
     "folder RenderExport.PanoResample reads from. Container via r.RenderExport.Panorama.CaptureSource "
     "(0=EXR "
     "default, 1=PNG, 2=raw EXR).",
     &OnCapturePanoAllFaces},
    {"RenderExport.CapturePanoWebP",
     "Panorama Milestone A: one-call in-memory equirect -> sphere.webp + cover.webp at the viewport "
     "location. Args: "
     "[FaceSize] [Quality] [OutDir] [YawDeg] [Tech] [Spp]. Default 2048^2, quality 100, yaw 0 (+X), tech 0, "
     "spp 0, "
     "Saved/RenderExport/PanoWebP_<timestamp>/. Tech = 0 默认/Lumen, 1 光追/RayTracing, 2 路追/PathTracer; "
     "Spp is "
     "PER FACE and only applies to tech 2 (the run then costs 6*Spp frames). Renders 6 faces in memory (no "
     "face "
     "files), gathers the equirect (M4 guard-band blend), encodes WebP via OpenCV. Result is logged "
     "(OK/FAILED + "
     "paths).",
     &OnCapturePanoWebP},
    {"RenderExport.PanoResample",
     "Panorama M3: resample a folder of 6 cube faces (Face_0_PosX..Face_5_NegZ, .png/.exr) into "
     "Equirect.<png|exr> (container follows the faces). Args: <faceDir> [outW]. faceDir is absolute or a "
     "name under "
     "Saved/RenderExport/. outW default = round(FaceSize*PI), H = W/2. No capture; pure disk round-trip so "
     "it can be "
     "re-run on any existing Pano_* folder.",
     nullptr, &OnPanoResample},
    {"RenderExport.TestImageExport",
     "Write an alpha-zero 256^2 gradient via ForceOpaqueAlpha as PNG/JPG/WebP (LDR), plus EXR (HDR), to "
     "verify the "
     "standalone encoder (esp. WebP/OpenCV). Args: [dir] (default Saved/RenderExport/ImageExportTest/).",
     nullptr, &OnTestImageExport},
    {"RenderExport.Memory.BeforeLargeAllocation",
     "[ExportMem] 即将发生一次性大块分配(MB, 标签)：出图内存预占先让出这么多，直到进入下一阶段。线程安全。",
     nullptr, &OnBeforeLargeAllocation},
    {"RenderExport.VideoSmoke",
     "Direct MP4 smoke test. Args: mp4 Lumen W H FrameCount FPS YawDeltaDeg OutputDirectory "
     "[CancelAfterFrames]",
     &RunVideoSmoke},
    {"RenderExport.VideoSmokeStatus", "Report the current or most recent RenderExport.VideoSmoke run.",
     nullptr, nullptr, &ReportVideoSmokeStatus},
};

// Registration is a side effect of initialising this constant. It has to stay below CommandSpecs,
// since objects in one translation unit that need dynamic initialisation get it in order of
// definition.
const bool bCommandsRegistered = []
{
    IConsoleManager& Manager = IConsoleManager::Get();
    for (const FExportCommandSpec& Spec : CommandSpecs)
    {
        // The first filled slot wins. The last branch uses NoArgs without testing it, so a row
        // must fill at least one slot.
        if (Spec.WithWorldAndArgs)
            Manager.RegisterConsoleCommand(
                Spec.Name, Spec.Help,
                FConsoleCommandWithWorldAndArgsDelegate::CreateStatic(Spec.WithWorldAndArgs));
        else if (Spec.WithArgs)
            Manager.RegisterConsoleCommand(Spec.Name, Spec.Help,
                                           FConsoleCommandWithArgsDelegate::CreateStatic(Spec.WithArgs));
        else
            Manager.RegisterConsoleCommand(Spec.Name, Spec.Help,
                                           FConsoleCommandDelegate::CreateStatic(Spec.NoArgs));
    }
    return true;
}();

bool FileExists(const FString& Path)
{
    // The error_code overload turns a failed query, such as a denied directory, into false where
    // the other overload would throw.
    std::error_code Error;
    return std::filesystem::is_regular_file(Path, Error);
}

bool DirectoryExists(const FString& Path)
{
    std::error_code Error;
    return !Path.empty() && std::filesystem::is_directory(Path, Error);
}
} // namespace

std::span<const FExportCommandSpec> GetExportCommandSpecs()
{
    // The span views the static table, so it stays valid without the caller owning anything.
    return CommandSpecs;
}

// Parses the leading number and ignores what follows: "12abc" gives 12, and "abc" gives 0.
int32 ReadCommandInt(const FString& Word)
{
    const long long Value = std::strtoll(Word.c_str(), nullptr, 10);
    // The clamp works on the 64-bit value, before narrowing, so 3000000000 becomes 2147483647 and
    // does not wrap to a negative number.
    return int32(std::clamp<long long>(Value, INT32_MIN, INT32_MAX));
}

float ReadCommandFloat(const FString& Word)
{
    // As with the integer reader, text without a leading number gives 0.
    return float(std::strtod(Word.c_str(), nullptr));
}

// EXR is the fallback as well as a choice: "exr", a misspelling and any other unknown word all end
// there.
ERenderOutputFormat ReadCommandFormat(const FString& Word)
{
    if (EqualsIgnoreCase(Word, "png"))
        return ERenderOutputFormat::PNG;
    if (EqualsIgnoreCase(Word, "jpg") || EqualsIgnoreCase(Word, "jpeg"))
        return ERenderOutputFormat::JPEG;
    return ERenderOutputFormat::EXR;
}

// Width and height, and likewise the two tile counts, are taken as pairs. "3840 2160 2" sets the
// resolution but leaves the tiles at their default, because the fourth word is absent.
FStillCommandArgs ParseCaptureStillWords(const std::vector<FString>& W)
{
    FStillCommandArgs A;
    if (W.size() >= 2)
        A.Resolution = FIntPoint(ReadCommandInt(W[0]), ReadCommandInt(W[1]));
    if (W.size() >= 4)
        A.Tiles = FIntPoint(ReadCommandInt(W[2]), ReadCommandInt(W[3]));
    if (W.size() >= 5)
        A.Warmup = ReadCommandInt(W[4]);
    if (W.size() >= 6)
        A.Format = ReadCommandFormat(W[5]);
    if (W.size() >= 7)
        A.Path = W[6];
    return A;
}

std::vector<FString> PrepareCaptureFinalWords(const std::vector<FString>& Words)
{
    // Both lookups may return null when the variable is not registered; that setting is then
    // skipped and the capture goes on.
    if (IConsoleVariable* Inject =
            IConsoleManager::Get().FindConsoleVariable("r.RenderExport.ReflProxy.Inject"))
        Inject->Set("1", ECVF_SetByConsole);
    if (IConsoleVariable* Dump = IConsoleManager::Get().FindConsoleVariable("r.RenderExport.DumpVram"))
        Dump->Set("2", ECVF_SetByConsole);
    std::vector<FString> Out = Words;
    // Exactly two words mean a resolution without a grid. "7680 4320" becomes "7680 4320 0 0",
    // which ParseCaptureStillWords reads as tiles 0x0, the request for an automatic grid. Any
    // other word count passes through unchanged.
    if (Out.size() == 2)
    {
        Out.push_back("0");
        Out.push_back("0");
        UE_LOG(LogRenderExport, Log, "CaptureFinal: no tile count given -> AUTO (fit VRAM budget).");
    }
    UE_LOG(LogRenderExport, Log, "CaptureFinal: ReflProxy.Inject=1, DumpVram=2 -> capturing.");
    return Out;
}

// Both techniques share the first four words and differ from the fifth on. Path tracing has two
// words of its own there, samples and clamp, against one warmup word for ray tracing, so its
// format and path sit one position later.
FTracedCommandArgs ParseTracedCaptureWords(const std::vector<FString>& W, bool bPathTracer)
{
    FTracedCommandArgs A;
    if (W.size() >= 2)
        A.Resolution = FIntPoint(ReadCommandInt(W[0]), ReadCommandInt(W[1]));
    if (W.size() >= 4)
        A.Tiles = FIntPoint(ReadCommandInt(W[2]), ReadCommandInt(W[3]));
    else if (W.size() >= 2)
        A.Tiles = FIntPoint(0, 0);
    if (bPathTracer)
    {
        if (W.size() >= 5)
            A.Spp = std::max(ReadCommandInt(W[4]), 1);
        if (W.size() >= 6)
            A.MaxPathIntensity = std::max(ReadCommandFloat(W[5]), 0.0f);
        if (W.size() >= 7)
            A.Format = ReadCommandFormat(W[6]);
        if (W.size() >= 8)
            A.Path = W[7];
    }
    else
    {
        if (W.size() >= 5)
            A.Warmup = ReadCommandInt(W[4]);
        if (W.size() >= 6)
            A.Format = ReadCommandFormat(W[5]);
        if (W.size() >= 7)
            A.Path = W[6];
    }
    return A;
}

// The folder comes third, ahead of yaw, technique and samples, so setting any of those requires a
// folder word too.
FPanoWebPCommandArgs ParsePanoWebPWords(const std::vector<FString>& W)
{
    FPanoWebPCommandArgs A;
    if (W.size() >= 1)
        A.FaceSize = ReadCommandInt(W[0]);
    if (W.size() >= 2)
        A.Quality = ReadCommandInt(W[1]);
    if (W.size() >= 3)
        A.Folder = W[2];
    if (W.size() >= 4)
        A.YawDeg = ReadCommandFloat(W[3]);
    if (W.size() >= 5)
    {
        const int32 Tech = ReadCommandInt(W[4]);
        // Numbers other than 1 and 2 select Lumen, including the 0 that a non-numeric word
        // produces.
        A.Tech = Tech == 1   ? ERenderCaptureTech::RayTracing
                 : Tech == 2 ? ERenderCaptureTech::PathTracer
                             : ERenderCaptureTech::Lumen;
    }
    if (W.size() >= 6)
        A.Spp = ReadCommandInt(W[5]);
    return A;
}

// Decodes one square face into linear half-float pixels. OutFace is resized before the raw pixels
// are fetched, so after a false return it may hold a size with unfilled pixels; use it only on
// success.
bool LoadCubeFace(const FString& File, FPanoramaFaceImage& OutFace)
{
    std::ifstream In(File, std::ios::binary);
    std::vector<uint8> Bytes;
    // Stream-buffer iterators copy the bytes untouched, without the whitespace skipping of
    // formatted input.
    if (In)
        Bytes.assign(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
    // Covers a file that did not open and a stream that broke. An empty file passes this test and
    // reaches format detection with zero bytes.
    if (!In.is_open() || In.bad())
    {
        UE_LOG(LogRenderExport, Error, "PanoResample: cannot read '%s'.", File);
        return false;
    }
    IImageWrapperModule& Module = FModuleManager::LoadModuleChecked<IImageWrapperModule>("ImageWrapper");
    // The format comes from the bytes, not the extension, so an EXR stored under a .png name still
    // takes the float path below.
    const EImageFormat Format = Module.DetectImageFormat(Bytes.data(), int64(Bytes.size()));
    if (Format == EImageFormat::Invalid)
    {
        UE_LOG(LogRenderExport, Error, "PanoResample: unknown image format '%s'.", File);
        return false;
    }
    const std::shared_ptr<IImageWrapper> Wrapper = Module.CreateImageWrapper(Format);
    if (!Wrapper || !Wrapper->SetCompressed(Bytes.data(), int64(Bytes.size())))
    {
        UE_LOG(LogRenderExport, Error, "PanoResample: decode failed '%s'.", File);
        return false;
    }
    const int32 W = Wrapper->GetWidth(), H = Wrapper->GetHeight();
    // A cube face has to be square; requiring a positive width as well keeps the conversion to
    // size_t below from wrapping.
    if (W != H || W <= 0)
    {
        UE_LOG(LogRenderExport, Error, "PanoResample: face must be square, got %dx%d '%s'.", W, H, File);
        return false;
    }
    // Widened before multiplying, since a 65536-pixel face has 4294967296 pixels, more than int32
    // can hold.
    const size_t Count = size_t(W) * size_t(H);
    std::vector<uint8> Raw;
    OutFace.Size = W;
    OutFace.Pixels.resize(Count);
    if (Format == EImageFormat::EXR)
    {
        // Four 16-bit channels take 8 bytes per pixel, so a 2048 face needs 33554432 bytes. The
        // size test keeps the memcpy from reading past the end of Raw.
        if (!Wrapper->GetRaw(ERGBFormat::RGBAF, 16, Raw) || Raw.size() < Count * 8)
        {
            UE_LOG(LogRenderExport, Error, "PanoResample: GetRaw(EXR) failed '%s'.", File);
            return false;
        }
        // The raw copy depends on FFloat16Color being 8 bytes with its channels in the R, G, B, A
        // order of the requested format.
        std::memcpy(static_cast<void*>(OutFace.Pixels.data()), Raw.data(), Count * 8);
        // Whatever alpha the EXR stored is replaced by 1, unlike the 8-bit path below, which
        // carries the stored alpha over.
        for (FFloat16Color& Pixel : OutFace.Pixels)
            Pixel.A = FFloat16(1.0f);
        return true;
    }
    if (!Wrapper->GetRaw(ERGBFormat::BGRA, 8, Raw) || Raw.size() < Count * 4)
    {
        UE_LOG(LogRenderExport, Error, "PanoResample: GetRaw(LDR) failed '%s'.", File);
        return false;
    }
    for (size_t I = 0; I < Count; ++I)
    {
        // Bytes lie in B, G, R, A order, hence index 2 for red and 0 for blue. Colour goes through
        // the sRGB table to become linear, while alpha is merely scaled: 128 becomes about 0.502.
        const uint8* P = Raw.data() + I * 4;
        OutFace.Pixels[I] = FFloat16Color(
            FLinearColor(FLinearColor::sRGBToLinearTable[P[2]], FLinearColor::sRGBToLinearTable[P[1]],
                         FLinearColor::sRGBToLinearTable[P[0]], float(P[3]) / 255.0f));
    }
    return true;
}

// Finds the folder, derives the face geometry from console variables, loads the six faces,
// resamples them and writes the equirect beside them. The images themselves do not tell it the
// overscan, so that variable must match the value used at capture.
bool ResamplePanoramaFolder(const FString& Typed, int32 RequestedWidth, FString& OutPath)
{
    FString Folder = URenderExportLibrary::ResolveExportPath(Typed);
    // The working-directory copy is tried only if the resolved folder is missing and resolving
    // changed the text by more than letter case; otherwise the same path would be tested twice.
    if (!DirectoryExists(Folder) && !EqualsIgnoreCase(Typed, Folder.c_str()) && DirectoryExists(Typed))
    {
        const FString Absolute = FPaths::ConvertRelativePathToFull(Typed);
        UE_LOG(LogRenderExport, Warning,
               "PanoResample: '%s' not under Saved/RenderExport/ — falling back to the working-directory "
               "copy '%s'. "
               "That is a pre-fix capture; move it under Saved/RenderExport/ or pass an absolute path.",
               Typed, Absolute);
        Folder = Typed;
    }
    // Tested again because Folder may have been switched to the typed path above.
    if (!DirectoryExists(Folder))
    {
        UE_LOG(LogRenderExport, Error, "PanoResample: folder not found '%s' (looked in %s).", Typed,
               URenderExportLibrary::ResolveExportPath(Typed));
        return false;
    }
    const IConsoleVariable* OverscanVar =
        IConsoleManager::Get().FindConsoleVariable("r.RenderExport.Panorama.OverscanDeg");
    float Overscan = 6.0f;
    const char* Label = "assumed default tier, CVar unset";
    // A negative value counts as unset, the same as a missing variable, and leaves the assumed 6
    // degrees in place.
    if (OverscanVar && OverscanVar->GetFloat() >= 0.0f)
    {
        Overscan = OverscanVar->GetFloat();
        Label = "explicit CVar override";
    }
    // The limits hold the half angle between 45 and 75 degrees, where the tangent is finite and
    // about 1 or more, so the divisions below are well behaved.
    Overscan = std::clamp(Overscan, 0.0f, 30.0f);
    const double HalfFov = 45.0 + double(Overscan);
    const IConsoleVariable* BlendVar =
        IConsoleManager::Get().FindConsoleVariable("r.RenderExport.Panorama.EdgeBlend");
    // A missing variable means 1, the full guard band; a negative value is raised to 0.
    const double EdgeBlend = std::max(BlendVar ? double(BlendVar->GetFloat()) : 1.0, 0.0);
    const double TanHalf = std::tan(HalfFov * M_PI / 180.0);
    // Share of the face width on each side that lies outside the 90-degree core. For 6 degrees of
    // overscan tan(51) is about 1.2349, giving (1 - 0.8098) / 2, or about 0.0951. Without overscan
    // the result should be 0, and the max absorbs a tangent rounded to just under 1.
    const double Guard = std::max(0.0, (1.0 - 1.0 / TanHalf) / 2.0);
    // Blend width in the same face-width units: an edge blend of 0.5 with that guard gives about
    // 0.0476.
    const double BlendNorm = EdgeBlend * Guard;
    UE_LOG(
        LogRenderExport, Log,
        "PanoResample: ASSUMING overscan=%.3f (halfFov=%.3f) [%s] — must match how this folder was captured. "
        "edgeBlendFrac=%.3f -> guard=%.5f blendNorm=%.5f",
        double(Overscan), HalfFov, Label, EdgeBlend, Guard, BlendNorm);

    std::vector<FPanoramaFaceImage> Faces(PanoramaFaceCount);
    bool bExr = false;
    for (int32 I = 0; I < PanoramaFaceCount; ++I)
    {
        const FString& Name = GetPanoramaCubeFace(I).Name;
        const FString Base = FPaths::Combine(Folder, Printf("Face_%d_%s", I, Name));
        // PNG is preferred when a face exists in both formats; EXR is looked for only when the PNG
        // is absent.
        FString File = Base + ".png";
        if (!FileExists(File))
        {
            File = Base + ".exr";
            if (!FileExists(File))
            {
                UE_LOG(LogRenderExport, Error, "PanoResample: missing face %d (%s) under '%s'.", I, Name,
                       Folder);
                return false;
            }
            // One EXR face is enough to switch the output, so five PNG faces and one EXR produce
            // Equirect.exr.
            bExr = true;
        }
        if (!LoadCubeFace(File, Faces[size_t(I)]))
            return false;
        UE_LOG(LogRenderExport, Log, "PanoResample: loaded face %d (%s) %d^2 <- %s", I, Name,
               Faces[size_t(I)].Size, File);
    }
    // Taken from the last face loaded. The sizes are not compared in this function; a mismatch is
    // left to the resampler to reject.
    const int32 FaceSize = Faces.back().Size;
    // Dividing by the tangent strips the overscan and leaves the core width; multiplying by pi
    // matches the pixel density at a face centre over a full turn. A 2048 face with 6 degrees of
    // overscan has a core of about 1658 pixels and gives a width of 5210.
    const int32 Width =
        RequestedWidth >= 1 ? RequestedWidth : int32(std::floor(double(FaceSize) / TanHalf * M_PI + 0.5));

    const IConsoleVariable* SeamVar =
        IConsoleManager::Get().FindConsoleVariable("r.RenderExport.Panorama.DebugSeam");
    const bool bSeamMap = SeamVar && SeamVar->GetInt() != 0;
    FPanoramaSeamStats Stats;
    std::vector<FLinearColor> SeamMap;
    FPanoramaResampleOptions Options;
    Options.HalfFovDeg = float(HalfFov);
    Options.BlendNorm = float(BlendNorm);
    Options.YawDeg = 0.0f;
    // The options hold pointers to these locals, so Stats and SeamMap must outlive the resample
    // call. Statistics are gathered on every run, the per-pixel map only when the debug variable
    // asks for it.
    Options.SeamStats = &Stats;
    Options.SeamMap = bSeamMap ? &SeamMap : nullptr;
    int32 OutW = 0, OutH = 0;
    std::vector<FLinearColor> Pixels;
    if (!ResampleCubeToEquirect(Faces, Width, OutW, OutH, Pixels, Options))
    {
        UE_LOG(LogRenderExport, Error, "PanoResample: resample failed (missing face or size mismatch).");
        return false;
    }
    // The source pixels are no longer needed and are freed before encoding; six 2048 faces hold
    // 201326592 bytes. FaceSize was copied out earlier because the log lines below still use it.
    Faces.clear();
    const FString File = FPaths::Combine(Folder, bExr ? "Equirect.exr" : "Equirect.png");
    // Filled in before the write, so the path is meaningful only when the function returns true.
    OutPath = File;
    if (!SaveLinearImageFile(File, Pixels, OutW, OutH, bExr))
    {
        UE_LOG(LogRenderExport, Error, "PanoResample: failed to write '%s'.", File);
        return false;
    }
    UE_LOG(LogRenderExport, Log, "PanoResample: wrote equirect %dx%d (face %d^2, %s) -> %s", OutW, OutH,
           FaceSize, bExr ? "EXR/linear" : "PNG/sRGB", File);
    // The divisor is held to at least 1, so empty statistics print 0% instead of dividing by zero.
    UE_LOG(
        LogRenderExport, Log,
        "PanoResample: seam check — blended %.1f%% of pixels, overlap-band diff max=%.4f mean=%.5f (linear).",
        100.0 * double(Stats.BlendedPixels) / double(std::max<int64>(1, Stats.TotalPixels)),
        double(Stats.MaxDiff), double(Stats.MeanDiff));
    UE_LOG(LogRenderExport, Log,
           "PanoResample: seam context — tech=unknown(no sidecar) loc=unknown(no sidecar) yaw=0.00 "
           "overscan=%.2f(%s) "
           "file=%d^2 coreImplied=%d equirect=%dx%d edgeBlendFrac=%.2f blendNorm=%.5f",
           double(Overscan), Label, FaceSize, int32(std::floor(double(FaceSize) / TanHalf + 0.5)), OutW, OutH,
           EdgeBlend, BlendNorm);
    UE_LOG(LogRenderExport, Log, "PanoResample: seam by cube edge (sRGB code, worst |dc| first) — %s",
           MeasureSeamStatistics(Stats, PanoramaEdgeCount));
    // The size comparison ensures that the map has one entry per output pixel before it is saved
    // with the same dimensions. A failed write here does not change the return value, as the
    // equirect is already on disk.
    if (bSeamMap && SeamMap.size() == Pixels.size())
    {
        const FString SeamFile = FPaths::Combine(Folder, bExr ? "SeamDiff.exr" : "SeamDiff.png");
        if (SaveLinearImageFile(SeamFile, SeamMap, OutW, OutH, bExr))
            UE_LOG(LogRenderExport, Log, "PanoResample: wrote seam map (x8) -> %s", SeamFile);
    }
    return true;
}

// Returns how many of the four formats were written, from 0 to 4.
int32 RunTestImageExport(const std::vector<FString>& Words)
{
    const FString Folder = Words.empty()
                               ? FPaths::Combine(FPaths::ProjectSavedDir(), "RenderExport", "ImageExportTest")
                               : URenderExportLibrary::ResolveExportPath(Words[0]);
    constexpr int32 Size = 256;
    std::vector<FColor> Colors(size_t(Size) * Size);
    std::vector<FLinearColor> Linear(size_t(Size) * Size);
    for (int32 Y = 0; Y < Size; ++Y)
        for (int32 X = 0; X < Size; ++X)
        {
            // Alpha is 0 in each 8-bit pixel so that the written files show whether opaque alpha
            // was forced.
            Colors[size_t(Y) * Size + X] = FColor(uint8(X), uint8(Y), 128, 0);
            // The float gradient climbs to 4.0 at index 255, well above the 1.0 ceiling of 8-bit
            // formats, so clipping in the EXR would show.
            Linear[size_t(Y) * Size + X] = FLinearColor(4.0f * X / 255.0f, 4.0f * Y / 255.0f, 0.5f, 1.0f);
        }
    int32 Succeeded = 0;
    for (EImageExportFormat Format : {EImageExportFormat::PNG, EImageExportFormat::JPEG,
                                      EImageExportFormat::WebP, EImageExportFormat::EXR})
    {
        const FString Path = FPaths::Combine(Folder, Printf("test.%s", GetImageExtension(Format)));
        // EXR takes the float buffer through SaveLinearColors; the other three share the packed
        // BGRA bytes, 256 * 256 * 4 = 262144 of them. A failure is counted and logged without
        // ending the loop, so one broken encoder does not hide the results of the rest.
        const bool bOk =
            Format == EImageExportFormat::EXR
                ? SaveLinearColors(Path, Format, Linear, Size, Size, 100, false)
                : ImageExporter::SavePacked(Path, Format, Colors.data(), int64(Colors.size() * 4), Size, Size,
                                            ImageExporter::LayoutBGRA8, 100, true);
        Succeeded += bOk;
        UE_LOG(LogRenderExport, Log, "TestImageExport: %s  %s", bOk ? "OK  " : "FAIL", Path);
    }
    UE_LOG(LogRenderExport, Log, "TestImageExport: %d/%d succeeded (WebP supported=%d) -> %s", Succeeded, 4,
           1, Folder);
    return Succeeded;
}
