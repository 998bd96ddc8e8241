// OpenCV first: the engine defines a check macro that its headers use as a name.
#include <opencv2/imgcodecs.hpp>

#include "ImageCompositor.h"
#include "ImageExporter.h"
#include "TempFolder.h"

#include "IImageWrapperModule.h"
#include "Math/Float16.h"
#include "Misc/FileHelper.h"
#include "Misc/Paths.h"
#include "Modules/ModuleManager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <unistd.h>

namespace
{
// Builds a tightly packed B, G, R, A image in which blue follows X, green follows Y and red falls
// with X. Swapped channels or mixed-up rows and columns therefore change the values. Alpha is the
// same in each pixel.
std::vector<uint8> Gradient(int32 W, int32 H, uint8 Alpha)
{
    std::vector<uint8> Bytes(size_t(W) * H * 4);
    for (int32 Y = 0; Y < H; ++Y)
        for (int32 X = 0; X < W; ++X)
        {
            uint8* P = &Bytes[(size_t(Y) * W + X) * 4];
            P[0] = uint8(X * 9), P[1] = uint8(Y * 17), P[2] = uint8(200 - X), P[3] = Alpha;
        }
    return Bytes;
}

// Decodes through the engine's image wrapper to R, G, B, A halves. If decoding fails it returns an
// empty vector and leaves the sizes as they were, so callers must check the size before indexing.
std::vector<uint16> DecodeExrHalf(const FString& Path, int32& OutW, int32& OutH)
{
    std::vector<uint8> File;
    FFileHelper::LoadFileToArray(File, Path.c_str());
    auto Exr = FModuleManager::LoadModuleChecked<IImageWrapperModule>("ImageWrapper")
                   .CreateImageWrapper(EImageFormat::EXR);
    std::vector<uint8> Raw;
    if (!Exr->SetCompressed(File.data(), int64(File.size())) || !Exr->GetRaw(ERGBFormat::RGBAF, 16, Raw))
        return {};
    OutW = Exr->GetWidth();
    OutH = Exr->GetHeight();
    std::vector<uint16> Half(Raw.size() / 2);
    // The raw bytes are copied into 16-bit elements instead of being read through a cast pointer,
    // which avoids alignment and aliasing trouble.
    std::memcpy(Half.data(), Raw.data(), Raw.size());
    return Half;
}
} // namespace

