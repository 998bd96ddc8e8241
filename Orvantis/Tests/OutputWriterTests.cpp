// The all-or-none commit: temporary names, folder creation, rollback, cancellation, dumps.
#include "CallState.h"
#include "DataFolderFixture.h"
#include "Failure.h"
#include "OutputWriter.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <optional>
#include <sys/syscall.h>
#include <unistd.h>

using namespace Orvantis;
using namespace OrvantisTest;

namespace
{
// Each file's content is its tag and name, such as "old:albedo.png", so a test can tell which
// commit wrote it. Tests rely on the order too: index 1 is normal.png, index 3 is height.png, and
// pbr_info.json comes last.
std::vector<OutputFile> FiveFiles(const std::string& Tag)
{
    std::vector<OutputFile> Files;
    for (const char* Name : {"albedo.png", "normal.png", "roughness.png", "height.png", "pbr_info.json"})
    {
        const std::string Text = Tag + ":" + Name;
        Files.push_back({Name, std::vector<uint8_t>(Text.begin(), Text.end())});
    }
    return Files;
}

std::string Content(const std::filesystem::path& Path)
{
    const std::vector<uint8_t> Bytes = ReadBytes(Path);
    return std::string(Bytes.begin(), Bytes.end());
}

// Code and Message keep their defaults after a successful commit, so bCommitted is what tells
// success apart.
struct FCommitOutcome
{
    bool bCommitted = false;
    ResultCode Code = ResultCode::Success;
    std::string Message;
};

// Starts from a fresh folder state on every call and turns a Failure into values the tests can
// compare. Any other exception passes through and fails the test.
FCommitOutcome Commit(const std::filesystem::path& Folder, const std::vector<OutputFile>& Files)
{
    FOutputFolderState State;
    State.Folder = Folder;
    FCommitOutcome Outcome;
    try
    {
        CommitOutputs(State, Files);
        Outcome.bCommitted = true;
    }
    catch (const Failure& Error)
    {
        Outcome.Code = Error.GetCode();
        Outcome.Message = Error.what();
    }
    return Outcome;
}

// Leaves the process-wide cancel flag as it found it.
struct FScopedCancel
{
    FScopedCancel() { GetCallState().Cancel.exchange(1); }
    ~FScopedCancel() { GetCallState().Cancel.exchange(0); }
};
} // namespace

TEST(CommitOutputs, CreatesMissingFoldersAndMovesAllFilesIntoPlace)
{
    FTempFolder Temp;
    const std::filesystem::path Folder = Temp.Dir() / "a" / "b" / "c";
    // Three folder levels are missing, and the trailing slash must not upset their creation.
    const FCommitOutcome Outcome = Commit(Folder.string() + "/", FiveFiles("new"));
    ASSERT_TRUE(Outcome.bCommitted) << Outcome.Message;
    // The expected names are in alphabetical order, not in the order they were committed.
    EXPECT_EQ(ListFolder(Folder), (std::vector<std::string>{"albedo.png", "height.png", "normal.png",
                                                            "pbr_info.json", "roughness.png"}));
    EXPECT_EQ(Content(Folder / "height.png"), "new:height.png");
}

TEST(CommitOutputs, ReplacesEarlierFilesOnSuccess)
{
    FTempFolder Temp;
    ASSERT_TRUE(Commit(Temp.Dir(), FiveFiles("old")).bCommitted);
    ASSERT_TRUE(Commit(Temp.Dir(), FiveFiles("new")).bCommitted);
    EXPECT_EQ(ListFolder(Temp.Dir()).size(), 5u); // no temporary or replaced file left
    EXPECT_EQ(Content(Temp.Dir() / "albedo.png"), "new:albedo.png");
}

