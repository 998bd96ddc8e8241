// The BMP, ICO, ICNS and WebP codecs: decodes compared with the pixels the test wrote.
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "IImageWrapperModule.h"

#include "Modules/ModuleManager.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
// Loads the module by the name given to IMPLEMENT_MODULE, so the tests reach the codecs through
// the public interface.
IImageWrapperModule& Codecs()
{
    return FModuleManager::LoadModuleChecked<IImageWrapperModule>("ImageWrapper");
}

// RGB rows with a pattern; alpha opaque.
std::vector<uint8> MakeRgba(int W, int H, int Seed)
{
    std::vector<uint8> Pixels(size_t(W) * H * 4);
    for (int Y = 0; Y < H; ++Y)
        for (int X = 0; X < W; ++X)
        {
            uint8* P = &Pixels[(size_t(Y) * W + X) * 4];
            // Red varies with X, green with Y and blue with both, so swapped channels or flipped
            // rows change the result. Seed tells images apart. Values wrap at 256: X = 15 with
            // Seed 5 gives 260, stored as 4.
            P[0] = uint8(X * 17 + Seed);
            P[1] = uint8(Y * 29);
            P[2] = uint8((X + Y) * 7);
            P[3] = 255;
        }
    return Pixels;
}

// Supplies the PNG entries for the icon tests, so those tests rely on the PNG codec too.
std::vector<uint8> EncodePng(const std::vector<uint8>& Rgba, int W, int H)
{
    std::shared_ptr<IImageWrapper> Png = Codecs().CreateImageWrapper(EImageFormat::PNG);
    EXPECT_TRUE(Png->SetRaw(Rgba.data(), int64(Rgba.size()), W, H, ERGBFormat::RGBA, 8));
    return Png->GetCompressed();
}

// Little-endian, as BMP and ICO fields are stored.
void Put16(std::vector<uint8>& Out, uint32 V)
{
    Out.push_back(uint8(V));
    Out.push_back(uint8(V >> 8));
}
void Put32(std::vector<uint8>& Out, uint32 V)
{
    for (int K = 0; K < 4; ++K)
        Out.push_back(uint8(V >> (8 * K)));
}
// Big-endian, as ICNS lengths are stored.
void PutBE32(std::vector<uint8>& Out, uint32 V)
{
    for (int K = 3; K >= 0; --K)
        Out.push_back(uint8(V >> (8 * K)));
}

// A 24-bit DIB as an ICO stores it: bottom-up BGR rows, then the 1-bit mask, height doubled.
std::vector<uint8> MakeDib24(const std::vector<uint8>& Rgba, int W, int H)
{
    std::vector<uint8> Dib;
    // The header counts its own size: three 4-byte fields, two 2-byte fields and six zero 4-byte
    // fields make 40 bytes.
    Put32(Dib, 40);
    Put32(Dib, uint32(W));
    Put32(Dib, uint32(H * 2));
    Put16(Dib, 1);
    Put16(Dib, 24);
    for (int K = 0; K < 6; ++K)
        Put32(Dib, 0);
    // Rows are padded to a multiple of 4 bytes: 5 pixels take 15 bytes, and (15 + 3) / 4 * 4 gives
    // 16.
    const int Row = (W * 3 + 3) / 4 * 4;
    for (int Y = H - 1; Y >= 0; --Y)
    {
        for (int X = 0; X < W; ++X)
        {
            const uint8* P = &Rgba[(size_t(Y) * W + X) * 4];
            Dib.insert(Dib.end(), {P[2], P[1], P[0]});
        }
        Dib.insert(Dib.end(), size_t(Row - W * 3), 0);
    }
    // The mask has one bit per pixel in rows padded to 32 bits, so a 12 × 12 image adds 4 * 12 =
    // 48 bytes. All zero marks every pixel as opaque, matching the alpha of 255 from MakeRgba.
    Dib.insert(Dib.end(), size_t((W + 31) / 32 * 4 * H), 0);
    return Dib;
}

