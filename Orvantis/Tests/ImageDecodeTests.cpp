// Input decoding: sniffing, TurboJPEG paths and refusals, OpenCV formats, the RGB working copy.
#include "DataFolderFixture.h"
#include "Failure.h"
#include "ImageDecode.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <turbojpeg.h>

using namespace Orvantis;
using namespace OrvantisTest;

namespace
{
// Returns the message of the refusal, or "" when the input decodes. An accepted input therefore
// fails the callers' message checks, as "" neither equals nor starts with an expected text.
// Exceptions of other types are not caught and fail the running test.
std::string DecodeFailure(const std::vector<uint8_t>& Bytes)
{
    try
    {
        DecodeInputImage(Bytes);
        return "";
    }
    catch (const Failure& Error)
    {
        // A refusal for size carries ImageTooLarge and would fail here, so the tests of that
        // refusal catch the exception themselves.
        EXPECT_EQ(Error.GetCode(), ResultCode::InputUnreadable);
        return Error.what();
    }
}

std::vector<uint8_t> CmykJpeg()
{
    // 16 x 16 pixels of four bytes; the pitch of 0 passed below means tightly packed rows, here 64
    // bytes each.
    std::vector<uint8_t> Cmyk(16 * 16 * 4, 90);
    tjhandle Handle = tjInitCompress();
    // A null buffer makes tjCompress2 allocate the output itself, so it has to be released with
    // tjFree and not with free or delete.
    unsigned char* Jpeg = nullptr;
    unsigned long Size = 0;
    const int Result =
        tjCompress2(Handle, Cmyk.data(), 16, 0, 16, TJPF_CMYK, &Jpeg, &Size, TJSAMP_444, 90, 0);
    EXPECT_EQ(Result, 0) << tjGetErrorStr2(Handle);
    // The copy must come before tjFree, which ends the life of the buffer Jpeg points to.
    std::vector<uint8_t> Bytes(Jpeg, Jpeg + Size);
    tjFree(Jpeg);
    tjDestroy(Handle);
    return Bytes;
}

// An 8-bit baseline JPEG whose frame header claims 12-bit samples.
std::vector<uint8_t> TwelveBitJpeg()
{
    std::vector<uint8_t> Bytes = EncodeImage(".jpg", MakeColourImage(8, 8));
    // The search starts behind the two-byte start marker and looks for FF C0, the baseline frame
    // header. Two marker bytes and two length bytes precede the sample precision, which puts it at
    // I + 4; the loop bound keeps that write inside the vector.
    for (size_t I = 2; I + 4 < Bytes.size(); ++I)
    {
        if (Bytes[I] == 0xFF && Bytes[I + 1] == 0xC0)
        {
            Bytes[I + 4] = 12;
            return Bytes;
        }
    }
    // The failure is recorded without ending the test, and the unchanged JPEG is returned so that
    // the caller still has valid bytes to work with.
    ADD_FAILURE() << "no frame header";
    return Bytes;
}

// One text serves both refusals, so the two table rows that use it cannot tell CMYK and 12-bit
// inputs apart by message.
const char* const CmykText = "不支持 CMYK 或 12 位 JPG，请转成普通 RGB 的 JPG 或 PNG";
} // namespace

