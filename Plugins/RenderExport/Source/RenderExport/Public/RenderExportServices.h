// Pure helpers the panorama and video export shares with the stills: upscale render sizes, the
// path-traced peak-memory curve, the Lumen denoise state line, cube faces and extended-length paths.
#pragma once
#include "CoreTypes.h"
#include "Math/IntPoint.h"
#include "Math/Rotator.h"
#include "Math/Vector.h"
#include "RenderCaptureTypes.h"

// The render size a neural still upscale starts from (Auto counts as Scale2x).
FIntPoint UpscaleRenderSizeForOutput(int32 Width, int32 Height, EStillUpscaleInputResolution Input);
// Predicted peak private memory of a path-traced export in GiB, from the measured six-point table.
double PeakMemoryCurveGiB(double Megapixels);
// "rrMode=%d dlss=%d ..." with the current values of the fourteen denoise variables (-1 when absent).
FString DescribeLumenDenoiseState();

struct FCubeFaceInfo
{
    FString Name;
    FRotator Rotation;
    FVector Forward;
    FVector Right;
    FVector Up;
};
// The face's static record; the index is clamped to 0..5. Any thread.
const FCubeFaceInfo& GetCubeFaceInfo(int32 FaceIndex);

// Backslashes and the "\\?\" (or "\\?\UNC\") prefix of the extended-length form. Unused on Linux,
// where paths have no length limit to lift; kept for the path texts the panorama code logs.
FString MakeExtendedLengthPath(const FString& Path);
