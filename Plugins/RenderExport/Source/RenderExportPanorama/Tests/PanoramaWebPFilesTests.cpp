/*
 * Checks the cover crop and the writing of a panorama as a pair of WebP files, sphere and cover.
 * The cover tests compare computed pixels with positions worked out by hand. The file tests run in
 * temporary folders and compare both the returned result and the exact folder listing, so a
 * leftover temporary fails them too. The pair is encoded to temporaries first and then published
 * by renames and deletes, and the last tests drive those two stages separately to show that an old
 * image does not remain beside a new one.
 */
#include "PanoramaWebPFiles.h"

#include "ImageExporter.h"
#include "KilledChild.h"
#include "TempFolder.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <cmath>
#include <csignal>
#include <filesystem>

namespace
{
// R follows the column and G the row linearly, so a bilinear sample shows exactly where it was taken.
std::vector<FLinearColor> Ramp(int32 W, int32 H)
{
    std::vector<FLinearColor> Pixels(size_t(W) * H);
    for (int32 Y = 0; Y < H; ++Y)
    {
        for (int32 X = 0; X < W; ++X)
        {
            // Alpha is 0.5 so that the tests can tell a cover forced to opaque from one that
            // copied its source.
            Pixels[size_t(Y) * W + X] = FLinearColor(float(X) / W, float(Y) / H, 0.25f, 0.5f);
        }
    }
    return Pixels;
}

std::vector<FString> FolderEntries(const FString& Dir)
{
    std::vector<FString> Names;
    for (const auto& Entry : std::filesystem::directory_iterator(Dir))
    {
        Names.push_back(Entry.path().filename().string());
    }
    // Directory iteration has no defined order, so the names are sorted to compare with a fixed
    // list.
    std::sort(Names.begin(), Names.end());
    return Names;
}
} // namespace

TEST(PanoramaCover, CentreSquareScaledFromTheEquirectangularImage)
{
    struct FCase
    {
        int32 W, H, Side;
        int32 Crop, X0, Y0;
    };
    // 2:1 images crop H / 2 (the core face); other shapes crop min(W, H, H / 2) from the centre.
    const FCase Cases[] = {{2048, 1024, 256, 512, 768, 256},
                           {512, 256, 256, 128, 192, 64},
                           {64, 32, 256, 16, 24, 8},
                           {40, 100, 16, 40, 0, 30},
                           {7, 1, 4, 1, 3, 0}};
    for (const FCase& C : Cases)
    {
        const std::vector<FLinearColor> Source = Ramp(C.W, C.H);
        std::vector<FLinearColor> Cover;
        ASSERT_TRUE(MakePanoramaCover(Source, C.W, C.H, C.Side, Cover)) << C.W << "x" << C.H;
        ASSERT_EQ(Cover.size(), size_t(C.Side) * C.Side);
        const float Scale = float(C.Crop) / float(C.Side);
        for (int32 J = 0; J < C.Side; J += 7)
        {
            for (int32 I = 0; I < C.Side; I += 5)
            {
                // Maps pixel centre to pixel centre. At scale 2, cover column 0 reads 0.5 * 2 +
                // 768 - 0.5 = 768.5, midway between two source columns. The clamp is to the image
                // and not to the crop: when 16 pixels are enlarged, column 0 reads 23.53, slightly
                // left of the crop's start at 24.
                const float X = std::clamp((I + 0.5f) * Scale + C.X0 - 0.5f, 0.0f, float(C.W - 1));
                const float Y = std::clamp((J + 0.5f) * Scale + C.Y0 - 0.5f, 0.0f, float(C.H - 1));
                const FLinearColor& P = Cover[size_t(J) * C.Side + I];
                ASSERT_NEAR(P.R, X / C.W, 1e-5f) << I << "," << J;
                ASSERT_NEAR(P.G, Y / C.H, 1e-5f) << I << "," << J;
                ASSERT_EQ(P.A, 1.0f);
            }
        }
    }
}