TEST(DecodeInputImage, RefusesUnsupportedAndBrokenInputs)
{
    const std::vector<uint8_t> Jpeg = EncodeImage(".jpg", MakeColourImage(64, 64));
    // Two thirds of the file keep the headers whole and cut the pixel data, so the expected
    // message is the one for decoding and not the one for a damaged header. Multiplying before
    // dividing keeps the integer result close: 1000 bytes give 666.
    std::vector<uint8_t> Truncated(Jpeg.begin(),
                                   Jpeg.begin() + static_cast<std::ptrdiff_t>(Jpeg.size() * 2 / 3));
    std::vector<uint8_t> TiffLike = {0x49, 0x49, 0x2A, 0x00, 'j', 'u', 'n', 'k'};
    // Differs from the signature above only in its fourth byte, which proves that all four bytes
    // are compared before an input is called TIFF.
    std::vector<uint8_t> NearlyTiff = {0x49, 0x49, 0x2A, 0x01, 'j', 'u', 'n', 'k'};
    const cv::Mat Float(4, 4, CV_32FC3, cv::Scalar(0.5, 0.25, 1.0));
    struct FCase
    {
        const char* Name;
        std::vector<uint8_t> Bytes;
        std::string Prefix; // the message must start with this
    };
    // The two JPG prefixes end at their colon, so the detail that follows it is left open. The
    // bare signature of three bytes fails in the header, the truncated file only later in its
    // pixels.
    const FCase Cases[] = {
        {"TIFF little-endian signature", TiffLike, "暂不支持 TIFF，请先转成 PNG 或 JPG"},
        {"TIFF big-endian signature", {0x4D, 0x4D, 0x00, 0x2A, 0x00}, "暂不支持 TIFF，请先转成 PNG 或 JPG"},
        {"real TIFF", EncodeImage(".tiff", MakeColourImage(4, 4)), "暂不支持 TIFF，请先转成 PNG 或 JPG"},
        {"almost TIFF goes to OpenCV", NearlyTiff, "无法读取图像"},
        {"bare JPEG signature", {0xFF, 0xD8, 0xFF}, "无法读取图像（JPG 文件头损坏："},
        {"truncated JPEG", Truncated, "无法读取图像（JPG 解码失败："},
        {"CMYK JPEG", CmykJpeg(), CmykText},
        {"12-bit JPEG", TwelveBitJpeg(), CmykText},
        {"two bytes", {0x89, 0x50}, "无法读取图像"},
        // Floating-point formats are no photograph format: OpenCV would read them through a
        // temporary copy of the input.
        {"floating-point image", EncodeImage(".pfm", Float), "无法读取图像"},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        const std::string Message = DecodeFailure(Case.Bytes);
        // With a start position of 0, rfind can match only at the beginning: it gives 0 when the
        // message starts with the prefix and npos otherwise.
        EXPECT_EQ(Message.rfind(Case.Prefix, 0), 0u) << Message;
    }
    // The prefix check would also pass a JPG message, since those begin with the same words. These
    // two inputs must give the plain text and nothing after it.
    EXPECT_EQ(DecodeFailure(NearlyTiff), "无法读取图像");
    EXPECT_EQ(DecodeFailure({0x89, 0x50}), "无法读取图像");
}

TEST(DecodeInputImage, DecodesColourAndGreyJpegWithTurboJpeg)
{
    const cv::Mat Colour = MakeColourImage(24, 40);
    // JPEG stays lossy even at quality 100, so the checks below compare with the decoded pixels
    // and not with Colour.
    const std::vector<uint8_t> Jpeg = EncodeImage(".jpg", Colour, {cv::IMWRITE_JPEG_QUALITY, 100});
    const FDecodedInput Decoded = DecodeInputImage(Jpeg);
    EXPECT_EQ(Decoded.DecoderKind, EDecoderKind::LibJpegTurbo);
    // Asserted because the loop reads pixels through at<cv::Vec3b>, which is valid only for this
    // type; the size below is asserted for the same loop's bounds.
    ASSERT_EQ(Decoded.Decoded.type(), CV_8UC3);
    ASSERT_EQ(Decoded.Working.size(), Colour.size());
    // OpenCV's reader uses the same accurate DCT and smooth upsampling.
    EXPECT_EQ(cv::norm(Decoded.Decoded, cv::imdecode(Jpeg, cv::IMREAD_UNCHANGED), cv::NORM_INF), 0.0);
    for (int Y = 0; Y < 24; ++Y)
    {
        for (int X = 0; X < 40; ++X)
        {
            const cv::Vec3b Bgr = Decoded.Decoded.at<cv::Vec3b>(Y, X);
            // Decoded keeps OpenCV's B, G, R order while the working copy is R, G, B, so the first
            // and third channels trade places.
            EXPECT_EQ(Decoded.Working.at<cv::Vec3b>(Y, X), cv::Vec3b(Bgr[2], Bgr[1], Bgr[0]));
        }
    }

    cv::Mat Grey;
    // A single-channel image is written as a greyscale JPEG, which has to stay one channel in
    // Decoded and become three equal channels in Working.
    cv::extractChannel(Colour, Grey, 1);
    const FDecodedInput GreyDecoded = DecodeInputImage(EncodeImage(".jpg", Grey));
    EXPECT_EQ(GreyDecoded.DecoderKind, EDecoderKind::LibJpegTurbo);
    ASSERT_EQ(GreyDecoded.Decoded.type(), CV_8UC1);
    const uint8_t G = GreyDecoded.Decoded.at<uint8_t>(5, 7);
    EXPECT_EQ(GreyDecoded.Working.at<cv::Vec3b>(5, 7), cv::Vec3b(G, G, G));
}