TEST(ImageExporterTest, EachContainerDecodesBackToThePixelsItWasGiven)
{
    FTempFolder Dir;
    const int32 W = 23, H = 7;
    const std::vector<uint8> Bgra = Gradient(W, H, 255);

    ASSERT_TRUE(ImageExporter::SavePacked(Dir.Path("a.png"), EImageExportFormat::PNG, Bgra.data(),
                                          int64(Bgra.size()), W, H, ImageExporter::LayoutBGRA8, 100, false));
    const cv::Mat Png = cv::imread(Dir.Path("a.png"), cv::IMREAD_UNCHANGED);
    // imread reports failure by returning an empty matrix, so this assertion stops the test before
    // its null data is compared.
    ASSERT_EQ(Png.cols, W);
    // PNG is lossless, so the whole buffer can be compared byte for byte, alpha included.
    EXPECT_EQ(std::memcmp(Png.data, Bgra.data(), Bgra.size()), 0);

    // Nothing in this test creates the "sub" folder, so the save has to do that itself.
    ASSERT_TRUE(ImageExporter::SavePacked(Dir.Path("sub/a.jpg"), EImageExportFormat::JPEG, Bgra.data(),
                                          int64(Bgra.size()), W, H, ImageExporter::LayoutBGRA8, 100, false));
    const cv::Mat Jpeg = cv::imread(Dir.Path("sub/a.jpg"), cv::IMREAD_COLOR);
    ASSERT_EQ(Jpeg.cols, W);
    // JPEG is lossy even at quality 100, so one green sample is compared with a tolerance. Row 3
    // gives 3 * 17 = 51.
    EXPECT_NEAR(Jpeg.at<cv::Vec3b>(3, 5)[1], Bgra[(3 * W + 5) * 4 + 1], 8);

    const std::vector<uint8> Translucent = Gradient(W, H, 100);
    ASSERT_TRUE(ImageExporter::SavePacked(Dir.Path("a.webp"), EImageExportFormat::WebP, Translucent.data(),
                                          int64(Translucent.size()), W, H, ImageExporter::LayoutBGRA8, 100,
                                          false));
    const cv::Mat Webp = cv::imread(Dir.Path("a.webp"), cv::IMREAD_UNCHANGED);
    ASSERT_EQ(Webp.cols, W);
    // Four channels show that the translucent alpha was stored, as opposed to the opaque case in
    // ForceOpaqueDiffersByContainer.
    EXPECT_EQ(Webp.channels(), 4);

    // 8-bit into EXR goes through the sRGB table; alpha is byte / 255.
    const std::vector<uint8> Half8 = Gradient(W, H, 51);
    ASSERT_TRUE(ImageExporter::SavePacked(Dir.Path("a.exr"), EImageExportFormat::EXR, Half8.data(),
                                          int64(Half8.size()), W, H, ImageExporter::LayoutBGRA8, 100, false));
    int32 Ew = 0, Eh = 0;
    const std::vector<uint16> Exr = DecodeExrHalf(Dir.Path("a.exr"), Ew, Eh);
    ASSERT_EQ(Ew, W);
    ASSERT_EQ(Eh, H);
    // Pixel (4, 2) has index 2 * 23 + 4 = 50. Its red is at offset 0 in the decoded file but at
    // offset 2 in the source bytes, so the comparison also covers the change of channel order.
    const size_t P = size_t(2 * W + 4);
    EXPECT_EQ(Exr[P * 4 + 0], FloatToHalfExport(FLinearColor::sRGBToLinearTable[Half8[P * 4 + 2]]));
    EXPECT_EQ(Exr[P * 4 + 3], FloatToHalfExport(51 / 255.0f));
}

TEST(ImageExporterTest, FloatLayoutsBecomeSRGBForLdrContainersAndHalfForExr)
{
    FTempFolder Dir;
    // The second colour has blue at 3.0 and alpha at 0.5, which separates a container that clamps
    // from one that keeps the full range.
    const std::vector<FLinearColor> Colors = {FLinearColor(0.5f, 0.0f, 1.0f, 1.0f),
                                              FLinearColor(0.04f, 0.2f, 3.0f, 0.5f)};
    ASSERT_TRUE(SaveLinearColors(Dir.Path("f.png"), EImageExportFormat::PNG, Colors, 2, 1, 100, false));
    const cv::Mat Png = cv::imread(Dir.Path("f.png"), cv::IMREAD_UNCHANGED);
    ASSERT_EQ(Png.cols, 2);
    const FColor First = Colors[0].ToFColorSRGB();
    // OpenCV addresses pixels as (row, column) and stores B, G, R, A, so index 2 is red and (0, 1)
    // is the second colour.
    EXPECT_EQ(Png.at<cv::Vec4b>(0, 0)[2], First.R);
    EXPECT_EQ(Png.at<cv::Vec4b>(0, 1)[3], Colors[1].ToFColorSRGB().A);

    ASSERT_TRUE(SaveLinearColors(Dir.Path("f.exr"), EImageExportFormat::EXR, Colors, 2, 1, 100, false));
    int32 W = 0, H = 0;
    const std::vector<uint16> Exr = DecodeExrHalf(Dir.Path("f.exr"), W, H);
    ASSERT_EQ(Exr.size(), 8u);
    // Index 6 is blue of the second pixel, 1 * 4 + 2. Both 3.0 and 0.5 have exact half
    // representations, so no tolerance is needed.
    EXPECT_EQ(FFloat16::HalfBitsToFloat(Exr[6]), 3.0f);
    EXPECT_EQ(FFloat16::HalfBitsToFloat(Exr[7]), 0.5f);
}

