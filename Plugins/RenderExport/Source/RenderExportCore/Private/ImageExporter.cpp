// OpenCV first: the engine defines a check macro that its headers use as a name.
#include <opencv2/imgcodecs.hpp>

#include "ImageExporter.h"

#include "ImageCompositor.h"
#include "RenderExportLog.h"

#include "HAL/PlatformTime.h"
#include "HAL/ProcessTemporaries.h"
#include "IImageWrapperModule.h"
#include "ImageUtils.h"
#include "Math/Float16.h"
#include "Misc/FileHelper.h"
#include "Misc/Guid.h"
#include "Misc/Paths.h"
#include "Modules/ModuleManager.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// Copies the buffer with raw writes and never syncs it. Truncation happens at open, so a failure
// part way leaves a short file on disk, and callers must go by the return value.
bool WritePlainFile(const std::vector<uint8>& Bytes, const FString& Path)
{
    // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link. The 0666
    // mode is narrowed by the process umask.
    const int Fd = ::open(Path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (Fd < 0)
        return false;
    size_t Done = 0;
    while (Done < Bytes.size())
    {
        const ssize_t Written = ::write(Fd, Bytes.data() + Done, Bytes.size() - Done);
        // A signal interrupted the call before any byte was taken, so the same range is tried
        // again with Done unchanged.
        if (Written < 0 && errno == EINTR)
            continue;
        if (Written <= 0)
            break;
        Done += size_t(Written);
    }
    // The close comes before the size test so that the descriptor is released after a partial
    // write too. Its result counts because some file systems report a delayed write error only
    // here.
    const bool bClosed = ::close(Fd) == 0;
    return Done == Bytes.size() && bClosed;
}

// Last step for the encoders that SavePacked reaches. The end of the name picks the route:
// "a.png.x.tmp" goes to WritePlainFile and "a.png" to SaveArrayToFile. A path that is just ".tmp"
// has size 4, not more, so it takes the second route.
bool WriteEncodedImage(const std::vector<uint8>& Bytes, const FString& Path)
{
    // Empty output counts as a failed encode; writing it would leave a zero-length file at the
    // target path.
    if (Bytes.empty())
    {
        UE_LOG(LogRenderExport, Error, "ImageExporter: encoder produced no data for '%s'.", Path.c_str());
        return false;
    }
    UE_LOG(LogRenderExport, Log, "[ImageSaveDiag] write-begin bytes=%lld path=%s", (long long)Bytes.size(),
           Path.c_str());
    const double Start = FPlatformTime::Seconds();
    // A folder that can't be created isn't reported here, because the write below then fails and
    // is logged.
    std::error_code Ignored;
    const FString Folder = FPaths::GetPath(Path);
    if (!Folder.empty())
        std::filesystem::create_directories(Folder, Ignored);
    // A temporary file is written plainly: the publish that follows syncs it and moves it into place.
    // Any other path is replaced atomically on its own.
    const bool bOk = Path.size() > 4 && Path.compare(Path.size() - 4, 4, ".tmp") == 0
                         ? WritePlainFile(Bytes, Path)
                         : FFileHelper::SaveArrayToFile(Bytes, Path.c_str());
    UE_LOG(LogRenderExport, Log, "[ImageSaveDiag] write-end success=%d seconds=%.3f bytes=%lld path=%s",
           int32(bOk), FPlatformTime::Seconds() - Start, (long long)Bytes.size(), Path.c_str());
    if (!bOk)
    {
        UE_LOG(LogRenderExport, Error, "ImageExporter: failed to write '%s'.", Path.c_str());
    }
    return bOk;
}

IImageWrapperModule& Codecs()
{
    return FModuleManager::LoadModuleChecked<IImageWrapperModule>("ImageWrapper");
}

// Bgra must hold Width * Height * 4 bytes with no padding between rows. Quality goes to the
// wrapper as given, without the clamp that SaveWebpImage applies.
bool EncodeWithImageWrapper(EImageFormat ImageFormat, const uint8* Bgra, int32 Width, int32 Height,
                            int32 Quality, const FString& Path)
{
    const std::shared_ptr<IImageWrapper> Wrapper = Codecs().CreateImageWrapper(ImageFormat);
    if (!Wrapper)
    {
        UE_LOG(LogRenderExport, Error, "ImageExporter: could not create image wrapper for '%s'.",
               Path.c_str());
        return false;
    }
    // The cast comes first so the whole product is 64-bit: 30000 x 20000 x 4 is 2,400,000,000,
    // which would overflow an int32.
    if (!Wrapper->SetRaw(Bgra, int64(Width) * Height * 4, Width, Height, ERGBFormat::BGRA, 8))
    {
        UE_LOG(LogRenderExport, Error, "ImageExporter: SetRaw(LDR) failed for '%s'.", Path.c_str());
        return false;
    }
    UE_LOG(LogRenderExport, Log, "[ImageSaveDiag] encode-begin format=%d size=%dx%d quality=%d path=%s",
           ImageFormat == EImageFormat::PNG ? 0 : 1, Width, Height, Quality, Path.c_str());
    const double Start = FPlatformTime::Seconds();
    const std::vector<uint8> Bytes = Wrapper->GetCompressed(Quality);
    UE_LOG(LogRenderExport, Log, "[ImageSaveDiag] encode-end seconds=%.3f bytes=%lld path=%s",
           FPlatformTime::Seconds() - Start, (long long)Bytes.size(), Path.c_str());
    return WriteEncodedImage(Bytes, Path);
}

// Half holds four 16-bit values per pixel in R, G, B, A order, hence the 8 bytes per pixel. There
// is no quality parameter; a fixed 100 is passed when compressing.
bool SaveExrImage(const uint16* Half, int32 Width, int32 Height, const FString& Path)
{
    const std::shared_ptr<IImageWrapper> Wrapper = Codecs().CreateImageWrapper(EImageFormat::EXR);
    if (!Wrapper)
    {
        UE_LOG(LogRenderExport, Error, "ImageExporter: could not create EXR wrapper for '%s'.", Path.c_str());
        return false;
    }
    if (!Wrapper->SetRaw(Half, int64(Width) * Height * 8, Width, Height, ERGBFormat::RGBAF, 16))
    {
        UE_LOG(LogRenderExport, Error, "ImageExporter: SetRaw(EXR) failed for '%s'.", Path.c_str());
        return false;
    }
    UE_LOG(LogRenderExport, Log, "[ImageSaveDiag] encode-begin format=EXR size=%dx%d path=%s", Width, Height,
           Path.c_str());
    const double Start = FPlatformTime::Seconds();
    const std::vector<uint8> Bytes = Wrapper->GetCompressed(100);
    UE_LOG(LogRenderExport, Log, "[ImageSaveDiag] encode-end seconds=%.3f bytes=%lld path=%s",
           FPlatformTime::Seconds() - Start, (long long)Bytes.size(), Path.c_str());
    return WriteEncodedImage(Bytes, Path);
}

bool SaveWebpImage(const uint8* Bgra, int32 Width, int32 Height, int32 Quality, bool bForceOpaque,
                   const FString& Path)
{
    // OpenCV treats a WebP quality above 100 as a request for lossless output, so the clamp keeps
    // the encode lossy. The log below prints the unclamped number: a Quality of 0 is logged as 0
    // but encoded as 1.
    const std::vector<int> Parameters = {cv::IMWRITE_WEBP_QUALITY, std::clamp(Quality, 1, 100)};
    UE_LOG(LogRenderExport, Log, "[ImageSaveDiag] encode-begin format=WebP size=%dx%d quality=%d path=%s",
           Width, Height, Quality, Path.c_str());
    const double Start = FPlatformTime::Seconds();
    std::vector<uint8> Encoded;
    const bool bOk =
        FImageUtils::EncodeWithOpenCV(".webp", Width, Height, Bgra, bForceOpaque, Parameters, Encoded);
    UE_LOG(LogRenderExport, Log, "[ImageSaveDiag] encode-end success=%d seconds=%.3f bytes=%llu path=%s",
           int32(bOk), FPlatformTime::Seconds() - Start, (unsigned long long)Encoded.size(), Path.c_str());
    if (!bOk || Encoded.empty())
    {
        UE_LOG(LogRenderExport, Error, "ImageExporter: cv::imencode(webp) failed for '%s'.", Path.c_str());
        return false;
    }
    return WriteEncodedImage(Encoded, Path);
}

// Forced opacity is handled here only for PNG. WebP passes the flag on to its encoder, and JPEG
// needs nothing because the format stores no alpha.
bool SaveLdrImage(EImageExportFormat Format, const uint8* Bgra, int32 Width, int32 Height, int32 Quality,
                  bool bForceOpaque, const FString& Path)
{
    const size_t Count = size_t(Width) * Height;
    // Declared outside the branch because Bgra may be pointed at its storage, which has to live
    // until the encoder returns.
    std::vector<uint8> Opaque;
    if (bForceOpaque && Format == EImageExportFormat::PNG)
    {
        bool bTranslucent = false;
        // The scan stops at the first alpha that isn't 255, so a fully opaque image is encoded
        // from the caller's buffer without a copy.
        for (size_t I = 0; I < Count && !bTranslucent; ++I)
            bTranslucent = Bgra[I * 4 + 3] != 255;
        if (bTranslucent)
        {
            // The input is const and belongs to the caller, so alpha is overwritten in a private
            // copy.
            Opaque.assign(Bgra, Bgra + Count * 4);
            for (size_t I = 0; I < Count; ++I)
                Opaque[I * 4 + 3] = 255;
            Bgra = Opaque.data();
        }
    }
    if (Format == EImageExportFormat::PNG)
        return EncodeWithImageWrapper(EImageFormat::PNG, Bgra, Width, Height, Quality, Path);
    if (Format == EImageExportFormat::JPEG)
        return EncodeWithImageWrapper(EImageFormat::JPEG, Bgra, Width, Height, Quality, Path);
    // Every format other than PNG and JPEG ends up as WebP. SavePacked deals with EXR before
    // calling, so EXR doesn't arrive here.
    return SaveWebpImage(Bgra, Width, Height, Quality, bForceOpaque, Path);
}

// Index counts pixels, not bytes. Any layout other than half is read as four floats, 16 bytes per
// pixel, so 8-bit data must not be passed in; SavePacked returns before that could happen.
FLinearColor ReadLinear(const uint8* Data, size_t Index, int32 Layout)
{
    if (Layout == ImageExporter::LayoutHalfRGBA)
    {
        uint16 Bits[4];
        // memcpy avoids any demand on the alignment of the byte buffer.
        std::memcpy(Bits, Data + Index * 8, sizeof(Bits));
        return FLinearColor(FFloat16::HalfBitsToFloat(Bits[0]), FFloat16::HalfBitsToFloat(Bits[1]),
                            FFloat16::HalfBitsToFloat(Bits[2]), FFloat16::HalfBitsToFloat(Bits[3]));
    }
    float F[4];
    std::memcpy(F, Data + Index * 16, sizeof(F));
    return FLinearColor(F[0], F[1], F[2], F[3]);
}
} // namespace

