// RouteWood on generated maps: every route, every fallback, cancellation and the report.
#include "WoodRoute.h"

#include "QMAIRunnerTestSupport.h"
#include "RunnerErrors.h"
#include "WoodParams.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <functional>

using namespace QMAIRunner;

using namespace QMAITest;

namespace
{
// A cancel check signals by throwing, as CancelAfterNormal does further down. This one just
// returns, so a run goes to its own end.
const FCancelCheckFn NoCancel = [] {};

// Limits wide enough for the generated wood grain to pass the gate, so a test tightens only the
// one value it is about.
FWoodParams PermissiveParams()
{
    FWoodParams P;
    P.AlgoVersion = "abcd1234";
    P.BlueMax = 1;
    P.FineMin = 0;
    P.PersistenceMax = 1e9;
    SetTestRefinementConstants(P);
    return P;
}

// Returns the keys of the "seconds" object in the order they were written, so the tests pin both
// which steps were timed and how they are sorted. {"decode":0,"dll":1.5} gives decode, dll. A
// report without the object gives an empty list, which fails the comparison.
std::vector<std::string> TimingKeys(const std::string& Report)
{
    std::vector<std::string> Keys;
    size_t Pos = Report.find("\"seconds\":{");
    if (Pos == std::string::npos)
        return Keys;
    // The searched text is 11 characters long, so Pos lands on the opening quote of the first key.
    Pos += 11;
    while (Report[Pos] == '"')
    {
        const size_t End = Report.find('"', Pos + 1);
        Keys.push_back(Report.substr(Pos + 1, End - Pos - 1));
        // The timings are plain numbers, so the next comma or brace after a key ends its value.
        Pos = Report.find_first_of(",}", End);
        if (Report[Pos] == '}')
            break;
        // Steps over the comma onto the next key's quote. This relies on the report having no
        // space after a comma.
        ++Pos;
    }
    return Keys;
}

// Returns the raw JSON text of the first value stored under Key, quotes included, which is why the
// tests compare with "\"AI\"". An array comes back whole only with at most one entry, because the
// cut is made at the first comma.
std::string Field(const std::string& Report, const std::string& Key)
{
    const size_t Pos = Report.find("\"" + Key + "\":");
    if (Pos == std::string::npos)
        return "<missing>";
    // The 3 covers the two quotes and the colon: "route": is 5 + 3 = 8 characters.
    const size_t Begin = Pos + Key.size() + 3;
    // For a string the end lies one past the closing quote, so an empty string comes back as its
    // two quotes and not as nothing.
    const size_t End =
        Report[Begin] == '"' ? Report.find('"', Begin + 1) + 1 : Report.find_first_of(",}", Begin);
    return Report.substr(Begin, End - Begin);
}

// The left and right neighbours of a pixel share one colour, as do those above and below, so a
// difference taken across a pixel is zero. Colours are in RGB order.
cv::Mat Checkerboard(int Size)
{
    cv::Mat Image(Size, Size, CV_8UC3);
    for (int Row = 0; Row < Size; ++Row)
        for (int Col = 0; Col < Size; ++Col)
            Image.at<cv::Vec3b>(Row, Col) = (Row + Col) % 2 ? cv::Vec3b(200, 150, 90) : cv::Vec3b(60, 40, 20);
    return Image;
}

// Two dark rows, two light rows, repeated.
cv::Mat RowStripes(int Width, int Height)
{
    cv::Mat Image(Height, Width, CV_8UC3);
    for (int Row = 0; Row < Height; ++Row)
        Image.row(Row).setTo((Row / 2) % 2 ? cv::Scalar(200, 150, 90) : cv::Scalar(60, 40, 20));
    return Image;
}

// Each test gets a new fixture and so its own folder. WriteMaps fills it and remembers the bytes
// of the two maps RouteWood may replace.
class WoodRouteTest : public testing::Test
{
protected:
    // Must run before MapsUnchanged means anything. A second call replaces both the files and the
    // remembered bytes, which lets one test loop over several pictures.
    void WriteMaps(const cv::Mat& Albedo)
    {
        WriteLibraryMaps(Temp.Dir(), Albedo);
        LibraryNormal = ReadTextFile(Temp.Dir() / "normal.png");
        LibraryHeight = ReadTextFile(Temp.Dir() / "height.png");
    }
    std::string Report() const { return ReadTextFile(Temp.Dir() / "qmai_route.json"); }
    // Compares file bytes rather than pixels, so even a rewrite that keeps the picture but encodes
    // it differently counts as a change.
    bool MapsUnchanged() const
    {
        return ReadTextFile(Temp.Dir() / "normal.png") == LibraryNormal &&
               ReadTextFile(Temp.Dir() / "height.png") == LibraryHeight;
    }

