// The "g.onnx" session: creation or reuse per thread count, its contract checks, and inference.
#pragma once
#include "MapBuffer.h"

#include <onnxruntime_cxx_api.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace Orvantis
{
struct PbrConfig;

constexpr int32_t PadMultiple = 32;
constexpr int64_t UnknownCategory = 8;

// Makes a session for Threads available in RuntimeState (reused when the count is unchanged, in
// which case "g.onnx" is not read again). Raises Failure(LoadFailure) on every expected failure.
void LoadModel(const PbrConfig& Config, const std::filesystem::path& DataFolder, int32_t Threads);

// Creates the session from the model's bytes (the same bytes whose digest was checked).
Ort::Session CreateModelSession(const std::vector<uint8_t>& ModelBytes, int32_t Threads);

// The model's metadata "multiple" must state the padding multiple.
void CheckPadMultiple(const Ort::Session& Session);

// Returns whether the model has a "category" input; raises Failure(LoadFailure) on a contract break.
bool CheckModelContract(const Ort::Session& Session, const std::string& ModelName, int64_t Channels);

// Runs the model on a [1, Channels, Side, Side] tensor wrapped without copying; returns the 5 planes
// of "maps". Raises Failure(InternalFailure) when the run fails or the output breaks its contract.
FMapBuffer<float> RunInference(Ort::Session& Session, bool bHasCategory, const float* Input, int64_t Channels,
                               int64_t Side);
} // namespace Orvantis
