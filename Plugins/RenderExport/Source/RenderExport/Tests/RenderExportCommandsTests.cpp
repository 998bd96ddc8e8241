/*
 * Drives the export console commands from typed words to written files: the registered table is
 * checked first, then the readers and parsers that turn words into arguments, then whole command
 * lines run through the console manager. A command line run this way reports success as soon as
 * the command is found, so most outcomes are read from captured log lines. The resampling and
 * encoder tests write real images into temporary folders and read the results back. Console
 * variables belong to the whole process, so tests that change them undo the change before they
 * end.
 */
#include "LogText.h"
#include "RenderExportCommands.h"
#include "ScopedCVar.h"
#include "TempFolder.h"

#include "HAL/IConsoleManager.h"
#include "ImageExporter.h"
#include "Logging/LogCapture.h"
#include "Misc/OutputDevice.h"
#include "String/Printf.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <filesystem>

namespace
{
// The range constructor turns each literal into one FString, so a table row reads like the words
// of a command line already split. An empty list stands for a command typed without arguments.
std::vector<FString> Words(std::initializer_list<const char*> List)
{
    return std::vector<FString>(List.begin(), List.end());
}

// A face of one flat linear colour, written as PNG or EXR.
void WriteFace(const FTempFolder& Dir, int32 Index, int32 Size, bool bExr)
{
    // The position in this table is the face number, and both go into the file name: index 5 gives
    // Face_5_NegZ.png. The missing-face message checked below names the same pair, so the order
    // here must not change.
    static const char* Names[] = {"PosX", "NegX", "PosY", "NegY", "PosZ", "NegZ"};
    // Red rises by 0.1 with the index, from 0.2 on face 0 to 0.7 on face 5, so neighbouring faces
    // meet with a visible step in colour.
    std::vector<FLinearColor> Pixels(size_t(Size) * Size,
                                     FLinearColor(0.2f + 0.1f * Index, 0.5f, 0.1f, 1.0f));
    // A failed ASSERT returns from this helper only. The test that called it records the failure
    // but carries on with the face missing.
    ASSERT_TRUE(
        SaveLinearImageFile(Dir.Path(Printf("Face_%d_%s.%s", Index, Names[Index], bExr ? "exr" : "png")),
                            Pixels, Size, Size, bExr));
}
} // namespace

// Walks the command table and looks up every entry by name in the console manager, so a command
// that is listed but not registered fails, as does one whose help text differs from the table.
TEST(RenderExportCommandsTest, TwelveCommandsAreRegisteredWithTheirHelp)
{
    // The count is fixed, so adding or removing a command means changing this number as well.
    ASSERT_EQ(GetExportCommandSpecs().size(), 12u);
    for (const FExportCommandSpec& Spec : GetExportCommandSpecs())
    {
        SCOPED_TRACE(Spec.Name);
        IConsoleObject* Object = IConsoleManager::Get().FindConsoleObject(Spec.Name);
        ASSERT_NE(Object, nullptr);
        // A console variable can be found by name too; AsCommand gives null for one, which
        // separates the two kinds.
        ASSERT_NE(Object->AsCommand(), nullptr);
        EXPECT_EQ(Object->GetHelp(), Spec.Help);
        // A command has exactly one handler out of three possible signatures. The casts turn the
        // null checks into a sum: no handler gives 0, two give 2, and both fail.
        EXPECT_EQ(int32(Spec.WithWorldAndArgs != nullptr) + int32(Spec.WithArgs != nullptr) +
                      int32(Spec.NoArgs != nullptr),
                  1);
    }
    // The loop compares the registration with the table it came from, so a changed text would
    // agree with itself there. This literal pins one help text independently.
    EXPECT_EQ(IConsoleManager::Get().FindConsoleObject("RenderExport.VideoSmokeStatus")->GetHelp(),
              "Report the current or most recent RenderExport.VideoSmoke run.");
}