TEST(DecodeInputImage, Keeps16BitPngAsDecodedAndRoundsTheWorkingCopy)
{
    // Every pixel not set below is opaque black.
    cv::Mat Wide(2, 3, CV_16UC4, cv::Scalar(0, 0, 0, 65535));
    // Alpha is nearly zero here. Were it multiplied in, the blue value of 65535 would not come out
    // as 255, so this pixel also shows that alpha is dropped.
    Wide.at<cv::Vec4w>(0, 0) = cv::Vec4w(65535, 128, 129, 7); // B, G, R, A
    Wide.at<cv::Vec4w>(1, 2) = cv::Vec4w(32767, 32768, 257, 65535);
    const FDecodedInput Decoded = DecodeInputImage(EncodeImage(".png", Wide));
    EXPECT_EQ(Decoded.DecoderKind, EDecoderKind::OpenCv);
    ASSERT_EQ(Decoded.Decoded.type(), CV_16UC4);
    // PNG is lossless, so all four 16-bit channels, alpha included, must come back unchanged.
    EXPECT_EQ(cv::norm(Decoded.Decoded, Wide, cv::NORM_INF), 0.0);
    // floor((v * 255 + 32767) / 65535): 65535 -> 255, 128 -> 0, 129 -> 1, 32767 -> 127, 32768 -> 128.
    EXPECT_EQ(Decoded.Working.at<cv::Vec3b>(0, 0), cv::Vec3b(1, 0, 255));
    EXPECT_EQ(Decoded.Working.at<cv::Vec3b>(1, 2), cv::Vec3b(1, 128, 127));
}

TEST(MakeWorkingImage, DropsAlphaAndSpreadsGrey)
{
    struct FCase
    {
        const char* Name;
        cv::Mat Decoded;
        cv::Vec3b Expected;
    };
    // The BGR values 1, 2, 3 all differ, so a missing swap shows at once: the working copy must
    // hold 3, 2, 1.
    const FCase Cases[] = {
        {"grey", cv::Mat(1, 1, CV_8UC1, cv::Scalar(77)), {77, 77, 77}},
        {"grey and alpha", cv::Mat(1, 1, CV_8UC2, cv::Scalar(77, 3)), {77, 77, 77}},
        {"BGR", cv::Mat(1, 1, CV_8UC3, cv::Scalar(1, 2, 3)), {3, 2, 1}},
        {"BGRA", cv::Mat(1, 1, CV_8UC4, cv::Scalar(1, 2, 3, 4)), {3, 2, 1}},
        {"16-bit grey", cv::Mat(1, 1, CV_16UC1, cv::Scalar(65535)), {255, 255, 255}},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        const cv::Mat Working = MakeWorkingImage(Case.Decoded);
        // The type has to hold before the pixel is read as a Vec3b.
        ASSERT_EQ(Working.type(), CV_8UC3);
        EXPECT_EQ(Working.at<cv::Vec3b>(0, 0), Case.Expected);
    }
}