namespace ImageExporter
{
// Checks the buffer, then brings it to the form the encoder takes: RGBA halves for EXR, 8-bit BGRA
// for the rest. Rows must be tightly packed. bForceOpaque has no effect on EXR, which keeps the
// source alpha.
bool SavePacked(const FString& Path, EImageExportFormat Format, const void* Data, int64 ByteCount,
                int32 Width, int32 Height, int32 Layout, int32 Quality, bool bForceOpaque)
{
    const int64 Bpp = Layout == LayoutHalfRGBA ? 8 : Layout == LayoutFloatRGBA ? 16 : 4;
    // Negative sizes are raised to zero so the logged figure stays meaningful. For 1920 x 1080 in
    // the half layout, Needed is 2,073,600 * 8 = 16,588,800 bytes. A longer buffer is accepted and
    // its tail ignored.
    const int64 Needed = int64(std::max(Width, 0)) * int64(std::max(Height, 0)) * Bpp;
    // An unknown layout gets 4 bytes per pixel above but is refused by the range test here, so the
    // conversions below see only 0 to 2.
    if (!Data || Width <= 0 || Height <= 0 || ByteCount < Needed || Layout < 0 || Layout > 2)
    {
        UE_LOG(LogRenderExport, Error,
               "ImageExporter::SavePacked: bad dims %dx%d or short buffer (%lld < %lld) for '%s'.", Width,
               Height, (long long)ByteCount, (long long)Needed, Path.c_str());
        return false;
    }
    const uint8* Bytes = static_cast<const uint8*>(Data);
    const size_t Count = size_t(Width) * Height;
    if (Format == EImageExportFormat::EXR)
    {
        if (Layout == LayoutHalfRGBA)
            return SaveExrImage(reinterpret_cast<const uint16*>(Bytes), Width, Height, Path);
        std::vector<uint16> Half(Count * 4);
        for (size_t I = 0; I < Count; ++I)
        {
            float C[4];
            if (Layout == LayoutFloatRGBA)
            {
                std::memcpy(C, Bytes + I * 16, sizeof(C));
            }
            else
            {
                const uint8* P = Bytes + I * 4;
                // Source bytes run B, G, R, A, so red comes from P[2]. Colour goes through the
                // sRGB table to become linear, while alpha is already linear and is only scaled:
                // 128 becomes about 0.502.
                C[0] = FLinearColor::sRGBToLinearTable[P[2]];
                C[1] = FLinearColor::sRGBToLinearTable[P[1]];
                C[2] = FLinearColor::sRGBToLinearTable[P[0]];
                C[3] = P[3] / 255.0f;
            }
            for (int32 K = 0; K < 4; ++K)
                Half[I * 4 + K] = FloatToHalfExport(C[K]);
        }
        return SaveExrImage(Half.data(), Width, Height, Path);
    }
    if (Layout == LayoutBGRA8)
        return SaveLdrImage(Format, Bytes, Width, Height, Quality, bForceOpaque, Path);
    std::vector<uint8> Bgra(Count * 4);
    for (size_t I = 0; I < Count; ++I)
    {
        const FColor Encoded = ReadLinear(Bytes, I, Layout).ToFColorSRGB();
        // This copy relies on FColor lying in memory as B, G, R, A, the order SaveLdrImage hands
        // to the encoders.
        std::memcpy(&Bgra[I * 4], &Encoded, 4);
    }
    return SaveLdrImage(Format, Bgra.data(), Width, Height, Quality, bForceOpaque, Path);
}
} // namespace ImageExporter