TEST(PanoramaCover, EachPixelOfA2To1ImageIsItsBlockCentreMean)
{
    // Scale 4: cover pixel (i, j) averages source pixels 4i+1..4i+2 and 4j+1..4j+2 of the crop.
    const int32 W = 2048, H = 1024;
    std::vector<FLinearColor> Source(size_t(W) * H);
    for (size_t N = 0; N < Source.size(); ++N)
    {
        // Scattered values and not a ramp: on a ramp every symmetric filter gives the same result,
        // so a mean over the whole 4 x 4 block could not be told from this 2 x 2 one.
        Source[N] = FLinearColor(float((N * 2654435761u) % 1000) / 1000.0f, 0, 0, 1);
    }
    std::vector<FLinearColor> Cover;
    ASSERT_TRUE(MakePanoramaCover(Source, W, H, 128, Cover));
    for (int32 J = 0; J < 128; J += 13)
    {
        for (int32 I = 0; I < 128; I += 11)
        {
            // Cover pixel 0 samples at 0.5 * 4 + 768 - 0.5 = 769.5, exactly between columns 769
            // and 770, so the bilinear weights are equal and the result is a plain mean of four
            // pixels.
            const int32 Sx = 768 + 4 * I + 1, Sy = 256 + 4 * J + 1;
            const float Mean = (Source[size_t(Sy) * W + Sx].R + Source[size_t(Sy) * W + Sx + 1].R +
                                Source[size_t(Sy + 1) * W + Sx].R + Source[size_t(Sy + 1) * W + Sx + 1].R) /
                               4.0f;
            EXPECT_NEAR(Cover[size_t(J) * 128 + I].R, Mean, 1e-5f);
        }
    }
}

TEST(PanoramaCover, RefusesEmptyOrShortImages)
{
    const std::vector<FLinearColor> Source = Ramp(8, 4);
    struct FCase
    {
        int32 W, H, Side;
    };
    // The source holds 32 pixels. The last two sizes claim 36 and 40, so they would read past its
    // end.
    const FCase Cases[] = {{0, 4, 256}, {8, 0, 256}, {8, 4, 0}, {9, 4, 256}, {8, 5, 256}};
    for (const FCase& C : Cases)
    {
        // Two elements serve as a marker: a refusal must leave the caller's vector at its old
        // size.
        std::vector<FLinearColor> Cover(2);
        EXPECT_FALSE(MakePanoramaCover(Source, C.W, C.H, C.Side, Cover));
        EXPECT_EQ(Cover.size(), 2u);
    }
}

TEST(PanoramaWebPFiles, WritesSphereAndCoverAtTheirSizes)
{
    FTempFolder Dir;
    const int32 W = 256, H = 128;
    const std::vector<FLinearColor> Source = Ramp(W, H);
    // Nothing here creates the run folder first, so the writer has to. The quality of 250 is out
    // of range on purpose.
    const FPanoramaWebPWriteResult Result = WritePanoramaWebPFiles(Dir.Path("run"), Source, W, H, 250);
    ASSERT_TRUE(Result.AllWritten());
    EXPECT_EQ(Result.SpherePath, Dir.Path("run/sphere.webp"));
    EXPECT_EQ(Result.CoverPath, Dir.Path("run/cover.webp"));
    EXPECT_EQ(FolderEntries(Dir.Path("run")), (std::vector<FString>{"cover.webp", "sphere.webp"}));

    const cv::Mat Sphere = cv::imread(Result.SpherePath, cv::IMREAD_UNCHANGED);
    ASSERT_EQ(Sphere.cols, W);
    ASSERT_EQ(Sphere.rows, H);
    EXPECT_EQ(Sphere.channels(), 3); // opaque: alpha dropped
    const cv::Mat Cover = cv::imread(Result.CoverPath, cv::IMREAD_UNCHANGED);
    ASSERT_EQ(Cover.cols, PanoramaCoverSize);
    ASSERT_EQ(Cover.rows, PanoramaCoverSize);
    EXPECT_EQ(Cover.channels(), 3);

    // Quality 250 is stored as 100: the sphere keeps the ramp within the codec's chroma error.
    int32 Worst = 0;
    double Sum = 0.0;
    for (int32 Y = 0; Y < H; ++Y)
    {
        for (int32 X = 0; X < W; ++X)
        {
            const FColor Expected = Source[size_t(Y) * W + X].ToFColorSRGB();
            const cv::Vec3b Got = Sphere.at<cv::Vec3b>(Y, X); // B, G, R
            // Blue is constant in the source, so it enters the worst case but not the mean, which
            // covers the two ramp channels and is divided by 2 * W * H.
            Worst = std::max({Worst, std::abs(int32(Got[2]) - Expected.R),
                              std::abs(int32(Got[1]) - Expected.G), std::abs(int32(Got[0]) - Expected.B)});
            Sum += std::abs(int32(Got[2]) - Expected.R) + std::abs(int32(Got[1]) - Expected.G);
        }
    }
    // Lossy WebP stores chroma at half resolution, so single pixels may be off by up to 16, while
    // the tight mean still catches a shift of the whole image.
    EXPECT_LE(Worst, 16);
    EXPECT_LT(Sum / (2.0 * W * H), 2.0);
}