TEST(DecodeInputImage, FullSizeImagesOnTheirOwnMemoryMatchTheSmallImagePath)
{
    // Images from 4 MiB up get their own huge-page memory; their pixels and working copy must be
    // what the ordinary path gives, call after call.
    cv::Mat Colour(1200, 1300, CV_8UC3);
    // The upper bound of randu is exclusive, so this covers all values from 0 to 255. The image
    // takes 1200 * 1300 * 3 = 4,680,000 bytes, above 4 MiB (4,194,304).
    cv::randu(Colour, 0, 256);
    cv::Mat Wide(1100, 1000, CV_16UC3);
    // At 6 bytes a pixel the decoded image takes 6,600,000 bytes, but its 8-bit working copy only
    // 3,300,000, so this case mixes both kinds of memory.
    cv::randu(Wide, 0, 65536);
    const std::vector<uint8_t> Jpeg = EncodeImage(".jpg", Colour);
    const std::vector<uint8_t> Png = EncodeImage(".png", Wide);
    // The decoded images are destroyed at the end of each round, so the later rounds run after
    // such memory has been given back.
    for (int Call = 0; Call < 3; ++Call)
    {
        SCOPED_TRACE(Call);
        const FDecodedInput FromJpeg = DecodeInputImage(Jpeg);
        ASSERT_EQ(FromJpeg.Decoded.size(), Colour.size());
        EXPECT_TRUE(FromJpeg.Decoded.isContinuous());
        cv::Mat Expected;
        cv::cvtColor(FromJpeg.Decoded, Expected, cv::COLOR_BGR2RGB);
        EXPECT_EQ(cv::norm(FromJpeg.Working, Expected, cv::NORM_INF), 0.0);
        // The same bytes through a small image: a crop of the decoded pixels gives the same copy.
        const cv::Mat Corner = FromJpeg.Decoded(cv::Rect(0, 0, 8, 8)).clone();
        EXPECT_EQ(cv::norm(MakeWorkingImage(Corner), Expected(cv::Rect(0, 0, 8, 8)), cv::NORM_INF), 0.0);

        const FDecodedInput FromPng = DecodeInputImage(Png);
        EXPECT_EQ(cv::norm(FromPng.Decoded, Wide, cv::NORM_INF), 0.0);
        // The last pixel of the last row, which a copy that stops early would miss.
        const cv::Vec3w Sample = Wide.at<cv::Vec3w>(1099, 999);
        const cv::Vec3b Rounded = FromPng.Working.at<cv::Vec3b>(1099, 999);
        for (int C = 0; C < 3; ++C)
        {
            // The index 2 - C turns B, G, R into R, G, B. The largest sum, 65535 * 255 + 32767 =
            // 16,744,192, fits easily in 32 bits.
            EXPECT_EQ(Rounded[C], (static_cast<uint32_t>(Sample[2 - C]) * 255u + 32767u) / 65535u);
        }
    }
}

