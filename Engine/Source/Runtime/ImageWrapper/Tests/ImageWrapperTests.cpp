// OpenCV first: the engine defines a check macro that its headers use as a name.
#include <opencv2/imgcodecs.hpp>

#include "IImageWrapperModule.h"
#include "ImageUtils.h"

#include "Math/Float16.h"
#include "Modules/ModuleManager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace
{
// Sends pixels through the image codecs and compares what comes back, with OpenCV as a second
// decoder, so an encoder and a decoder that share a mistake cannot hide it. A wrapper is filled by
// SetRaw and read by GetCompressed, or filled by SetCompressed and read by GetRaw; a refused input
// must leave it with nothing to hand out. Lossless results are compared byte for byte and JPEG
// within a tolerance. The later tests put the FImageUtils encoders through the same comparison,
// and the last one splices colour chunks into PNG files to see how 16-bit samples become 8-bit
// ones.
IImageWrapperModule& Codecs()
{
    return FModuleManager::LoadModuleChecked<IImageWrapperModule>("ImageWrapper");
}

// Makes a tightly packed test image whose bytes depend on the position, so a shifted row or a
// swapped channel changes the comparison. Pixel (1, 1) is 7, 13, 2, 254. Alpha falls by one per
// column, so dropping or forcing it to 255 shows as well.
std::vector<uint8> MakeBgra(int32 W, int32 H)
{
    std::vector<uint8> Bytes(size_t(W) * H * 4);
    for (int32 Y = 0; Y < H; ++Y)
        for (int32 X = 0; X < W; ++X)
        {
            // The index is widened to size_t before multiplying. For W = 5, pixel X = 3, Y = 2
            // starts at byte (2 * 5 + 3) * 4 = 52.
            uint8* P = &Bytes[(size_t(Y) * W + X) * 4];
            P[0] = uint8(X * 7), P[1] = uint8(Y * 13), P[2] = uint8(X + Y), P[3] = uint8(255 - X);
        }
    return Bytes;
}
} // namespace

TEST(ImageWrapperTest, PngKeepsEveryByteAndAnIndependentDecoderAgrees)
{
    const int32 W = 37, H = 11;
    const std::vector<uint8> Bgra = MakeBgra(W, H);
    auto Png = Codecs().CreateImageWrapper(EImageFormat::PNG);
    ASSERT_TRUE(Png->SetRaw(Bgra.data(), int64(Bgra.size()), W, H, ERGBFormat::BGRA, 8));
    const std::vector<uint8> Encoded = Png->GetCompressed();
    ASSERT_FALSE(Encoded.empty());
    EXPECT_EQ(Codecs().DetectImageFormat(Encoded.data(), int64(Encoded.size())), EImageFormat::PNG);

    // IMREAD_UNCHANGED keeps the alpha channel; a colour read would give three channels and fail
    // the check below. The decoded matrix has no gaps between its rows, so one memcmp covers all
    // 37 * 11 * 4 = 1628 bytes.
    const cv::Mat Decoded = cv::imdecode(Encoded, cv::IMREAD_UNCHANGED);
    ASSERT_EQ(Decoded.cols, W);
    ASSERT_EQ(Decoded.rows, H);
    ASSERT_EQ(Decoded.channels(), 4); // OpenCV decodes to B, G, R, A
    EXPECT_EQ(std::memcmp(Decoded.data, Bgra.data(), Bgra.size()), 0);

    // A fresh wrapper has never seen the raw pixels, so what it returns must come from the
    // compressed bytes.
    auto Back = Codecs().CreateImageWrapper(EImageFormat::PNG);
    ASSERT_TRUE(Back->SetCompressed(Encoded.data(), int64(Encoded.size())));
    EXPECT_EQ(Back->GetWidth(), W);
    std::vector<uint8> Rgba;
    ASSERT_TRUE(Back->GetRaw(ERGBFormat::RGBA, 8, Rgba));
    ASSERT_EQ(Rgba.size(), Bgra.size());
    // Asking for RGBA from the same file must swap red and blue: byte 0 of a pixel is byte 2 of
    // the BGRA source, and the other way round.
    for (size_t I = 0; I < Rgba.size(); I += 4)
    {
        ASSERT_EQ(Rgba[I], Bgra[I + 2]);
        ASSERT_EQ(Rgba[I + 2], Bgra[I]);
    }
}