// Changes the compositor as well as reading it: the alpha repair below writes into its own pixels,
// so later users of the same compositor see the repaired values.
bool SaveCompositedImage(FImageCompositor& Compositor, const FString& Path, EImageExportFormat Format,
                         int32 Quality, bool bForceOpaque)
{
    ResolveFeather(Compositor);
    // Tested after ResolveFeather, so the size and byte count are those that hold once it has run.
    if (Compositor.GetPixelByteCount() == 0 || Compositor.Size.X <= 0 || Compositor.Size.Y <= 0)
    {
        UE_LOG(LogRenderExport, Error, "Save: compositor is empty.");
        return false;
    }
    // Only PF_FloatRGBA is read as halves; any other pixel format is treated as 4-byte BGRA from
    // here on.
    const bool bHalf = Compositor.PixelFormat == PF_FloatRGBA;
    // The save still goes ahead: SavePacked converts the 8-bit pixels to linear halves, which adds
    // no precision or range.
    if (Format == EImageExportFormat::EXR && !bHalf)
    {
        UE_LOG(LogRenderExport, Warning, "Save: EXR requested but buffer is LDR.");
    }
    else if (Format != EImageExportFormat::EXR && bHalf)
    {
        UE_LOG(LogRenderExport, Verbose,
               "Save: encoding linear floating-point RGB as sRGB LDR; input must already include its tone "
               "curve.");
    }
    const int64 Count = Compositor.GetPixelCount();
    const bool bStats = IsPixelStatsEnabled();
    if (bStats)
    {
        UE_LOG(LogRenderExport, Log, "Save: %s",
               FormatPixelStats(Compositor.GetPixelData(), Count, Compositor.PixelFormat).c_str());
    }
    if (bForceOpaque && Format != EImageExportFormat::EXR)
    {
        int64 Repaired = 0;
        uint8* Pixels = Compositor.GetPixelData();
        const uint16 One = FFloat16::FloatToHalfBits(1.0f);
        for (int64 P = 0; P < Count; ++P)
        {
            if (bHalf)
            {
                uint16 Alpha;
                // Alpha is the fourth 2-byte value of an 8-byte pixel, hence the offset of 6: for
                // pixel 3 it starts at byte 30.
                std::memcpy(&Alpha, Pixels + size_t(P) * 8 + 6, 2);
                // The half just below 1.0 is about 0.0005 away, so this tolerance accepts nothing
                // but exactly 1.0. NaN needs its own test because a comparison with it is false.
                if (std::fabs(FFloat16::HalfBitsToFloat(Alpha) - 1.0f) > 1e-8f ||
                    std::isnan(FFloat16::HalfBitsToFloat(Alpha)))
                {
                    std::memcpy(Pixels + size_t(P) * 8 + 6, &One, 2);
                    ++Repaired;
                }
            }
            else if (Pixels[size_t(P) * 4 + 3] != 255)
            {
                Pixels[size_t(P) * 4 + 3] = 255;
                ++Repaired;
            }
        }
        if (Repaired > 0)
        {
            UE_LOG(LogRenderExport, Warning,
                   "Save: ForceOpaqueAlpha repaired %lld pixels before %s encoding.", (long long)Repaired,
                   GetImageExtension(Format));
            if (bStats)
            {
                UE_LOG(LogRenderExport, Log, "Save after ForceOpaqueAlpha: %s",
                       FormatPixelStats(Compositor.GetPixelData(), Count, Compositor.PixelFormat).c_str());
            }
        }
    }
    // The flag is still passed on after the repair. For an 8-bit buffer saved as PNG, the scan in
    // SaveLdrImage then finds every alpha at 255 and makes no copy.
    if (!ImageExporter::SavePacked(
            Path, Format, Compositor.GetPixelData(), int64(Compositor.GetPixelByteCount()), Compositor.Size.X,
            Compositor.Size.Y, bHalf ? ImageExporter::LayoutHalfRGBA : ImageExporter::LayoutBGRA8, Quality,
            bForceOpaque))
    {
        return false;
    }
    UE_LOG(LogRenderExport, Log, "Save: wrote %dx%d -> %s", Compositor.Size.X, Compositor.Size.Y,
           Path.c_str());
    return true;
}

