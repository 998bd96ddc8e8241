// RouteStone on generated brick maps: every route, the report and what stays untouched.
#include "QMAIRunnerTestSupport.h"
#include "RunnerErrors.h"
#include "StoneParams.h"
#include "StoneRoute.h"
#include "StoneTestSupport.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

using namespace QMAITest;
using namespace QMAIRunner;

namespace
{
const FCancelCheckFn NoCancel = [] {};

// Tests follow one cycle: WriteBricks fills OutputDir with maps and a wood report and keeps their
// text in Before, Route runs RouteStone on that folder and returns the rewritten report, and
// Unchanged compares a file with its kept text. Googletest builds a new fixture for each test, so
// a folder is reused just inside the case loops.
class StoneRouteTest : public testing::Test
{
protected:
    StoneRouteTest() : OutputDir(Temp.Dir() / "out") {}

    void WriteBricks(const StoneTest::FBrickLayout& Layout, bool bLooksLikeWood = false)
    {
        const StoneTest::FBrickMaps Maps = StoneTest::MakeBrickMaps(Layout);
        StoneTest::WriteStoneOutputs(OutputDir, Maps.Albedo, Maps.Normal, Maps.Height, bLooksLikeWood);
        Snapshot();
    }

    void Snapshot()
    {
        // A test that alters a file after WriteBricks must call this again, or Unchanged would
        // compare with the text from before the change. One caller deletes the report first, so
        // ReadTextFile has to return for an absent file too.
        for (const char* Name : {"normal.png", "height.png", "qmai_route.json"})
            Before[Name] = ReadTextFile(OutputDir / Name);
    }

    bool Unchanged(const char* Name) const { return ReadTextFile(OutputDir / Name) == Before.at(Name); }

    std::string Route(const std::string& ShapeJson = StoneTest::StoneShapeJson, const std::string& Dump = "",
                      const FCancelCheckFn& Check = NoCancel)
    {
        // The parameter files go to a data folder beside OutputDir, so they do not mix with the
        // files the route reads and writes.
        const FStoneParams P = StoneTest::LoadTestStoneParams(Temp.Dir() / "data", ShapeJson);
        RouteStone(OutputDir, P, Dump, 2, 0.25, Check);
        return ReadTextFile(OutputDir / "qmai_route.json");
    }

    // The JSON text of a key's value (object, array, string or scalar) in the one-line report.
    static std::string Value(const std::string& Report, const std::string& Key)
    {
        // Finds the first place where the quoted name is followed by a colon, at whatever depth. A
        // nested name is therefore read in two steps: Value(Value(Report, "seconds"), "dll") first
        // cuts out the seconds object.
        const std::string Marker = "\"" + Key + "\":";
        const size_t Start = Report.find(Marker);
        if (Start == std::string::npos)
            return "<missing>";
        size_t Pos = Start + Marker.size();
        int Depth = 0;
        bool bInText = false;
        const size_t First = Pos;
        for (; Pos < Report.size(); ++Pos)
        {
            const char C = Report[Pos];
            if (bInText)
            {
                // Inside a string, brackets and commas are plain text, and a quote after a
                // backslash does not end it.
                bInText = !(C == '"' && Report[Pos - 1] != '\\');
                continue;
            }
            if (C == '"')
                bInText = true;
            else if (C == '{' || C == '[')
                ++Depth;
            else if (C == '}' || C == ']')
            {
                // A closing bracket at depth 0 belongs to the enclosing object and ends a scalar
                // that is its last member: from {"a":1,"b":2} the key b gives 2.
                if (Depth == 0)
                    break;
                --Depth;
            }
            else if (C == ',' && Depth == 0)
                break;
            // True when the bracket just read closed the value itself. Stepping past it keeps that
            // bracket in the result, as in {"dll":0.25}.
            if (Depth == 0 && (C == '}' || C == ']'))
            {
                ++Pos;
                break;
            }
        }
        return Report.substr(First, Pos - First);
    }