// Number reading takes the leading number and ignores the rest: "+3x" is 3, and a word with no
// digits is 0 rather than an error. Whole numbers too large for int32 stop at INT32_MAX, while the
// float reader keeps the magnitude.
TEST(RenderExportCommandsTest, LenientNumbersAndFormatWords)
{
    const struct
    {
        const char* Word;
        int32 Int;
        float Float;
    } Numbers[] = {{"42", 42, 42.0f},
                   {"  -7", -7, -7.0f},
                   {"+3x", 3, 3.0f},
                   {"abc", 0, 0.0f},
                   {"", 0, 0.0f},
                   {"2.75", 2, 2.75f},
                   {"99999999999", INT32_MAX, 99999999999.0f}};
    for (const auto& N : Numbers)
    {
        EXPECT_EQ(ReadCommandInt(N.Word), N.Int) << N.Word;
        EXPECT_FLOAT_EQ(ReadCommandFloat(N.Word), N.Float) << N.Word;
    }
    // Case does not matter. An unknown word such as "tif" ends up as EXR, not as PNG, which is
    // what the parsers below use when the format word is absent altogether.
    EXPECT_EQ(ReadCommandFormat("PNG"), ERenderOutputFormat::PNG);
    EXPECT_EQ(ReadCommandFormat("JpG"), ERenderOutputFormat::JPEG);
    EXPECT_EQ(ReadCommandFormat("JPEG"), ERenderOutputFormat::JPEG);
    EXPECT_EQ(ReadCommandFormat("tif"), ERenderOutputFormat::EXR);
    EXPECT_EQ(ReadCommandFormat("exr"), ERenderOutputFormat::EXR);
}