    FTempFolder Temp;
    std::string LibraryNormal;
    std::string LibraryHeight;
};
} // namespace

TEST_F(WoodRouteTest, OtherMaterialsOnlyReport)
{
    for (const char* Material : {"other", "stone"})
    {
        SCOPED_TRACE(Material);
        // No albedo at all: these materials never decode it.
        QMAIRunner::RouteWood(Temp.Dir(), PermissiveParams(), (Temp.Dir() / "dump.png").string(), Material, 2,
                              1.5, NoCancel);
        // The 1.5 passed in comes back as "dll" while the other timings stay 0. Comparing the
        // whole text also pins the key order and the line ending.
        EXPECT_EQ(Report(),
                  std::string("{\"type_code\":\"") + Material +
                      "\",\"route\":\"AI\",\"blocked\":[],\"fallback\":\"\",\"looks_like_wood\":false,"
                      "\"algo_version\":\"abcd1234\",\"seconds\":{\"decode\":0,\"dll\":1.5,\"gate\":0,\"p2\":"
                      "0}}\r\n");
        EXPECT_FALSE(std::filesystem::exists(Temp.Dir() / "dump.png"));
    }
}

TEST_F(WoodRouteTest, GateBlocksABlueAlbedo)
{
    // Solid blue in RGB order, against a BlueMax lowered to 0.2 below.
    WriteMaps(cv::Mat(64, 64, CV_8UC3, cv::Scalar(0, 0, 255)));
    FWoodParams P = PermissiveParams();
    P.BlueMax = 0.2;
    QMAIRunner::RouteWood(Temp.Dir(), P, "", "wood", 3, 0.25, NoCancel);
    const std::string Text = Report();
    EXPECT_EQ(Field(Text, "route"), "\"AI\"");
    EXPECT_EQ(Field(Text, "blocked"), "[\"blue_fraction\"]");
    // A gate refusal is reported under "blocked"; "fallback" stays empty because P2 was never
    // tried.
    EXPECT_EQ(Field(Text, "fallback"), "\"\"");
    EXPECT_EQ(Field(Text, "p2"), "0");
    EXPECT_EQ(TimingKeys(Text), (std::vector<std::string>{"decode", "dll", "gate", "p2"}));
    EXPECT_TRUE(MapsUnchanged());
    // The thread count argument ends up in OpenCV's global setting. The other tests pass 2, so a 3
    // here can only come from this call.
    EXPECT_EQ(cv::getNumThreads(), 3);
}

TEST_F(WoodRouteTest, GrainGoesThroughP2)
{
    const cv::Mat Albedo = MakeWoodGrain(256, 128);
    WriteMaps(Albedo);
    const std::filesystem::path Dump = Temp.Dir() / "dump" / "rgb.png";
    // Made up front, so the test does not depend on RouteWood creating the folder.
    std::filesystem::create_directories(Dump.parent_path());
    QMAIRunner::RouteWood(Temp.Dir(), PermissiveParams(), Dump.string(), "wood", 2, 0.5, NoCancel);
    const std::string Text = Report();
    EXPECT_EQ(Field(Text, "route"), "\"P2\"");
    EXPECT_EQ(Field(Text, "blocked"), "[]");
    EXPECT_EQ(Field(Text, "fallback"), "\"\"");
    EXPECT_EQ(Field(Text, "looks_like_wood"), "false");
    // The full set of timings. "calibration" and "encode" show up only when the refined maps are
    // really produced.
    EXPECT_EQ(TimingKeys(Text), (std::vector<std::string>{"calibration", "decode", "dll", "encode", "gate",
                                                          "layers", "p2", "smooth"}));
    EXPECT_EQ(Text.find(' '), std::string::npos);
    EXPECT_EQ(Text.substr(Text.size() - 2), "\r\n");
    // The first newline is also the last character, so the report is a single line.
    EXPECT_EQ(Text.find('\n'), Text.size() - 1);
    // The library wrote a 16-bit height; the refined one is 8-bit grey.
    EXPECT_EQ(cv::imread((Temp.Dir() / "height.png").string(), cv::IMREAD_UNCHANGED).type(), CV_8UC1);
    EXPECT_EQ(cv::imread((Temp.Dir() / "normal.png").string(), cv::IMREAD_UNCHANGED).type(), CV_8UC3);
    const cv::Mat Dumped = cv::imread(Dump.string(), cv::IMREAD_COLOR);
    cv::Mat Expected;
    // The generated albedo is RGB while imread returns BGR, so the channels are swapped before
    // comparing.
    cv::cvtColor(Albedo, Expected, cv::COLOR_RGB2BGR);
    // NORM_INF is the largest difference in any channel, so 0 means that the dump is equal in
    // every pixel.
    EXPECT_EQ(cv::norm(Dumped, Expected, cv::NORM_INF), 0);
}