TEST(ImageWrapperTest, RowsFurtherApartThanTheirWidthArePackedOnSetRaw)
{
    // A row holds 5 * 4 = 20 bytes of pixels but starts 64 bytes after the one before, leaving 44
    // bytes of filler.
    const int32 W = 5, H = 3, Pitch = 64;
    // The filler 0xEE occurs nowhere in the 5 by 3 pattern, so a padding byte taken for a pixel
    // cannot match by chance.
    std::vector<uint8> Padded(size_t(Pitch) * H, 0xEE);
    const std::vector<uint8> Tight = MakeBgra(W, H);
    for (int32 Y = 0; Y < H; ++Y)
        std::memcpy(&Padded[size_t(Y) * Pitch], &Tight[size_t(Y) * W * 4], size_t(W) * 4);
    auto Png = Codecs().CreateImageWrapper(EImageFormat::PNG);
    // The size passed is that of the whole padded buffer, 64 * 3 = 192 bytes, while the packed
    // image read back below has 60.
    ASSERT_TRUE(Png->SetRaw(Padded.data(), int64(Padded.size()), W, H, ERGBFormat::BGRA, 8, Pitch));
    std::vector<uint8> Raw;
    ASSERT_TRUE(Png->GetRaw(ERGBFormat::BGRA, 8, Raw));
    EXPECT_EQ(Raw, Tight);
}

TEST(ImageWrapperTest, SetRawRefusesWhatTheCodecCannotTake)
{
    // 256 bytes are exactly one 8 by 8 image at four bytes a pixel. The cases vary the claimed
    // size and shape around that, and none claims more bytes than the buffer has.
    const std::vector<uint8> Bytes(64 * 4);
    struct FCase
    {
        EImageFormat Codec;
        // Byte count told to SetRaw, which the codec has to check against W, H, Format and Depth.
        // The last case describes 8 * 8 * 8 = 512 bytes but passes 256.
        int64 Size;
        int32 W, H;
        ERGBFormat Format;
        int32 Depth;
    } Cases[] = {
        {EImageFormat::PNG, 63 * 4, 8, 8, ERGBFormat::BGRA, 8},   // one pixel short
        {EImageFormat::PNG, 64 * 4, 0, 8, ERGBFormat::BGRA, 8},   // empty
        {EImageFormat::PNG, 64 * 4, 8, 8, ERGBFormat::RGBAF, 16}, // float into PNG
        {EImageFormat::JPEG, 64 * 4, 8, 8, ERGBFormat::RGBAF, 16},
        {EImageFormat::EXR, 64 * 4, 8, 8, ERGBFormat::BGRA, 8},   // 8-bit into EXR
        {EImageFormat::EXR, 64 * 4, 8, 8, ERGBFormat::RGBAF, 16}, // needs 8 bytes a pixel
    };
    for (const FCase& Case : Cases)
    {
        // Each case gets its own wrapper, so an earlier case cannot leave anything behind that
        // affects this one.
        auto Wrapper = Codecs().CreateImageWrapper(Case.Codec);
        ASSERT_TRUE(Wrapper);
        EXPECT_FALSE(Wrapper->SetRaw(Bytes.data(), Case.Size, Case.W, Case.H, Case.Format, Case.Depth));
        // Refusing the pixels is not enough: asking for the compressed form afterwards must give
        // an empty array.
        EXPECT_TRUE(Wrapper->GetCompressed().empty());
    }
    // A format without a codec here is reported by a null wrapper at creation, so callers have to
    // test the pointer before using it.
    EXPECT_EQ(Codecs().CreateImageWrapper(EImageFormat::TIFF), nullptr);
}

