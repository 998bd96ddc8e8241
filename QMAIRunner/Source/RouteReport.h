// The wood form of "qmai_route.json": one JSON object on one line, ended by CR LF.
#pragma once
#include "StageTimings.h"

#include <filesystem>
#include <string>
#include <vector>

namespace QMAIRunner
{
struct FRouteReport
{
    std::string TypeCode;
    std::string Route; // "P2" or "AI"
    std::vector<std::string> Blocked;
    std::string Fallback;
    std::string AlgoVersion;
    FStageTimings Seconds;
    // False for the wood pass of a stone run, whose report the stone route replaces: the text then
    // ends with "complete":false. A finished report has no such key.
    bool bComplete = true;
};

// A number as the C library's general conversion with 10 significant digits ("%.10g").
std::string FormatReportNumber(double Value);

// A double-quoted text with '"' and '\' escaped and nothing else.
std::string QuoteReportText(const std::string& Text);

// The report bytes, no spaces anywhere, "\r\n" at the end.
std::string FormatRouteReport(const FRouteReport& Report);

// Replaces "qmai_route.json" in OutputDir. Throws std::runtime_error "Cannot write qmai_route.json".
void WriteRouteReport(const std::filesystem::path& OutputDir, const FRouteReport& Report);
} // namespace QMAIRunner
