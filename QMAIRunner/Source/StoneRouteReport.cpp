// Stone route report text and its file.
#include "StoneRouteReport.h"

#include "OutputFile.h"
#include "RouteReport.h"

#include <sstream>
#include <stdexcept>

namespace QMAIRunner
{
namespace
{
// Assembles the stone report as JSON text by hand and then replaces the route file with it.
// FormatStoneRouteReport fixes the key order and hands the number maps, the candidate and the
// closures to small writers that append to the same stream. Each writer emits one complete value
// without a trailing comma, so its caller places the separators between keys.
void WriteNumber(std::ostream& Stream, double Value)
{
    // The stream's default (general) notation at 17 significant digits.
    std::ostringstream Text;
    // Seventeen significant digits let a double be read back exactly, so 0.1 appears as
    // 0.10000000000000001. The precision is set on a separate stream and leaves the caller's
    // formatting alone.
    Text.precision(17);
    Text << Value;
    Stream << Text.str();
}

void WriteRect(std::ostream& Stream, const FBlockRect& Block)
{
    Stream << '[' << Block.R0 << ',' << Block.R1 << ',' << Block.C0 << ',' << Block.C1 << ']';
}

void WriteCandidate(std::ostream& Stream, const FStoneCandidate& C)
{
    Stream << "{\"polarity\":" << QuoteReportText(C.bDarkSeams ? "dark" : "light")
           << ",\"transpose\":" << (C.bTransposed ? "true" : "false") << ",\"shape\":[" << C.Rows << ','
           << C.Cols << "],\"rects\":[";
    for (size_t Index = 0; Index < C.Rects.size(); ++Index)
    {
        // The separator goes before each rectangle except the first, so an empty list still gives
        // a valid [].
        if (Index)
            Stream << ',';
        WriteRect(Stream, C.Rects[Index]);
    }
    Stream << "]}";
}

void WriteOptionalClosure(std::ostream& Stream, const std::optional<FStoneClosure>& Record)
{
    // An unset closure becomes null, so the key is present on every route and a reader can tell a
    // check that gave no result from one that failed.
    if (Record)
        WriteClosureJson(Stream, *Record);
    else
        Stream << "null";
}
} // namespace

void WriteNumberMap(std::ostream& Stream, const std::map<std::string, double>& Numbers)
{
    Stream << '{';
    bool bFirst = true;
    // A std::map iterates in key order, which keeps the output independent of the order in which
    // the values were stored.
    for (const auto& [Name, Value] : Numbers)
    {
        if (!bFirst)
            Stream << ',';
        bFirst = false;
        Stream << QuoteReportText(Name) << ':';
        WriteNumber(Stream, Value);
    }
    Stream << '}';
}

void WriteClosureJson(std::ostream& Stream, const FStoneClosure& Record)
{
    Stream << "{\"passed\":" << (Record.bPassed ? "true" : "false") << ",\"dominant_fractions\":[";
    for (size_t Index = 0; Index < Record.DominantFractions.size(); ++Index)
    {
        if (Index)
            Stream << ',';
        WriteNumber(Stream, Record.DominantFractions[Index]);
    }
    Stream << "],\"cross_component_count\":" << Record.CrossComponentCount
           << ",\"uncovered_nonseam_pixels\":" << Record.UncoveredNonseamPixels
           << ",\"actual_components\":" << Record.ActualComponents << ",\"seam_pixels\":" << Record.SeamPixels
           << '}';
}

std::string FormatStoneRouteReport(const FStoneRouteReport& Report)
{
    std::ostringstream Stream;
    Stream << "{\"type_code\":\"stone\",\"route\":" << QuoteReportText(Report.Route) << ",\"blocked\":[";
    for (size_t Index = 0; Index < Report.Blocked.size(); ++Index)
        Stream << (Index ? "," : "") << QuoteReportText(Report.Blocked[Index]);
    // Without a fallback this is an empty string, not null.
    Stream << "],\"fallback\":" << QuoteReportText(Report.Fallback)
           << ",\"looks_like_wood\":" << (Report.bLooksLikeWood ? "true" : "false")
           << ",\"algo_version\":" << QuoteReportText(Report.AlgoVersion)
           << ",\"blocks\":" << Report.Candidate.Rects.size() << ",\"seconds\":";
    WriteNumberMap(Stream, Report.Seconds);
    Stream << ",\"features\":";
    WriteNumberMap(Stream, Report.Candidate.Features);
    Stream << ",\"meta\":";
    WriteNumberMap(Stream, Report.Meta);
    Stream << ",\"candidate\":";
    // The candidate is written on the AI route too, so a blocked texture still shows which
    // partition was judged.
    WriteCandidate(Stream, Report.Candidate);
    Stream << ",\"closure\":";
    WriteOptionalClosure(Stream, Report.Closure);
    Stream << ",\"native_closure\":";
    WriteOptionalClosure(Stream, Report.NativeClosure);
    Stream << "}\r\n";
    return Stream.str();
}

void WriteStoneRouteReport(const std::filesystem::path& OutputDir, const FStoneRouteReport& Report)
{
    // The text is complete before the file is touched, and a failed write is raised as an error
    // because the report is the only record of the chosen route.
    if (!WriteFileReplacing(OutputDir / "qmai_route.json", FormatStoneRouteReport(Report)))
        throw std::runtime_error("Cannot write qmai_route.json");
}
} // namespace QMAIRunner
