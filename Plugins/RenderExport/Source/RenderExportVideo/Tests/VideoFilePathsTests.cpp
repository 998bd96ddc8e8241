/*
 * Checks the rules that turn a requested size and file name into what the video writer uses. Sizes
 * go through a table of inputs and results, and paths are compared as strings, so no movie is
 * written. The timestamp is passed in where an exact name is expected, and the real clock is
 * matched by pattern.
 */
#include "Video/VideoFilePaths.h"

#include "Math/IntPoint.h"
#include "Misc/Paths.h"

#include <gtest/gtest.h>

#include <regex>

namespace
{
TEST(VideoFilePaths, ResolutionCorrection)
{
    struct FCase
    {
        FIntPoint In, Out;
    };
    // Each axis is limited on its own, to 64..3840 across and 64..2160 down, then rounded down to
    // even: 67x99 gives 66x98, and -5 gives 64.
    const FCase Cases[] = {
        {{5000, 3000}, {3840, 2160}}, {{1921, 1081}, {1920, 1080}}, {{10, 10}, {64, 64}},
        {{65, 65}, {64, 64}},         {{-5, -100}, {64, 64}},       {{1280, 720}, {1280, 720}},
        {{3841, 2161}, {3840, 2160}}, {{67, 99}, {66, 98}},
    };
    for (const FCase& C : Cases)
    {
        const FIntPoint Got = CorrectVideoResolution(C.In);
        EXPECT_EQ(Got.X, C.Out.X) << C.In.X << "x" << C.In.Y;
        EXPECT_EQ(Got.Y, C.Out.Y) << C.In.X << "x" << C.In.Y;
    }
}

TEST(VideoFilePaths, MoviePathResolution)
{
    const FString Video = FPaths::ConvertRelativePathToFull(
        FPaths::BaseDir(), FPaths::Combine(FPaths::ProjectSavedDir(), "RenderExport", "Video"));
    EXPECT_EQ(ResolveVideoOutputPath("", "20261227_215900"), Video + "/Video_20261227_215900.mp4");
    EXPECT_EQ(ResolveVideoOutputPath("clips/a.mov", "t"), Video + "/clips/a.mp4");
    EXPECT_EQ(ResolveVideoOutputPath("clip", "t"), Video + "/clip.mp4");
    // A leading ".." is resolved against the base folder, not the Video folder.
    EXPECT_EQ(ResolveVideoOutputPath("../out/a", "t"),
              FPaths::ConvertRelativePathToFull(FPaths::BaseDir(), "../out/a.mp4"));
    // An mp4 extension in any of these casings is kept as written.
    EXPECT_EQ(ResolveVideoOutputPath("D:/v/x.MP4", "t"), "D:/v/x.MP4");
    // The dot in "dir.v2" belongs to a folder, so it must not be taken for the extension.
    EXPECT_EQ(ResolveVideoOutputPath("/abs/dir.v2/movie", "t"), "/abs/dir.v2/movie.mp4");
    EXPECT_EQ(ResolveVideoOutputPath("/abs/movie.Mp4", "t"), "/abs/movie.Mp4");
    // The real clock gives the local time as year, month, day, underscore, hours, minutes, seconds.
    const FString Now = ResolveVideoOutputPath("");
    EXPECT_TRUE(std::regex_search(Now, std::regex("/Video_[0-9]{8}_[0-9]{6}\\.mp4$"))) << Now;
}

TEST(VideoFilePaths, PartialMovieNameSitsBesideTheMovie)
{
    const FString A = MakePartialMoviePath("/out/dir/clip.mp4");
    const FString B = MakePartialMoviePath("/out/dir/clip.mp4");
    EXPECT_TRUE(std::regex_match(A, std::regex("/out/dir/clip\\.[0-9]+-[0-9A-F]{32}\\.partial\\.mp4"))) << A;
    // The same movie asked for twice must give two names, or parallel exports would write into one
    // file.
    EXPECT_NE(A, B);
}
} // namespace
