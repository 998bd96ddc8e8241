// Denoisers and checks shared by the tests that capture path-traced stills.
#pragma once
#include "CoreTypes.h"
#include "PathTracingDenoiser.h"
#include "RenderGraphUtils.h"

#include <filesystem>

// The name the tests register their denoisers under, so TearDown can always remove it.
inline constexpr const char* TestDenoiserName = "RenderExportTestDenoiser";

// Hands the noisy radiance through unchanged, so a path-traced still is a pure function of its rays.
class FPassThroughDenoiser final : public IPathTracingSpatialDenoiser
{
public:
    void AddPasses(FRDGBuilder& GraphBuilder, const FSceneView&,
                   const FPathTracingSpatialDenoiserInputs& Inputs) const override
    {
        AddCopyTexturePass(GraphBuilder, Inputs.Color, Inputs.Output);
    }
};

inline void RegisterPassThroughDenoiser()
{
    RegisterPathTracingSpatialDenoiser(std::make_unique<FPassThroughDenoiser>(), TestDenoiserName);
}

// True while a capture's temporary file is left in Dir.
inline bool HasTemporaryFile(const FString& Dir)
{
    for (const auto& Entry : std::filesystem::directory_iterator(Dir))
        if (Entry.path().extension() == ".tmp")
            return true;
    return false;
}