// Too few colours are caught by SavePacked's byte check: a 2 x 2 image needs 64 bytes, so three
// colours, 48 bytes, are refused. Extra colours are ignored.
bool SaveLinearColors(const FString& Path, EImageExportFormat Format, const std::vector<FLinearColor>& Colors,
                      int32 Width, int32 Height, int32 Quality, bool bForceOpaque)
{
    static_assert(sizeof(FLinearColor) == 16, "linear colours are four floats");
    return ImageExporter::SavePacked(Path, Format, Colors.data(), int64(Colors.size()) * 16, Width, Height,
                                     ImageExporter::LayoutFloatRGBA, Quality, bForceOpaque);
}

// Writes EXR or PNG without going through SavePacked. Alpha is stored as given, failures return
// false with no log line of its own, and even a ".tmp" path goes through SaveArrayToFile.
bool SaveLinearImageFile(const FString& Path, const std::vector<FLinearColor>& Colors, int32 Width,
                         int32 Height, bool bExr)
{
    // The sign tests come first, so a negative size is never cast to size_t, where it would turn
    // into a huge count.
    if (Width <= 0 || Height <= 0 || Colors.size() < size_t(Width) * Height)
        return false;
    const size_t Count = size_t(Width) * Height;
    std::vector<uint8> Bytes;
    std::shared_ptr<IImageWrapper> Wrapper =
        Codecs().CreateImageWrapper(bExr ? EImageFormat::EXR : EImageFormat::PNG);
    bool bSet = false;
    if (bExr)
    {
        std::vector<uint16> Half(Count * 4);
        for (size_t I = 0; I < Count; ++I)
        {
            const FLinearColor& C = Colors[I];
            Half[I * 4] = FloatToHalfExport(C.R), Half[I * 4 + 1] = FloatToHalfExport(C.G);
            Half[I * 4 + 2] = FloatToHalfExport(C.B), Half[I * 4 + 3] = FloatToHalfExport(C.A);
        }
        // A wrapper that couldn't be created leaves bSet false, so both branches share the one
        // failure exit below.
        bSet = Wrapper &&
               Wrapper->SetRaw(Half.data(), int64(Half.size() * 2), Width, Height, ERGBFormat::RGBAF, 16);
    }
    else
    {
        std::vector<FColor> Bgra(Count);
        for (size_t I = 0; I < Count; ++I)
            Bgra[I] = Colors[I].ToFColorSRGB();
        bSet = Wrapper && Wrapper->SetRaw(Bgra.data(), int64(Count * 4), Width, Height, ERGBFormat::BGRA, 8);
    }
    if (!bSet)
        return false;
    Bytes = Wrapper->GetCompressed(100);
    if (Bytes.empty())
        return false;
    std::error_code Ignored;
    const FString Folder = FPaths::GetPath(Path);
    if (!Folder.empty())
        std::filesystem::create_directories(Folder, Ignored);
    return FFileHelper::SaveArrayToFile(Bytes, Path.c_str());
}

