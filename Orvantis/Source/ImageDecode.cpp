// Format sniffing, TurboJPEG decoding with stop-on-warning, and the RGB working copy.
#include "ImageDecode.h"

#include "Failure.h"
#include "ImageSignature.h"
#include "MapBuffer.h"

#include <memory>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <turbojpeg.h>

namespace Orvantis
{
namespace
{
[[noreturn]] void Unreadable(const std::string& Message)
{
    throw Failure(ResultCode::InputUnreadable, Message);
}

[[noreturn]] void TooLarge()
{
    throw Failure(ResultCode::ImageTooLarge, ImageTooLargeMessage);
}

const char* const CmykOr12BitMessage = "不支持 CMYK 或 12 位 JPG，请转成普通 RGB 的 JPG 或 PNG";

// Lets the unique_ptr destroy the TurboJPEG handle on each path out of DecodeJpeg, including the
// throwing ones.
struct FTjHandleDeleter
{
    void operator()(void* Handle) const { tjDestroy(Handle); }
};
using FTjHandle = std::unique_ptr<void, FTjHandleDeleter>;

// Full-size decoded and working images on huge pages, so filling them costs few page faults.
// Small images come from OpenCV's own allocator.
class FHugePageMatAllocator final : public cv::MatAllocator
{
public:
    cv::UMatData* allocate(int Dims, const int* Sizes, int Type, void* Data, size_t* Step,
                           cv::AccessFlag Flags, cv::UMatUsageFlags Usage) const override
    {
        size_t Total = CV_ELEM_SIZE(Type);
        for (int I = 0; I < Dims; ++I)
        {
            Total *= static_cast<size_t>(Sizes[I]);
        }
        // Caller-supplied memory and small images are handed over whole. The standard allocator
        // records itself as their owner, so they return to it and do not reach the munmap below.
        if (Data != nullptr || Total < HugePageMappedFrom)
        {
            return cv::Mat::getStdAllocator()->allocate(Dims, Sizes, Type, Data, Step, Flags, Usage);
        }
        // Continuous rows, as the standard allocator lays them out.
        size_t Stride = CV_ELEM_SIZE(Type);
        // Works from the innermost dimension outwards. For 2048 x 2048 pixels of 3 bytes, Step[1]
        // is 3, Step[0] is 6144 and Total is 12582912.
        for (int I = Dims - 1; I >= 0 && Step != nullptr; --I)
        {
            Step[I] = Stride;
            Stride *= static_cast<size_t>(Sizes[I]);
        }
        const FHugePageRegion Region = MapHugePageRegion(Total);
        cv::UMatData* const Result = new cv::UMatData(this);
        // Two addresses are kept: origdata is the one deallocate unmaps, data is where the pixels
        // begin.
        Result->origdata = static_cast<uchar*>(Region.Region);
        Result->data = static_cast<uchar*>(Region.Data);
        Result->size = Total;
        return Result;
    }

    bool allocate(cv::UMatData* Data, cv::AccessFlag, cv::UMatUsageFlags) const override
    {
        return Data != nullptr;
    }

