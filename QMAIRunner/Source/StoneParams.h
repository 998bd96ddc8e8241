// The stone routing parameters: "stone_gate_params.json" and "stone_params.json" in the data
// folder, their fingerprint and their checks.
#pragma once
#include "StoneTypes.h"

#include <filesystem>
#include <memory>
#include <string>

namespace QMAIRunner
{
// Main thread. Throws LoadError with the loader's text, or the JSON reader's own
// exception for malformed JSON; the caller adds the "Stone parameters: " prefix.
std::shared_ptr<const FStoneParams> LoadStoneParams(const std::filesystem::path& DataDir);

// The same from the two files' bytes.
std::shared_ptr<const FStoneParams> ParseStoneParams(const std::string& GateBytes,
                                                     const std::string& ShapeBytes);
} // namespace QMAIRunner
