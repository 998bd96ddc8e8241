// The stone form of "qmai_route.json": the common keys, then the partition, closures and meta.
#pragma once
#include "StoneTypes.h"

#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace QMAIRunner
{
struct FStoneRouteReport
{
    std::string Route = "AI"; // "STONE" or "AI"
    std::vector<std::string> Blocked;
    std::string Fallback;
    bool bLooksLikeWood = false;
    std::string AlgoVersion;
    std::map<std::string, double> Seconds;
    FStoneCandidate Candidate;
    std::map<std::string, double> Meta;
    std::optional<FStoneClosure> Closure;
    std::optional<FStoneClosure> NativeClosure;
};

// "{" then "name":number pairs in byte order of the names, "}"; numbers with 17 digits.
void WriteNumberMap(std::ostream& Stream, const std::map<std::string, double>& Numbers);

// {"passed":..,"dominant_fractions":[..],"cross_component_count":..,...} without spaces.
void WriteClosureJson(std::ostream& Stream, const FStoneClosure& Record);

// The report bytes: one line without spaces, ended by CR LF.
std::string FormatStoneRouteReport(const FStoneRouteReport& Report);

// Replaces "qmai_route.json" in OutputDir. Throws std::runtime_error "Cannot write qmai_route.json".
void WriteStoneRouteReport(const std::filesystem::path& OutputDir, const FStoneRouteReport& Report);
} // namespace QMAIRunner