    // The mapped length is not stored but worked out again from size, so size must stay the Total
    // that was passed to MapHugePageRegion.
    void deallocate(cv::UMatData* Data) const override
    {
        if (Data != nullptr)
        {
            ::munmap(Data->origdata, HugePageRegionLength(Data->size));
            delete Data;
        }
    }
};

// Each Mat holds a bare pointer to its allocator, so the allocator must outlive the images that
// leave this file.
cv::MatAllocator* HugePageMatAllocator()
{
    // Stateless; one instance serves every call.
    static FHugePageMatAllocator Allocator;
    return &Allocator;
}

[[noreturn]] void JpegFailure(void* Handle, const char* What)
{
    // The text belongs to the handle, so it is copied into a string before the throw unwinds
    // DecodeJpeg and destroys the handle.
    const char* Text = tjGetErrorStr2(Handle);
    // A handle that recorded nothing still answers with its initial text.
    const std::string Error =
        Text != nullptr && Text[0] != '\0' && std::string(Text) != "No error" ? Text : "未知错误";
    Unreadable(std::string("无法读取图像（JPG ") + What + "：" + Error + "）");
}
} // namespace

// Walks the marker segments from one length field to the next without decoding. After FF D8, a
// segment FF E0 00 10 has length 16, so Pos goes from 2 to 20. Malformed or truncated data gives
// 0.
int JpegFramePrecision(const std::vector<uint8_t>& Bytes)
{
    size_t Pos = 2; // after the start-of-image marker
    while (Pos + 4 <= Bytes.size())
    {
        if (Bytes[Pos] != 0xFF)
        {
            return 0;
        }
        const uint8_t Marker = Bytes[Pos + 1];
        if (Marker == 0xFF)
        {
            ++Pos; // fill byte
            continue;
        }
        if (Marker == 0x01 || (Marker >= 0xD0 && Marker <= 0xD7))
        {
            Pos += 2; // markers without a length
            continue;
        }
        // Scan data or the end of the image follows, so no frame header can be found by walking
        // further.
        if (Marker == 0xDA || Marker == 0xD9)
        {
            return 0;
        }
        // Big-endian, and it counts its own two bytes but not the marker. Hence the minimum of 2
        // and the extra 2 when Pos advances.
        const size_t Length = (static_cast<size_t>(Bytes[Pos + 2]) << 8) | Bytes[Pos + 3];
        // C4, C8 and CC lie inside the frame header range but mean Huffman tables, a reserved code
        // and arithmetic coding conditions.
        const bool bFrameHeader =
            Marker >= 0xC0 && Marker <= 0xCF && Marker != 0xC4 && Marker != 0xC8 && Marker != 0xCC;
        if (bFrameHeader)
        {
            // Precision is the first byte after the length. The loop condition covers only up to
            // Pos + 3, so this byte needs its own bounds check.
            return Pos + 4 < Bytes.size() ? Bytes[Pos + 4] : 0;
        }
        if (Length < 2)
        {
            return 0;
        }
        Pos += 2 + Length;
    }
    return 0;
}

cv::Mat DecodeJpeg(const std::vector<uint8_t>& Bytes)
{
    const FTjHandle Handle(tjInitDecompress());
    if (!Handle)
    {
        Unreadable("无法读取图像（libjpeg-turbo 初始化失败）");
    }
    // This TurboJPEG refuses 12-bit data in its header call, so the precision is read first to give
    // the same answer as for CMYK.
    const int Precision = JpegFramePrecision(Bytes);
    // A precision of 0 means no frame header was found; it passes here so that the TurboJPEG
    // header call reports the damage.
    if (Precision != 0 && Precision != 8)
    {
        Unreadable(CmykOr12BitMessage);
    }
    int Width = 0;
    int Height = 0;
    int Subsampling = 0;
    int ColourSpace = 0;
    if (tjDecompressHeader3(Handle.get(), Bytes.data(), static_cast<unsigned long>(Bytes.size()), &Width,
                            &Height, &Subsampling, &ColourSpace) != 0 ||
        Width == 0 || Height == 0)
    {
        JpegFailure(Handle.get(), "文件头损坏");
    }
    if (ColourSpace == TJCS_CMYK || ColourSpace == TJCS_YCCK)
    {
        Unreadable(CmykOr12BitMessage);
    }
    if (Width < 1 || Width > 65535 || Height < 1 || Height > 65535)
    {
        Unreadable("无法读取图像（JPG 尺寸异常）");
    }
    // Refused before the pixel buffer exists: a few hundred bytes can declare gigabytes.
    if (Width > MaxInputSide || Height > MaxInputSide)
    {
        TooLarge();
    }
    // Grey stays at one channel. CMYK and YCCK were refused above, so the remaining colour spaces
    // can be requested as B, G, R, the order OpenCV uses.
    const bool bGrey = ColourSpace == TJCS_GRAY;
    cv::Mat Image;
    // Must be set before create, which allocates through whatever allocator the Mat has at that
    // moment.
    Image.allocator = HugePageMatAllocator();
    try
    {
        Image.create(Height, Width, bGrey ? CV_8UC1 : CV_8UC3);
    }
    catch (const std::bad_alloc&)
    {
        // Memory can run out as bad_alloc or, from OpenCV's own allocator, as cv::Exception. Both
        // become InputUnreadable here; uncaught, pbr would report InternalFailure.
        Unreadable("无法读取图像（内存不足）");
    }
    catch (const cv::Exception&)
    {
        Unreadable("无法读取图像（内存不足）");
    }
    // Accurate integer DCT and smooth upsampling; any libjpeg warning fails the decoding.
    if (tjDecompress2(Handle.get(), Bytes.data(), static_cast<unsigned long>(Bytes.size()), Image.data, Width,
                      static_cast<int>(Image.step[0]), Height, bGrey ? TJPF_GRAY : TJPF_BGR,
                      TJFLAG_ACCURATEDCT | TJFLAG_STOPONWARNING) != 0)
    {
        JpegFailure(Handle.get(), "解码失败");
    }
    return Image;
}

cv::Mat MakeWorkingImage(const cv::Mat& Decoded)
{
    const int Channels = Decoded.channels();
    // cvtColor serves 8-bit images of 1, 3 or 4 channels. Two channels, grey with alpha, have no
    // matching conversion and go through the loop below with the 16-bit images.
    if (Decoded.depth() == CV_8U && Channels != 2)
    {
        // Plain channel moves: B, G, R (and alpha) reordered, grey spread to three channels.
        cv::Mat Working;
        Working.allocator = HugePageMatAllocator();
        cv::cvtColor(Decoded, Working,
                     Channels == 1   ? cv::COLOR_GRAY2RGB
                     : Channels == 3 ? cv::COLOR_BGR2RGB
                                     : cv::COLOR_BGRA2RGB);
        return Working;
    }
    // Any depth other than 16-bit is read as bytes below, so callers must pass 8-bit or 16-bit
    // samples only; DecodeInputImage checks this first.
    const bool bWide = Decoded.depth() == CV_16U;
    cv::Mat Working;
    Working.allocator = HugePageMatAllocator();
    Working.create(Decoded.rows, Decoded.cols, CV_8UC3);
    for (int Row = 0; Row < Decoded.rows; ++Row)
    {
        uint8_t* Out = Working.ptr<uint8_t>(Row);
        // Both pointers view the same row; bWide decides which one is read.
        const uint8_t* In8 = Decoded.ptr<uint8_t>(Row);
        const uint16_t* In16 = Decoded.ptr<uint16_t>(Row);
        for (int Col = 0; Col < Decoded.cols; ++Col)
        {
            uint32_t S[3];
            for (int I = 0; I < 3; ++I)
            {
                // With one or two channels the index stays on the first sample, which fills all
                // three outputs; a second or fourth channel is dropped. In the 16-bit rounding,
                // 32768 gives 8388607 / 65535 = 128 and 65535 gives 255, with no 32-bit overflow
                // on the way.
                const int Index = Col * Channels + (Channels >= 3 ? I : 0);
                // Round to nearest: floor((v * 255 + 32767) / 65535).
                S[I] = bWide ? (static_cast<uint32_t>(In16[Index]) * 255u + 32767u) / 65535u : In8[Index];
            }
            // S holds B, G, R, so it is written in reverse to give R, G, B.
            Out[Col * 3 + 0] = static_cast<uint8_t>(S[2]);
            Out[Col * 3 + 1] = static_cast<uint8_t>(S[1]);
            Out[Col * 3 + 2] = static_cast<uint8_t>(S[0]);
        }
    }
    return Working;
}

FDecodedInput DecodeInputImage(const std::vector<uint8_t>& Bytes)
{
    FDecodedInput Result;
    // The format is judged from the content alone, since no file name reaches this function. JPEG
    // goes to TurboJPEG, the other accepted formats to OpenCV.
    const EImageSignature Signature = SniffImageSignature(Bytes);
    if (Signature == EImageSignature::Tiff)
    {
        Unreadable("暂不支持 TIFF，请先转成 PNG 或 JPG");
    }
    if (Signature == EImageSignature::Jpeg)
    {
        Result.DecoderKind = EDecoderKind::LibJpegTurbo;
        Result.Decoded = DecodeJpeg(Bytes);
    }
    else
    {
        Result.DecoderKind = EDecoderKind::OpenCv;
        // Anything but the photograph formats is undecodable here, whatever codec the build has.
        FDeclaredSize Size;
        // Reading the size from the header lets an oversized image be refused before imdecode
        // allocates its pixels. A header whose size cannot be read is refused too.
        if (Signature == EImageSignature::Unknown || !ReadDeclaredSize(Bytes, Signature, Size))
        {
            Unreadable("无法读取图像");
        }
        // A side of exactly 2048 passes; 2049 is refused.
        if (Size.Width > MaxInputSide || Size.Height > MaxInputSide)
        {
            TooLarge();
        }
        try
        {
            // Wraps the bytes as a one-row image without copying them, so Bytes must outlive Raw.
            // The const_cast is needed because the constructor takes a mutable pointer; imdecode
            // only reads.
            const cv::Mat Raw(1, static_cast<int>(Bytes.size()), CV_8UC1, const_cast<uint8_t*>(Bytes.data()));
            // IMREAD_UNCHANGED keeps alpha and 16-bit samples, and applies no EXIF rotation.
            Result.Decoded = cv::imdecode(Raw, cv::IMREAD_UNCHANGED);
        }
        catch (const cv::Exception& Error)
        {
            Unreadable(std::string("无法读取图像: ") + Error.what());
        }
    }
    // imdecode reports most failures by returning an empty Mat, not by throwing.
    if (Result.Decoded.empty())
    {
        Unreadable("无法读取图像");
    }
    // Float and other depths stop here because MakeWorkingImage would read their samples as bytes.
    if (Result.Decoded.depth() != CV_8U && Result.Decoded.depth() != CV_16U)
    {
        Unreadable("不支持的位深");
    }
    // The working copy gets its own buffer, so Decoded keeps its original depth, channels and
    // order.
    Result.Working = MakeWorkingImage(Result.Decoded);
    return Result;
}
} // namespace Orvantis
