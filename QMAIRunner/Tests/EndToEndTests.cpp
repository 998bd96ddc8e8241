// The staged program as a child process: with the stand-in library, and with the real library
// when its build has staged it.
#include "QMAIRunnerTestSupport.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

using namespace QMAIRunner;

using namespace QMAITest;

namespace
{
const std::string StagedRunner = QMAI_STAGED_RUNNER_PATH;

// The leading "--" ends the runner's own options; what follows is meant for the library.
std::vector<std::string> PbrTail(const std::filesystem::path& Input, const std::filesystem::path& Output)
{
    return {"--", "--texture_img_path", Input.string(), "--output_pbr_dir", Output.string(), "--threads",
            "2"};
}

// Head is taken by value so it can grow and be returned, while Tail stays reusable: 2 options and
// the 7 entries of PbrTail give 9 arguments.
std::vector<std::string> Join(std::vector<std::string> Head, const std::vector<std::string>& Tail)
{
    Head.insert(Head.end(), Tail.begin(), Tail.end());
    return Head;
}
} // namespace

TEST(StagedRunner, ResultLineAndExitCodeMatch)
{
    FTempFolder Temp;
    const std::filesystem::path Maps = Temp.Dir() / "maps";
    const std::filesystem::path Out = Temp.Dir() / "out";
    WriteLibraryMaps(Maps, MakeWoodGrain(96, 64));
    std::filesystem::create_directories(Out);
    const auto Tail = PbrTail(Temp.Dir() / "in.png", Out);
    struct FCase
    {
        const char* Name;
        std::vector<std::string> Args;
        std::vector<std::string> Environment;
        int Code;
        std::string Stdout;
    };
    // Standard output is compared whole. In the failure case the message's "\r\n" comes out as two
    // spaces, which keeps the result on one line; on success the message is empty, so a space
    // still follows the 0.
    const FCase Cases[] = {
        {"option error", {"--material_type"}, {}, 1, "\nQMAI_RESULT 1 参数错误：--material_type 缺少取值\n"},
        {"library failure",
         Join({"--dll_path", FStubPbr::Path()}, Tail),
         {"QMAI_STUB_PBR_CODE=3", "QMAI_STUB_PBR_MESSAGE=无法解码\r\n输入"},
         3,
         "\nQMAI_RESULT 3 无法解码  输入\n"},
        {"wood success with the shipped parameters",
         Join({"--material_type", "wood", "--dll_path", FStubPbr::Path()}, Tail),
         {"QMAI_STUB_PBR_MAPS=" + Maps.string()},
         0,
         "\nQMAI_RESULT 0 \n"},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        const FRunOutput Output = RunChildProcess(StagedRunner, Case.Args, Case.Environment);
        EXPECT_EQ(Output.ExitCode, Case.Code);
        EXPECT_EQ(Output.Stdout, Case.Stdout);
    }
    // The shipped parameters were found beside the program's folder and fingerprinted.
    const std::string Report = ReadTextFile(Out / "qmai_route.json");
    EXPECT_NE(Report.find("\"type_code\":\"wood\""), std::string::npos) << Report;
    EXPECT_NE(Report.find("\"algo_version\":\""), std::string::npos) << Report;
}

class RealOrvantis : public testing::Test
{
protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so a missing library shows up
    // as one clear error.
    void SetUp() override
    {
        // The build stages the library before these tests; its absence is a build fault.
        ASSERT_TRUE(std::filesystem::exists(QMAI_REAL_ORVANTIS_PATH)) << QMAI_REAL_ORVANTIS_PATH;
    }
    FTempFolder Temp;
};

TEST_F(RealOrvantis, WoodRunWritesSixFiles)
{
    const std::filesystem::path Input = Temp.Dir() / "wood.png";
    const std::filesystem::path Out = Temp.Dir() / "out";
    WritePng(Input, MakeWoodGrain(256, 256));
    std::filesystem::create_directories(Out);
    const FRunOutput Output =
        RunChildProcess(StagedRunner, Join({"--material_type", "wood", "--dll_path", QMAI_REAL_ORVANTIS_PATH},
                                           PbrTail(Input, Out)));
    ASSERT_EQ(Output.ExitCode, 0) << Output.Stdout;
    // 16 is the length of the expected ending, counting both line breaks and the space after 0;
    // anything printed earlier is ignored.
    EXPECT_EQ(Output.Stdout.substr(Output.Stdout.size() - 16), "\nQMAI_RESULT 0 \n");
    for (const char* Name :
         {"albedo.png", "normal.png", "roughness.png", "height.png", "pbr_info.json", "qmai_route.json"})
        EXPECT_TRUE(std::filesystem::exists(Out / Name)) << Name;
}

TEST_F(RealOrvantis, LibraryArgumentErrorReachesTheResultLine)
{
    // Nothing follows "--", so the library gets neither of its required paths.
    const FRunOutput Output = RunChildProcess(StagedRunner, {"--dll_path", QMAI_REAL_ORVANTIS_PATH, "--"});
    EXPECT_EQ(Output.ExitCode, 1);
    // Compares from the first result line to the end, so output may precede it but not follow it.
    EXPECT_EQ(Output.Stdout.substr(Output.Stdout.find("\nQMAI_RESULT ")),
              "\nQMAI_RESULT 1 必需 --texture_img_path 与 --output_pbr_dir\n");
}

TEST_F(RealOrvantis, PresetCancelStopsBeforeTheLibrary)
{
    // Set before the child starts, so the request is already there when the program opens the
    // event by name. The input none.png does not exist either, and exit code 7 shows that the
    // cancel is noticed first.
    FTestCancelEvent Event;
    Event.Set();
    const FRunOutput Output = RunChildProcess(
        StagedRunner, Join({"--dll_path", QMAI_REAL_ORVANTIS_PATH, "--cancel_event", Event.EventName()},
                           PbrTail(Temp.Dir() / "none.png", Temp.Dir())));
    EXPECT_EQ(Output.ExitCode, 7);
    EXPECT_EQ(Output.Stdout, "\nQMAI_RESULT 7 已取消\n");
}