TEST(RenderExportCommandsTest, CaptureWordTables)
{
    // Word order is width, height, tiles across, tiles down, warm-up, format, path, and extra
    // words are dropped. Size and tiles count only as complete pairs: "7680" alone leaves 3840 x
    // 2160, and "7680 4320 3" leaves 1 x 1 tiles. Values are not range-checked here, so "abc" and
    // "-1" come through as a size of 0 x -1.
    struct FStill
    {
        std::vector<FString> In;
        FIntPoint Size, Tiles;
        int32 Warmup;
        ERenderOutputFormat Format;
        FString Path;
    } Stills[] = {
        {Words({}), {3840, 2160}, {1, 1}, 0, ERenderOutputFormat::PNG, ""},
        {Words({"7680"}), {3840, 2160}, {1, 1}, 0, ERenderOutputFormat::PNG, ""},
        {Words({"7680", "4320", "3"}), {7680, 4320}, {1, 1}, 0, ERenderOutputFormat::PNG, ""},
        {Words({"800", "600", "2", "2", "8", "jpeg", "a/b.jpg", "extra"}),
         {800, 600},
         {2, 2},
         8,
         ERenderOutputFormat::JPEG,
         "a/b.jpg"},
        {Words({"abc", "-1", "0", "0", "x", "tif"}), {0, -1}, {0, 0}, 0, ERenderOutputFormat::EXR, ""},
    };
    for (const FStill& Case : Stills)
    {
        const FStillCommandArgs A = ParseCaptureStillWords(Case.In);
        EXPECT_EQ(A.Resolution, Case.Size);
        EXPECT_EQ(A.Tiles, Case.Tiles);
        EXPECT_EQ(A.Warmup, Case.Warmup);
        EXPECT_EQ(A.Format, Case.Format);
        EXPECT_EQ(A.Path, Case.Path);
    }

    // The flag decides what follows the tile words. With the path tracer, word 5 is the sample
    // count and word 6 the intensity; without it, word 5 is the warm-up and the format comes next.
    // A size without a full tile pair gives 0 x 0 tiles, while no words at all give 1 x 1. Sample
    // counts of 0 and -5 are raised to 1, and an intensity of -3 to 0.
    struct FTraced
    {
        std::vector<FString> In;
        bool bPathTracer;
        FIntPoint Size, Tiles;
        int32 Spp;
        float Intensity;
        int32 Warmup;
        ERenderOutputFormat Format;
        FString Path;
    } Traced[] = {
        {Words({}), true, {1920, 1080}, {1, 1}, 2048, 4.0f, 0, ERenderOutputFormat::PNG, ""},
        {Words({"7680", "4320"}), true, {7680, 4320}, {0, 0}, 2048, 4.0f, 0, ERenderOutputFormat::PNG, ""},
        {Words({"7680", "4320", "5"}),
         true,
         {7680, 4320},
         {0, 0},
         2048,
         4.0f,
         0,
         ERenderOutputFormat::PNG,
         ""},
        {Words({"64", "64", "1", "1", "0"}),
         true,
         {64, 64},
         {1, 1},
         1,
         4.0f,
         0,
         ERenderOutputFormat::PNG,
         ""},
        {Words({"64", "64", "1", "1", "-5", "-3", "exr", "p.exr"}),
         true,
         {64, 64},
         {1, 1},
         1,
         0.0f,
         0,
         ERenderOutputFormat::EXR,
         "p.exr"},
        {Words({"64", "64", "1", "1", "16", "abc"}),
         true,
         {64, 64},
         {1, 1},
         16,
         0.0f,
         0,
         ERenderOutputFormat::PNG,
         ""},
        {Words({"7680", "4320", "6", "6", "12", "jpg", "r.jpg"}),
         false,
         {7680, 4320},
         {6, 6},
         2048,
         4.0f,
         12,
         ERenderOutputFormat::JPEG,
         "r.jpg"},
        {Words({"100", "100"}), false, {100, 100}, {0, 0}, 2048, 4.0f, 0, ERenderOutputFormat::PNG, ""},
    };
    for (const FTraced& Case : Traced)
    {
        const FTracedCommandArgs A = ParseTracedCaptureWords(Case.In, Case.bPathTracer);
        EXPECT_EQ(A.Resolution, Case.Size);
        EXPECT_EQ(A.Tiles, Case.Tiles);
        EXPECT_EQ(A.Spp, Case.Spp);
        EXPECT_FLOAT_EQ(A.MaxPathIntensity, Case.Intensity);
        EXPECT_EQ(A.Warmup, Case.Warmup);
        EXPECT_EQ(A.Format, Case.Format);
        EXPECT_EQ(A.Path, Case.Path);
    }

    // Here an absent sample count stays 0, unlike the 2048 of the traced commands above.
    const FPanoWebPCommandArgs Defaults = ParsePanoWebPWords({});
    EXPECT_EQ(Defaults.FaceSize, 2048);
    EXPECT_EQ(Defaults.Quality, 100);
    EXPECT_EQ(Defaults.Tech, ERenderCaptureTech::Lumen);
    EXPECT_EQ(Defaults.Spp, 0);
    const FPanoWebPCommandArgs Given = ParsePanoWebPWords(Words({"512", "80", "Out", "-30.5", "2", "64"}));
    EXPECT_EQ(Given.FaceSize, 512);
    EXPECT_EQ(Given.Quality, 80);
    EXPECT_EQ(Given.Folder, "Out");
    EXPECT_FLOAT_EQ(Given.YawDeg, -30.5f);
    EXPECT_EQ(Given.Tech, ERenderCaptureTech::PathTracer);
    EXPECT_EQ(Given.Spp, 64);
    // The fifth word selects the technique by number: 1 is ray tracing, 2 the path tracer, and an
    // unknown number such as 7 falls back to Lumen, the default.
    EXPECT_EQ(ParsePanoWebPWords(Words({"1", "1", "o", "0", "1"})).Tech, ERenderCaptureTech::RayTracing);
    EXPECT_EQ(ParsePanoWebPWords(Words({"1", "1", "o", "0", "7"})).Tech, ERenderCaptureTech::Lumen);
}