    // The names of a number map in the report, in written order.
    static std::vector<std::string> Keys(const std::string& Object)
    {
        std::vector<std::string> Names;
        size_t Pos = 0;
        // Takes the text between two quotes as a name, then jumps to the comma or brace behind its
        // value: {"a":1,"g":2} gives a and g, and {} gives no names. A value must hold no comma or
        // brace of its own, or parts of it could be taken for names.
        while ((Pos = Object.find('"', Pos)) != std::string::npos)
        {
            const size_t End = Object.find('"', Pos + 1);
            Names.push_back(Object.substr(Pos + 1, End - Pos - 1));
            Pos = Object.find_first_of(",}", End);
        }
        return Names;
    }

    // Must stay ahead of OutputDir: members are initialised in declaration order, and OutputDir is
    // built from Temp.Dir().
    FTempFolder Temp;
    std::filesystem::path OutputDir;
    std::map<std::string, std::string> Before;
};

using Strings = std::vector<std::string>;
} // namespace

TEST_F(StoneRouteTest, BrickMapsRouteStoneAndRewriteBothMaps)
{
    WriteBricks({});
    const std::string Report = Route();
    EXPECT_EQ(Value(Report, "route"), "\"STONE\"") << Report;
    EXPECT_EQ(Value(Report, "type_code"), "\"stone\"");
    EXPECT_EQ(Value(Report, "blocked"), "[]");
    EXPECT_EQ(Value(Report, "fallback"), "\"\"");
    EXPECT_EQ(Value(Report, "looks_like_wood"), "false");
    EXPECT_EQ(Value(Report, "blocks"), "32");
    // Keys keeps the written order, so this pins the alphabetical order as well as the names. The
    // entries calibration_encode and write appear when the maps are replaced; the kept-map cases
    // below lack them.
    EXPECT_EQ(Keys(Value(Report, "seconds")),
              (Strings{"calibration_encode", "decode", "dll", "gate", "prepare", "stone", "write"}));
    // The 0.25 that Route hands to RouteStone, printed back unchanged.
    EXPECT_EQ(Value(Value(Report, "seconds"), "dll"), "0.25");
    EXPECT_EQ(Keys(Value(Report, "features")),
              (Strings{"ai_evidence_q10", "ai_signal", "ai_support_q10", "area_cv", "area_median", "area_min",
                       "aspect_q10", "block_count", "covered", "edge_evidence_q10", "edge_rms_q90",
                       "edge_support_q10", "rectangularity_q10", "row_count", "signal"}));
    EXPECT_EQ(Keys(Value(Report, "meta")),
              (Strings{"a", "actual_tilt", "ai_tilt", "error", "g", "shape_std", "target"}));
    // rfind with position 0 can match at the very start alone, so this is a prefix test that
    // leaves the rectangles open. The shape is rows then columns, while cv::Size(512, 384) below
    // is width then height.
    EXPECT_EQ(Value(Report, "candidate")
                  .rfind("{\"polarity\":\"dark\",\"transpose\":false,\"shape\":[384,512],\"rects\":[[", 0),
              0u);
    EXPECT_EQ(Value(Report, "closure").substr(0, 14), "{\"passed\":true");
    EXPECT_EQ(Value(Report, "native_closure").substr(0, 14), "{\"passed\":true");

    // The key order of the whole line, no spaces, one CR LF at the end.
    size_t Last = 0;
    for (const char* Key :
         {"type_code", "route", "blocked", "fallback", "looks_like_wood", "algo_version", "blocks", "seconds",
          "features", "meta", "candidate", "closure", "native_closure"})
    {
        const size_t At = Report.find(std::string("\"") + Key + "\":");
        ASSERT_NE(At, std::string::npos) << Key;
        // Strictly rising positions prove the order. The first key sits at 1, behind the opening
        // brace, so it passes against the initial 0.
        EXPECT_GT(At, Last) << Key;
        Last = At;
    }
    EXPECT_EQ(Report.find(' '), std::string::npos);
    EXPECT_EQ(Report.substr(Report.size() - 2), "\r\n");
    EXPECT_EQ(Report.find('\n'), Report.size() - 1);

    EXPECT_FALSE(Unchanged("normal.png"));
    EXPECT_FALSE(Unchanged("height.png"));
    // Without IMREAD_UNCHANGED, imread would turn a grey file into three channels and the type
    // check would not see what was stored.
    const cv::Mat Height = cv::imread((OutputDir / "height.png").string(), cv::IMREAD_UNCHANGED);
    EXPECT_EQ(Height.type(), CV_8UC1);
    EXPECT_EQ(Height.size(), cv::Size(512, 384));
    EXPECT_EQ(cv::imread((OutputDir / "normal.png").string(), cv::IMREAD_UNCHANGED).type(), CV_8UC3);
}