TEST(ImageWrapperTest, ExrKeepsHalfBitsIncludingSpecialValues)
{
    const int32 W = 4, H = 2;
    // Four channels for each of 4 * 2 pixels make 32 half floats, or 64 bytes.
    std::vector<uint16> Half(size_t(W) * H * 4);
    // The list includes zero, the largest finite half (65504), infinity, and 1e-5, which is below
    // the smallest normal half and so is stored as a subnormal.
    const float Values[] = {0.0f, 1.0f, -2.5f, 65504.0f, 1e-5f, INFINITY, 0.333f, 7.0f};
    // Each run of eight repeats the list with a larger factor, 1 to 4, so the pixels differ. Index
    // 9 takes Values[1] * 2 = 2.
    for (size_t I = 0; I < Half.size(); ++I)
        Half[I] = FFloat16::FloatToHalfBits(Values[I % 8] * float(1 + I / 8));
    // Index 5 is the second channel of the second pixel. It held infinity, which still occurs in
    // the later runs of eight.
    Half[5] = 0x7E00; // NaN survives as written
    auto Exr = Codecs().CreateImageWrapper(EImageFormat::EXR);
    ASSERT_TRUE(Exr->SetRaw(Half.data(), int64(Half.size() * 2), W, H, ERGBFormat::RGBAF, 16));
    const std::vector<uint8> Encoded = Exr->GetCompressed(100);
    ASSERT_FALSE(Encoded.empty());
    EXPECT_EQ(Codecs().DetectImageFormat(Encoded.data(), int64(Encoded.size())), EImageFormat::EXR);

    auto Back = Codecs().CreateImageWrapper(EImageFormat::EXR);
    ASSERT_TRUE(Back->SetCompressed(Encoded.data(), int64(Encoded.size())));
    ASSERT_EQ(Back->GetWidth(), W);
    ASSERT_EQ(Back->GetHeight(), H);
    std::vector<uint8> Raw;
    ASSERT_TRUE(Back->GetRaw(ERGBFormat::RGBAF, 16, Raw));
    ASSERT_EQ(Raw.size(), Half.size() * 2);
    // Bits are compared rather than numbers because a NaN never equals itself, and a changed NaN
    // payload should count as a difference.
    EXPECT_EQ(std::memcmp(Raw.data(), Half.data(), Raw.size()), 0);

    std::vector<uint8> Floats;
    // The same decoded image is read a second time at another depth. A float holds every finite
    // half exactly, so the checks below need no tolerance.
    ASSERT_TRUE(Back->GetRaw(ERGBFormat::RGBAF, 32, Floats));
    const float* F = reinterpret_cast<const float*>(Floats.data());
    EXPECT_EQ(F[1], 1.0f);
    EXPECT_EQ(F[3], 65504.0f);
    EXPECT_TRUE(std::isnan(F[5]));
}

TEST(ImageWrapperTest, JpegDecodesCloseToItsInputAndDetectsByMagic)
{
    const int32 W = 16, H = 16;
    // One flat colour has no edges for JPEG to blur and no detail in its colour channels to lose,
    // so what remains is rounding, and a tolerance of 2 is enough.
    std::vector<uint8> Flat(size_t(W) * H * 4);
    for (size_t I = 0; I < Flat.size(); I += 4)
        Flat[I] = 40, Flat[I + 1] = 120, Flat[I + 2] = 200, Flat[I + 3] = 255;
    auto Jpeg = Codecs().CreateImageWrapper(EImageFormat::JPEG);
    ASSERT_TRUE(Jpeg->SetRaw(Flat.data(), int64(Flat.size()), W, H, ERGBFormat::BGRA, 8));
    const std::vector<uint8> Encoded = Jpeg->GetCompressed(100);
    ASSERT_FALSE(Encoded.empty());
    EXPECT_EQ(Codecs().DetectImageFormat(Encoded.data(), int64(Encoded.size())), EImageFormat::JPEG);
    // IMREAD_COLOR gives three 8-bit channels in B, G, R order, which the Vec3b access below
    // depends on.
    const cv::Mat Decoded = cv::imdecode(Encoded, cv::IMREAD_COLOR);
    ASSERT_EQ(Decoded.cols, W);
    const cv::Vec3b Centre = Decoded.at<cv::Vec3b>(8, 8);
    EXPECT_NEAR(Centre[0], 40, 2);
    EXPECT_NEAR(Centre[1], 120, 2);
    EXPECT_NEAR(Centre[2], 200, 2);

    // Five bytes are fewer than the eight of a PNG signature, so detection has to cope with short
    // input as well as with unknown bytes.
    const uint8 Junk[] = {1, 2, 3, 4, 5};
    EXPECT_EQ(Codecs().DetectImageFormat(Junk, 5), EImageFormat::Invalid);
    // A wrapper keeps the format it was created for: valid JPEG bytes given to a PNG wrapper are
    // refused, not decoded as JPEG.
    auto Png = Codecs().CreateImageWrapper(EImageFormat::PNG);
    EXPECT_FALSE(Png->SetCompressed(Encoded.data(), int64(Encoded.size())));
}

