/*
 * Encodes a panorama and its square cover to temporary files, then moves them onto their final
 * names. Encoding completes for both images before publishing deletes or replaces anything, so a
 * slow or failed encode leaves the earlier pair in place until then. An empty temporary path is
 * the signal that an image could not be encoded, and the publishing stage chooses which old files
 * to remove from it.
 */
#include "PanoramaWebPFiles.h"

#include "ImageExporter.h"
#include "Misc/Paths.h"
#include "RenderExportLog.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

bool MakePanoramaCover(const std::vector<FLinearColor>& Equirect, int32 Width, int32 Height, int32 Side,
                       std::vector<FLinearColor>& Out)
{
    if (Width < 1 || Height < 1 || Side < 1 || Equirect.size() < size_t(int64(Width) * Height))
    {
        return false;
    }
    // A 4096 x 2048 image gives Crop 1024, X0 1536 and Y0 512, and Side 256 then makes Scale 4.
    // The outer max keeps a one-row image usable, where Height / 2 is 0.
    const int32 Crop = std::max(std::min({Width, Height, Height / 2}), 1);
    const int32 X0 = (Width - Crop) / 2;
    const int32 Y0 = (Height - Crop) / 2;
    const float Scale = float(Crop) / float(Side);
    std::vector<FLinearColor> Cover(size_t(Side) * size_t(Side));
    for (int32 J = 0; J < Side; ++J)
    {
        // Maps pixel centre to pixel centre, hence the half added and then removed. With the
        // numbers above, row 0 gives 0.5 x 4 + 512 - 0.5 = 513.5, so rows 513 and 514 are mixed
        // equally.
        const float Y = (float(J) + 0.5f) * Scale + float(Y0) - 0.5f;
        // Enlarging a tiny crop can put Y below 0, as with a 4 x 2 image. The clamps then pick row
        // 0 with weight 0 instead of reading outside the buffer.
        const int32 Ya = std::clamp(int32(std::floor(Y)), 0, Height - 1);
        const int32 Yb = std::clamp(Ya + 1, 0, Height - 1);
        const float Fy = std::clamp(Y - float(Ya), 0.0f, 1.0f);
        for (int32 I = 0; I < Side; ++I)
        {
            const float X = (float(I) + 0.5f) * Scale + float(X0) - 0.5f;
            const int32 Xa = std::clamp(int32(std::floor(X)), 0, Width - 1);
            const int32 Xb = std::clamp(Xa + 1, 0, Width - 1);
            const float Fx = std::clamp(X - float(Xa), 0.0f, 1.0f);
            const FLinearColor& C00 = Equirect[size_t(Ya) * Width + Xa];
            const FLinearColor& C10 = Equirect[size_t(Ya) * Width + Xb];
            const FLinearColor& C01 = Equirect[size_t(Yb) * Width + Xa];
            const FLinearColor& C11 = Equirect[size_t(Yb) * Width + Xb];
            // Blends along X on both rows, then between the rows along Y. Source alpha is not
            // read.
            auto Mix = [&](float A00, float A10, float A01, float A11)
            {
                const float Top = A00 + (A10 - A00) * Fx;
                const float Bottom = A01 + (A11 - A01) * Fx;
                return Top + (Bottom - Top) * Fy;
            };
            Cover[size_t(J) * Side + I] =
                FLinearColor(Mix(C00.R, C10.R, C01.R, C11.R), Mix(C00.G, C10.G, C01.G, C11.G),
                             Mix(C00.B, C10.B, C01.B, C11.B), 1.0f);
        }
    }
    Out = std::move(Cover);
    return true;
}

namespace
{
// A complete temporary file beside FinalPath, or empty when encoding failed.
FString EncodeOne(const FString& FinalPath, const std::vector<FLinearColor>& Pixels, int32 Width,
                  int32 Height, int32 Quality)
{
    const FString Temporary = MakeTemporaryOutputPath(FinalPath);
    if (ImageExporter::SavePacked(Temporary, EImageExportFormat::WebP, Pixels.data(),
                                  int64(Pixels.size() * sizeof(FLinearColor)), Width, Height,
                                  ImageExporter::LayoutFloatRGBA, Quality, true))
    {
        return Temporary;
    }
    // A failed save may have left a partial file, so it is removed before the empty path reports
    // the failure.
    DeleteFileIfPresent(Temporary);
    return FString();
}

// Consumes the temporary: it is either moved to FinalPath or deleted, so a failed publish leaves
// no stray file.
bool PublishOne(const FString& Temporary, const FString& FinalPath)
{
    if (Temporary.empty())
    {
        return false;
    }
    if (PublishFileAtomically(Temporary, FinalPath))
    {
        return true;
    }
    DeleteFileIfPresent(Temporary);
    return false;
}
} // namespace

