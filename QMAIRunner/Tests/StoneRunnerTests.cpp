// The stone route inside the worker: parameters, exit codes, cancellation and the staged program.
#include "ParameterFiles.h"
#include "QMAIRunnerTestSupport.h"
#include "StoneRoute.h"
#include "StoneTestSupport.h"

#include <gtest/gtest.h>

using namespace QMAIRunner;

using namespace QMAITest;

namespace
{
// Runs the whole worker: the stub library delivers the maps from MapsDir into the output folder,
// then the stone route works on them there. A test changes an input by overwriting a file in
// MapsDir or DataDir after the constructor and before the run.
class StoneRunnerTest : public testing::Test
{
protected:
    StoneRunnerTest()
        : Layout(MakeRunnerLayout(Temp.Dir())), MapsDir(Temp.Dir() / "maps"), OutputDir(Temp.Dir() / "out")
    {
        const StoneTest::FBrickMaps Maps = StoneTest::MakeBrickMaps({});
        StoneTest::WriteStoneOutputs(MapsDir, Maps.Albedo, Maps.Normal, Maps.Height);
        std::filesystem::remove(MapsDir / "qmai_route.json"); // the wood pass writes its own
        std::filesystem::create_directories(OutputDir);
        // The exact texts matter: the first test computes its expected fingerprint from the same
        // two constants.
        WriteTextFile(Layout.DataDir / "stone_gate_params.json", StoneTest::StoneGateJson);
        WriteTextFile(Layout.DataDir / "stone_params.json", StoneTest::StoneShapeJson);
        Stub.SetMapsDir(MapsDir);
        Layout.Environment.Stone = QMAIRunner::MakeStoneRouting();
    }

    std::vector<std::string> StoneArgs(const std::filesystem::path& Out) const
    {
        // The event name ties the run to Event, so a test can cancel it with Event.Set(). Out is
        // an argument because the cancellation test needs a second folder.
        return {"--material_type",
                "stone",
                "--dll_path",
                FStubPbr::Path(),
                "--cancel_event",
                Event.EventName(),
                "--",
                "--texture_img_path",
                "in.png",
                "--output_pbr_dir",
                Out.string(),
                "--threads",
                "2"};
    }

    FTempFolder Temp;
    FRunnerLayout Layout;
    std::filesystem::path MapsDir;
    std::filesystem::path OutputDir;
    FStubPbr Stub;
    FTestCancelEvent Event;
};
} // namespace

TEST_F(StoneRunnerTest, StoneRequestEndsWithTheStoneReport)
{
    const FRunOutput Output = RunInProcess(StoneArgs(OutputDir), Layout.Environment);
    EXPECT_EQ(Output.ExitCode, 0);
    // The success message is empty, which leaves the space after the code.
    EXPECT_EQ(Output.Stdout, "\nQMAI_RESULT 0 \n");
    const std::string Report = ReadTextFile(OutputDir / "qmai_route.json");
    EXPECT_NE(Report.find("\"route\":\"STONE\""), std::string::npos) << Report;
    const std::string Fingerprint = ParamsFingerprint(StoneTest::StoneGateJson, StoneTest::StoneShapeJson);
    EXPECT_NE(Report.find("\"algo_version\":\"" + Fingerprint + "\""), std::string::npos) << Report;
    // Differing from the library's normal map shows that the route wrote its own.
    EXPECT_NE(ReadTextFile(OutputDir / "normal.png"), ReadTextFile(MapsDir / "normal.png"));
}

TEST_F(StoneRunnerTest, MalformedStoneParametersEndBeforeTheLibraryCall)
{
    // Replaces the valid file from the constructor. Zero library calls and an empty folder then
    // show that the parameters are checked first; is_empty would throw on a missing folder, so the
    // constructor has to create it.
    WriteTextFile(Layout.DataDir / "stone_params.json", R"({"version":"M5c-r3","g":1})");
    const FRunOutput Output = RunInProcess(StoneArgs(OutputDir), Layout.Environment);
    EXPECT_EQ(Output.ExitCode, 4);
    EXPECT_EQ(Output.Stdout, "\nQMAI_RESULT 4 Stone parameters: Invalid stone parameter schema\n");
    EXPECT_EQ(Stub.CallCount(), 0);
    EXPECT_TRUE(std::filesystem::is_empty(OutputDir));
}

TEST_F(StoneRunnerTest, UnusableMapsEndWithCodeThree)
{
    // The stub hands over this three-channel height, so the library step succeeds and the stone
    // route is what rejects the map.
    WritePng(MapsDir / "height.png", cv::Mat(384, 512, CV_8UC3, cv::Scalar(1, 2, 3)));
    const FRunOutput Output = RunInProcess(StoneArgs(OutputDir), Layout.Environment);
    EXPECT_EQ(Output.ExitCode, 3);
    EXPECT_EQ(Output.Stdout, "\nQMAI_RESULT 3 stone_invalid_dimensions: AI height\n");
    // The wood report stays; the maps are the library's.
    EXPECT_EQ(ReadTextFile(OutputDir / "qmai_route.json").find("\"blocks\""), std::string::npos);
    EXPECT_EQ(ReadTextFile(OutputDir / "normal.png"), ReadTextFile(MapsDir / "normal.png"));
}