TEST(CommitOutputs, FailedMoveRollsBackEverythingThisCallDid)
{
    FTempFolder Temp;
    const std::filesystem::path Folder = Temp.Dir() / "x" / "y";
    std::filesystem::create_directories(Folder / "roughness.png"); // a folder where a file must go
    const FCommitOutcome Outcome = Commit(Folder, FiveFiles("new"));
    // roughness.png is third in the list, so two files come before it. The listing below shows
    // that neither they nor any temporary file remain, while the folder that was there beforehand
    // does.
    EXPECT_EQ(Outcome.Code, ResultCode::OutputFailure);
    EXPECT_EQ(Outcome.Message, "改名失败: " + (Folder / "roughness.png").string());
    EXPECT_EQ(ListFolder(Folder), std::vector<std::string>{"roughness.png"});

    // Folders this call created are removed again when empty.
    const std::filesystem::path Fresh = Temp.Dir() / "p" / "q";
    std::filesystem::create_directories(Temp.Dir() / "blocker");
    std::vector<OutputFile> Files = FiveFiles("new");
    // From p/q the name climbs two levels, so the target resolves to the blocker folder directly
    // under Temp. Its temporary file can still be written beside it, which leaves the move as the
    // step that fails.
    Files[3].Name = "../../blocker"; // moving a file onto an existing folder fails
    EXPECT_EQ(Commit(Fresh, Files).Code, ResultCode::OutputFailure);
    // Both p and q were made by this call, so both must go. In the first half x/y existed already
    // and stays.
    EXPECT_FALSE(std::filesystem::exists(Temp.Dir() / "p"));
}

TEST(CommitOutputs, RollbackRestoresTheEarlierFilesItReplaced)
{
    FTempFolder Temp;
    const std::filesystem::path Folder = Temp.Dir();
    ASSERT_TRUE(Commit(Folder, FiveFiles("old")).bCommitted);
    std::filesystem::remove(Folder / "height.png");
    // A folder now sits at index 3, so the failure has files on both sides: three listed before it
    // and pbr_info.json after it.
    std::filesystem::create_directories(Folder / "height.png");
    const FCommitOutcome Outcome = Commit(Folder, FiveFiles("new"));
    EXPECT_EQ(Outcome.Code, ResultCode::OutputFailure);
    // The same five names and nothing else, so neither new temporary files nor set-aside old ones
    // are left.
    EXPECT_EQ(ListFolder(Folder), (std::vector<std::string>{"albedo.png", "height.png", "normal.png",
                                                            "pbr_info.json", "roughness.png"}));
    EXPECT_EQ(Content(Folder / "albedo.png"), "old:albedo.png");
    EXPECT_EQ(Content(Folder / "roughness.png"), "old:roughness.png");
    EXPECT_EQ(Content(Folder / "pbr_info.json"), "old:pbr_info.json");
}