namespace
{
// Absolute, forward slashes, "." and ".." collapsed, repeated slashes merged; false above the root.
bool NormalisePublishPath(const FString& Path, FString& Out)
{
    // A relative path is resolved against the base directory, not the current working directory,
    // so the result doesn't depend on where the process was started.
    Out = FPaths::IsRelative(Path) ? FPaths::ConvertRelativePathToFull(FPaths::BaseDir(), Path) : Path;
    FPaths::NormalizeFilename(Out);
    // Repeated slashes are merged before the collapse: "/out//a/./b.png" becomes "/out/a/./b.png"
    // and then "/out/a/b.png". PublishFileAtomically compares paths as text, so two spellings of
    // one path must come out equal.
    FString Merged;
    for (char C : Out)
        if (!(C == '/' && !Merged.empty() && Merged.back() == '/'))
            Merged += C;
    Out = Merged;
    return FPaths::CollapseRelativeDirectories(Out);
}

// fsync acts on the file behind the descriptor, whoever wrote it, so a read-only open is enough.
// That lets one helper serve both the finished temporary and, with O_DIRECTORY, its folder.
bool SyncPath(const FString& Path, int Flags)
{
    const int Fd = ::open(Path.c_str(), Flags | O_CLOEXEC);
    if (Fd < 0)
        return false;
    const bool bOk = ::fsync(Fd) == 0;
    ::close(Fd);
    return bOk;
}
} // namespace

