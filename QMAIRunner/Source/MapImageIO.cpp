// PNG decoding of the albedo for routing and PNG writing of the rewritten maps.
#include "MapImageIO.h"

#include "ImageSignature.h"
#include "OutputFile.h"
#include "ParameterFiles.h"
#include "RunnerErrors.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <stdexcept>
#include <vector>

namespace QMAIRunner
{
namespace
{
// Image files become 8-bit matrices here, and matrices become PNG files. Both decoders go through
// DecodeWithPath, which reads the bytes, runs the given step and rethrows its failures as
// ReadError with the path in front. DecodeBytes checks signature and declared size before OpenCV
// sees the data, then brings the depth to 8 bits. FDecodeFailure carries a bare message between
// these steps and does not leave them. Writing encodes in memory first, so a failed encode leaves
// the target file alone.
class FDecodeFailure : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

cv::Mat Reduce16To8(const cv::Mat& Wide)
{
    cv::Mat Narrow(Wide.size(), CV_MAKETYPE(CV_8U, Wide.channels()));
    const int Count = Wide.cols * Wide.channels();
    for (int Row = 0; Row < Wide.rows; ++Row)
    {
        const uint16_t* Source = Wide.ptr<uint16_t>(Row);
        uint8_t* Target = Narrow.ptr<uint8_t>(Row);
        // Adding 32767, half the divisor, rounds to the nearest value: 128 gives 65407 / 65535 =
        // 0, 129 gives 65662 / 65535 = 1, and 65535 gives 255. The largest sum, 16744192, fits in
        // 32 bits.
        for (int Index = 0; Index < Count; ++Index)
            Target[Index] =
                static_cast<uint8_t>((static_cast<uint32_t>(Source[Index]) * 255u + 32767u) / 65535u);
    }
    return Narrow;
}

cv::Mat DecodeBytes(const std::string& Bytes, const FImageDecodeMessages& Messages)
{
    if (Bytes.empty())
        throw FDecodeFailure(Messages.Empty);
    // Only the raster formats the maps come in reach OpenCV, and only at a size the map library
    // accepts, checked on the header before any pixel memory exists.
    const FByteView View(Bytes);
    const EImageSignature Signature = SniffImageSignature(View);
    FDeclaredSize Size;
    // Tiff and Jpeg are recognised but refused here; an Unknown signature is refused because
    // ReadDeclaredSize returns false for it.
    if (Signature == EImageSignature::Tiff || Signature == EImageSignature::Jpeg ||
        !ReadDeclaredSize(View, Signature, Size))
        throw FDecodeFailure(Messages.Undecodable);
    // A side of exactly 2048 passes; 2049 is refused.
    if (Size.Width > MaxMapSide || Size.Height > MaxMapSide)
        throw FDecodeFailure(MapTooLargeMessage);
    // The matrix only borrows the memory of Bytes, so Bytes must stay alive until imdecode
    // returns. The const_cast is there because the constructor takes a non-const pointer; decoding
    // only reads.
    const cv::Mat Buffer(1, static_cast<int>(Bytes.size()), CV_8U, const_cast<char*>(Bytes.data()));
    cv::Mat Image = cv::imdecode(Buffer, cv::IMREAD_UNCHANGED);
    if (Image.empty())
        throw FDecodeFailure(Messages.Undecodable);
    if (Image.depth() == CV_16U)
        Image = Reduce16To8(Image);
    if (Image.depth() != CV_8U)
        throw FDecodeFailure(Messages.UnsupportedDepth);
    return Image;
}

// Runs Decode, giving each of its failures the path as prefix.
template <typename DecodeType> cv::Mat DecodeWithPath(const std::filesystem::path& Path, DecodeType&& Decode)
{
    const std::string Prefix = Path.string() + ": ";
    try
    {
        // The read is inside the try as well, so a file that cannot be opened is reported in the
        // same form as one that cannot be decoded.
        return Decode(ReadWholeFile(Path));
    }
    catch (const LoadError& Error)
    {
        throw ReadError(Prefix + Error.what());
    }
    catch (const FDecodeFailure& Error)
    {
        throw ReadError(Prefix + Error.what());
    }
    catch (const cv::Exception& Error)
    {
        throw ReadError(Prefix + Error.what());
    }
}
} // namespace

cv::Mat DecodeImage8(const std::filesystem::path& Path, const FImageDecodeMessages& Messages)
{
    return DecodeWithPath(Path, [&](const std::string& Bytes) { return DecodeBytes(Bytes, Messages); });
}

bool ConvertToRgb(const cv::Mat& Image, cv::Mat& Rgb)
{
    // Channel count alone picks the conversion. Gray is copied into all three channels, alpha is
    // dropped without blending, and on false Rgb is left untouched.
    switch (Image.channels())
    {
    case 1:
        cv::cvtColor(Image, Rgb, cv::COLOR_GRAY2RGB);
        return true;
    case 3:
        cv::cvtColor(Image, Rgb, cv::COLOR_BGR2RGB);
        return true;
    case 4:
        cv::cvtColor(Image, Rgb, cv::COLOR_BGRA2RGB);
        return true;
    default:
        return false;
    }
}

cv::Mat DecodeAlbedo(const std::filesystem::path& AlbedoPath)
{
    // The conversion runs inside DecodeWithPath so its failures carry the path too.
    return DecodeWithPath(AlbedoPath,
                          [](const std::string& Bytes)
                          {
                              const cv::Mat Image =
                                  DecodeBytes(Bytes, {"Empty albedo.png", "Cannot decode albedo.png",
                                                      "Unsupported albedo.png bit depth"});
                              cv::Mat Rgb;
                              if (!ConvertToRgb(Image, Rgb))
                                  throw FDecodeFailure("Unsupported albedo.png channels");
                              return Rgb;
                          });
}

void WriteRgbPng(const std::filesystem::path& Path, const cv::Mat& Image)
{
    std::vector<uchar> Encoded;
    if (!cv::imencode(".png", Image, Encoded))
        throw std::runtime_error("PNG encoding failed");
    if (!WriteFileReplacing(Path, std::string(Encoded.begin(), Encoded.end())))
        throw std::runtime_error("Cannot write " + Path.string());
}

void WriteAlbedoDump(const std::filesystem::path& DumpPath, const cv::Mat& RoutingAlbedo)
{
    cv::Mat Bgr;
    // imencode expects B, G, R order, so red and blue are swapped back first; without this they
    // would trade places in the dump.
    cv::cvtColor(RoutingAlbedo, Bgr, cv::COLOR_RGB2BGR);
    WriteRgbPng(DumpPath, Bgr);
}
} // namespace QMAIRunner
