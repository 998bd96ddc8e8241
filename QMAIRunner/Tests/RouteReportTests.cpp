// Route report number and text formatting, the whole line, and its file.
#include "RouteReport.h"

#include "QMAIRunnerTestSupport.h"

#include <gtest/gtest.h>

using namespace QMAIRunner;

using namespace QMAITest;

// Fixes the route report byte for byte, from single numbers and quoted texts up to the whole line
// with its \r\n ending. The file test compares the written file with FormatRouteReport, so it
// relies on the byte test for the content and itself covers replacement and failure.
TEST(RouteReport, NumberTable)
{
    struct FCase
    {
        double Value;
        const char* Text;
    };
    // The expected texts follow ten significant digits with trailing zeros dropped. 1234567890 has
    // ten digits and stays plain; 12345678901 has eleven and turns to exponent form. At the small
    // end 0.0001 is still plain, while 0.000015 becomes 1.5e-05.
    const FCase Cases[] = {
        {0.0, "0"},
        {1.5e-05, "1.5e-05"},
        {0.0001, "0.0001"},
        {2.5, "2.5"},
        {1.0 / 3, "0.3333333333"},
        {1234567890.0, "1234567890"},
        {12345678901.0, "1.23456789e+10"},
        {-0.00012, "-0.00012"},
        {100.0, "100"},
        {0.1, "0.1"},
    };
    for (const FCase& Case : Cases)
        EXPECT_EQ(FormatReportNumber(Case.Value), Case.Text) << Case.Value;
}

TEST(RouteReport, TextsEscapeOnlyQuoteAndBackslash)
{
    EXPECT_EQ(QuoteReportText(""), "\"\"");
    EXPECT_EQ(QuoteReportText("a\"b\\c"), "\"a\\\"b\\\\c\"");
    EXPECT_EQ(QuoteReportText("tab\there/木"), "\"tab\there/木\"");
}

TEST(RouteReport, WoodFormBytes)
{
    FRouteReport Report;
    Report.TypeCode = "wood";
    Report.Route = "AI";
    Report.Blocked = {"blue_fraction", "persistence"};
    Report.Fallback = "";
    Report.AlgoVersion = "0a1b2c3d";
    // The entries are given unsorted, but the line must list them by key: decode, dll, gate, p2.
    Report.Seconds = {{"p2", 0}, {"gate", 0.015}, {"dll", 2.5}, {"decode", 1.5e-05}};
    EXPECT_EQ(FormatRouteReport(Report),
              "{\"type_code\":\"wood\",\"route\":\"AI\",\"blocked\":[\"blue_fraction\",\"persistence\"],"
              "\"fallback\":\"\",\"looks_like_wood\":false,\"algo_version\":\"0a1b2c3d\","
              "\"seconds\":{\"decode\":1.5e-05,\"dll\":2.5,\"gate\":0.015,\"p2\":0}}\r\n");
    // Empty lists keep their keys and appear as [] and {}, so a reader of the report finds the
    // same fields each time.
    Report.Blocked.clear();
    Report.Seconds.clear();
    EXPECT_EQ(
        FormatRouteReport(Report),
        "{\"type_code\":\"wood\",\"route\":\"AI\",\"blocked\":[],\"fallback\":\"\",\"looks_like_wood\":false,"
        "\"algo_version\":\"0a1b2c3d\",\"seconds\":{}}\r\n");
}

TEST(RouteReport, FileIsReplacedWholeOrNotAtAll)
{
    FTempFolder Temp;
    FRouteReport Report;
    Report.TypeCode = "other";
    Report.Route = "AI";
    WriteTextFile(Temp.Dir() / "qmai_route.json",
                  "old contents that are longer than the new report ..........");
    WriteRouteReport(Temp.Dir(), Report);
    EXPECT_EQ(ReadTextFile(Temp.Dir() / "qmai_route.json"), FormatRouteReport(Report));
    try
    {
        // The writer must not create the folder, and its error names only the file, without the
        // path.
        WriteRouteReport(Temp.Dir() / "absent", Report);
        ADD_FAILURE() << "wrote into a missing folder";
    }
    catch (const std::runtime_error& Error)
    {
        EXPECT_STREQ(Error.what(), "Cannot write qmai_route.json");
    }
}
