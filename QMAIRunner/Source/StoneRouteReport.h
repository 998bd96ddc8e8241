// The stone form of "qmai_route.json": the common keys, then the partition, closures and meta.
#pragma once
#include "StoneTypes.h"

#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace StoneRouting
{
struct StoneRouteReport
{
    std::string route = "AI"; // "STONE" or "AI"
    std::vector<std::string> blocked;
    std::string fallback;
    bool looks_like_wood = false;
    std::string algo_version;
    std::map<std::string, double> seconds;
    Candidate candidate;
    std::map<std::string, double> meta;
    std::optional<Closure> closure;
    std::optional<Closure> native_closure;
};

// "{" then "name":number pairs in byte order of the names, "}"; numbers with 17 digits.
void WriteNumberMap(std::ostream& Stream, const std::map<std::string, double>& Numbers);

// {"passed":..,"dominant_fractions":[..],"cross_component_count":..,...} without spaces.
void WriteClosureJson(std::ostream& Stream, const Closure& Record);

// The report bytes: one line without spaces, ended by CR LF.
std::string FormatStoneRouteReport(const StoneRouteReport& Report);

// Replaces "qmai_route.json" in OutputDir. Throws std::runtime_error "Cannot write qmai_route.json".
void WriteStoneRouteReport(const std::filesystem::path& OutputDir, const StoneRouteReport& Report);
} // namespace StoneRouting