TEST(CommitOutputs, NewMapsNeverSitBesideAnEarlierRouteReport)
{
    // At every point a kill could stop the commit, the folder holds either the earlier run whole,
    // report included, or maps without any report.
    FTempFolder Temp;
    const std::filesystem::path Folder = Temp.Dir();
    ASSERT_TRUE(Commit(Folder, FiveFiles("old")).bCommitted);
    // The report is not among the five committed names, so plain replacement would leave it in
    // place; the commit has to deal with it separately.
    WriteBytes(Folder / "qmai_route.json", std::string("{\"route\":\"P2\"}\r\n"));
    FOutputFolderState State;
    State.Folder = Folder;
    std::vector<size_t> Seen;
    // Calls CommitOutputs directly because the Commit helper has no way to pass the callback that
    // observes each step.
    CommitOutputs(State, FiveFiles("new"),
                  [&](size_t I)
                  {
                      Seen.push_back(I);
                      EXPECT_FALSE(std::filesystem::exists(Folder / "qmai_route.json"))
                          << "before move " << I;
                      // The report waits under a temporary name, which a reader never takes for a run.
                      EXPECT_TRUE(std::filesystem::exists(Folder / ("qmai_route.json" + TemporarySuffix())));
                  });
    // Six calls for five files: index 5 is one past the last file. The report is still under its
    // temporary name at that point and is gone once the commit returns.
    EXPECT_EQ(Seen, (std::vector<size_t>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(ListFolder(Folder), (std::vector<std::string>{"albedo.png", "height.png", "normal.png",
                                                            "pbr_info.json", "roughness.png"}));
    EXPECT_EQ(Content(Folder / "pbr_info.json"), "new:pbr_info.json");
}

TEST(CommitOutputs, EarlierRouteReportStaysWhenTheCommitDoesNot)
{
    struct FCase
    {
        const char* Name;
        const char* Blocked; // output name replaced by a folder, so its move fails; or none
        bool bCancel;
    };
    // pbr_info.json is the last file in the list, so its failed move is the latest one possible,
    // with the four maps ahead of it to undo. The cancel case needs no blocked name.
    const FCase Cases[] = {
        {"failed move rolls the report back with the maps", "pbr_info.json", false},
        {"cancel before the moves touches nothing", nullptr, true},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        FTempFolder Temp;
        const std::filesystem::path Folder = Temp.Dir();
        ASSERT_TRUE(Commit(Folder, FiveFiles("old")).bCommitted);
        const std::string Report = "{\"route\":\"AI\"}\r\n";
        WriteBytes(Folder / "qmai_route.json", Report);
        if (Case.Blocked != nullptr)
        {
            std::filesystem::remove(Folder / Case.Blocked);
            std::filesystem::create_directories(Folder / Case.Blocked);
        }
        // Optional, because the flag may be raised only after the "old" commit above has
        // succeeded, and only in the cancel case. Leaving the loop body clears it again before the
        // next case commits.
        std::optional<FScopedCancel> Cancel;
        if (Case.bCancel)
        {
            Cancel.emplace();
        }
        EXPECT_FALSE(Commit(Folder, FiveFiles("new")).bCommitted);
        EXPECT_EQ(Content(Folder / "qmai_route.json"), Report);
        EXPECT_EQ(Content(Folder / "albedo.png"), "old:albedo.png");
        // Five output names plus the report make six. In the failed-move case the folder standing
        // in for pbr_info.json counts as one of them.
        EXPECT_EQ(ListFolder(Folder).size(), 6u); // nothing of this call left behind
    }
}

TEST(CommitOutputs, RefusesAnOutputPathThatIsAFile)
{
    FTempFolder Temp;
    WriteBytes(Temp.Dir() / "file", std::string("keep"));
    // The target itself is an existing file, which gets its own message; the listing then shows
    // that nothing was added beside it.
    const FCommitOutcome Outcome = Commit(Temp.Dir() / "file", FiveFiles("new"));
    EXPECT_EQ(Outcome.Code, ResultCode::OutputFailure);
    EXPECT_EQ(Outcome.Message, "输出路径不是目录");
    EXPECT_EQ(ListFolder(Temp.Dir()), std::vector<std::string>{"file"});

    // Here the file is a parent of the target, so folder creation is what fails, and the message
    // names the full path asked for.
    const FCommitOutcome Below = Commit(Temp.Dir() / "file" / "sub", FiveFiles("new"));
    EXPECT_EQ(Below.Code, ResultCode::OutputFailure);
    EXPECT_EQ(Below.Message, "无法创建输出目录: " + (Temp.Dir() / "file" / "sub").string());
}

TEST(CommitOutputs, CancelSeenAfterTheTemporaryFilesLeavesNothing)
{
    FTempFolder Temp;
    const std::filesystem::path Folder = Temp.Dir() / "new";
    // The flag is raised before the commit starts and stays up until the end of the test, so the
    // commit cannot miss it.
    const FScopedCancel Cancel;
    const FCommitOutcome Outcome = Commit(Folder, FiveFiles("new"));
    EXPECT_EQ(Outcome.Code, ResultCode::Cancelled);
    EXPECT_EQ(Outcome.Message, "已取消");
    // The target folder did not exist beforehand, so a cancelled commit must not leave it behind,
    // not even empty.
    EXPECT_FALSE(std::filesystem::exists(Folder));
}

TEST(CommitOutputs, UnwritableTemporaryFileNamesItsPath)
{
    FTempFolder Temp;
    std::vector<OutputFile> Files = FiveFiles("new");
    // The commit creates the output folder but not subfolders inside file names, so this file's
    // temporary cannot be opened.
    Files[1].Name = "missing-sub/normal.png";
    const FCommitOutcome Outcome = Commit(Temp.Dir(), Files);
    EXPECT_EQ(Outcome.Code, ResultCode::OutputFailure);
    // The path reported is that of the temporary file, suffix included, since that is the write
    // that failed.
    EXPECT_EQ(Outcome.Message,
              "写文件失败: " + (Temp.Dir() / ("missing-sub/normal.png" + TemporarySuffix())).string());
    // albedo.png comes before the failing entry, so its temporary file must have been cleaned up
    // as well.
    EXPECT_TRUE(ListFolder(Temp.Dir()).empty());
}

TEST(TemporarySuffix, NamesProcessAndThread)
{
    // Process 100 with thread 101 gives ".tmp-100-101", so threads or processes writing to one
    // folder at the same time use different names. The thread part is the kernel's thread id,
    // fetched by a raw system call.
    EXPECT_EQ(TemporarySuffix(), ".tmp-" + std::to_string(::getpid()) + "-" +
                                     std::to_string(static_cast<long>(::syscall(SYS_gettid))));
}

TEST(WriteDebugDump, FailsWhenTheFolderIsMissing)
{
    FTempFolder Temp;
    const uint8_t Data[3] = {1, 2, 3};
    WriteDebugDump(Temp.Dir(), "small_rgb_u8.bin", Data, 3);
    EXPECT_EQ(ReadBytes(Temp.Dir() / "small_rgb_u8.bin"), (std::vector<uint8_t>{1, 2, 3}));
    try
    {
        // A dump does not create its folder, unlike a commit; a missing one is reported as an
        // output failure.
        WriteDebugDump(Temp.Dir() / "missing", "rough_f32.bin", Data, 3);
        // Reached only if no exception was thrown, so a silent success fails the test too.
        ADD_FAILURE() << "written";
    }
    catch (const Failure& Error)
    {
        EXPECT_EQ(Error.GetCode(), ResultCode::OutputFailure);
        EXPECT_STREQ(Error.what(), "调试输出写入失败");
    }
}

TEST(EncodePng, KeepsDepthAndChannels)
{
    for (const int Type : {CV_8UC1, CV_8UC3, CV_8UC4, CV_16UC1, CV_16UC4})
    {
        cv::Mat Image(3, 4, Type);
        // Values up to 60000 need both bytes of a 16-bit sample, so an encoder that cut the depth
        // to 8 bits would be caught.
        cv::randu(Image, 0, 60000);
        const std::vector<uint8_t> Png = EncodePng(Image);
        // IMREAD_UNCHANGED is needed because the default mode converts to 8-bit with three
        // channels, which would hide the stored depth and alpha.
        const cv::Mat Back = cv::imdecode(Png, cv::IMREAD_UNCHANGED);
        // Stops the test on a mismatch, because the norm below needs two images of the same type.
        ASSERT_EQ(Back.type(), Type);
        // The largest difference over all samples must be zero, as PNG is lossless.
        EXPECT_EQ(cv::norm(Back, Image, cv::NORM_INF), 0.0);
    }
    try
    {
        // An empty image has nothing to encode and must end in a Failure, not in an empty result.
        EncodePng(cv::Mat());
        ADD_FAILURE() << "encoded";
    }
    catch (const Failure& Error)
    {
        EXPECT_EQ(Error.GetCode(), ResultCode::OutputFailure);
        EXPECT_STREQ(Error.what(), "PNG 编码失败");
    }
}
