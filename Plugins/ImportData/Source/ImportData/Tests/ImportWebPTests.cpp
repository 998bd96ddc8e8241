// UImportDataBFL::ImportWebPToTexture against libwebp's encoder and the dwebp tool.
#include "ImportDataBFL.h"

#include "Engine/Texture2D.h"
#include "TextureResource.h"

#include "Logging/LogCapture.h"
#include "TempFolder.h"
#include "TestProcess.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <webp/encode.h>
#include <webp/mux.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace
{
// BGRA rows with a gradient and transparent corners.
std::vector<uint8> MakeBGRA(int Width, int Height)
{
    // Four bytes per pixel with no row padding, so a row is Width * 4 bytes, the stride the
    // encoder calls pass.
    std::vector<uint8> Pixels(size_t(Width) * Height * 4);
    for (int Y = 0; Y < Height; ++Y)
        for (int X = 0; X < Width; ++X)
        {
            // Pixel (5, 2) of a 21-wide image starts at byte (2 * 21 + 5) * 4 = 188 and holds 45,
            // 26, 10, 133. The casts wrap on larger images: X = 31 gives 279, stored as 23.
            uint8* P = &Pixels[(size_t(Y) * Width + X) * 4];
            P[0] = uint8(X * 9);
            P[1] = uint8(Y * 13);
            P[2] = uint8(X * Y);
            // Alpha is 0 in the top-left 3 x 3 pixels while their colour bytes are mostly not
            // zero, for example 18, 26, 4 at (2, 2). An encoder free to drop hidden colour would
            // change these.
            P[3] = (X < 3 && Y < 3) ? 0 : uint8(128 + X);
        }
    return Pixels;
}

std::string Save(const FTempFolder& Folder, const std::string& Name, const uint8* Data, size_t Size)
{
    return Folder.Write(Name, std::string(reinterpret_cast<const char*>(Data), Size));
}

// Copies the mip out while it is locked, since the pointer must not be used after Unlock.
std::vector<uint8> Mip0(UTexture2D* Texture)
{
    const FByteBulkData& Bulk = Texture->GetPlatformData()->Mips[0].BulkData;
    const uint8* Data = static_cast<const uint8*>(Bulk.LockReadOnly());
    std::vector<uint8> Bytes(Data, Data + Bulk.GetBulkDataSize());
    Bulk.Unlock();
    return Bytes;
}

// Text, verbosity and category must all match on one line, so the right words logged at another
// level do not count.
bool LogHas(const FScopedLogCapture& Log, const std::string& Text)
{
    for (const FCapturedLogLine& Line : Log.GetLines())
        if (Line.Text == Text && Line.Verbosity == ELogVerbosity::Warning && Line.Category == "LogTemp")
            return true;
    return false;
}
} // namespace

TEST(ImportWebP, LosslessWithAlphaKeepsEveryByte)
{
    FTempFolder Folder("ImportWebP");
    const int W = 21, H = 11;
    const std::vector<uint8> Source = MakeBGRA(W, H);
    // "exact" keeps the colour of fully transparent pixels, so every byte can be compared.
    WebPConfig Config;
    ASSERT_TRUE(WebPConfigInit(&Config));
    Config.lossless = 1;
    Config.exact = 1;
    WebPPicture Picture;
    ASSERT_TRUE(WebPPictureInit(&Picture));
    Picture.width = W;
    Picture.height = H;
    Picture.use_argb = 1;
    ASSERT_TRUE(WebPPictureImportBGRA(&Picture, Source.data(), W * 4));
    WebPMemoryWriter Writer;
    WebPMemoryWriterInit(&Writer);
    Picture.writer = WebPMemoryWrite;
    Picture.custom_ptr = &Writer;
    ASSERT_TRUE(WebPEncode(&Config, &Picture));
    // The encoded bytes belong to Writer, not to Picture, so the picture can go first. Writer is
    // cleared only after Save has written its memory to disk.
    WebPPictureFree(&Picture);
    const std::string File = Save(Folder, "a.webp", Writer.mem, Writer.size);
    WebPMemoryWriterClear(&Writer);

    // The two address modes differ so that swapping X and Y on the way to the texture would fail
    // the checks below.
    UTexture2D* Texture = UImportDataBFL::ImportWebPToTexture(File, TA_Clamp, TA_Mirror);
    ASSERT_NE(Texture, nullptr);
    EXPECT_EQ(Texture->GetSizeX(), W);
    EXPECT_EQ(Texture->GetSizeY(), H);
    EXPECT_EQ(Texture->GetPixelFormat(), PF_B8G8R8A8);
    EXPECT_EQ(Texture->GetNumMips(), 1);
    EXPECT_EQ(Texture->AddressX, TA_Clamp);
    EXPECT_EQ(Texture->AddressY, TA_Mirror);
    EXPECT_NE(Texture->GetResource(), nullptr);
    // Whole-buffer equality also proves the mip has no padding and keeps the row order of the
    // source.
    EXPECT_EQ(Mip0(Texture), Source);
}

