/*
 * Encodes four-channel pixel arrays by two separate routes. SaveImageByExtension checks the file
 * extension, has PNGCompressImageArray run the pixels through a PNG wrapper, and writes the bytes
 * to disk. Since PNGCompressImageArray returns nothing, an empty output vector is its failure
 * signal. EncodeWithOpenCV bypasses the wrappers and turns OpenCV exceptions into a false result
 * and an error code. No state is kept between calls.
 */
#include "ImageUtils.h"

#include "ImageWrapperBase.h"
#include "Misc/FileHelper.h"

#include <algorithm>
#include <cctype>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

void FImageUtils::PNGCompressImageArray(int32 Width, int32 Height, std::span<const FColor> Pixels,
                                        std::vector<uint8>& OutPNG)
{
    OutPNG.clear();
    // Both factors are widened before multiplying: 65536 × 65536 would overflow int32.
    if (Width < 1 || Height < 1 || Pixels.size() != size_t(Width) * size_t(Height))
    {
        return;
    }
    const std::shared_ptr<IImageWrapper> Wrapper = MakePngImageWrapper();
    if (Wrapper->SetRaw(Pixels.data(), int64(Pixels.size_bytes()), Width, Height, ERGBFormat::BGRA, 8))
    {
        OutPNG = Wrapper->GetCompressed();
    }
}

bool FImageUtils::SaveImageByExtension(const FString& Filename, int32 Width, int32 Height,
                                       std::span<const FColor> Pixels)
{
    FString Extension;
    const size_t Dot = Filename.find_last_of('.');
    // A dot followed by a slash belongs to a directory, so "out.v1/frame" has no extension and is
    // refused.
    if (Dot != FString::npos && Filename.find_first_of('/', Dot) == FString::npos)
        Extension = Filename.substr(Dot);
    std::transform(Extension.begin(), Extension.end(), Extension.begin(),
                   [](unsigned char C) { return char(std::tolower(C)); });
    if (Extension != ".png")
        return false;
    std::vector<uint8> Png;
    PNGCompressImageArray(Width, Height, Pixels, Png);
    return !Png.empty() && FFileHelper::SaveArrayToFile(Png, Filename.c_str());
}

bool FImageUtils::EncodeWithOpenCV(const char* Extension, int32 Width, int32 Height, const void* Pixels,
                                   bool bDropAlpha, const std::vector<int>& Parameters,
                                   std::vector<uint8>& OutBytes, int32* OutErrorCode)
{
    OutBytes.clear();
    if (OutErrorCode)
        *OutErrorCode = 0;
    if (Width < 1 || Height < 1 || !Pixels)
        return false;
    try
    {
        // The encoders only read the pixels.
        const cv::Mat Bgra(Height, Width, CV_8UC4, const_cast<void*>(Pixels));
        // Bgra wraps the caller's memory without copying, so Pixels must hold Width × Height × 4
        // bytes. Source shares that memory until cvtColor gives it a new three-channel buffer,
        // which leaves the caller's pixels unchanged.
        cv::Mat Source = Bgra;
        if (bDropAlpha)
            cv::cvtColor(Bgra, Source, cv::COLOR_BGRA2BGR);
        std::vector<uchar> Encoded;
        if (!cv::imencode(Extension, Source, Encoded, Parameters) || Encoded.empty())
            return false;
        OutBytes.assign(Encoded.begin(), Encoded.end());
        return true;
    }
    catch (const cv::Exception& Error)
    {
        if (OutErrorCode)
            *OutErrorCode = Error.code;
        OutBytes.clear();
        return false;
    }
}