TEST(ImageUtilsTest, PngCompressImageArrayEncodesBgraAndRefusesAMismatchedCount)
{
    // FColor takes red, green, blue, alpha, so red is 10 and blue is 30. OpenCV returns blue
    // first, which is why index 0 is expected to be 30 below.
    std::vector<FColor> Pixels(6, FColor(10, 20, 30, 255));
    std::vector<uint8> Png;
    FImageUtils::PNGCompressImageArray(3, 2, Pixels, Png);
    ASSERT_FALSE(Png.empty());
    const cv::Mat Decoded = cv::imdecode(Png, cv::IMREAD_UNCHANGED);
    ASSERT_EQ(Decoded.cols, 3);
    // The arguments are row, then column: this is the last pixel of an image 3 wide and 2 high.
    const cv::Vec4b P = Decoded.at<cv::Vec4b>(1, 2);
    EXPECT_EQ(P[0], 30); // B
    EXPECT_EQ(P[2], 10); // R
    // 4 * 2 asks for 8 pixels but the array has 6. Png still holds the first result at this point,
    // so finding it empty shows that a refusal clears old output.
    FImageUtils::PNGCompressImageArray(4, 2, Pixels, Png);
    EXPECT_TRUE(Png.empty());
}

TEST(ImageUtilsTest, EncodeWithOpenCVWritesEachContainerAndRefusesWhatOpenCVRefuses)
{
    // Two pixels, BGRA: blue half-transparent, red opaque.
    const uint8 Bgra[8] = {255, 0, 0, 128, 0, 0, 255, 255};
    struct FCase
    {
        const char* Extension;
        bool bDropAlpha;
        // OpenCV's flat list of encoder settings, each an identifier followed by its value.
        std::vector<int> Parameters;
        int Channels;
    };
    // A WebP quality above 100 selects OpenCV's lossless mode, which is what allows the exact
    // comparison below for that format.
    const FCase Cases[] = {{".png", false, {}, 4},
                           {".png", true, {}, 3},
                           {".webp", false, {cv::IMWRITE_WEBP_QUALITY, 101}, 4},
                           {".jpg", true, {cv::IMWRITE_JPEG_QUALITY, 100}, 3}};
    for (const FCase& Case : Cases)
    {
        // A failure message names the case; the suffix tells the two .png entries apart.
        SCOPED_TRACE(std::string(Case.Extension) + (Case.bDropAlpha ? " opaque" : ""));
        std::vector<uint8> Bytes;
        // Starts at a value other than success, so the 0 expected below must have been written by
        // the call.
        int32 ErrorCode = -1;
        ASSERT_TRUE(FImageUtils::EncodeWithOpenCV(Case.Extension, 2, 1, Bgra, Case.bDropAlpha,
                                                  Case.Parameters, Bytes, &ErrorCode));
        EXPECT_EQ(ErrorCode, 0);
        const cv::Mat Decoded = cv::imdecode(Bytes, cv::IMREAD_UNCHANGED);
        ASSERT_EQ(Decoded.cols, 2);
        EXPECT_EQ(Decoded.channels(), Case.Channels);
        // Two pixels are below JPEG's chroma block, so only the lossless containers are compared.
        if (std::string(Case.Extension) == ".jpg")
            continue;
        // Source pixels are four bytes apart, decoded ones Case.Channels apart. In the opaque PNG,
        // X = 1, C = 2 compares decoded byte 5 with source byte 6, both 255. Dropping alpha must
        // not blend: the half-transparent blue stays 255.
        for (int X = 0; X < 2; ++X)
            for (int C = 0; C < Case.Channels; ++C)
                EXPECT_EQ(Decoded.ptr<uint8>(0)[X * Case.Channels + C], Bgra[X * 4 + C]);
    }
    // Both outputs start with what a failure must not leave: a byte in the array and a code of 0.
    std::vector<uint8> Bytes = {1};
    int32 ErrorCode = 0;
    EXPECT_FALSE(FImageUtils::EncodeWithOpenCV(".nosuchformat", 2, 1, Bgra, false, {}, Bytes, &ErrorCode));
    EXPECT_TRUE(Bytes.empty());
    EXPECT_NE(ErrorCode, 0);
    // A width of zero is refused too, and the error code pointer may be left out.
    EXPECT_FALSE(FImageUtils::EncodeWithOpenCV(".png", 0, 1, Bgra, false, {}, Bytes));
}