namespace
{
// The CRC that PNG chunks carry, taken bit by bit from index From to the end of Bytes. The
// register starts at all ones and is inverted at the end, so an empty range gives 0.
uint32_t Crc32(const std::vector<uint8_t>& Bytes, size_t From)
{
    uint32_t Crc = 0xFFFFFFFFu;
    for (size_t I = From; I < Bytes.size(); ++I)
    {
        Crc ^= Bytes[I];
        for (int Bit = 0; Bit < 8; ++Bit)
        {
            // Subtracting the low bit from zero gives a mask of all ones or all zeros, so the
            // polynomial is applied only when the bit shifted out was 1.
            Crc = (Crc >> 1) ^ (0xEDB88320u & (0u - (Crc & 1u)));
        }
    }
    return ~Crc;
}

// Most significant byte first, as PNG stores its numbers: 2049 becomes 00 00 08 01.
void AppendBe32(std::vector<uint8_t>& Bytes, uint32_t Value)
{
    for (int Shift = 24; Shift >= 0; Shift -= 8)
    {
        Bytes.push_back(static_cast<uint8_t>(Value >> Shift));
    }
}

// Writes the low Count bytes, least significant first, and drops the rest. Count must not exceed
// 4, since a shift by 32 or more is undefined for a 32-bit value.
void AppendLe(std::vector<uint8_t>& Bytes, uint32_t Value, int Count)
{
    for (int I = 0; I < Count; ++I)
    {
        Bytes.push_back(static_cast<uint8_t>(Value >> (8 * I)));
    }
}

std::vector<uint8_t> Text(const std::string& Value)
{
    return std::vector<uint8_t>(Value.begin(), Value.end());
}

// A PNG signature and a well-formed IHDR (valid CRC) claiming Width x Height, then a short IDAT:
// a decoder that trusts the header sizes its buffer before it meets the missing rows.
std::vector<uint8_t> PngHeader(uint32_t Width, uint32_t Height, uint8_t BitDepth = 8)
{
    std::vector<uint8_t> Bytes = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // The length field counts only the 13 data bytes of IHDR, not its type or CRC.
    AppendBe32(Bytes, 13);
    // Taken after the length field because the CRC covers the chunk's type and data but not its
    // length.
    const size_t ChunkStart = Bytes.size();
    for (const char C : std::string("IHDR"))
    {
        Bytes.push_back(static_cast<uint8_t>(C));
    }
    AppendBe32(Bytes, Width);
    AppendBe32(Bytes, Height);
    // After the bit depth come colour type 2 (RGB without alpha), then compression, filter and
    // interlace methods, all 0.
    for (const uint8_t Byte : {BitDepth, uint8_t{2}, uint8_t{0}, uint8_t{0}, uint8_t{0}})
    {
        Bytes.push_back(Byte);
    }
    // The CRC is computed from the bytes so far before AppendBe32 adds to them.
    AppendBe32(Bytes, Crc32(Bytes, ChunkStart));
    AppendBe32(Bytes, 4);
    for (const int Byte : std::initializer_list<int>{'I', 'D', 'A', 'T', 0x78, 0x01, 0x00, 0x00, 0, 0, 0, 0})
    {
        Bytes.push_back(static_cast<uint8_t>(Byte));
    }
    return Bytes;
}

// A 24-bit BMP file and info header without pixels.
std::vector<uint8_t> BmpHeader(int32_t Width, int32_t Height)
{
    std::vector<uint8_t> Bytes = Text("BM");
    // File size and pixel offset are both 54, the 14-byte file header plus the 40-byte info
    // header, so the file ends where its pixels would begin.
    AppendLe(Bytes, 54, 4);
    AppendLe(Bytes, 0, 4);
    AppendLe(Bytes, 54, 4);
    AppendLe(Bytes, 40, 4);
    AppendLe(Bytes, static_cast<uint32_t>(Width), 4);
    // The cast keeps the two's complement bits of a negative height, which marks a top-down image:
    // -30000 is stored as D0 8A FF FF.
    AppendLe(Bytes, static_cast<uint32_t>(Height), 4);
    AppendLe(Bytes, 1, 2);
    AppendLe(Bytes, 24, 2);
    // 30 bytes are written by now; the remaining 24 header bytes, among them the compression
    // field, become 0.
    Bytes.resize(54, 0);
    return Bytes;
}

// An extended WebP header: the canvas size and nothing else.
std::vector<uint8_t> WebPHeader(uint32_t Width, uint32_t Height)
{
    std::vector<uint8_t> Bytes = Text("RIFF");
    // The RIFF size leaves out its own 8 bytes: 4 for "WEBP", 8 for the VP8X chunk header and 10
    // for its data make 22.
    AppendLe(Bytes, 22, 4);
    for (const char C : std::string("WEBPVP8X"))
    {
        Bytes.push_back(static_cast<uint8_t>(C));
    }
    AppendLe(Bytes, 10, 4);
    AppendLe(Bytes, 0, 4);
    // The canvas sides are stored minus one in three bytes, so 16384 is written as FF 3F 00. A
    // side of 0 would wrap round; callers pass at least 1.
    AppendLe(Bytes, Width - 1, 3);
    AppendLe(Bytes, Height - 1, 3);
    return Bytes;
}

// A JPEG whose frame header is rewritten to claim Width x Height.
std::vector<uint8_t> JpegClaiming(uint16_t Width, uint16_t Height)
{
    std::vector<uint8_t> Bytes = EncodeImage(".jpg", MakeColourImage(8, 8));
    for (size_t I = 2; I + 8 < Bytes.size(); ++I)
    {
        if (Bytes[I] == 0xFF && Bytes[I + 1] == 0xC0)
        {
            // Height comes before width, each with its high byte first: 20000 is 4E 20. Only these
            // four bytes change, so the pixel data still belongs to an 8 x 8 image.
            Bytes[I + 5] = static_cast<uint8_t>(Height >> 8);
            Bytes[I + 6] = static_cast<uint8_t>(Height);
            Bytes[I + 7] = static_cast<uint8_t>(Width >> 8);
            Bytes[I + 8] = static_cast<uint8_t>(Width);
            return Bytes;
        }
    }
    ADD_FAILURE() << "no frame header";
    return Bytes;
}

// Sets an environment variable for one scope.
class FScopedEnvironment
{
public:
    FScopedEnvironment(const char* InName, const std::string& Value) : Name(InName)
    {
        const char* Old = std::getenv(Name);
        bHadOld = Old != nullptr;
        // Copied into a string because a later setenv may invalidate the pointer that getenv
        // returned. The test for null is needed, as a std::string cannot be built from a null
        // pointer.
        OldValue = bHadOld ? Old : "";
        ::setenv(Name, Value.c_str(), 1);
    }
    ~FScopedEnvironment()
    {
        // A variable that was unset has to be removed again; setting it to "" would leave it
        // defined.
        if (bHadOld)
        {
            ::setenv(Name, OldValue.c_str(), 1);
        }
        else
        {
            ::unsetenv(Name);
        }
    }

private:
    // Only the pointer is kept, so the name must outlive this object, as a string literal does.
    const char* Name;
    bool bHadOld = false;
    std::string OldValue;
};
} // namespace

