// The two files of a WebP panorama: "sphere.webp", the whole equirectangular image, and "cover.webp",
// its centre square at 256 x 256. Game thread (the encoder is not shared).
#pragma once
#include "CoreTypes.h"
#include "Math/Color.h"
#include <vector>

inline constexpr int32 PanoramaCoverSize = 256;

// The centre square (side min(W, H, H / 2)) of a W x H equirectangular image, bilinearly scaled to
// Side x Side, alpha 1. False, with Out untouched, for an empty or short image or Side < 1.
bool MakePanoramaCover(const std::vector<FLinearColor>& Equirect, int32 Width, int32 Height, int32 Side,
                       std::vector<FLinearColor>& Out);

struct FPanoramaWebPWriteResult
{
    FString SpherePath; // set only when the file was written
    FString CoverPath;
    bool bSphereWritten = false;
    bool bCoverWritten = false;
    bool AllWritten() const { return bSphereWritten && bCoverWritten; }
};

// Encodes both files (opaque, Quality clamped to 1..100) into OutputDir. Each goes to a temporary
// name in that folder and replaces the final name only when complete, so a failure leaves any earlier
// file of that name as it was. The cover is attempted even when the sphere fails.
FPanoramaWebPWriteResult WritePanoramaWebPFiles(const FString& OutputDir, const std::vector<FLinearColor>& Equirect,
                                                int32 Width, int32 Height, int32 Quality);