namespace
{
// Computes the CRC-32 that PNG puts at the end of each chunk, bit by bit without a table. The
// register starts as all ones and is inverted at the end, so no data gives 0.
uint32 PngCrc(const uint8* Data, size_t Size)
{
    uint32 Crc = 0xffffffffu;
    for (size_t I = 0; I < Size; ++I)
    {
        Crc ^= Data[I];
        for (int32 Bit = 0; Bit < 8; ++Bit)
        {
            // Subtracting the low bit from zero gives a mask of all ones or all zeros, so the
            // polynomial is mixed in only when the bit shifted out was 1. A register of 2 becomes
            // 1; a register of 1 becomes 0xedb88320.
            Crc = (Crc >> 1) ^ (0xedb88320u & (0u - (Crc & 1u)));
        }
    }
    return ~Crc;
}

// Splices one ancillary chunk right after IHDR, as an encoder that states its colour space would.
std::vector<uint8> WithChunkAfterHeader(const std::vector<uint8>& Png, const char* Type,
                                        std::vector<uint8> Body)
{
    // The length is big-endian and counts the body alone, without type or CRC: a four-byte gAMA
    // body gives 0, 0, 0, 4.
    std::vector<uint8> Chunk = {uint8(Body.size() >> 24), uint8(Body.size() >> 16), uint8(Body.size() >> 8),
                                uint8(Body.size())};
    // Type must point to at least four characters; the terminator is not copied.
    Chunk.insert(Chunk.end(), Type, Type + 4);
    Chunk.insert(Chunk.end(), Body.begin(), Body.end());
    // The CRC covers type and body but not the length, so the first four bytes are skipped. A
    // decoder may reject or ignore a chunk whose CRC is wrong.
    const uint32 Crc = PngCrc(Chunk.data() + 4, Chunk.size() - 4);
    Chunk.insert(Chunk.end(), {uint8(Crc >> 24), uint8(Crc >> 16), uint8(Crc >> 8), uint8(Crc)});
    // 33 is the 8-byte signature plus 25 for IHDR: length 4, type 4, data 13, CRC 4. Png must be
    // at least that long. Colour chunks have to come before the image data, which this position
    // ensures.
    std::vector<uint8> Out(Png.begin(), Png.begin() + 33); // signature + IHDR
    Out.insert(Out.end(), Chunk.begin(), Chunk.end());
    Out.insert(Out.end(), Png.begin() + 33, Png.end());
    return Out;
}
} // namespace