TEST(RenderExportCommandsTest, CaptureFinalSetsItsVariablesAndAsksForAnAutomaticGrid)
{
    IConsoleVariable* Inject = IConsoleManager::Get().FindConsoleVariable("r.RenderExport.ReflProxy.Inject");
    IConsoleVariable* Dump = IConsoleManager::Get().FindConsoleVariable("r.RenderExport.DumpVram");
    FScopedLogCapture Log;
    // Preparing the words also sets the two variables as a side effect. With just a size given it
    // appends "0" "0", which the still parser passes on as a 0 x 0 grid instead of its 1 x 1
    // default.
    const std::vector<FString> Auto = PrepareCaptureFinalWords(Words({"7680", "4320"}));
    EXPECT_EQ(Auto, Words({"7680", "4320", "0", "0"}));
    EXPECT_EQ(Inject->GetInt(), 1);
    EXPECT_EQ(Dump->GetInt(), 2);
    EXPECT_TRUE(Log.Contains("CaptureFinal: no tile count given -> AUTO (fit VRAM budget)."));
    EXPECT_TRUE(Log.Contains("CaptureFinal: ReflProxy.Inject=1, DumpVram=2 -> capturing."));
    // One tile word counts as a tile count given, so nothing is appended. The still parser then
    // drops the incomplete pair and keeps 1 x 1.
    EXPECT_EQ(ParseCaptureStillWords(PrepareCaptureFinalWords(Words({"7680", "4320", "2"}))).Tiles,
              FIntPoint(1, 1));
    // Still one after two calls: the second, with its single tile word, did not log the automatic
    // line.
    EXPECT_EQ(LogCount(Log, "no tile count given"), 1);
    // The variables outlive this test, so their console-level values are taken off again for the
    // tests that follow.
    Inject->Unset(ECVF_SetByConsole);
    Dump->Unset(ECVF_SetByConsole);
}

// Each line runs with a null world. Exec still answers true because the command was found and run,
// so the failure shows in the log alone.
TEST(RenderExportCommandsTest, CaptureCommandsWithoutAWorldLogTheirLine)
{
    const struct
    {
        const char* Line;
        const char* Error;
    } Cases[] = {
        {"RenderExport.CaptureStill", "RenderExport.CaptureStill: no world context."},
        {"RenderExport.CapturePathTracer 64 64", "RenderExport.CapturePathTracer: no world context."},
        {"RenderExport.CaptureRayTracing", "RenderExport.CaptureRayTracing: no world context."},
        {"RenderExport.CapturePanoFace 1", "RenderExport.CapturePanoFace: no world context."},
        {"RenderExport.CapturePanoAllFaces", "RenderExport.CapturePanoAllFaces: no world context."},
        {"RenderExport.CapturePanoWebP 256", "RenderExport.CapturePanoWebP: no world context."},
    };
    for (const auto& Case : Cases)
    {
        // A new capture per command keeps a line logged by one case from satisfying the next.
        FScopedLogCapture Log;
        EXPECT_TRUE(IConsoleManager::Get().Exec(nullptr, Case.Line, *GLog));
        EXPECT_TRUE(Log.Contains(Case.Error)) << Case.Line;
    }
    FScopedLogCapture Log;
    // The variables are set before the missing world is noticed, and the error carries the
    // CaptureStill name because the final capture hands its words on. A failed run therefore needs
    // the same clean-up below as a successful one.
    EXPECT_TRUE(IConsoleManager::Get().Exec(nullptr, "RenderExport.CaptureFinal 7680 4320", *GLog));
    EXPECT_TRUE(Log.Contains("CaptureFinal: ReflProxy.Inject=1, DumpVram=2 -> capturing."));
    EXPECT_TRUE(Log.Contains("RenderExport.CaptureStill: no world context."));
    IConsoleManager::Get().FindConsoleVariable("r.RenderExport.ReflProxy.Inject")->Unset(ECVF_SetByConsole);
    IConsoleManager::Get().FindConsoleVariable("r.RenderExport.DumpVram")->Unset(ECVF_SetByConsole);
}

