// What a folder holds when a run stops at any point of the wood and stone routes: every file
// whole, and a report only when it says what it is (final, or provisional with "complete":false).
#include "QMAIRunnerTestSupport.h"
#include "RunnerErrors.h"
#include "StoneParams.h"
#include "StoneRoute.h"
#include "StoneTestSupport.h"
#include "WoodParams.h"
#include "WoodRoute.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <functional>
#include <map>
#include <set>

using namespace QMAIRunner;

using namespace QMAITest;

namespace
{
using FFolderState = std::map<std::string, std::string>; // file name -> bytes

FFolderState ReadFolder(const std::filesystem::path& Dir)
{
    FFolderState State;
    for (const auto& Entry : std::filesystem::directory_iterator(Dir))
        State[Entry.path().filename().string()] = ReadTextFile(Entry.path());
    return State;
}

enum class EReport
{
    None,
    Provisional,
    Final,
};

// The report a reader would find, after checking that every map decodes and no temporary remains.
EReport InspectFolder(const FFolderState& State)
{
    for (const auto& [Name, Bytes] : State)
    {
        EXPECT_EQ(Name.find(".tmp"), std::string::npos) << Name;
        if (Name.size() > 4 && Name.compare(Name.size() - 4, 4, ".png") == 0)
        {
            const cv::Mat Raw(1, static_cast<int>(Bytes.size()), CV_8U, const_cast<char*>(Bytes.data()));
            EXPECT_FALSE(cv::imdecode(Raw, cv::IMREAD_UNCHANGED).empty()) << Name << " is not whole";
        }
    }
    const auto Report = State.find("qmai_route.json");
    if (Report == State.end())
        return EReport::None;
    EXPECT_EQ(Report->second.substr(Report->second.size() - 2), "\r\n");
    return Report->second.find("\"complete\":false") != std::string::npos ? EReport::Provisional
                                                                          : EReport::Final;
}

FWoodParams RefiningWoodParams()
{
    FWoodParams P;
    P.AlgoVersion = "0badc0de";
    P.BlueMax = 1;
    P.FineMin = 0;
    P.PersistenceMax = 1e9;
    SetTestRefinementConstants(P);
    return P;
}

// Runs one request's routes as the worker does, with Check as the cancel check.
using FRunRoutes = std::function<void(const std::filesystem::path& Dir, const FCancelCheckFn& Check)>;

struct FInterruptionCase
{
    const char* Name;
    std::function<void(const std::filesystem::path& Dir)> WriteLibraryOutput;
    FRunRoutes Run;
    std::string FinalRoute; // "route" of the finished report
    bool bProvisionalAllowed;
};

void CheckEveryStopPoint(const FInterruptionCase& Case)
{
    SCOPED_TRACE(Case.Name);
    FTempFolder Temp;
    const std::filesystem::path Dir = Temp.Dir() / "out";
    std::filesystem::create_directories(Dir);
    Case.WriteLibraryOutput(Dir);

    // One observed run: the folder at each check is what a kill at that moment leaves, since
    // every file is written whole under a temporary name and renamed between two checks.
    std::vector<FFolderState> States = {ReadFolder(Dir)};
    Case.Run(Dir, [&] { States.push_back(ReadFolder(Dir)); });
    States.push_back(ReadFolder(Dir));
    std::set<size_t> Changes; // the first check after each write, where a cancel is tried below
    for (size_t Index = 0; Index < States.size(); ++Index)
    {
        const EReport Report = InspectFolder(States[Index]);
        const bool bLast = Index + 1 == States.size();
        if (!bLast)
        {
            EXPECT_NE(Report, EReport::Final) << "a finished report before the run ended, check " << Index;
            if (!Case.bProvisionalAllowed)
            {
                EXPECT_EQ(Report, EReport::None) << "check " << Index;
            }
        }
        if (Index > 0 && States[Index] != States[Index - 1])
            Changes.insert(Index);
    }
    ASSERT_EQ(InspectFolder(States.back()), EReport::Final);
    EXPECT_NE(States.back().at("qmai_route.json").find("\"route\":\"" + Case.FinalRoute + "\""),
              std::string::npos)
        << States.back().at("qmai_route.json");
    ASSERT_GE(Changes.size(), 2u) << "the run rewrote too little to test";

    // Cancels at the first check, after each write and at the last check: the run ends
    // cancelled and what it leaves is honest too.
    Changes.insert(1);
    Changes.insert(States.size() - 2);
    for (const size_t Stop : Changes)
    {
        if (Stop == 0 || Stop + 1 >= States.size())
            continue;
        SCOPED_TRACE("cancelled at check " + std::to_string(Stop));
        std::filesystem::remove_all(Dir);
        std::filesystem::create_directories(Dir);
        Case.WriteLibraryOutput(Dir);
        size_t Calls = 0;
        EXPECT_THROW(Case.Run(Dir,
                              [&]
                              {
                                  if (++Calls == Stop)
                                      throw QMAIRunner::Cancelled{};
                              }),
                     QMAIRunner::Cancelled);
        const EReport Report = InspectFolder(ReadFolder(Dir));
        EXPECT_NE(Report, EReport::Final);
        if (!Case.bProvisionalAllowed)
        {
            EXPECT_EQ(Report, EReport::None);
        }
    }
}
} // namespace

