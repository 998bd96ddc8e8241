// The export's twelve console commands: their registration table, the word rules of each, and the two
// tools that need no capture (the cube-face folder resampler and the encoder self-test).
#pragma once
#include "CoreTypes.h"
#include "Math/IntPoint.h"
#include "PanoramaFaces.h"
#include "RenderCaptureTypes.h"

#include <span>
#include <vector>

class UWorld;

struct FExportCommandSpec
{
    const char* Name;
    const char* Help;
    // Exactly one handler is set.
    void (*WithWorldAndArgs)(const std::vector<FString>&, UWorld*) = nullptr;
    void (*WithArgs)(const std::vector<FString>&) = nullptr;
    void (*NoArgs)() = nullptr;
};
std::span<const FExportCommandSpec> GetExportCommandSpecs();

// Word readers: leading blanks and a sign accepted, reading stops at the first non-digit, 0 for a word
// that does not start with a number.
int32 ReadCommandInt(const FString& Word);
float ReadCommandFloat(const FString& Word);
// "png" PNG, "jpg"/"jpeg" JPEG (any case), anything else EXR.
ERenderOutputFormat ReadCommandFormat(const FString& Word);

struct FStillCommandArgs
{
    FIntPoint Resolution = FIntPoint(3840, 2160);
    FIntPoint Tiles = FIntPoint(1, 1);
    int32 Warmup = 0;
    ERenderOutputFormat Format = ERenderOutputFormat::PNG;
    FString Path;
};
FStillCommandArgs ParseCaptureStillWords(const std::vector<FString>& Words);
// Sets r.RenderExport.ReflProxy.Inject 1 and r.RenderExport.DumpVram 2 at console priority, logs, and
// returns the words RenderExport.CaptureStill then runs with (two words get "0 0": an automatic grid).
std::vector<FString> PrepareCaptureFinalWords(const std::vector<FString>& Words);

struct FTracedCommandArgs
{
    FIntPoint Resolution = FIntPoint(1920, 1080);
    FIntPoint Tiles = FIntPoint(1, 1);
    int32 Spp = 2048;
    float MaxPathIntensity = 4.0f;
    int32 Warmup = 0;
    ERenderOutputFormat Format = ERenderOutputFormat::PNG;
    FString Path;
};
// RenderExport.CapturePathTracer (bPathTracer) or RenderExport.CaptureRayTracing.
FTracedCommandArgs ParseTracedCaptureWords(const std::vector<FString>& Words, bool bPathTracer);

struct FPanoWebPCommandArgs
{
    int32 FaceSize = 2048;
    int32 Quality = 100;
    FString Folder;
    float YawDeg = 0.0f;
    ERenderCaptureTech Tech = ERenderCaptureTech::Lumen;
    int32 Spp = 0;
};
FPanoWebPCommandArgs ParsePanoWebPWords(const std::vector<FString>& Words);

// RenderExport.PanoResample without the command's own lines: resamples Face_<i>_<name>.png|.exr of the
// folder into Equirect.png|exr there. False with an error line naming the cause.
bool ResamplePanoramaFolder(const FString& TypedFolder, int32 RequestedWidth, FString& OutPath);
// A square face file as half-float linear RGBA; false with an error line.
bool LoadCubeFace(const FString& File, FPanoramaFaceImage& OutFace);
// RenderExport.TestImageExport: the number of the four files written.
int32 RunTestImageExport(const std::vector<FString>& Words);
