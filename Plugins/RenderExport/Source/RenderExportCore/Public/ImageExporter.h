// The one encoder and writer of exported images, and the replacing move that publishes a finished
// temporary file. Stateless; any thread.
#pragma once
#include "CoreTypes.h"
#include "Math/Color.h"
#include "RenderCaptureTypes.h"
#include <vector>

class FImageCompositor;

namespace ImageExporter
{
// Layouts of SavePacked: 0 BGRA8 (sRGB), 1 half-float RGBA (linear), 2 float RGBA (linear).
enum ELayout : int32
{
    LayoutBGRA8 = 0,
    LayoutHalfRGBA = 1,
    LayoutFloatRGBA = 2,
};

// Converts to what the container needs, encodes (PNG, JPEG, EXR through "ImageWrapper", WebP through
// OpenCV) and writes Path, creating its folder. False, with an error line, on any failure.
bool SavePacked(const FString& Path, EImageExportFormat Format, const void* Data, int64 ByteCount,
                int32 Width, int32 Height, int32 Layout, int32 Quality, bool bForceOpaque);
} // namespace ImageExporter

// Resolves the feathering, repairs alpha when asked (not for EXR) and saves the compositor's image.
bool SaveCompositedImage(FImageCompositor& Compositor, const FString& Path, EImageExportFormat Format,
                         int32 Quality, bool bForceOpaque);
bool SaveLinearColors(const FString& Path, EImageExportFormat Format, const std::vector<FLinearColor>& Colors,
                      int32 Width, int32 Height, int32 Quality, bool bForceOpaque);
// PNG (8-bit sRGB) or EXR (half) of linear colours, without log lines.
bool SaveLinearImageFile(const FString& Path, const std::vector<FLinearColor>& Colors, int32 Width,
                         int32 Height, bool bExr);

// Moves a complete temporary file over the final path in one replacing rename. Both paths must name
// different files in the same folder (compared exactly: the file system is case-sensitive). The
// temporary file and its folder are synced so the new contents survive a crash. On failure the
// temporary file stays where it is and the final path is untouched.
bool PublishFileAtomically(const FString& TemporaryPath, const FString& FinalPath);
// "<Path>.<process id>-<32 hex digits>.tmp"; first removes the temporaries that killed runs left in
// the folder.
FString MakeTemporaryOutputPath(const FString& Path);
// Deletes a file whatever its permission bits; a missing file is fine.
void DeleteFileIfPresent(const FString& Path);
