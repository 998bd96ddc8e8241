/*
 * Turns a share link into QR pixels and hands them on either as a transient texture or as Base64
 * text of a PNG. Both outputs start from BuildShareQrImage, which encodes, crops, pads and scales
 * the symbol and puts the icon on it. An empty image is the one failure signal: the outputs answer
 * it with null or an empty string, and the reason is in the log.
 */
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include "ShareQRCode.h"

#include "RenderExportLog.h"

#include "Engine/Texture2D.h"
#include "HAL/FileManager.h"
#include "IImageWrapperModule.h"
#include "ImageUtils.h"
#include "Misc/Base64.h"
#include "Misc/FileHelper.h"
#include "Misc/Paths.h"
#include "Modules/ModuleManager.h"
#include "ViewportThumbnailCapture.h"

#include <cstring>

namespace
{
// The icon as BGRA8 sRGB pixels, or false.
bool LoadIcon(const FString& Path, std::vector<uint8>& OutBgra, int32& OutWidth, int32& OutHeight)
{
    std::vector<uint8> Bytes;
    if (!FFileHelper::LoadFileToArray(Bytes, Path.c_str()) || Bytes.empty())
        return false;
    FModuleManager::Get().LoadModule("ImageWrapper");
    IImageWrapperModule* Codecs = FModuleManager::GetModulePtr<IImageWrapperModule>("ImageWrapper");
    if (Codecs == nullptr)
        return false;
    // An icon container first; a file that is really another image is decoded as what it is.
    std::shared_ptr<IImageWrapper> Wrapper = Codecs->CreateImageWrapper(EImageFormat::ICO);
    // GetRaw converts to 8-bit BGRA, so the code below can assume four bytes per pixel for any
    // source format.
    if (!Wrapper || !Wrapper->SetCompressed(Bytes.data(), int64(Bytes.size())) ||
        !Wrapper->GetRaw(ERGBFormat::BGRA, 8, OutBgra))
    {
        // Application icons may be plain PNG or similar data under an .ico name, so the format is
        // taken from the bytes rather than the extension.
        const EImageFormat Format = Codecs->DetectImageFormat(Bytes.data(), int64(Bytes.size()));
        Wrapper = Format == EImageFormat::Invalid ? nullptr : Codecs->CreateImageWrapper(Format);
        if (!Wrapper || !Wrapper->SetCompressed(Bytes.data(), int64(Bytes.size())) ||
            !Wrapper->GetRaw(ERGBFormat::BGRA, 8, OutBgra))
            return false;
    }
    OutWidth = Wrapper->GetWidth();
    OutHeight = Wrapper->GetHeight();
    // PlaceIcon indexes the buffer from these dimensions without further checks, so the byte count
    // must match exactly: a 256x256 icon needs 262144 bytes.
    return OutWidth > 0 && OutHeight > 0 && OutBgra.size() == size_t(OutWidth) * OutHeight * 4;
}

// Draws in place on a square BGRA image. A missing or unreadable icon is logged and leaves the
// code without one, which still scans.
void PlaceIcon(cv::Mat& Image)
{
    const FString Path = FPaths::Combine(FPaths::ProjectDir(), "Build/Windows/Application.ico");
    std::vector<uint8> Icon;
    int32 IconW = 0, IconH = 0;
    if (!LoadIcon(Path, Icon, IconW, IconH))
    {
        UE_LOG(LogRenderExport, Warning, "[ShareQRCode] Icon load failed: %s (file exists: %d).",
               Path.c_str(), int32(IFileManager::Get().FileSize(Path.c_str()) >= 0));
        return;
    }
    // The 40-pixel white plate covers 5x5 modules and falls on module edges, because the side is
    // an odd number of modules. With 21 modules the image is (21 + 8) * 8 = 232 wide and H is 96,
    // exactly 12 modules.
    const int32 H = (Image.cols - 40) / 2;
    Image(cv::Rect(H, H, 40, 40)).setTo(cv::Scalar(255, 255, 255, 255));
    for (int32 Y = 0; Y < 32; ++Y)
        for (int32 X = 0; X < 32; ++X)
        {
            // Nearest-neighbour sampling to 32x32; for a 256-pixel icon, row 31 reads source row
            // 248. The 4-pixel offset below centres the icon on its plate.
            const uint8* P = &Icon[(size_t(Y * IconH / 32) * IconW + size_t(X * IconW / 32)) * 4];
            const int32 A = P[3];
            cv::Vec4b& Out = Image.at<cv::Vec4b>(H + 4 + Y, H + 4 + X);
            // Blends over white with rounding. Alpha 0 gives 255, alpha 255 gives the icon's own
            // value, and black at alpha 128 gives 255 - 32767 / 255 = 127.
            for (int32 C = 0; C < 3; ++C)
                Out[C] = uint8(255 - ((255 - P[C]) * A + 127) / 255);
            Out[3] = 255;
        }
}
} // namespace

