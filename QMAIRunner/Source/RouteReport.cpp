// Route report text and its file.
#include "RouteReport.h"

#include "OutputFile.h"

#include <cstdio>
#include <stdexcept>

namespace QMAIRunner
{
// Builds the route report as JSON text piece by piece and puts it in the output folder. Texts go
// through QuoteReportText and seconds through FormatReportNumber; FormatRouteReport joins them in
// a fixed key order, and WriteRouteReport hands the finished bytes to WriteFileReplacing, throwing
// when that returns false.
std::string FormatReportNumber(double Value)
{
    char Buffer[64];
    std::snprintf(Buffer, sizeof(Buffer), "%.10g", Value);
    return Buffer;
}

std::string QuoteReportText(const std::string& Text)
{
    std::string Quoted = "\"";
    for (char C : Text)
    {
        if (C == '"' || C == '\\')
            Quoted.push_back('\\');
        Quoted.push_back(C);
    }
    Quoted.push_back('"');
    return Quoted;
}

std::string FormatRouteReport(const FRouteReport& Report)
{
    std::string Text = "{\"type_code\":" + QuoteReportText(Report.TypeCode);
    Text += ",\"route\":" + QuoteReportText(Report.Route);
    Text += ",\"blocked\":[";
    // The comma goes before every element but the first, so an empty list gives [] and two entries
    // give ["a","b"].
    for (size_t Index = 0; Index < Report.Blocked.size(); ++Index)
        Text += (Index ? "," : "") + QuoteReportText(Report.Blocked[Index]);
    Text += "],\"fallback\":" + QuoteReportText(Report.Fallback);
    Text += ",\"looks_like_wood\":false";
    Text += ",\"algo_version\":" + QuoteReportText(Report.AlgoVersion);
    Text += ",\"seconds\":{";
    // A map has no index to test, so this flag keeps the comma away from the first pair.
    bool bFirst = true;
    for (const auto& [Key, Seconds] : Report.Seconds)
    {
        Text += (bFirst ? "" : ",") + QuoteReportText(Key) + ":" + FormatReportNumber(Seconds);
        bFirst = false;
    }
    Text += "}";
    // The key appears only in an unfinished report, so its absence marks a finished one.
    if (!Report.bComplete)
        Text += ",\"complete\":false";
    Text += "}\r\n";
    return Text;
}

void WriteRouteReport(const std::filesystem::path& OutputDir, const FRouteReport& Report)
{
    if (!WriteFileReplacing(OutputDir / "qmai_route.json", FormatRouteReport(Report)))
        throw std::runtime_error("Cannot write qmai_route.json");
}
} // namespace QMAIRunner