TEST(ImageExporterTest, ForceOpaqueDiffersByContainer)
{
    FTempFolder Dir;
    const std::vector<uint8> Bgra = Gradient(8, 4, 100);
    // PNG keeps its alpha channel and fills it with 255, while the WebP below is written without
    // one and decodes to three channels.
    ASSERT_TRUE(ImageExporter::SavePacked(Dir.Path("o.png"), EImageExportFormat::PNG, Bgra.data(),
                                          int64(Bgra.size()), 8, 4, ImageExporter::LayoutBGRA8, 100, true));
    EXPECT_EQ(cv::imread(Dir.Path("o.png"), cv::IMREAD_UNCHANGED).at<cv::Vec4b>(1, 1)[3], 255);
    ASSERT_TRUE(ImageExporter::SavePacked(Dir.Path("o.webp"), EImageExportFormat::WebP, Bgra.data(),
                                          int64(Bgra.size()), 8, 4, ImageExporter::LayoutBGRA8, 0, true));
    EXPECT_EQ(cv::imread(Dir.Path("o.webp"), cv::IMREAD_UNCHANGED).channels(), 3);
    // Quality 0 and 250 are clamped, not refused.
    EXPECT_TRUE(ImageExporter::SavePacked(Dir.Path("q.webp"), EImageExportFormat::WebP, Bgra.data(),
                                          int64(Bgra.size()), 8, 4, ImageExporter::LayoutBGRA8, 250, false));

    FImageCompositor Compositor;
    Compositor.Init(FIntPoint(8, 4), PF_B8G8R8A8, false);
    Compositor.Pixels.assign(Bgra.begin(), Bgra.end());
    ASSERT_TRUE(SaveCompositedImage(Compositor, Dir.Path("c.jpg"), EImageExportFormat::JPEG, 100, true));
    EXPECT_EQ(Compositor.Pixels[3], 255); // repaired in the compositor itself for every format but EXR
    // Refilled because the JPEG save has just overwritten the alpha bytes with 255; otherwise the
    // EXR check could not see whether 100 survives.
    Compositor.Pixels.assign(Bgra.begin(), Bgra.end());
    ASSERT_TRUE(SaveCompositedImage(Compositor, Dir.Path("c.exr"), EImageExportFormat::EXR, 100, true));
    EXPECT_EQ(Compositor.Pixels[3], 100);
}

TEST(ImageExporterTest, AShortBufferOrBadSizeIsRefusedAndWritesNothing)
{
    FTempFolder Dir;
    const std::vector<uint8> Bgra = Gradient(4, 4, 255);
    // The buffer is one byte shorter than 4 * 4 * 4 = 64, and the next call has a full buffer but
    // a width of zero.
    EXPECT_FALSE(ImageExporter::SavePacked(Dir.Path("s.png"), EImageExportFormat::PNG, Bgra.data(),
                                           int64(Bgra.size()) - 1, 4, 4, ImageExporter::LayoutBGRA8, 100,
                                           false));
    EXPECT_FALSE(ImageExporter::SavePacked(Dir.Path("s.png"), EImageExportFormat::PNG, Bgra.data(),
                                           int64(Bgra.size()), 0, 4, ImageExporter::LayoutBGRA8, 100, false));
    // This layout takes 16 bytes per pixel, so 3 * 2 pixels need more than the 64 bytes supplied.
    EXPECT_FALSE(ImageExporter::SavePacked(Dir.Path("s.exr"), EImageExportFormat::EXR, Bgra.data(),
                                           int64(Bgra.size()), 3, 2, ImageExporter::LayoutFloatRGBA, 100,
                                           false)); // 96 bytes needed
    EXPECT_FALSE(std::filesystem::exists(Dir.Path("s.png")));
    // A compositor that was never initialised has no image to save, and the call reports that by
    // returning false.
    FImageCompositor Empty;
    EXPECT_FALSE(SaveCompositedImage(Empty, Dir.Path("e.png"), EImageExportFormat::PNG, 100, true));
}