TEST(PanoramaWebPFiles, UnwritableFolderWritesNothingAndReportsNoPath)
{
    FTempFolder Dir;
    // A plain file in the path makes creating the folder fail for any user, where a permission bit
    // would not stop a privileged one.
    Dir.Write("blocker", "a file where the folder should be");
    const std::vector<FLinearColor> Source = Ramp(64, 32);
    const FPanoramaWebPWriteResult Result =
        WritePanoramaWebPFiles(Dir.Path("blocker/run"), Source, 64, 32, 90);
    EXPECT_FALSE(Result.bSphereWritten);
    EXPECT_FALSE(Result.bCoverWritten);
    EXPECT_TRUE(Result.SpherePath.empty());
    EXPECT_TRUE(Result.CoverPath.empty());
    EXPECT_EQ(FolderEntries(Dir.Path()), (std::vector<FString>{"blocker"}));
}

TEST(PanoramaWebPFiles, FailedImageKeepsTheEarlierFilesOfThatName)
{
    FTempFolder Dir;
    Dir.Write("run/sphere.webp", "earlier sphere");
    Dir.Write("run/cover.webp", "earlier cover");
    // Ten pixels cannot fill 64 x 32, so neither image can be made. The old files must then
    // survive, which means clearing them has to wait until there is something new to publish.
    const std::vector<FLinearColor> Short(10);
    const FPanoramaWebPWriteResult Result = WritePanoramaWebPFiles(Dir.Path("run"), Short, 64, 32, 90);
    EXPECT_FALSE(Result.bSphereWritten);
    EXPECT_FALSE(Result.bCoverWritten);
    EXPECT_EQ(FTempFolder::ReadFile(Dir.Path("run/sphere.webp")), "earlier sphere");
    EXPECT_EQ(FTempFolder::ReadFile(Dir.Path("run/cover.webp")), "earlier cover");
    EXPECT_EQ(FolderEntries(Dir.Path("run")), (std::vector<FString>{"cover.webp", "sphere.webp"}));
}