FShareQrImage BuildShareQrImage(const FString& URL)
{
    FShareQrImage Result;
    const int32 Bytes = int32(URL.size()); // FString holds UTF-8
    // The limit counts bytes, not characters: a Chinese character takes three, so 60 of them fill
    // it.
    if (Bytes == 0 || Bytes > 180)
    {
        UE_LOG(LogRenderExport, Warning,
               "[ShareQRCode] Invalid payload length: %d UTF-8 bytes (expected 1-180).", Bytes);
        return Result;
    }
    try
    {
        cv::QRCodeEncoder::Params Params;
        // Version 0 leaves the symbol size to the encoder, which picks it from the payload.
        Params.version = 0;
        Params.correction_level = cv::QRCodeEncoder::CORRECT_LEVEL_Q;
        Params.mode = cv::QRCodeEncoder::MODE_BYTE;
        cv::Ptr<cv::QRCodeEncoder> Encoder = cv::QRCodeEncoder::create(Params);
        cv::Mat Matrix;
        Encoder->encode(std::string(URL), Matrix);
        if (Matrix.empty())
        {
            UE_LOG(LogRenderExport, Warning, "[ShareQRCode] Encoder returned an empty matrix.");
            return Result;
        }
        std::vector<cv::Point> Dark;
        cv::findNonZero(Matrix == 0, Dark);
        if (Dark.empty())
        {
            UE_LOG(LogRenderExport, Warning, "[ShareQRCode] Encoded matrix contains no dark modules.");
            return Result;
        }
        // Cropping to the dark modules drops any margin the encoder added, so the width is the
        // true module count and the border below is exactly four modules.
        const cv::Rect Bounds = cv::boundingRect(Dark);
        const int32 Modules = Bounds.width;
        cv::Mat Bordered, Scaled, Bgra;
        cv::copyMakeBorder(Matrix(Bounds), Bordered, 4, 4, 4, 4, cv::BORDER_CONSTANT, cv::Scalar(255));
        // Nearest-neighbour keeps module edges hard; a smoothing filter would leave grey pixels
        // between them.
        cv::resize(Bordered, Scaled, cv::Size(), 8, 8, cv::INTER_NEAREST);
        cv::cvtColor(Scaled, Bgra, cv::COLOR_GRAY2BGRA);
        // Symbols grow in steps of four modules, so 41 is the largest that gets an icon and 45 the
        // first that does not.
        if (Modules < 42)
            PlaceIcon(Bgra);
        Result.Size = FIntPoint(Bgra.cols, Bgra.rows);
        Result.Pixels.resize(size_t(Bgra.cols) * Bgra.rows);
        // Copied row by row because a cv::Mat may pad its rows, while Pixels is tightly packed.
        for (int32 Y = 0; Y < Bgra.rows; ++Y)
            std::memcpy(&Result.Pixels[size_t(Y) * Bgra.cols], Bgra.ptr(Y), size_t(Bgra.cols) * 4);
    }
    catch (const cv::Exception& Error)
    {
        UE_LOG(LogRenderExport, Warning, "[ShareQRCode] QR encoding failed (OpenCV code %d).", Error.code);
        // A new image rather than Result, which may already hold a size or unfinished pixels.
        return FShareQrImage();
    }
    return Result;
}

UTexture2D* CreateShareQRCodeTexture(const FString& URL)
{
    const FShareQrImage Image = BuildShareQrImage(URL);
    if (Image.IsEmpty())
        return nullptr;
    UTexture2D* Texture = UTexture2D::CreateTransient(Image.Size.X, Image.Size.Y, PF_B8G8R8A8);
    FTexturePlatformData* Data = Texture ? Texture->GetPlatformData() : nullptr;
    void* Bytes = Data && !Data->Mips.empty() ? Data->Mips[0].BulkData.Lock(LOCK_READ_WRITE) : nullptr;
    // The mip must be exactly as large as the pixels, or the copy below would overrun it or leave
    // part of it unset. A mip that was locked is unlocked before giving up.
    if (Bytes == nullptr || Data->Mips[0].BulkData.GetBulkDataSize() != int64(Image.Pixels.size()) * 4)
    {
        if (Bytes != nullptr)
            Data->Mips[0].BulkData.Unlock();
        UE_LOG(LogRenderExport, Warning, "[ShareQRCode] Failed to create %dx%d texture.", Image.Size.X,
               Image.Size.Y);
        return nullptr;
    }
    std::memcpy(Bytes, Image.Pixels.data(), Image.Pixels.size() * 4);
    Data->Mips[0].BulkData.Unlock();
    // Uploads the new mip data, so it has to follow the unlock.
    Texture->UpdateResource();
    UE_LOG(LogRenderExport, Log, "[ShareQRCode] Generated %dx%d texture.", Image.Size.X, Image.Size.Y);
    return Texture;
}

FString CreateShareQRCodePngBase64Text(const FString& URL)
{
    const FShareQrImage Image = BuildShareQrImage(URL);
    if (Image.IsEmpty())
        return FString();
    std::vector<uint8> Png;
    int32 ErrorCode = 0;
    if (!FImageUtils::EncodeWithOpenCV(".png", Image.Size.X, Image.Size.Y, Image.Pixels.data(), false, {},
                                       Png, &ErrorCode))
    {
        // A zero code means there is no OpenCV error to report, so the failure shows only as the
        // empty result.
        if (ErrorCode != 0)
            UE_LOG(LogRenderExport, Warning, "[ShareQRCode] PNG encoding failed (OpenCV code %d).",
                   ErrorCode);
        return FString();
    }
    return FBase64::Encode(Png);
}