FPanoramaPairTemporaries EncodePanoramaPair(const FString& OutputDir,
                                            const std::vector<FLinearColor>& Equirect, int32 Width,
                                            int32 Height, int32 Quality)
{
    FPanoramaPairTemporaries Temporaries;
    const int32 Clamped = std::clamp(Quality, 1, 100);
    // Guards the sphere alone; MakePanoramaCover makes its own size check, so the two images
    // succeed or fail independently.
    if (Width >= 1 && Height >= 1 && Equirect.size() >= size_t(int64(Width) * Height))
    {
        Temporaries.Sphere =
            EncodeOne(FPaths::Combine(OutputDir, "sphere.webp"), Equirect, Width, Height, Clamped);
    }
    std::vector<FLinearColor> Cover;
    // The cover is cut from the float pixels, not from the encoded sphere, so it does not need the
    // sphere file to exist.
    if (MakePanoramaCover(Equirect, Width, Height, PanoramaCoverSize, Cover))
    {
        Temporaries.Cover = EncodeOne(FPaths::Combine(OutputDir, "cover.webp"), Cover, PanoramaCoverSize,
                                      PanoramaCoverSize, Clamped);
    }
    return Temporaries;
}

FPanoramaWebPWriteResult PublishPanoramaPair(const FString& OutputDir,
                                             const FPanoramaPairTemporaries& Temporaries,
                                             const std::function<void(EPanoramaPublishStep)>& OnStep)
{
    FPanoramaWebPWriteResult Result;
    // Returns before the first step, so OnStep is not called either.
    if (Temporaries.Sphere.empty() && Temporaries.Cover.empty())
    {
        return Result;
    }
    const auto Step = [&](EPanoramaPublishStep Done)
    {
        // Calling an empty std::function would throw, and the default argument is empty.
        if (OnStep)
        {
            OnStep(Done);
        }
    };
    const FString SpherePath = FPaths::Combine(OutputDir, "sphere.webp");
    const FString CoverPath = FPaths::Combine(OutputDir, "cover.webp");
    // The old cover would not match the new sphere, and the old sphere not the new cover.
    DeleteFileIfPresent(CoverPath);
    if (Temporaries.Sphere.empty())
    {
        DeleteFileIfPresent(SpherePath);
    }
    Step(EPanoramaPublishStep::OldFilesCleared);
    Result.bSphereWritten = PublishOne(Temporaries.Sphere, SpherePath);
    // Covers a sphere that was encoded but could not be moved: the earlier sphere must go before
    // the new cover appears beside it. With no new cover coming, the earlier sphere is left where
    // it is.
    if (!Result.bSphereWritten && !Temporaries.Cover.empty())
    {
        DeleteFileIfPresent(SpherePath);
    }
    Step(EPanoramaPublishStep::SpherePublished);
    Result.bCoverWritten = PublishOne(Temporaries.Cover, CoverPath);
    Step(EPanoramaPublishStep::CoverPublished);
    // Paths are filled from the publish results, so a file that was encoded but not moved is not
    // reported.
    if (Result.bSphereWritten)
    {
        Result.SpherePath = SpherePath;
    }
    if (Result.bCoverWritten)
    {
        Result.CoverPath = CoverPath;
    }
    return Result;
}

FPanoramaWebPWriteResult WritePanoramaWebPFiles(const FString& OutputDir,
                                                const std::vector<FLinearColor>& Equirect, int32 Width,
                                                int32 Height, int32 Quality)
{
    return PublishPanoramaPair(OutputDir, EncodePanoramaPair(OutputDir, Equirect, Width, Height, Quality));
}
