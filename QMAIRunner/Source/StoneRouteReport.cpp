// Stone route report text and its file.
#include "StoneRouteReport.h"

#include "OutputFile.h"
#include "RouteReport.h"

#include <sstream>
#include <stdexcept>

namespace StoneRouting
{
namespace
{
void WriteNumber(std::ostream& Stream, double Value)
{
    // The stream's default (general) notation at 17 significant digits.
    std::ostringstream Text;
    Text.precision(17);
    Text << Value;
    Stream << Text.str();
}

void WriteRect(std::ostream& Stream, const Rect& Block)
{
    Stream << '[' << Block.r0 << ',' << Block.r1 << ',' << Block.c0 << ',' << Block.c1 << ']';
}

void WriteCandidate(std::ostream& Stream, const Candidate& C)
{
    Stream << "{\"polarity\":" << QuoteReportText(C.polarity ? "dark" : "light")
           << ",\"transpose\":" << (C.transpose ? "true" : "false") << ",\"shape\":[" << C.rows << ','
           << C.cols << "],\"rects\":[";
    for (size_t Index = 0; Index < C.rects.size(); ++Index)
    {
        if (Index)
            Stream << ',';
        WriteRect(Stream, C.rects[Index]);
    }
    Stream << "]}";
}

void WriteOptionalClosure(std::ostream& Stream, const std::optional<Closure>& Record)
{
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

void WriteClosureJson(std::ostream& Stream, const Closure& Record)
{
    Stream << "{\"passed\":" << (Record.passed ? "true" : "false") << ",\"dominant_fractions\":[";
    for (size_t Index = 0; Index < Record.dominant_fractions.size(); ++Index)
    {
        if (Index)
            Stream << ',';
        WriteNumber(Stream, Record.dominant_fractions[Index]);
    }
    Stream << "],\"cross_component_count\":" << Record.cross_component_count
           << ",\"uncovered_nonseam_pixels\":" << Record.uncovered_nonseam_pixels
           << ",\"actual_components\":" << Record.actual_components
           << ",\"seam_pixels\":" << Record.seam_pixels << '}';
}

std::string FormatStoneRouteReport(const StoneRouteReport& Report)
{
    std::ostringstream Stream;
    Stream << "{\"type_code\":\"stone\",\"route\":" << QuoteReportText(Report.route) << ",\"blocked\":[";
    for (size_t Index = 0; Index < Report.blocked.size(); ++Index)
        Stream << (Index ? "," : "") << QuoteReportText(Report.blocked[Index]);
    Stream << "],\"fallback\":" << QuoteReportText(Report.fallback)
           << ",\"looks_like_wood\":" << (Report.looks_like_wood ? "true" : "false")
           << ",\"algo_version\":" << QuoteReportText(Report.algo_version)
           << ",\"blocks\":" << Report.candidate.rects.size() << ",\"seconds\":";
    WriteNumberMap(Stream, Report.seconds);
    Stream << ",\"features\":";
    WriteNumberMap(Stream, Report.candidate.features);
    Stream << ",\"meta\":";
    WriteNumberMap(Stream, Report.meta);
    Stream << ",\"candidate\":";
    WriteCandidate(Stream, Report.candidate);
    Stream << ",\"closure\":";
    WriteOptionalClosure(Stream, Report.closure);
    Stream << ",\"native_closure\":";
    WriteOptionalClosure(Stream, Report.native_closure);
    Stream << "}\r\n";
    return Stream.str();
}

void WriteStoneRouteReport(const std::filesystem::path& OutputDir, const StoneRouteReport& Report)
{
    if (!WriteFileReplacing(OutputDir / "qmai_route.json", FormatStoneRouteReport(Report)))
        throw std::runtime_error("Cannot write qmai_route.json");
}
} // namespace StoneRouting