TEST(Interruption, WoodRunLeavesNoReportUntilItHasFinished)
{
    const FWoodParams P = RefiningWoodParams();
    CheckEveryStopPoint({"wood refined by P2",
                         [](const std::filesystem::path& Dir)
                         { WriteLibraryMaps(Dir, MakeWoodGrain(128, 96)); },
                         [&](const std::filesystem::path& Dir, const FCancelCheckFn& Check)
                         { QMAIRunner::RouteWood(Dir, P, "", "wood", 2, 0.5, Check); },
                         "P2", false});
}

TEST(Interruption, StoneRunReportsItselfProvisionalUntilTheStoneReportReplacesIt)
{
    FTempFolder ParamsDir;
    const FWoodParams Wood = RefiningWoodParams();
    const FStoneParams Stone = StoneTest::LoadTestStoneParams(ParamsDir.Dir());
    const StoneTest::FBrickMaps Maps = StoneTest::MakeBrickMaps({});
    CheckEveryStopPoint({"stone reshaped",
                         [&](const std::filesystem::path& Dir)
                         {
                             StoneTest::WriteStoneOutputs(Dir, Maps.Albedo, Maps.Normal, Maps.Height);
                             std::filesystem::remove(
                                 Dir / "qmai_route.json"); // the library leaves no report behind
                         },
                         [&](const std::filesystem::path& Dir, const FCancelCheckFn& Check)
                         {
                             QMAIRunner::RouteWood(Dir, Wood, "", "stone", 2, 0.5, Check,
                                                   QMAIRunner::EWoodReportForm::Provisional);
                             QMAIRunner::RouteStone(Dir, Stone, "", 2, 0.5, Check);
                         },
                         "STONE", true});
}

TEST(Interruption, ProvisionalReportDiffersFromTheFinalFormOnlyByItsMarker)
{
    // Readers of the finished form see the same bytes as before; the stone route reads the
    // provisional one by key like any other.
    FTempFolder Temp;
    const FWoodParams Wood = RefiningWoodParams();
    QMAIRunner::RouteWood(Temp.Dir(), Wood, "", "other", 1, 0.25, [] {});
    const std::string Final = ReadTextFile(Temp.Dir() / "qmai_route.json");
    QMAIRunner::RouteWood(
        Temp.Dir(), Wood, "", "other", 1, 0.25, [] {}, QMAIRunner::EWoodReportForm::Provisional);
    const std::string Provisional = ReadTextFile(Temp.Dir() / "qmai_route.json");
    ASSERT_EQ(Final.substr(Final.size() - 3), "}\r\n");
    EXPECT_EQ(Provisional, Final.substr(0, Final.size() - 3) + ",\"complete\":false}\r\n");
    EXPECT_EQ(Final.find("complete"), std::string::npos);
}
