// The two files of a WebP panorama: "sphere.webp", the whole equirectangular image, and "cover.webp",
// its centre square at 256 x 256. Game thread (the encoder is not shared).
#pragma once
#include "CoreTypes.h"
#include "Math/Color.h"
#include <functional>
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

// Encodes both files (opaque, Quality clamped to 1..100) into OutputDir: EncodePanoramaPair, then
// PublishPanoramaPair. The cover is attempted even when the sphere fails. When neither could be
// encoded, earlier files of those names stay as they were.
FPanoramaWebPWriteResult WritePanoramaWebPFiles(const FString& OutputDir,
                                                const std::vector<FLinearColor>& Equirect, int32 Width,
                                                int32 Height, int32 Quality);

// The complete temporary files of a pair, beside their final names; empty for one not encoded.
struct FPanoramaPairTemporaries
{
    FString Sphere;
    FString Cover;
};
FPanoramaPairTemporaries EncodePanoramaPair(const FString& OutputDir,
                                            const std::vector<FLinearColor>& Equirect, int32 Width,
                                            int32 Height, int32 Quality);

// The points of PublishPanoramaPair a test may stop at.
enum class EPanoramaPublishStep : uint8
{
    OldFilesCleared,
    SpherePublished,
    CoverPublished,
};
// Moves the temporaries onto "sphere.webp" and "cover.webp" so that no reader, and no run killed
// midway, ever finds a new image beside an old one of an earlier run: the old cover goes first (and
// the old sphere when no new one takes its place), then the sphere is published, then the cover. A
// killed run leaves the old pair, the old sphere alone, or the new sphere alone. Nothing is touched
// when both temporaries are empty. OnStep, when set, runs after each step.
FPanoramaWebPWriteResult PublishPanoramaPair(const FString& OutputDir,
                                             const FPanoramaPairTemporaries& Temporaries,
                                             const std::function<void(EPanoramaPublishStep)>& OnStep = {});