TEST_F(StoneRouteTest, ReportsWhyTheMapsWereKept)
{
    StoneTest::FBrickLayout Touching;
    Touching.MissingHorizontalSeamCourse = 3;
    struct FCase
    {
        const char* Name;
        StoneTest::FBrickLayout Layout;
        bool bFlat;
        std::string ShapeJson;
        std::string Blocked;
        std::string Fallback;
        bool bClosure;
        bool bNativeClosure;
        Strings Seconds;
    };
    // Steps timed when the route ends before shape preparation; Prepared adds that step for the
    // cases that end in the tilt search.
    const Strings GateOnly = {"decode", "dll", "gate", "stone"};
    const Strings Prepared = {"decode", "dll", "gate", "prepare", "stone"};
    // The cases stop later and later: at the gate, at the closure check, then in the tilt search.
    // The search aims at the AI tilt times g, so g = 1000 gives a target of 1 or more from an AI
    // tilt of 0.001 upwards.
    const FCase Cases[] = {
        {"gate blocks a flat albedo",
         {},
         true,
         StoneTest::StoneShapeJson,
         "[\"block_count\",\"area_cv\",\"rectangularity_q10\",\"aspect_q10\",\"edge_support_q10\","
         "\"edge_rms_q90\",\"signal\",\"ai_evidence_q10\"]",
         "",
         false,
         false,
         GateOnly},
        {"touching blocks do not close", Touching, false, StoneTest::StoneShapeJson, "[\"not_closed\"]",
         "not_closed", true, false, GateOnly},
        {"target tilt of 1 or more",
         {},
         false,
         StoneTest::StoneShapeJsonWith("g", "1000"),
         "[]",
         "invalid_target_tilt",
         true,
         true,
         Prepared},
        {"scale above a_max",
         {},
         false,
         StoneTest::StoneShapeJsonWith("a_max", "0.001"),
         "[]",
         "a_exceeds_max",
         true,
         true,
         Prepared},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        if (Case.bFlat)
        {
            // Three uniform maps offer no edges or blocks to find. This branch does not go through
            // WriteBricks, so it takes its own snapshot.
            const cv::Mat Flat(96, 128, CV_8UC3, cv::Scalar(120, 110, 100));
            StoneTest::WriteStoneOutputs(OutputDir, Flat, Flat, cv::Mat(96, 128, CV_8UC1, cv::Scalar(50)));
            Snapshot();
        }
        else
            WriteBricks(Case.Layout);
        const std::string Report = Route(Case.ShapeJson);
        EXPECT_EQ(Value(Report, "route"), "\"AI\"") << Report;
        EXPECT_EQ(Value(Report, "blocked"), Case.Blocked);
        EXPECT_EQ(Value(Report, "fallback"), "\"" + Case.Fallback + "\"");
        EXPECT_EQ(Value(Report, "closure") != "null", Case.bClosure);
        EXPECT_EQ(Value(Report, "native_closure") != "null", Case.bNativeClosure);
        EXPECT_EQ(Value(Report, "meta"), "{}");
        EXPECT_EQ(Keys(Value(Report, "seconds")), Case.Seconds);
        // Ending before the native closure leaves the stone time at exactly 0, with its entry
        // still present.
        if (!Case.bNativeClosure)
        {
            EXPECT_EQ(Value(Value(Report, "seconds"), "stone"), "0");
        }
        EXPECT_TRUE(Unchanged("normal.png"));
        EXPECT_TRUE(Unchanged("height.png"));
    }
}

