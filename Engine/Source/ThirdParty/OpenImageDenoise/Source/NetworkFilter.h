// The "RT" filter's trained network: the NNE denoiser's spatial model, run through ONNX Runtime in
// horizontal bands, with the runtime's exposure and log transfer around it.
#pragma once
#include "Denoise.h"

#include <string>

namespace OidnImpl
{
struct FNetworkParams
{
    FImageView Color; // three channels, linear radiance
    FImageView Albedo;
    FImageView Normal;
    FImageView Output;       // may be the colour image itself
    float InputScale = 0.0f; // 0 or less: the auto exposure
    int MaxMemoryMB = -1;    // below 0: no limit
    int Threads = 1;
};

// The model and the ONNX Runtime library the network loads (test builds point them elsewhere).
// By default both are the staged files beside this library's own plugin folder, and the model runs only
// when its metadata says it passed the training toolchain's held-out quality check; a model named here
// runs either way.
void SetNetworkPaths(const std::string& Model, const std::string& Runtime);

// True when the model and the runtime could be loaded and the model has the denoiser's contract (and
// passed its check, unless named by SetNetworkPaths); OutReason says why not.
bool IsNetworkAvailable(int Threads, std::string& OutReason);

// Rows of the image run at once for a memory limit (whole image when the limit allows or is unset).
size_t NetworkBandRows(size_t Width, size_t Height, int MaxMemoryMB);

// Denoises with the network; false with the runtime's text when inference failed (bands finished
// before the failure stay written).
bool RunNetwork(const FNetworkParams& Params, std::string& OutError);
} // namespace OidnImpl
