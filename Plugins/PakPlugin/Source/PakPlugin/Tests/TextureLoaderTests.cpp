// UTextureLoader: the format follows the path's ending, pixels equal OpenCV's decode.
#include "TextureLoader.h"

#include "PakPluginTestSupport.h"

#include "Engine/Texture2D.h"
#include "TextureResource.h"

#include "TempFolder.h"

#include <opencv2/imgproc.hpp>

#include <cstring>
#include <filesystem>

namespace
{
// Computes the CRC-32 that PNG chunks carry, one bit at a time with no lookup table: start from
// all ones, fold in each byte from the low end, and invert the result.
uint32 Crc32(const uint8* Data, size_t Size)
{
    uint32 Crc = 0xFFFFFFFFu;
    for (size_t I = 0; I < Size; ++I)
    {
        Crc ^= Data[I];
        // The subtraction turns the low bit into a mask: 1 becomes 0xFFFFFFFF and applies the
        // polynomial, 0 becomes 0 and leaves a plain shift.
        for (int K = 0; K < 8; ++K)
            Crc = (Crc >> 1) ^ (0xEDB88320u & (0u - (Crc & 1u)));
    }
    return ~Crc;
}

// A PNG whose header claims Width x Height RGBA pixels, followed by no image data.
std::string MakeHugePngHeader(uint32 Width, uint32 Height)
{
    std::string Png("\x89PNG\r\n\x1a\n", 8);
    // The array starts at the chunk type because the CRC covers type and data but not the length.
    // After the big-endian sizes, 8 is the bit depth and 6 is the RGBA colour type.
    const uint8 Ihdr[17] = {'I',
                            'H',
                            'D',
                            'R',
                            uint8(Width >> 24),
                            uint8(Width >> 16),
                            uint8(Width >> 8),
                            uint8(Width),
                            uint8(Height >> 24),
                            uint8(Height >> 16),
                            uint8(Height >> 8),
                            uint8(Height),
                            8,
                            6,
                            0,
                            0,
                            0};
    const uint32 Crc = Crc32(Ihdr, sizeof(Ihdr));
    // The length counts only the data: 17 bytes less the 4 of the type is 13, or 0x0d.
    Png += std::string("\0\0\0\x0d", 4);
    Png += std::string(reinterpret_cast<const char*>(Ihdr), sizeof(Ihdr));
    Png += {char(Crc >> 24), char(Crc >> 16), char(Crc >> 8), char(Crc)};
    return Png;
}

// The texture's RGBA bytes against OpenCV's decode of the same file, as RGBA.
void ExpectPixelsEqualDecode(UTexture2D* Texture, const std::string& File)
{
    cv::Mat Decoded = cv::imread(File, cv::IMREAD_UNCHANGED);
    ASSERT_FALSE(Decoded.empty());
    cv::Mat Rgba;
    // OpenCV decodes to BGR order. A three-channel image such as a JPEG gains an opaque alpha
    // here, which the texture must have as well.
    cv::cvtColor(Decoded, Rgba, Decoded.channels() == 4 ? cv::COLOR_BGRA2RGBA : cv::COLOR_BGR2RGBA);
    ASSERT_EQ(Texture->GetSizeX(), Rgba.cols);
    ASSERT_EQ(Texture->GetSizeY(), Rgba.rows);
    const FByteBulkData& Bulk = Texture->GetPlatformData()->Mips[0].BulkData;
    // This stops the helper before memcmp could read past a shorter mip. A 6 x 4 image needs 24 *
    // 4 = 96 bytes.
    ASSERT_EQ(Bulk.GetBulkDataSize(), int64(Rgba.total() * 4));
    EXPECT_EQ(std::memcmp(Bulk.LockReadOnly(), Rgba.data, Rgba.total() * 4), 0);
    Bulk.Unlock();
}
} // namespace