TEST(PublishFileAtomicallyTest, ReplacesTheFinalFileWithTheTemporaryOne)
{
    FTempFolder Dir;
    Dir.Write("out.png", "old");
    Dir.Write("out.png.ABC.tmp", "new");
    // The target already exists here, so publishing must replace it, and the temporary name must
    // be gone afterwards.
    ASSERT_TRUE(PublishFileAtomically(Dir.Path("out.png.ABC.tmp"), Dir.Path("out.png")));
    EXPECT_EQ(FTempFolder::ReadFile(Dir.Path("out.png")), "new");
    EXPECT_FALSE(std::filesystem::exists(Dir.Path("out.png.ABC.tmp")));
    // Onto a path with no file yet, and with a repeated slash in the name.
    Dir.Write("b.tmp", "fresh");
    // The doubled slash must not make the folder look different from the one holding b.tmp, since
    // a move between folders is refused.
    ASSERT_TRUE(PublishFileAtomically(Dir.Path("b.tmp"), Dir.Path() + "//b.png"));
    EXPECT_EQ(FTempFolder::ReadFile(Dir.Path("b.png")), "fresh");
}

TEST(PublishFileAtomicallyTest, RefusalsMoveNothing)
{
    FTempFolder Dir;
    // The source files really exist for the folder cases, so those refusals come from the path
    // rules and not from a missing file.
    Dir.Write("out.png", "old");
    Dir.Write("other/t.tmp", "new");
    Dir.Write("Case/t.tmp", "new");
    Dir.Write("full/keep.txt", "x");
    Dir.Write("full.tmp", "new");
    // Each row breaks one rule. Name appears only in the failure message, to show which row was
    // accepted.
    struct FCase
    {
        const char* Name;
        FString Temporary;
        FString Final;
    } Cases[] = {
        {"empty temporary", "", Dir.Path("out.png")},
        {"empty final", Dir.Path("other/t.tmp"), ""},
        {"another folder", Dir.Path("other/t.tmp"), Dir.Path("out.png")},
        {"folder differs only by case", Dir.Path("Case/t.tmp"), Dir.Path("case/out.png")},
        {"same file", Dir.Path("out.png"), Dir.Path("./out.png")},
        {"above the root", "/../../x.tmp", "/../../x.png"},
        {"onto a non-empty folder", Dir.Path("full.tmp"), Dir.Path("full")},
    };
    for (const FCase& Case : Cases)
    {
        EXPECT_FALSE(PublishFileAtomically(Case.Temporary, Case.Final)) << Case.Name;
    }
    // The cases share one folder, so these checks after the loop cover all of them together. The
    // old content also shows that publishing a file onto itself did not destroy it.
    EXPECT_EQ(FTempFolder::ReadFile(Dir.Path("out.png")), "old");
    EXPECT_TRUE(std::filesystem::exists(Dir.Path("other/t.tmp")));
    EXPECT_TRUE(std::filesystem::exists(Dir.Path("full.tmp")));
    EXPECT_TRUE(std::filesystem::exists(Dir.Path("full/keep.txt")));
}

TEST(PublishFileAtomicallyTest, TemporaryNamesLieBesideTheOutputAndDeletesIgnorePermissions)
{
    FTempFolder Dir;
    const FString Temporary = MakeTemporaryOutputPath(Dir.Path("x.png"));
    // The temporary file must share the output's folder, because PublishFileAtomically refuses a
    // source from any other one.
    EXPECT_EQ(FPaths::GetPath(Temporary), Dir.Path());
    // The name is the output name, a separator, the process id, another separator, 32 more
    // characters and ".tmp".
    EXPECT_EQ(Temporary.size(),
              Dir.Path("x.png").size() + 1 + std::to_string(::getpid()).size() + 1 + 32 + 4);
    EXPECT_EQ(Temporary.substr(Temporary.size() - 4), ".tmp");
    // Two calls for the same output give different names, so two exports to one path do not write
    // into the same temporary file.
    EXPECT_NE(Temporary, MakeTemporaryOutputPath(Dir.Path("x.png")));
    Dir.Write("ro.tmp", "data");
    // With only the owner's read bit left, the file cannot be opened for writing by an ordinary
    // user, yet the delete must still remove it.
    std::filesystem::permissions(Dir.Path("ro.tmp"), std::filesystem::perms::owner_read);
    DeleteFileIfPresent(Dir.Path("ro.tmp"));
    EXPECT_FALSE(std::filesystem::exists(Dir.Path("ro.tmp")));
    DeleteFileIfPresent(Dir.Path("missing.tmp")); // a missing file is fine
}