// A 16-bit copy of an 8-bit image (each code × 257) must read back as that image unless the file
// says its samples are encoded otherwise.
TEST(ImageWrapperTest, SixteenBitPngReadsByTheEncodingItStates)
{
    enum class EChunk
    {
        None,
        Srgb,
        Gamma1
    };
    // 64 * 4 = 256 pixels, one for each 8-bit code: X * 4 + Y runs from 0 to 255 without
    // repeating.
    const int32 W = 64, H = 4;
    for (const int32 Channels : {1, 3, 4})
        for (const EChunk Chunk : {EChunk::None, EChunk::Srgb, EChunk::Gamma1})
        {
            SCOPED_TRACE(testing::Message() << "channels " << Channels << " chunk " << int32(Chunk));
            // Source codes in OpenCV's order (B, G, R, A); every code 0..255 appears per channel.
            cv::Mat Source8(H, W, CV_8UC(Channels));
            for (int32 Y = 0; Y < H; ++Y)
                for (int32 X = 0; X < W; ++X)
                    for (int32 C = 0; C < Channels; ++C)
                    {
                        // C * 85 shifts the sequence so that the colour channels of a pixel
                        // differ. Alpha is constant along a row: 255, 215, 175, 135.
                        Source8.ptr<uint8>(Y)[X * Channels + C] =
                            C == 3 ? uint8(255 - Y * 40) : uint8((X * 4 + Y + C * 85) & 255);
                    }
            cv::Mat Source16;
            // Multiplying by 257 puts the code in both bytes, 1 becoming 0x0101 and 255 becoming
            // 65535, so the full range maps to the full range.
            Source8.convertTo(Source16, CV_16U, 257.0);
            std::vector<uint8> Png;
            ASSERT_TRUE(cv::imencode(".png", Source16, Png));
            if (Chunk == EChunk::Srgb)
            {
                // The one body byte is the rendering intent, which the chunk must carry.
                Png = WithChunkAfterHeader(Png, "sRGB", {0});
            }
            else if (Chunk == EChunk::Gamma1)
            {
                Png = WithChunkAfterHeader(Png, "gAMA", {0, 1, 0x86, 0xa0}); // 100000 = gamma 1.0
            }

            auto Reader = Codecs().CreateImageWrapper(EImageFormat::PNG);
            ASSERT_TRUE(Reader->SetCompressed(Png.data(), int64(Png.size())));
            // The wrapper reports the depth of the file, even though the pixels are then requested
            // at 8 bits.
            EXPECT_EQ(Reader->GetBitDepth(), 16);
            std::vector<uint8> Bgra;
            ASSERT_TRUE(Reader->GetRaw(ERGBFormat::BGRA, 8, Bgra));
            ASSERT_EQ(Bgra.size(), size_t(W) * H * 4);
            int32 WorstError = 0;
            for (int32 Y = 0; Y < H; ++Y)
                for (int32 X = 0; X < W; ++X)
                {
                    const uint8* Src = Source8.ptr<uint8>(Y) + X * Channels;
                    const uint8* Got = &Bgra[(size_t(Y) * W + X) * 4];
                    for (int32 C = 0; C < 3; ++C)
                    {
                        // A grey file has one channel, which must appear in blue, green and red
                        // alike.
                        const uint8 Code = Src[Channels == 1 ? 0 : C];
                        // Stated linear samples are encoded on the way to 8 bits, with the 2.2 power the
                        // reader uses for its 8-bit output.
                        const double Expected = Chunk == EChunk::Gamma1
                                                    ? 255.0 * std::pow(Code / 255.0, 1.0 / 2.2)
                                                    : double(Code);
                        // Differences are rounded to whole codes and only the largest is kept,
                        // giving one check per image. With linear samples code 64 is expected near
                        // 136, so ignoring the chunk would be far outside the limit.
                        WorstError = std::max(WorstError, int32(std::lround(std::abs(Got[C] - Expected))));
                    }
                    // Alpha is not a colour and must come through without the gamma curve, even in
                    // the linear file; files without alpha read as opaque.
                    EXPECT_EQ(Got[3], Channels == 4 ? Src[3] : 255);
                }
            // Untagged and sRGB files come back code for code; the linear conversion rounds once.
            EXPECT_LE(WorstError, Chunk == EChunk::None ? 0 : 1);
        }
}