// The steps share one folder and build on each other: five faces, then a sixth of the wrong size,
// then that sixth unreadable, then not square. Reordering them changes which error is reached
// first.
TEST(RenderExportCommandsTest, PanoResampleUsageAndFailuresWriteNothing)
{
    FTempFolder Dir;
    {
        FScopedLogCapture Log;
        EXPECT_TRUE(IConsoleManager::Get().Exec(nullptr, "RenderExport.PanoResample", *GLog));
        EXPECT_TRUE(
            Log.Contains("Usage: RenderExport.PanoResample <faceDir> [outW]   (faceDir absolute or a name "
                         "under Saved/RenderExport/, e.g. Pano_20260101_120000)"));
    }
    {
        FScopedLogCapture Log;
        const FString Missing = Dir.Path("nothing");
        EXPECT_TRUE(IConsoleManager::Get().Exec(nullptr, "RenderExport.PanoResample " + Missing, *GLog));
        EXPECT_TRUE(LogHas(Log, "PanoResample: folder not found '" + Missing + "'"));
        EXPECT_TRUE(Log.Contains("PanoResample: FAILED for '" + Missing + "'."));
    }
    for (int32 I = 0; I < 5; ++I)
        WriteFace(Dir, I, 16, false);
    {
        FScopedLogCapture Log;
        FString Written;
        EXPECT_FALSE(ResamplePanoramaFolder(Dir.Path(""), 0, Written));
        EXPECT_TRUE(LogHas(Log, "PanoResample: missing face 5 (NegZ) under '"));
        EXPECT_FALSE(std::filesystem::exists(Dir.Path("Equirect.png")));
    }
    // An 8 x 8 face is readable and square by itself, so it is refused for differing from the 16 x
    // 16 of the other five.
    WriteFace(Dir, 5, 8, false); // another size
    {
        FScopedLogCapture Log;
        FString Written;
        EXPECT_FALSE(ResamplePanoramaFolder(Dir.Path(""), 0, Written));
        EXPECT_TRUE(Log.Contains("PanoResample: resample failed (missing face or size mismatch)."));
        EXPECT_FALSE(std::filesystem::exists(Dir.Path("Equirect.png")));
    }
    // The name still ends in .png, but the content decides: the bytes match no image format.
    Dir.Write("Face_5_NegZ.png", "not an image at all");
    {
        FScopedLogCapture Log;
        FString Written;
        EXPECT_FALSE(ResamplePanoramaFolder(Dir.Path(""), 0, Written));
        EXPECT_TRUE(LogHas(Log, "PanoResample: unknown image format '"));
    }
    // A valid image whose width agrees with the other faces; only its height of 8 gives it away.
    std::vector<FLinearColor> Wide(16 * 8, FLinearColor::White);
    ASSERT_TRUE(SaveLinearImageFile(Dir.Path("Face_5_NegZ.png"), Wide, 16, 8, false));
    {
        FScopedLogCapture Log;
        FString Written;
        EXPECT_FALSE(ResamplePanoramaFolder(Dir.Path(""), 0, Written));
        EXPECT_TRUE(LogHas(Log, "PanoResample: face must be square, got 16x8 '"));
    }
}