TEST(DecodeInputImage, OnlyPhotographFormatsReachTheDecoder)
{
    // OpenCV copies inputs for codecs that cannot read from memory into its temporary folder;
    // nothing may land there.
    FTempFolder Temp;
    // Declared after Temp and so destroyed before it: the variable has its old value again by the
    // time the folder object goes.
    const FScopedEnvironment TempPath("OPENCV_TEMP_PATH", Temp.Dir().string());

    std::vector<uint8_t> Dicom(128, 0);
    for (const char C : std::string("DICM"))
    {
        Dicom.push_back(static_cast<uint8_t>(C));
    }
    // A real PNG header with a DICOM marker at the same offset: still the PNG decoder's business.
    std::vector<uint8_t> PngThenDicom = PngHeader(4, 4);
    // The header is 49 bytes long; zeros fill it to 128, so the marker lands at the offset where
    // the DICOM input has it.
    PngThenDicom.resize(128, 0);
    PngThenDicom.insert(PngThenDicom.end(), Dicom.end() - 4, Dicom.end());
    struct FCase
    {
        const char* Name;
        std::vector<uint8_t> Bytes;
        bool bExact; // the message is exactly "无法读取图像", not only its prefix
    };
    const FCase Cases[] = {
        {"DICOM preamble (once aborted the process)", Dicom, true},
        {"PNG header over a DICOM marker", PngThenDicom, false},
        {"JPEG 2000", {0x00, 0x00, 0x00, 0x0C, 0x6A, 0x50, 0x20, 0x20, 0x0D, 0x0A, 0x87, 0x0A, 0, 0}, true},
        {"OpenEXR", {0x76, 0x2F, 0x31, 0x01, 0x02, 0, 0, 0}, true},
        {"Radiance HDR", Text("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 2 +X 2\n"), true},
        {"Sun raster", EncodeImage(".ras", MakeColourImage(4, 4)), true},
        {"portable arbitrary map", EncodeImage(".pam", MakeColourImage(4, 4)), true},
        {"GIF", Text("GIF89a\x02\x00\x02\x00"), true},
        {"PNG signature only", Text("\x89PNG\r\n\x1A\n"), true},
        {"PNG without IHDR first", Text("\x89PNG\r\n\x1A\n\x00\x00\x00\x00IEND\xAE\x42\x60\x82"), true},
        {"BMP cut in its header", Text("BM\x36\x00\x00\x00\x00\x00\x00\x00\x36\x00"), true},
        {"BMP with an unknown header size",
         []
         {
             auto B = BmpHeader(4, 4);
             // Lowers the info header size from 40 to 20 and leaves the rest of the header as it
             // was.
             B[14] = 20;
             return B;
         }(),
         true},
        {"WebP without an image chunk", Text("RIFF\x04\x00\x00\x00WEBPJUNK"), true},
        {"Netpbm without a size", Text("P6\n# no size\n"), true},
        {"float Netpbm", EncodeImage(".pfm", cv::Mat(4, 4, CV_32FC3, cv::Scalar(0.5, 0.25, 1.0))), true},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        const std::string Message = DecodeFailure(Case.Bytes);
        if (Case.bExact)
        {
            EXPECT_EQ(Message, "无法读取图像");
        }
        else
        {
            EXPECT_EQ(Message.rfind("无法读取图像", 0), 0u) << Message;
        }
    }

    // The photograph formats still decode, to the pixels OpenCV reads from the same bytes.
    const cv::Mat Colour = MakeColourImage(6, 5);
    cv::Mat Grey;
    cv::extractChannel(Colour, Grey, 0);
    // A WebP quality above 100 selects lossless coding in OpenCV. Loss elsewhere, as in the
    // one-bit map made from Grey, does no harm, because the reference is read from the same
    // encoded bytes.
    const std::vector<std::vector<uint8_t>> Accepted = {
        EncodeImage(".bmp", Colour), EncodeImage(".webp", Colour, {cv::IMWRITE_WEBP_QUALITY, 101}),
        EncodeImage(".ppm", Colour), EncodeImage(".pgm", Grey), EncodeImage(".pbm", Grey)};
    for (const std::vector<uint8_t>& Bytes : Accepted)
    {
        SCOPED_TRACE(std::string(Bytes.begin(), Bytes.begin() + 2));
        const FDecodedInput Decoded = DecodeInputImage(Bytes);
        EXPECT_EQ(Decoded.DecoderKind, EDecoderKind::OpenCv);
        EXPECT_EQ(cv::norm(Decoded.Decoded, cv::imdecode(Bytes, cv::IMREAD_UNCHANGED), cv::NORM_INF), 0.0);
        EXPECT_EQ(Decoded.Working.size(), Colour.size());
    }
    // Checked after both loops while the variable is still set, so it covers refused and accepted
    // inputs alike.
    EXPECT_TRUE(ListFolder(Temp.Dir()).empty());
}

