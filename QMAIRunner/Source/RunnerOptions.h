// The worker's own command line and the pass-through argument list for pbr.
#pragma once
#include <string>
#include <vector>

namespace QMAIRunner
{
// Worker options; texts are UTF-8 as they arrive on the command line.
struct FRunnerOptions
{
    std::string MaterialType = "other";
    std::string DumpPath;
    std::string OrtLibraryPath;
    std::string OpenCvLibraryPath;
    std::string LibraryPath;
    std::string CancelEventName;
};

struct FParsedCommandLine
{
    FRunnerOptions Options;
    // Element 0 is "QMAIRunner", then every argument after the "--" that ended the options.
    std::vector<std::string> PbrArguments;
};

// Reads the options two at a time from Args[1]. Throws FRunnerExit (code 1) with the user text
// for a name without value or an unknown name. Does not check the material type.
FParsedCommandLine ParseRunnerCommandLine(const std::vector<std::string>& Args);

bool IsKnownMaterialType(const std::string& MaterialType);

// The value after Name among the pbr argument list's option names (positions 1, 3, 5, ...), the
// positions the library itself parses. Throws std::invalid_argument whose message is Name.
std::string FindPbrOption(const std::vector<std::string>& PbrArguments, const std::string& Name);

// Reads Text like the standard string-to-int conversion (leading white space and a sign accepted,
// trailing characters ignored). Throws std::invalid_argument "invalid stoi argument" or
// std::out_of_range "stoi argument out of range".
int ParseLeadingInt(const std::string& Text);

// The routing thread count: "--threads" of the pbr arguments clamped to 1..12.
int RoutingThreadCount(const std::vector<std::string>& PbrArguments);
} // namespace QMAIRunner