TEST(ImportWebP, LossyMatchesTheCommandLineDecoder)
{
    FTempFolder Folder("ImportWebPLossy");
    const int W = 32, H = 24;
    const std::vector<uint8> Source = MakeBGRA(W, H);
    // The encoder allocates this buffer and returns its size, 0 on failure. It has to be released
    // with WebPFree, after the file is saved.
    uint8_t* Encoded = nullptr;
    const size_t Size = WebPEncodeBGRA(Source.data(), W, H, W * 4, 60.f, &Encoded);
    ASSERT_GT(Size, 0u);
    const std::string File = Save(Folder, "lossy.webp", Encoded, Size);
    WebPFree(Encoded);
    FTestProcess Dwebp("/usr/bin/dwebp", {File, "-pam", "-o", Folder.Path("ref.pam")}, {});
    ASSERT_EQ(Dwebp.WaitForExitCode(30000), 0) << Dwebp.GetOutput();
    // The PAM file ends with the RGBA samples, rows top to bottom.
    const std::string Pam = Folder.Read("ref.pam");
    ASSERT_GE(Pam.size(), size_t(W) * H * 4);
    // Counting back from the end avoids parsing the text header: for 32 x 24 pixels the samples
    // are the last 3072 bytes.
    const uint8* Ref = reinterpret_cast<const uint8*>(Pam.data() + Pam.size() - size_t(W) * H * 4);

    UTexture2D* Texture = UImportDataBFL::ImportWebPToTexture(File, TA_Wrap, TA_Wrap);
    ASSERT_NE(Texture, nullptr);
    const std::vector<uint8> Pixels = Mip0(Texture);
    ASSERT_EQ(Pixels.size(), size_t(W) * H * 4);
    // Same library and upsampling, so the decodes agree to the byte; 1 allows a dithering step.
    int MaxDiff = 0;
    for (size_t I = 0; I < size_t(W) * H; ++I)
    {
        // Map[C] is where the reference keeps the texture's channel C: byte 0, blue, is compared
        // with reference byte 2.
        const int Map[4] = {2, 1, 0, 3}; // BGRA <- RGBA
        for (int C = 0; C < 4; ++C)
            MaxDiff = std::max(MaxDiff, std::abs(int(Pixels[I * 4 + C]) - int(Ref[I * 4 + Map[C]])));
    }
    EXPECT_LE(MaxDiff, 1);
}

// Each bad file must give a null texture and the one warning that fits its stage: loading for a
// file that does not exist, decoding for the files that load but hold no still WebP image.
TEST(ImportWebP, BadInputGivesNullWithTheLine)
{
    FTempFolder Folder("ImportWebPBad");
    // A valid PNG under a .webp name shows that the content decides, not the extension.
    std::vector<uchar> Png;
    ASSERT_TRUE(cv::imencode(".png", cv::Mat(4, 4, CV_8UC3, cv::Scalar(1, 2, 3)), Png));
    Save(Folder, "png.webp", Png.data(), Png.size());
    Folder.Write("empty.webp", "");
    Folder.Write("text.webp", "RIFF....WEBPVP8 nonsense");

    // Two frames make an animated file, which the still-image decoder refuses.
    WebPAnimEncoderOptions Options;
    ASSERT_TRUE(WebPAnimEncoderOptionsInit(&Options));
    WebPAnimEncoder* Encoder = WebPAnimEncoderNew(8, 8, &Options);
    ASSERT_NE(Encoder, nullptr);
    for (int Frame = 0; Frame < 2; ++Frame)
    {
        WebPPicture Picture;
        ASSERT_TRUE(WebPPictureInit(&Picture));
        Picture.width = 8;
        Picture.height = 8;
        Picture.use_argb = 1;
        std::vector<uint8> Pixels = MakeBGRA(8, 8);
        Pixels[0] = uint8(Frame * 200);
        ASSERT_TRUE(WebPPictureImportBGRA(&Picture, Pixels.data(), 8 * 4));
        EXPECT_TRUE(WebPAnimEncoderAdd(Encoder, &Picture, Frame * 100, nullptr));
        WebPPictureFree(&Picture);
    }
    // A null frame closes the animation. Its timestamp ends the second frame, so the frames start
    // at 0 and 100 and each lasts 100 ms.
    WebPAnimEncoderAdd(Encoder, nullptr, 200, nullptr);
    WebPData Animated;
    WebPDataInit(&Animated);
    ASSERT_TRUE(WebPAnimEncoderAssemble(Encoder, &Animated));
    Save(Folder, "anim.webp", Animated.bytes, Animated.size);
    WebPDataClear(&Animated);
    WebPAnimEncoderDelete(Encoder);

    // Line is the format string that the importer logs with. Filling in the same path below gives
    // the exact text to look for. missing.webp is deliberately never written.
    const struct
    {
        const char* File;
        const char* Line;
    } Cases[] = {{"missing.webp", "Failed to load file: %s"},
                 {"png.webp", "Failed to decode WebP data: %s"},
                 {"empty.webp", "Failed to decode WebP data: %s"},
                 {"text.webp", "Failed to decode WebP data: %s"},
                 {"anim.webp", "Failed to decode WebP data: %s"}};
    for (const auto& Case : Cases)
    {
        SCOPED_TRACE(Case.File);
        // A new capture for each case, so a warning from an earlier file cannot satisfy a later
        // one.
        FScopedLogCapture Log;
        EXPECT_EQ(UImportDataBFL::ImportWebPToTexture(Folder.Path(Case.File), TA_Wrap, TA_Wrap), nullptr);
        char Expected[1024];
        std::snprintf(Expected, sizeof(Expected), Case.Line, Folder.Path(Case.File).c_str());
        EXPECT_TRUE(LogHas(Log, Expected));
    }
}