TEST(RenderExportCommandsTest, PanoResampleWritesTheEquirectInTheFacesContainer)
{
    FTempFolder Dir;
    for (int32 I = 0; I < 6; ++I)
        WriteFace(Dir, I, 32, I == 3); // one EXR face makes the result EXR
    // Set before the command runs, so the seam report and SeamDiff.exr checked below are made with
    // it at 1. It stays in scope for the second resample as well.
    FScopedCVar Seam("r.RenderExport.Panorama.DebugSeam", "1");
    FScopedLogCapture Log;
    EXPECT_TRUE(IConsoleManager::Get().Exec(nullptr, "RenderExport.PanoResample " + Dir.Path(""), *GLog));
    const FString Equirect = Dir.Path("Equirect.exr");
    EXPECT_TRUE(Log.Contains("PanoResample: done -> " + Equirect)) << "";
    // The faces do not record their overscan, so the default is assumed and logged: 45 + 6 = 51
    // degrees to each side of the face's axis.
    EXPECT_TRUE(LogHas(
        Log, "PanoResample: ASSUMING overscan=6.000 (halfFov=51.000) [assumed default tier, CVar unset]"));
    // round(32 / tan(51 deg) * pi) = 81, raised to the next even width.
    EXPECT_TRUE(LogHas(Log, "PanoResample: wrote equirect 82x41 (face 32^2, EXR/linear) -> " + Equirect));
    // The middle 90 degrees of a 32-pixel face cover 32 / tan(51 deg) = 25.9 pixels, reported as
    // 26.
    EXPECT_TRUE(LogHas(Log, "coreImplied=26 equirect=82x41"));
    EXPECT_TRUE(LogHas(Log, "PanoResample: seam by cube edge (sRGB code, worst |dc| first) — "));
    EXPECT_TRUE(std::filesystem::exists(Equirect));
    EXPECT_TRUE(std::filesystem::exists(Dir.Path("SeamDiff.exr")));
    EXPECT_TRUE(LogHas(Log, "PanoResample: wrote seam map (x8) -> "));

    FString Written;
    // An explicit width replaces the derived 82, and the height is half of it: 100 gives 50.
    // Written returns the path, so the image is read from where the function says it is.
    ASSERT_TRUE(ResamplePanoramaFolder(Dir.Path(""), 100, Written));
    const cv::Mat Image = cv::imread(Written, cv::IMREAD_UNCHANGED);
    EXPECT_EQ(Image.cols, 100);
    EXPECT_EQ(Image.rows, 50);
}

// The return value counts the files written, one per encoder, and each is decoded again by OpenCV
// instead of relying on the log.
TEST(RenderExportCommandsTest, TestImageExportWritesFourOpaqueFiles)
{
    FTempFolder Dir;
    FScopedLogCapture Log;
    EXPECT_EQ(RunTestImageExport({Dir.Path("Encoders")}), 4);
    EXPECT_TRUE(Log.Contains("TestImageExport: 4/4 succeeded (WebP supported=1) -> " + Dir.Path("Encoders")));
    for (const char* Name : {"test.png", "test.jpg", "test.webp", "test.exr"})
    {
        SCOPED_TRACE(Name);
        const FString Path = Dir.Path(Printf("Encoders/%s", Name));
        EXPECT_TRUE(Log.Contains(Printf("TestImageExport: OK    %s", Path.c_str())));
        const cv::Mat Image = cv::imread(Path, cv::IMREAD_UNCHANGED);
        ASSERT_FALSE(Image.empty());
        EXPECT_EQ(Image.cols, 256);
        EXPECT_EQ(Image.rows, 256);
        // Alpha can be checked only in 8-bit images with four channels. The JPEG decodes to three
        // channels and the EXR to floating point, so both skip this block.
        if (Image.channels() == 4 && Image.depth() == CV_8U)
        {
            std::vector<cv::Mat> Channels;
            cv::split(Image, Channels);
            double Min = 0, Max = 0;
            // OpenCV stores alpha last, and a minimum of 255 means that no pixel is even slightly
            // transparent.
            cv::minMaxLoc(Channels[3], &Min, &Max);
            EXPECT_EQ(Min, 255.0); // the 8-bit test image's alpha was 0
        }
    }
    // The 8-bit gradient survives: red follows the column, green the row (PNG is lossless).
    const cv::Mat Png = cv::imread(Dir.Path("Encoders/test.png"), cv::IMREAD_UNCHANGED);
    // The arguments are row, then column, and channels run blue, green, red: row 10, column 200
    // has red 200 and green 10. At 256 pixels a side, each position fits one byte exactly.
    EXPECT_EQ(Png.at<cv::Vec4b>(10, 200)[2], 200);
    EXPECT_EQ(Png.at<cv::Vec4b>(10, 200)[1], 10);
}