std::vector<uint8> MakeIco(const std::vector<std::pair<std::vector<uint8>, int>>& Images)
{
    std::vector<uint8> Ico;
    Put16(Ico, 0);
    Put16(Ico, 1);
    Put16(Ico, uint32(Images.size()));
    // Image data follows the 6-byte header and one 16-byte directory entry per image, so two
    // images start at 6 + 32 = 38. Offset then grows by each image's size, and the second loop
    // must append them in the same order.
    uint32 Offset = 6 + 16 * uint32(Images.size());
    for (const auto& [Bytes, Side] : Images)
    {
        Ico.insert(Ico.end(), {uint8(Side), uint8(Side), 0, 0});
        Put16(Ico, 1);
        Put16(Ico, 32);
        Put32(Ico, uint32(Bytes.size()));
        Put32(Ico, Offset);
        Offset += uint32(Bytes.size());
    }
    for (const auto& [Bytes, Side] : Images)
        Ico.insert(Ico.end(), Bytes.begin(), Bytes.end());
    return Ico;
}

// Runs the whole decode path and returns RGBA to match MakeRgba. An empty result means a missing
// codec, a refused header or a failed decode; OutW and OutH then keep their earlier values.
std::vector<uint8> Decode(EImageFormat Format, const std::vector<uint8>& Bytes, int32& OutW, int32& OutH)
{
    std::shared_ptr<IImageWrapper> Wrapper = Codecs().CreateImageWrapper(Format);
    std::vector<uint8> Raw;
    if (!Wrapper || !Wrapper->SetCompressed(Bytes.data(), int64(Bytes.size())) ||
        !Wrapper->GetRaw(ERGBFormat::RGBA, 8, Raw))
        return {};
    OutW = Wrapper->GetWidth();
    OutH = Wrapper->GetHeight();
    return Raw;
}
} // namespace

TEST(BmpImageWrapper, DecodesWhatOpenCVEncoded)
{
    const std::vector<uint8> Rgba = MakeRgba(9, 5, 1);
    // cv::Mat takes rows before columns. At 9 pixels wide a row has 27 bytes, so the BMP has to
    // pad it to 28 and the decoder has to skip the padding.
    cv::Mat Bgr(5, 9, CV_8UC3);
    for (int Y = 0; Y < 5; ++Y)
        for (int X = 0; X < 9; ++X)
        {
            const uint8* P = &Rgba[(size_t(Y) * 9 + X) * 4];
            Bgr.at<cv::Vec3b>(Y, X) = cv::Vec3b(P[2], P[1], P[0]);
        }
    std::vector<uchar> Bmp;
    ASSERT_TRUE(cv::imencode(".bmp", Bgr, Bmp));
    int32 W = 0, H = 0;
    EXPECT_EQ(Decode(EImageFormat::BMP, std::vector<uint8>(Bmp.begin(), Bmp.end()), W, H), Rgba);
    EXPECT_EQ(W, 9);
    EXPECT_EQ(H, 5);
    // Twenty bytes end inside the info header, which starts after the 14-byte file header.
    EXPECT_TRUE(Decode(EImageFormat::BMP, std::vector<uint8>(Bmp.begin(), Bmp.begin() + 20), W, H).empty());
}