TEST(TextureLoader, EndingTable)
{
    FTempFolder Folder("TextureLoader");
    const cv::Mat Image = MakeTestImage(6, 4);
    cv::Mat Bgr;
    // JPEG has no alpha channel, so the fourth channel is dropped before writing.
    cv::cvtColor(Image, Bgr, cv::COLOR_BGRA2BGR);
    ASSERT_TRUE(cv::imwrite(Folder.Path("a.png"), Image));
    ASSERT_TRUE(cv::imwrite(Folder.Path("b.jpg"), Bgr));
    std::filesystem::copy_file(Folder.Path("b.jpg"), Folder.Path("c.JPEG"));
    // Real PNG bytes under an unknown ending: the load must fail, since the content is not
    // consulted to choose a format.
    std::filesystem::copy_file(Folder.Path("a.png"), Folder.Path("png-as.dat"));
    ASSERT_TRUE(cv::imwrite(Folder.Path("d.tga.png"), Image));
    // A complete 1 x 1 TGA, 18 header bytes and one 32-bit pixel, so the ending is what gets it
    // refused. The explicit length keeps the embedded zeros.
    Folder.Write("e.tga", std::string("\0\0\2\0\0\0\0\0\0\0\0\0\1\0\1\0\x20\0\1\2\3\4", 22));
    // Forty bytes keep the 8-byte signature and the 25-byte header chunk and cut into the next
    // chunk, so the failure comes after a valid header.
    Folder.Write("truncated.png", Folder.Read("a.png").substr(0, 40));
    Folder.Write("not-exr.fooexr", "not an exr file at all");
    // 2 GiB of pixels or more is refused before anything is decoded.
    Folder.Write("huge.png", MakeHugePngHeader(32768, 16384));

    const struct
    {
        const char* File;
        bool bLoads;
    } Cases[] = {{"a.png", true},          {"b.jpg", true},        {"c.JPEG", true},
                 {"d.tga.png", true},      {"png-as.dat", false},  {"e.tga", false},
                 {"truncated.png", false}, {"missing.png", false}, {"not-exr.fooexr", false},
                 {"huge.png", false}};
    for (const auto& Case : Cases)
    {
        SCOPED_TRACE(Case.File);
        // The -1 values show whether a failed load left the output sizes untouched.
        int32 Width = -1, Height = -1;
        // Two different address modes reveal a mix-up of X and Y.
        UTexture2D* Texture = UTextureLoader::LoadTexture2DFromFilePath(Folder.Path(Case.File), Width, Height,
                                                                        TA_Clamp, TA_Mirror);
        ASSERT_EQ(Texture != nullptr, Case.bLoads);
        if (!Texture)
        {
            EXPECT_EQ(Width, -1);
            EXPECT_EQ(Height, -1);
            continue;
        }
        EXPECT_EQ(Width, 6);
        EXPECT_EQ(Height, 4);
        EXPECT_EQ(Texture->GetPixelFormat(), PF_R8G8B8A8);
        EXPECT_EQ(Texture->AddressX, TA_Clamp);
        EXPECT_EQ(Texture->AddressY, TA_Mirror);
        EXPECT_NE(Texture->GetResource(), nullptr);
        ExpectPixelsEqualDecode(Texture, Folder.Path(Case.File));
    }
}

TEST(TextureLoader, FormatComesFromTheEndingOnly)
{
    // "exr" without a dot still names EXR; the ending is matched without regard to case.
    const struct
    {
        const char* Path;
        bool bWrapper;
    } Cases[] = {{"x.PNG", true}, {"x.Jpeg", true}, {"x.jpg", true},  {"fooexr", true}, {"x.EXR", true},
                 {"x.Bmp", true}, {"x.ICO", true},  {"x.icns", true}, {"x.tga", false}, {"x.webp", false},
                 {"png", false},  {"x.jpe", false}, {"", false}};
    for (const auto& Case : Cases)
    {
        SCOPED_TRACE(Case.Path);
        // Only the path string is passed and no such files are created, so the answer rests on the
        // name alone. "png" fails for want of its dot.
        EXPECT_EQ(UTextureLoader::ImageWrapperForPath(Case.Path) != nullptr, Case.bWrapper);
    }
}
