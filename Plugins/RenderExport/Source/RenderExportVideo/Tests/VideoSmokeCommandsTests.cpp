/*
 * Exercises the smoke command's building blocks with GoogleTest: argument parsing, output folder
 * resolution, the camera pan, cut placement and the check of a finished movie. Parser and movie
 * check both answer with a reason word, and the empty string means success, so the tables compare
 * plain strings. The movie tests work on real files in temporary folders: byte strings built from
 * the box helpers probe the container walk, and a short movie from the real encoder probes path
 * comparison and leftover partial files.
 */
#include "Encoders/Mp4Encoder.h"
#include "TempFolder.h"
#include "Video/VideoSmokeCommands.h"
#include "VideoFramePattern.h"

#include "Misc/Paths.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace
{
// Splits at whitespace and merges runs of it, so no blank word can come out. A test that needs a
// blank argument has to overwrite a word afterwards.
std::vector<FString> Split(const FString& Line)
{
    std::vector<FString> Words;
    std::istringstream In(Line);
    for (FString W; In >> W;)
        Words.push_back(W);
    return Words;
}

TEST(VideoSmokeArgs, EachMalformedListEndsWithItsReasonWord)
{
    struct FCase
    {
        const char* Line;
        const char* Reason;
    };
    // A valid line has eight words, or nine with the cancel frame. The widths 62 and 3842 and the
    // height 2162 are even, so those rows fail on range, while 1279 lies in range and fails for
    // being odd. A zero yaw delta is refused for two frames but accepted for one, where there is
    // no pan.
    const FCase Cases[] = {
        {"mp4 Lumen 1280 720 48 30 90 smoke", ""},
        {"MP4 lumen 1280 720 48 60 -45.5 smoke 5", ""},
        {"mp4 Lumen 1280 720 48 30 90 smoke 1 2", "invalid_args"}, // ten words
        {"mp4 Lumen 1280 720 48 30", "invalid_args"},
        {"avi Lumen 1280 720 48 30 90 smoke", "unsupported_sink"},
        {"mp4 PathTracer 1280 720 48 30 90 smoke", "unsupported_tech"},
        {"mp4 Lumen 1279 720 48 30 90 smoke", "invalid_args"},
        {"mp4 Lumen 62 720 48 30 90 smoke", "invalid_args"},
        {"mp4 Lumen 3842 720 48 30 90 smoke", "invalid_args"},
        {"mp4 Lumen 1280 2162 48 30 90 smoke", "invalid_args"},
        {"mp4 Lumen 1280 720 48 25 90 smoke", "invalid_args"},
        {"mp4 Lumen 1280 720 1001 30 90 smoke", "invalid_args"},
        {"mp4 Lumen 1280 720 0 30 90 smoke", "invalid_args"},
        {"mp4 Lumen 1280 720 2 30 0 smoke", "invalid_args"},
        {"mp4 Lumen 1280 720 1 30 0 smoke", ""},
        {"mp4 Lumen 1280 720 1 30 -0.0 smoke", ""},
        {"mp4 Lumen 1280 720 48 30 abc smoke", "invalid_args"},
        {"mp4 Lumen 1280 720 48 30 nan smoke", "invalid_args"},
        {"mp4 Lumen 1280 720 48 30 inf smoke", "invalid_args"},
        {"mp4 Lumen 12x0 720 48 30 90 smoke", "invalid_args"},
        {"mp4 Lumen 1280 720 48 30 90 smoke 48", "invalid_args"}, // cancel must be below the count
        {"mp4 Lumen 1280 720 48 30 90 smoke -2", "invalid_args"},
        {"mp4 Lumen 1280 720 48 30 90 smoke x", "invalid_args"},
        {"mp4 Lumen 1280 720 48 30 90 smoke -1", ""},
        {"mp4 Lumen 1280 720 48 30 90 smoke 0", ""},
    };
    for (const FCase& C : Cases)
    {
        FVideoSmokeArgs Args;
        EXPECT_EQ(ParseVideoSmokeArgs(Split(C.Line), Args), C.Reason) << C.Line;
    }
    FVideoSmokeArgs Args;
    ASSERT_EQ(ParseVideoSmokeArgs(Split("mp4 Lumen 640 360 48 60 -45.5 smoke 5"), Args), "");
    EXPECT_EQ(Args.Width, 640);
    EXPECT_EQ(Args.Height, 360);
    EXPECT_EQ(Args.FrameCount, 48);
    EXPECT_EQ(Args.Fps, 60);
    EXPECT_DOUBLE_EQ(Args.YawDeltaDeg, -45.5);
    EXPECT_EQ(Args.CancelAfterFrames, 5);
    // The parser stores the resolved folder, not the word as typed.
    EXPECT_EQ(Args.OutputDirectory, ResolveSmokeOutputDirectory("smoke"));
    // A blank output directory is refused after the numbers.
    std::vector<FString> Words = Split("mp4 Lumen 640 360 48 30 90 x");
    // Word 7 is the output directory, counting from the sink at 0.
    Words[7] = "   ";
    EXPECT_EQ(ParseVideoSmokeArgs(Words, Args), "invalid_output");
}

TEST(VideoSmokeArgs, OutputDirectoryResolution)
{
    // The expected values are joined to this without a separator, so it has to end in a slash.
    const FString Saved = FPaths::ConvertRelativePathToFull(FPaths::ProjectSavedDir());
    EXPECT_EQ(ResolveSmokeOutputDirectory("  smoke  "), Saved + "RenderExport/VideoSmoke/smoke");
    EXPECT_EQ(ResolveSmokeOutputDirectory("a\\b/"), Saved + "RenderExport/VideoSmoke/a/b");
    // An absolute path is kept where it is and loses its trailing slash, except for the root,
    // which would otherwise become empty.
    EXPECT_EQ(ResolveSmokeOutputDirectory("/tmp/out/"), "/tmp/out");
    EXPECT_EQ(ResolveSmokeOutputDirectory("/"), "/");
    EXPECT_EQ(ResolveSmokeOutputDirectory("   "), "");
}

TEST(VideoSmokeArgs, PanAndCut)
{
    // The pan is spread over count - 1 steps so that the last frame gets the whole delta: frame 47
    // of 48 gives 10 + 90 * 47 / 47 = 100.
    EXPECT_DOUBLE_EQ(SmokeFrameYaw(10.0, 0, 48, 90.0), 10.0);
    EXPECT_DOUBLE_EQ(SmokeFrameYaw(10.0, 47, 48, 90.0), 100.0);
    // Results wrap into the half-turn range: 170 + 90 = 260 becomes -100.
    EXPECT_DOUBLE_EQ(SmokeFrameYaw(170.0, 47, 48, 90.0), -100.0);
    EXPECT_DOUBLE_EQ(SmokeFrameYaw(-170.0, 0, 48, 90.0), -170.0);
    // One frame means zero steps, so the start yaw must come back without a division by count - 1.
    EXPECT_DOUBLE_EQ(SmokeFrameYaw(30.0, 0, 1, 90.0), 30.0);
    // Frame 1 of 3 is halfway: -540 / 2 = -270, which wraps to 90.
    EXPECT_DOUBLE_EQ(SmokeFrameYaw(0.0, 1, 3, -540.0), 90.0);
    // The cut sits at half the count, and shots of three frames or fewer get none.
    EXPECT_EQ(SmokeCutFrames(48), std::vector<int32>{24});
    EXPECT_EQ(SmokeCutFrames(4), std::vector<int32>{2});
    EXPECT_TRUE(SmokeCutFrames(3).empty());
    EXPECT_TRUE(SmokeCutFrames(1).empty());
}

// Box helpers for crafted files.
void Put32(std::string& Out, uint32 V)
{
    // Writes the highest byte first, as MP4 box sizes are big-endian: 24 becomes 00 00 00 18.
    for (int32 S = 24; S >= 0; S -= 8)
        Out.push_back(char((V >> S) & 0xFF));
}
// The size field counts its own 8-byte header, so 16 payload bytes give a box of 24.
std::string Box(const char* Type, uint32 PayloadBytes)
{
    std::string Out;
    Put32(Out, 8 + PayloadBytes);
    Out.append(Type, 4);
    Out.append(PayloadBytes, '\0');
    return Out;
}
// A size of 1 announces a 64-bit size after the type. That makes the header 16 bytes, and 40
// payload bytes are stored as 56, with the upper half zero.
std::string LargeBox(const char* Type, uint32 PayloadBytes)
{
    std::string Out;
    Put32(Out, 1);
    Out.append(Type, 4);
    Put32(Out, 0);
    Put32(Out, 16 + PayloadBytes);
    Out.append(PayloadBytes, '\0');
    return Out;
}
// A size of 0 means the box runs to the end of the file, so it is valid only as the last one.
std::string OpenEndedBox(const char* Type, uint32 PayloadBytes)
{
    std::string Out;
    Put32(Out, 0);
    Out.append(Type, 4);
    Out.append(PayloadBytes, '\0');
    return Out;
}

TEST(VideoSmokeMovieCheck, TopLevelBoxWalk)
{
    struct FCase
    {
        const char* Name;
        std::string Bytes;
        const char* Reason;
    };
    const std::string Ftyp = Box("ftyp", 16);
    std::string Truncated = Ftyp + Box("moov", 24);
    // The mdat header promises 48 bytes, but only 20 of them are kept.
    Truncated += Box("mdat", 40).substr(0, 20);
    // Comes to 24 + 8 + 3 = 35 bytes, enough to pass the 32-byte minimum, so the failure comes
    // from reading the large size.
    std::string BadLarge = Ftyp;
    Put32(BadLarge, 1);
    BadLarge += "mdat";
    BadLarge.append(3, '\0'); // the 64-bit size is cut short
    const FCase Cases[] = {
        {"plain", Ftyp + Box("mdat", 40) + Box("moov", 24), ""},
        {"64-bit mdat", Ftyp + LargeBox("mdat", 40) + Box("moov", 24), ""},
        {"size-0 last box", Ftyp + Box("moov", 24) + OpenEndedBox("mdat", 30), ""},
        {"trailing bytes shorter than a header", Ftyp + Box("mdat", 40) + Box("moov", 24) + "abc", ""},
        {"truncated box", Truncated, "invalid_box_size"},
        {"size below header", Ftyp + std::string("\0\0\0\4free", 8) + Box("moov", 24), "invalid_box_size"},
        {"64-bit size cut short", BadLarge, "large_box_read_failed"},
        {"no moov", Ftyp + Box("mdat", 40), "missing_moov"},
        {"moov without mdat", Ftyp + Box("moov", 24), "missing_required_mp4_box"},
        {"moov without ftyp", Box("mdat", 40) + Box("moov", 24), "missing_required_mp4_box"},
        {"under 32 bytes", Box("ftyp", 8) + Box("moov", 0), "movie_too_small"},
    };
    for (const FCase& C : Cases)
    {
        // A new folder for each case keeps one case's file from influencing the next.
        FTempFolder Dir;
        const FString Movie = Dir.Path("VideoSmoke.mp4");
        Dir.Write("VideoSmoke.mp4", C.Bytes);
        EXPECT_EQ(ValidateSmokeMovie(Movie, Movie), C.Reason) << C.Name;
    }
}

TEST(VideoSmokeMovieCheck, PathsAndLeftovers)
{
    FTempFolder Dir;
    const FString Movie = Dir.Path("VideoSmoke.mp4");
    // The movie does not exist yet, so these results also fix the order: paths are compared before
    // the file is opened.
    EXPECT_EQ(ValidateSmokeMovie("", Movie), "saved_path_mismatch");
    EXPECT_EQ(ValidateSmokeMovie(Dir.Path("Other.mp4"), Movie), "saved_path_mismatch");
    EXPECT_EQ(ValidateSmokeMovie(Movie, Movie), "movie_open_failed");

    FMp4Encoder Encoder;
    ASSERT_TRUE(Encoder.Open({Movie, 64, 64, 30, 0}));
    for (int32 N = 0; N < 3; ++N)
    {
        const std::vector<uint8> Frame = MakePatternFrame(64, 64, N);
        ASSERT_TRUE(Encoder.WriteFrame(Frame.data(), int64(Frame.size())));
    }
    ASSERT_TRUE(Encoder.Finalize());
    EXPECT_EQ(ValidateSmokeMovie(Movie, Movie), "");
    // Paths compare without regard to case and separators.
    FString Upper = Movie;
    // The whole path is uppercased, folders included. On a case-sensitive file system only the
    // first argument names the real file, so that is the one the check must open.
    std::transform(Upper.begin(), Upper.end(), Upper.begin(), ::toupper);
    EXPECT_EQ(ValidateSmokeMovie(Movie, Upper), "");

    EXPECT_FALSE(HasPartialMovieFiles(Movie));
    Dir.Write("VideoSmokeX.partial.mp4", "x"); // another movie's name
    Dir.Write("VideoSmoke.tmp", "x");
    EXPECT_FALSE(HasPartialMovieFiles(Movie));
    // Both spellings count as leftovers, with and without a middle token. Each gets its own folder
    // so that one cannot hide a miss of the other.
    for (const char* Name :
         {"VideoSmoke.partial.mp4", "VideoSmoke.0123456789ABCDEF0123456789ABCDEF.partial.mp4"})
    {
        FTempFolder Other;
        Other.Write(Name, "x");
        EXPECT_TRUE(HasPartialMovieFiles(Other.Path("VideoSmoke.mp4"))) << Name;
    }
    // The movie itself is still valid, so the leftover alone must turn the result into a failure.
    Dir.Write("VideoSmoke.ABC.partial.mp4", "x");
    EXPECT_EQ(ValidateSmokeMovie(Movie, Movie), "partial_file_left_behind");
}
} // namespace