TEST(DecodeInputImage, RefusesDeclaredSizesAboveTwoKBeforeDecoding)
{
    // Each of these once made the decoder reserve gigabytes before the size was checked.
    struct FCase
    {
        const char* Name;
        std::vector<uint8_t> Bytes;
    };
    // The pairs 2049 x 1 and 1 x 2049 show that each side is limited by itself, since they hold
    // hardly any pixels. The BMP with height -30000 shows that the size of a negative height
    // counts.
    const FCase TooLarge[] = {
        {"PNG 20000 x 20000", PngHeader(20000, 20000)},
        {"16-bit PNG 20000 x 20000", PngHeader(20000, 20000, 16)},
        {"PNG one column too wide", PngHeader(2049, 1)},
        {"PNG one row too high", PngHeader(1, 2049)},
        {"BMP", BmpHeader(30000, 2)},
        {"top-down BMP", BmpHeader(2, -30000)},
        {"WebP canvas", WebPHeader(16384, 16384)},
        {"binary Netpbm", Text("P6\n20000 20000\n255\n")},
        {"Netpbm with comments", Text("P5 # grey\n# size follows\n 3000\t10 255\n")},
        {"JPEG frame of 20000 x 20000", JpegClaiming(20000, 20000)},
        {"JPEG one column too wide", JpegClaiming(2049, 8)},
    };
    for (const FCase& Case : TooLarge)
    {
        SCOPED_TRACE(Case.Name);
        // DecodeFailure expects InputUnreadable, so it cannot be used for inputs that must be
        // refused as ImageTooLarge.
        try
        {
            DecodeInputImage(Case.Bytes);
            ADD_FAILURE() << "accepted";
        }
        catch (const Failure& Error)
        {
            EXPECT_EQ(Error.GetCode(), ResultCode::ImageTooLarge);
            EXPECT_STREQ(Error.what(), "不可使用超过 2K 的图片");
        }
    }
    // At the limit the header passes and the missing pixels are what fails.
    EXPECT_EQ(DecodeFailure(PngHeader(2048, 2048)).rfind("无法读取图像", 0), 0u);
    EXPECT_EQ(DecodeFailure(Text("P6\n2048 2048\n255\n")).rfind("无法读取图像", 0), 0u);

    // A '#' touching a number: OpenCV reads the "comment" as the height, 2100 here, where a header
    // reader skipping comments saw 2000 x 56. Such a header is refused.
    std::vector<uint8_t> Touching = Text("P6 2000#2100\n 56 255\n");
    // Adds 2000 * 2100 * 3 = 12,600,000 bytes, enough pixels for the taller reading, so the
    // refusal cannot come from missing data.
    Touching.resize(Touching.size() + size_t(2000) * 2100 * 3, 7);
    EXPECT_EQ(DecodeFailure(Touching), "无法读取图像");
    EXPECT_EQ(DecodeFailure(Text("P6 2000#100000\n 56 255\n")), "无法读取图像");
}