// The largest image comes second in both icons, so a decoder that took the first entry would fail.
// The two cases swap which entry is a DIB and which is a PNG, covering both kinds.
TEST(IcoImageWrapper, TakesTheLargestEntryBmpOrPng)
{
    const std::vector<uint8> Small = MakeRgba(4, 4, 1);
    const std::vector<uint8> Big = MakeRgba(12, 12, 2);
    const std::vector<uint8> Mid = MakeRgba(8, 8, 3);
    int32 W = 0, H = 0;
    // The BMP entry is the largest.
    EXPECT_EQ(
        Decode(EImageFormat::ICO, MakeIco({{EncodePng(Small, 4, 4), 4}, {MakeDib24(Big, 12, 12), 12}}), W, H),
        Big);
    EXPECT_EQ(W, 12);
    // The PNG entry is the largest.
    EXPECT_EQ(
        Decode(EImageFormat::ICO, MakeIco({{MakeDib24(Small, 4, 4), 4}, {EncodePng(Mid, 8, 8), 8}}), W, H),
        Mid);
    EXPECT_EQ(W, 8);
    // An entry pointing past the end is skipped; with none left the icon is refused.
    std::vector<uint8> Broken = MakeIco({{EncodePng(Small, 4, 4), 4}});
    // Byte 12 of the first directory entry is the low byte of its data offset. With one image that
    // offset is 22, and this makes it 255, so the entry's range runs beyond the data.
    Broken[6 + 12] = 0xFF;
    EXPECT_TRUE(Decode(EImageFormat::ICO, Broken, W, H).empty());
}

TEST(IcnsImageWrapper, TakesTheLargestPngEntry)
{
    const std::vector<uint8> Small = EncodePng(MakeRgba(4, 4, 1), 4, 4);
    const std::vector<uint8> Big = EncodePng(MakeRgba(16, 16, 5), 16, 16);
    std::vector<uint8> Body;
    for (const auto& [Type, Png] : {std::pair{"ic11", Small}, std::pair{"ic12", Big}})
    {
        // Copies the four tag characters without the terminating zero.
        Body.insert(Body.end(), Type, Type + 4);
        // An entry's length includes its own 8 bytes of tag and length, as the file's total does
        // below.
        PutBE32(Body, uint32(Png.size() + 8));
        Body.insert(Body.end(), Png.begin(), Png.end());
    }
    std::vector<uint8> Icns = {'i', 'c', 'n', 's'};
    PutBE32(Icns, uint32(Body.size() + 8));
    Icns.insert(Icns.end(), Body.begin(), Body.end());
    int32 W = 0, H = 0;
    EXPECT_EQ(Decode(EImageFormat::ICNS, Icns, W, H), MakeRgba(16, 16, 5));
    EXPECT_EQ(W, 16);
    // Byte 7 is the low byte of the big-endian total length.
    Icns[7] = 0xFF; // a length past the end of the data
    EXPECT_TRUE(Decode(EImageFormat::ICNS, Icns, W, H).empty());
}

TEST(WebpImageWrapper, LosslessRoundTripAndDetection)
{
    std::vector<uint8> Rgba = MakeRgba(10, 6, 4);
    // Byte 3 is the alpha of the first pixel. A nonzero value matters, because libwebp's default
    // lossless mode may change the colour of fully transparent pixels.
    Rgba[3] = 77; // an alpha that must survive
    std::shared_ptr<IImageWrapper> Webp = Codecs().CreateImageWrapper(EImageFormat::WEBP);
    ASSERT_TRUE(Webp->SetRaw(Rgba.data(), int64(Rgba.size()), 10, 6, ERGBFormat::RGBA, 8));
    // No quality is given, so the lossless path is taken and the decoded bytes can be compared
    // exactly.
    const std::vector<uint8> Encoded = Webp->GetCompressed();
    ASSERT_FALSE(Encoded.empty());
    EXPECT_EQ(Codecs().DetectImageFormat(Encoded.data(), int64(Encoded.size())), EImageFormat::WEBP);
    int32 W = 0, H = 0;
    EXPECT_EQ(Decode(EImageFormat::WEBP, Encoded, W, H), Rgba);
    const std::vector<uint8> Png = EncodePng(Rgba, 10, 6);
    // PNG bytes given to the WebP wrapper must be refused by its header check.
    EXPECT_TRUE(Decode(EImageFormat::WEBP, Png, W, H).empty());
}