// The temporary must be completely written and closed by now. On any false return it may still be
// on disk, and the caller has to remove it.
bool PublishFileAtomically(const FString& TemporaryPath, const FString& FinalPath)
{
    if (TemporaryPath.empty() || FinalPath.empty())
        return false;
    FString Temporary, Final;
    if (!NormalisePublishPath(TemporaryPath, Temporary) || !NormalisePublishPath(FinalPath, Final))
        return false;
    // Both names must share a folder, as "/out/a.png.x.tmp" and "/out/a.png" do. A rename can't
    // cross file systems, and with one folder a single directory sync covers both the old and the
    // new name.
    if (Temporary == Final || FPaths::GetPath(Temporary) != FPaths::GetPath(Final))
        return false;
    // The contents reach the disk before the name does, so a crash leaves the old file or the new one.
    if (!SyncPath(Temporary, O_RDONLY))
        return false;
    // rename replaces an existing target in one step, so a reader opening the final path finds
    // either the old file or the complete new one.
    if (::rename(Temporary.c_str(), Final.c_str()) != 0)
    {
        UE_LOG(LogRenderExport, Warning, "PublishFileAtomically: rename '%s' -> '%s' failed: %s",
               Temporary.c_str(), Final.c_str(), std::strerror(errno));
        return false;
    }
    // Syncing the folder makes the new name itself durable. The result is ignored because the file
    // is already in place. A file directly under the root has an empty folder part, so "/" is
    // opened instead.
    SyncPath(FPaths::GetPath(Final).empty() ? FString("/") : FPaths::GetPath(Final), O_RDONLY | O_DIRECTORY);
    return true;
}

// Returns a name only and creates no file. The tag and ".tmp" follow the full name, so
// "/out/a.png" gives "/out/a.png.TAG.tmp", with TAG standing for the tag. That keeps it in the
// folder PublishFileAtomically requires and selects the plain write in WriteEncodedImage.
FString MakeTemporaryOutputPath(const FString& Path)
{
    // A killed run's temporaries in the folder go before this one is written beside them.
    ProcessTemporaries::RemoveStale(FPaths::GetPath(Path));
    return Path + "." + ProcessTemporaries::MakeTag() + ".tmp";
}

// The result of unlink is dropped, so a file that is already gone is no error, and a failed
// removal isn't reported either. For a symbolic link, the link goes and its target stays.
void DeleteFileIfPresent(const FString& Path)
{
    if (!Path.empty())
        ::unlink(Path.c_str()); // unlink ignores the file's own permission bits
}