TEST_F(StoneRunnerTest, CancellationDuringTheTiltSearchEndsWithSeven)
{
    // Count the stone route's cancel checks on a clean run; the last three come after the tilt
    // search (before each map write and before the report), so check N - 3 is its last one.
    const FStoneRouting Real = QMAIRunner::MakeStoneRouting();
    int Calls = 0;
    // -1 never equals a count that starts at 1, so the first run is not cancelled and Calls ends
    // as N.
    int CancelAt = -1;
    FRunnerEnvironment Environment = Layout.Environment;
    // Route has no argument for the stone parameters, so LoadParams and Route are taken as a pair
    // from the same MakeStoneRouting result.
    Environment.Stone.LoadParams = Real.LoadParams;
    Environment.Stone.Route = [&](const std::filesystem::path& Out, const std::string& Dump, int Threads,
                                  double Seconds, const FCancelCheckFn& Check)
    {
        Real.Route(Out, Dump, Threads, Seconds,
                   [&]
                   {
                       // The event is set before Check runs, so this very check sees it and ends
                       // the route.
                       if (++Calls == CancelAt)
                           Event.Set();
                       Check();
                   });
    };
    ASSERT_EQ(RunInProcess(StoneArgs(OutputDir), Environment).ExitCode, 0);
    // Guards the arithmetic below: a short count would mean too few checks for N - 3 to fall
    // inside the tilt search.
    ASSERT_GT(Calls, 10);

    // A fresh folder, because the first run left finished stone maps and a report in OutputDir.
    const std::filesystem::path Second = Temp.Dir() / "second";
    std::filesystem::create_directories(Second);
    // Must be computed before Calls is cleared. With N = 20 the cancel comes at check 17, and
    // checks 18 to 20, ahead of the writes, are not reached.
    CancelAt = Calls - 3;
    Calls = 0;
    const FRunOutput Output = RunInProcess(StoneArgs(Second), Environment);
    EXPECT_EQ(Output.ExitCode, 7);
    EXPECT_EQ(Output.Stdout, "\nQMAI_RESULT 7 已取消\n");
    EXPECT_EQ(ReadTextFile(Second / "qmai_route.json").find("\"blocks\""), std::string::npos);
    EXPECT_EQ(ReadTextFile(Second / "normal.png"), ReadTextFile(MapsDir / "normal.png"));
    EXPECT_EQ(ReadTextFile(Second / "height.png"), ReadTextFile(MapsDir / "height.png"));
}

TEST_F(StoneRunnerTest, StagedProgramRoutesStoneWithTheShippedParameters)
{
    // A separate process does not share the stub's in-process setting, so the maps folder travels
    // in an environment variable. The parameters are the staged ones, not those the fixture wrote.
    const FRunOutput Output = RunChildProcess(QMAI_STAGED_RUNNER_PATH,
                                              {"--material_type", "stone", "--dll_path", FStubPbr::Path(),
                                               "--", "--texture_img_path", "in.png", "--output_pbr_dir",
                                               OutputDir.string(), "--threads", "2"},
                                              {"QMAI_STUB_PBR_MAPS=" + MapsDir.string()});
    EXPECT_EQ(Output.ExitCode, 0) << Output.Stdout;
    const std::string Report = ReadTextFile(OutputDir / "qmai_route.json");
    EXPECT_NE(Report.find("\"type_code\":\"stone\",\"route\":\"STONE\""), std::string::npos) << Report;
    // Equal fingerprints show that the staged parameter files match those in the source data
    // folder.
    const std::string Shipped = ParamsFingerprint(
        QMAIRunner::ReadWholeFile(std::filesystem::path(QMAI_SOURCE_DATA_DIR) / "stone_gate_params.json"),
        QMAIRunner::ReadWholeFile(std::filesystem::path(QMAI_SOURCE_DATA_DIR) / "stone_params.json"));
    EXPECT_NE(Report.find("\"algo_version\":\"" + Shipped + "\""), std::string::npos) << Report;
}

TEST(StoneRunnerWithRealLibrary, BrickPhotographEndsWithTheStoneReport)
{
    // The build stages the library before these tests; its absence is a build fault.
    ASSERT_TRUE(std::filesystem::exists(QMAI_REAL_ORVANTIS_PATH))
        << "the map library is not staged at " << QMAI_REAL_ORVANTIS_PATH;
    FTempFolder Temp;
    const std::filesystem::path Input = Temp.Dir() / "bricks.png";
    const std::filesystem::path Out = Temp.Dir() / "out";
    WritePng(Input, StoneTest::MakeBrickAlbedo({}));
    std::filesystem::create_directories(Out);
    const FRunOutput Output = RunChildProcess(
        QMAI_STAGED_RUNNER_PATH,
        {"--material_type", "stone", "--dll_path", QMAI_REAL_ORVANTIS_PATH, "--", "--texture_img_path",
         Input.string(), "--output_pbr_dir", Out.string(), "--threads", "2"});
    ASSERT_EQ(Output.ExitCode, 0) << Output.Stdout;
    const std::string Report = ReadTextFile(Out / "qmai_route.json");
    // The prefix stops before the route's value, so either route is accepted for the maps the real
    // library makes. The blocks entry tells the stone report from the wood report.
    EXPECT_EQ(Report.rfind("{\"type_code\":\"stone\",\"route\":", 0), 0u) << Report;
    EXPECT_NE(Report.find("\"blocks\":"), std::string::npos) << Report;
}
