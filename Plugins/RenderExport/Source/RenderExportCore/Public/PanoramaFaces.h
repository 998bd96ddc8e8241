// The six cube faces of a panorama and the retained face image. Core only, so the resampler and its
// benchmark link without the rest of the export. Any thread once the table is built.
#pragma once
#include "CoreTypes.h"
#include "Math/Float16Color.h"
#include "Math/Rotator.h"
#include "Math/Vector.h"
#include <vector>

// One world-aligned cube face. Engine axes: X forward, Y right, Z up.
struct FPanoramaCubeFace
{
    FString Name;
    FRotator Rotation;
    FVector Forward;
    FVector Right;
    FVector Up;
};

inline constexpr int32 PanoramaFaceCount = 6;

// Faces in capture order PosX, NegX, PosY, NegY, PosZ, NegZ; Index is clamped to 0..5.
const FPanoramaCubeFace& GetPanoramaCubeFace(int32 Index);

// One retained face of an in-memory panorama: Size x Size half-float RGBA texels, rows top to bottom.
struct FPanoramaFaceImage
{
    std::vector<FFloat16Color> Pixels;
    int32 Size = 0;
};