TEST_F(StoneRouteTest, CarriesLooksLikeWoodAndWritesDiagnostics)
{
    WriteBricks({}, true);
    // Used as a prefix: a suffix is appended to the whole name, giving for example
    // base.png.small_mask.u8.
    const std::string Dump = (Temp.Dir() / "dump" / "base.png").string();
    std::filesystem::create_directories(Temp.Dir() / "dump");
    const std::string Report = Route(StoneTest::StoneShapeJson, Dump);
    EXPECT_EQ(Value(Report, "looks_like_wood"), "true");
    for (const std::string Suffix :
         {"", ".ai_albedo.png", ".ai_normal.png", ".ai_height.png", ".ai_roughness.png", ".ai_pbr_info.json",
          ".small_mask.u8", ".small_labels.i32", ".small_projected.i32", ".native_mask.u8",
          ".native_labels.i32", ".native_projected.i32"})
        EXPECT_TRUE(std::filesystem::exists(Dump + Suffix)) << Suffix;
    // Raw pixels with no header: four bytes a label give 786432, one byte a mask pixel gives
    // 196608. The small mask has the full 512 x 384, so maps of this size are not shrunk for it.
    EXPECT_EQ(std::filesystem::file_size(Dump + ".native_labels.i32"), 512u * 384u * 4u);
    EXPECT_EQ(std::filesystem::file_size(Dump + ".small_mask.u8"), 512u * 384u);
}

TEST_F(StoneRouteTest, FailuresLeaveTheOutputFolderAsItWas)
{
    struct FCase
    {
        const char* Name;
        std::function<void(const std::filesystem::path&)> Damage;
        // For a ReadError this is a fragment to search for; for a LoadError it is the start of the
        // full message, and the report path is added when comparing.
        std::string Message;
        bool bReadError;
    };
    const FCase Cases[] = {
        {"three-channel height",
         [](const std::filesystem::path& Dir) { WritePng(Dir / "height.png", cv::Mat(384, 512, CV_8UC3)); },
         "stone_invalid_dimensions: AI height", true},
        {"normal of another size",
         [](const std::filesystem::path& Dir) { WritePng(Dir / "normal.png", cv::Mat(10, 10, CV_8UC3)); },
         "stone_incompatible_ai_dimensions", true},
        {"undecodable normal",
         [](const std::filesystem::path& Dir) { WriteTextFile(Dir / "normal.png", "xx"); },
         "/normal.png: decode failed", true},
        {"wood report missing",
         [](const std::filesystem::path& Dir) { std::filesystem::remove(Dir / "qmai_route.json"); },
         "Cannot open ", false},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        // Undoes the damage of the previous case. The snapshot after the new damage makes the
        // final check ask whether RouteStone left the damaged folder alone, not whether it
        // restored it.
        WriteBricks({});
        Case.Damage(OutputDir);
        Snapshot();
        try
        {
            Route();
            ADD_FAILURE() << "no exception";
        }
        catch (const QMAIRunner::ReadError& Error)
        {
            EXPECT_TRUE(Case.bReadError);
            EXPECT_NE(std::string(Error.what()).find(Case.Message), std::string::npos) << Error.what();
        }
        catch (const QMAIRunner::LoadError& Error)
        {
            EXPECT_FALSE(Case.bReadError);
            EXPECT_EQ(Error.what(), Case.Message + (OutputDir / "qmai_route.json").string());
        }
        for (const char* Name : {"normal.png", "height.png", "qmai_route.json"})
            EXPECT_TRUE(Unchanged(Name)) << Name;
    }
}

TEST_F(StoneRouteTest, ANonJsonWoodReportFailsAsARoutingError)
{
    WriteBricks({});
    WriteTextFile(OutputDir / "qmai_route.json", "not json");
    Snapshot();
    // The file opens but does not parse, which surfaces as cv::Exception and not as the LoadError
    // of a missing report.
    EXPECT_THROW(Route(), cv::Exception);
    EXPECT_TRUE(Unchanged("qmai_route.json"));
}
