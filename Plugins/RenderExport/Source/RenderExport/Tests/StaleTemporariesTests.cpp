// Temporaries of export runs that were killed: they go before the next write into their folder, and
// a partial movie left by a killed run no longer blocks the video smoke folder.
#include "ImageExporter.h"
#include "Video/VideoFilePaths.h"
#include "Video/VideoSmokeCommands.h"

#include "KilledChild.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace
{
// The two temporaries a killed run had begun: a still and a movie in Dir.
std::pair<FString, FString> TemporariesOfAKilledRun(const FTempFolder& Dir)
{
    std::string Names;
    EXPECT_TRUE(RunInKilledChild(
        [&]
        {
            const FString Still = MakeTemporaryOutputPath(Dir.Path("still.png"));
            const FString Movie = MakePartialMoviePath(Dir.Path("VideoSmoke.mp4"));
            std::ofstream(Still) << "half a still";
            std::ofstream(Movie) << "half a movie";
            return Still + "\n" + Movie;
        },
        &Names));
    const size_t Break = Names.find('\n');
    EXPECT_NE(Break, std::string::npos);
    return {Names.substr(0, Break), Names.substr(Break + 1)};
}
} // namespace

TEST(ExportTemporaries, AKilledRunsTemporariesGoBeforeTheNextWriteIntoTheFolder)
{
    FTempFolder Dir;
    Dir.Write("still.png", "the previous run's still");
    const auto [Still, Movie] = TemporariesOfAKilledRun(Dir);
    ASSERT_TRUE(std::filesystem::exists(Still));
    ASSERT_TRUE(std::filesystem::exists(Movie));

    const FString Next = MakeTemporaryOutputPath(Dir.Path("still.png"));
    EXPECT_FALSE(std::filesystem::exists(Still));
    EXPECT_FALSE(std::filesystem::exists(Movie));
    EXPECT_NE(Next, Still);
    EXPECT_EQ(FTempFolder::ReadFile(Dir.Path("still.png")), "the previous run's still");
}

TEST(ExportTemporaries, AKilledRunsPartialMovieDoesNotBlockTheSmokeFolder)
{
    FTempFolder Dir;
    const auto [Still, Movie] = TemporariesOfAKilledRun(Dir);
    EXPECT_FALSE(HasPartialMovieFiles(Dir.Path("VideoSmoke.mp4")));
    EXPECT_FALSE(std::filesystem::exists(Movie));

    // A movie this process is still writing does count.
    const FString Live = MakePartialMoviePath(Dir.Path("VideoSmoke.mp4"));
    Dir.Write(std::filesystem::path(Live).filename().string(), "in progress");
    EXPECT_TRUE(HasPartialMovieFiles(Dir.Path("VideoSmoke.mp4")));
    EXPECT_TRUE(std::filesystem::exists(Live));
}
