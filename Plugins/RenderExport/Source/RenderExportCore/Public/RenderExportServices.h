// Pure helpers the panorama and video export shares with the stills: the Lumen denoise state line and
// extended-length paths. The upscale render size, the peak-memory curve and the cube faces are the
// panorama's (GetUpscaleInputSize, EstimateRenderMemoryGiB, GetPanoramaCubeFace).
#pragma once
#include "CoreTypes.h"
#include "Math/IntPoint.h"
#include "RenderCaptureTypes.h"

// "rrMode=%d dlss=%d ..." with the current values of the fourteen denoise variables (-1 when absent).
FString DescribeLumenDenoiseState();

// Backslashes and the "\\?\" (or "\\?\UNC\") prefix of the extended-length form. Unused on Linux,
// where paths have no length limit to lift; kept for the path texts the panorama code logs.
FString MakeExtendedLengthPath(const FString& Path);
