// UTextureLoader against files whose headers lie: refused from the header, in bounded memory; and
// EXR files, which load as 8-bit sRGB textures.
#include "TextureLoader.h"

#include "PakPluginTestSupport.h"

#include "Engine/Texture2D.h"
#include "IImageWrapperModule.h"
#include "Modules/ModuleManager.h"
#include "TextureResource.h"

#include "PeakMemory.h"
#include "TempFolder.h"

#include <chrono>
#include <cstring>

namespace
{
void PutLE32(std::string& Bytes, size_t At, uint32 Value)
{
    for (int I = 0; I < 4; ++I)
        Bytes[At + I] = char(Value >> (8 * I));
}

// A small real JPEG whose frame header is rewritten to claim Width x Height.
std::string JpegClaiming(uint16 Width, uint16 Height)
{
    std::vector<uchar> Encoded;
    EXPECT_TRUE(cv::imencode(".jpg", cv::Mat(8, 8, CV_8UC3, cv::Scalar(10, 20, 30)), Encoded));
    std::string Jpeg(Encoded.begin(), Encoded.end());
    const size_t Frame = Jpeg.find("\xFF\xC0");
    EXPECT_NE(Frame, std::string::npos);
    Jpeg[Frame + 5] = char(Height >> 8);
    Jpeg[Frame + 6] = char(Height);
    Jpeg[Frame + 7] = char(Width >> 8);
    Jpeg[Frame + 8] = char(Width);
    return Jpeg;
}

// An 8-bit run-length BMP with a grey palette whose only run ends the bitmap: a thousand bytes
// that decode to Width x Height pixels.
std::string RleBmpClaiming(int32 Width, int32 Height)
{
    std::string Bmp(14 + 40 + 1024, '\0');
    Bmp[0] = 'B';
    Bmp[1] = 'M';
    PutLE32(Bmp, 10, uint32(Bmp.size()));
    PutLE32(Bmp, 14, 40);
    PutLE32(Bmp, 18, uint32(Width));
    PutLE32(Bmp, 22, uint32(Height));
    Bmp[26] = 1; // planes
    Bmp[28] = 8; // bits per pixel
    Bmp[30] = 1; // BI_RLE8
    PutLE32(Bmp, 46, 256);
    for (int I = 0; I < 256; ++I)
        Bmp[54 + I * 4] = Bmp[54 + I * 4 + 1] = Bmp[54 + I * 4 + 2] = char(I);
    Bmp += std::string("\0\1", 2);
    PutLE32(Bmp, 2, uint32(Bmp.size()));
    return Bmp;
}

std::string ExrOf(const std::vector<float>& Rgba, int32 Width, int32 Height)
{
    auto Exr = FModuleManager::LoadModuleChecked<IImageWrapperModule>("ImageWrapper")
                   .CreateImageWrapper(EImageFormat::EXR);
    EXPECT_TRUE(Exr->SetRaw(Rgba.data(), int64(Rgba.size() * 4), Width, Height, ERGBFormat::RGBAF, 32));
    const std::vector<uint8> Bytes = Exr->GetCompressed();
    return std::string(Bytes.begin(), Bytes.end());
}

// A valid EXR whose data window is rewritten to Width x Height.
std::string ExrClaiming(int32 Width, int32 Height)
{
    std::string Exr = ExrOf(std::vector<float>(4 * 4 * 4, 0.5f), 4, 4);
    const std::string Attribute("dataWindow\0box2i\0", 17);
    const size_t At = Exr.find(Attribute);
    EXPECT_NE(At, std::string::npos);
    const size_t Box = At + Attribute.size() + 4;
    PutLE32(Exr, Box + 8, uint32(Width - 1));
    PutLE32(Exr, Box + 12, uint32(Height - 1));
    return Exr;
}
} // namespace

TEST(TextureLoader, LyingHeadersAreRefusedBeforeDecodingInBoundedMemory)
{
    FTempFolder Folder("TextureLoaderHostile");
    const struct
    {
        const char* File;
        std::string Bytes;
    } Cases[] = {
        {"claims-23000.jpg", JpegClaiming(23000, 23000)},
        {"claims-16385-wide.jpg", JpegClaiming(16385, 8)},
        {"rle-claims-20000.bmp", RleBmpClaiming(20000, 20000)},
        {"height-int32-min.bmp", RleBmpClaiming(8, INT32_MIN)},
        {"width-near-2^31.bmp", RleBmpClaiming(0x7FFFFFF0, 2)},
        {"claims-2^30-wide.exr", ExrClaiming(1 << 30, 4)},
        {"claims-20000.exr", ExrClaiming(20000, 20000)},
    };
    for (const auto& Case : Cases)
    {
        SCOPED_TRACE(Case.File);
        Folder.Write(Case.File, Case.Bytes);
        EXPECT_LT(Case.Bytes.size(), 2048u);
        const int64_t PeakBefore = PeakResidentBytes();
        const auto Start = std::chrono::steady_clock::now();
        int32 Width = -1, Height = -1;
        EXPECT_EQ(UTextureLoader::LoadTexture2DFromFilePath(Folder.Path(Case.File), Width, Height, TA_Wrap,
                                                            TA_Wrap),
                  nullptr);
        EXPECT_EQ(Width, -1);
        // Any decode of these claims costs a gigabyte or more and seconds.
        EXPECT_LT(PeakResidentBytes() - PeakBefore, 128 * MiB);
        EXPECT_LT(std::chrono::steady_clock::now() - Start, std::chrono::seconds(1));
    }
}

TEST(TextureLoader, ExrLoadsAsAnEightBitSrgbTexture)
{
    FTempFolder Folder("TextureLoaderExr");
    // Linear 0.5 is sRGB code 188 (0.5^(1/2.4) * 1.055 - 0.055 = 0.7354); values above 1 clamp;
    // alpha is stored linearly.
    const std::vector<float> Linear = {0.f, 0.5f, 1.f, 0.5f, 2.f, -1.f, 0.25f, 1.f};
    Folder.Write("pair.exr", ExrOf(Linear, 2, 1));
    int32 Width = -1, Height = -1;
    UTexture2D* Texture =
        UTextureLoader::LoadTexture2DFromFilePath(Folder.Path("pair.exr"), Width, Height, TA_Clamp, TA_Clamp);
    ASSERT_NE(Texture, nullptr);
    EXPECT_EQ(Width, 2);
    EXPECT_EQ(Height, 1);
    EXPECT_EQ(Texture->GetPixelFormat(), PF_R8G8B8A8);
    const FByteBulkData& Bulk = Texture->GetPlatformData()->Mips[0].BulkData;
    ASSERT_EQ(Bulk.GetBulkDataSize(), 8);
    const uint8* Pixels = static_cast<const uint8*>(Bulk.LockReadOnly());
    const uint8 Expected[8] = {0, 188, 255, 128, 255, 0, 137, 255};
    EXPECT_EQ(std::memcmp(Pixels, Expected, 8), 0)
        << int(Pixels[0]) << " " << int(Pixels[1]) << " " << int(Pixels[2]) << " " << int(Pixels[3]) << " "
        << int(Pixels[4]) << " " << int(Pixels[5]) << " " << int(Pixels[6]) << " " << int(Pixels[7]);
    Bulk.Unlock();
}