TEST(PanoramaWebPFiles, AKillDuringThePublishNeverLeavesANewImageBesideAnOldOne)
{
    for (const EPanoramaPublishStep KillAfter :
         {EPanoramaPublishStep::OldFilesCleared, EPanoramaPublishStep::SpherePublished})
    {
        SCOPED_TRACE(int(KillAfter));
        FTempFolder Dir;
        Dir.Write("run/sphere.webp", "earlier sphere");
        Dir.Write("run/cover.webp", "earlier cover");
        // Encoded in the parent, so the child starts with both temporaries complete.
        const FPanoramaPairTemporaries Temporaries =
            EncodePanoramaPair(Dir.Path("run"), Ramp(64, 32), 64, 32, 90);
        ASSERT_FALSE(Temporaries.Sphere.empty());
        ASSERT_FALSE(Temporaries.Cover.empty());
        // Only the publish runs in the child: renames and deletes, as a run killed at that step does.
        ASSERT_TRUE(RunInKilledChild(
            [&]
            {
                PublishPanoramaPair(Dir.Path("run"), Temporaries,
                                    [&](EPanoramaPublishStep Step)
                                    {
                                        // SIGKILL cannot be caught, so no destructor or cleanup
                                        // code runs and the folder stays just as this step left
                                        // it.
                                        if (Step == KillAfter)
                                            ::raise(SIGKILL);
                                    });
                return std::string();
            }));
        // A sphere is present at both stops: the clearing step leaves the old one in place, and
        // the rename then replaces it.
        ASSERT_TRUE(std::filesystem::exists(Dir.Path("run/sphere.webp")));
        const bool bNewSphere = FTempFolder::ReadFile(Dir.Path("run/sphere.webp")) != "earlier sphere";
        EXPECT_EQ(bNewSphere, KillAfter == EPanoramaPublishStep::SpherePublished);
        // A missing cover is an accepted state; one that exists must be of the same age as the
        // sphere. After SpherePublished the sphere is new, so the old cover must already be gone,
        // which is why clearing comes before the first rename.
        if (std::filesystem::exists(Dir.Path("run/cover.webp")))
        {
            const bool bNewCover = FTempFolder::ReadFile(Dir.Path("run/cover.webp")) != "earlier cover";
            EXPECT_EQ(bNewSphere, bNewCover) << "a mismatched pair";
        }
        // What is left of the temporaries carries this process's id (it encoded them); those of a
        // process that is gone are removed by the next write, as the stale-temporaries tests show.
    }
}

TEST(PanoramaWebPFiles, ANewCoverWithoutANewSphereTakesTheOldSphereAway)
{
    FTempFolder Dir;
    Dir.Write("run/sphere.webp", "earlier sphere");
    Dir.Write("run/cover.webp", "earlier cover");
    FPanoramaPairTemporaries Temporaries;
    // The sphere path stays empty, which is how a pair reports an image that was not encoded.
    Temporaries.Cover = MakeTemporaryOutputPath(Dir.Path("run/cover.webp"));
    // Dir.Write takes a path relative to the temporary folder, so the file name is cut from the
    // full path and put back under run/.
    Dir.Write(std::filesystem::path(Temporaries.Cover).filename().string().insert(0, "run/"), "new cover");
    const FPanoramaWebPWriteResult Result = PublishPanoramaPair(Dir.Path("run"), Temporaries);
    EXPECT_FALSE(Result.bSphereWritten);
    EXPECT_TRUE(Result.SpherePath.empty());
    EXPECT_EQ(Result.CoverPath, Dir.Path("run/cover.webp"));
    EXPECT_EQ(FTempFolder::ReadFile(Dir.Path("run/cover.webp")), "new cover");
    // The old sphere is removed although no new one replaces it: a lone cover is preferred to a
    // mismatched pair.
    EXPECT_EQ(FolderEntries(Dir.Path("run")), (std::vector<FString>{"cover.webp"}));

    // A new sphere without a new cover takes the old cover away.
    Dir.Write("run/cover.webp", "earlier cover");
    Temporaries = {MakeTemporaryOutputPath(Dir.Path("run/sphere.webp")), FString()};
    Dir.Write(std::filesystem::path(Temporaries.Sphere).filename().string().insert(0, "run/"), "new sphere");
    EXPECT_EQ(PublishPanoramaPair(Dir.Path("run"), Temporaries).SpherePath, Dir.Path("run/sphere.webp"));
    EXPECT_EQ(FolderEntries(Dir.Path("run")), (std::vector<FString>{"sphere.webp"}));
}