TEST_F(WoodRouteTest, EveryFallbackKeepsTheLibraryMaps)
{
    // Pairs an expected reason with the picture and the parameter change that provoke it. The
    // picture is a function, so it is built only when its case runs.
    struct FCase
    {
        const char* Reason;
        std::function<cv::Mat()> Albedo;
        std::function<void(FWoodParams&)> Tune;
    };
    const FCase Cases[] = {
        {"height_std_too_small", [] { return cv::Mat(64, 64, CV_8UC3, cv::Scalar(120, 80, 40)); },
         [](FWoodParams&) {}},
        // A period-2 checkerboard without smoothing or low band: equal neighbours on both sides.
        {"zero_gradient", [] { return Checkerboard(32); },
         [](FWoodParams& P)
         {
             P.AlongStep = 1000;
             P.K = 0;
         }},
        // Slopes flip sign from row to row in pairs; halving 2048 to the 1024 measuring grid averages
        // each pair to nothing, so no scale tilts the normals at all.
        {"scale_xy_bracket_nonconvergence", [] { return RowStripes(2048, 8); }, [](FWoodParams&) {}},
        {"scale_xy_bisection_nonconvergence", [] { return MakeWoodGrain(128, 96); },
         [](FWoodParams& P) { P.TiltTolerance = 1e-300; }},
        {"a_exceeds_max", [] { return MakeWoodGrain(128, 96); }, [](FWoodParams& P) { P.AMax = 1e-6; }},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Reason);
        WriteMaps(Case.Albedo());
        FWoodParams P = PermissiveParams();
        // Applied to a fresh set of parameters, so one case's change cannot leak into the next.
        Case.Tune(P);
        QMAIRunner::RouteWood(Temp.Dir(), P, "", "wood", 2, 0.5, NoCancel);
        const std::string Text = Report();
        EXPECT_EQ(Field(Text, "route"), "\"AI\"");
        EXPECT_EQ(Field(Text, "fallback"), std::string("\"") + Case.Reason + "\"");
        // No "calibration" or "encode" here, even for the two cases where the scale search itself
        // fails.
        EXPECT_EQ(TimingKeys(Text),
                  (std::vector<std::string>{"decode", "dll", "gate", "layers", "p2", "smooth"}));
        EXPECT_TRUE(MapsUnchanged());
    }
}

// The normal map is replaced before the height map, so a cancel in between leaves a new normal
// beside the old height. The missing report is what tells such a folder from a finished one.
TEST_F(WoodRouteTest, CancelBetweenTheTwoMapsEndsWithoutReport)
{
    WriteMaps(MakeWoodGrain(128, 96));
    const std::filesystem::path Normal = Temp.Dir() / "normal.png";
    // Cancels at the first check after the normal map has been replaced.
    const FCancelCheckFn CancelAfterNormal = [&]
    {
        if (ReadTextFile(Normal) != LibraryNormal)
            throw QMAIRunner::Cancelled{};
    };
    EXPECT_THROW(QMAIRunner::RouteWood(Temp.Dir(), PermissiveParams(), "", "wood", 2, 0.5, CancelAfterNormal),
                 QMAIRunner::Cancelled);
    EXPECT_NE(ReadTextFile(Normal), LibraryNormal);
    EXPECT_EQ(ReadTextFile(Temp.Dir() / "height.png"), LibraryHeight);
    EXPECT_FALSE(std::filesystem::exists(Temp.Dir() / "qmai_route.json"));
}

TEST_F(WoodRouteTest, UnreadableAlbedoLeavesNoReport)
{
    WriteMaps(MakeWoodGrain(16, 16));
    // Overwritten after WriteMaps, so only the albedo is broken and the other two maps can still
    // be compared.
    WriteTextFile(Temp.Dir() / "albedo.png", "garbage");
    const std::string Albedo = (Temp.Dir() / "albedo.png").string();
    try
    {
        QMAIRunner::RouteWood(Temp.Dir(), PermissiveParams(), "", "wood", 2, 0.5, NoCancel);
        // Reached only if nothing was thrown. The try block is used because the message is checked
        // as well as the type.
        ADD_FAILURE() << "routed an undecodable albedo";
    }
    catch (const QMAIRunner::ReadError& Error)
    {
        EXPECT_EQ(std::string(Error.what()), Albedo + ": Cannot decode albedo.png");
    }
    EXPECT_FALSE(std::filesystem::exists(Temp.Dir() / "qmai_route.json"));
    EXPECT_TRUE(MapsUnchanged());
}
