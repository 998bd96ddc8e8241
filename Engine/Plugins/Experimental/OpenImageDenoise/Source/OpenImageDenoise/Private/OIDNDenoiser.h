// The path tracer's CPU denoiser "OIDN": reads the noisy radiance and its guides back from the GPU,
// filters them in place with the denoise library and writes the result into the output texture.
#pragma once
#include "CoreTypes.h"
#include "Logging/LogMacros.h"
#include "OpenImageDenoiseLibrary.h"
#include "PathTracingDenoiser.h"

#include <memory>
#include <vector>

DECLARE_LOG_CATEGORY_EXTERN(LogOpenImageDenoise, Log, All);

class FRHITexture;
struct FDenoiserFailureRecord;

struct FOIDNFilterConfig
{
    uint8 bDenoiseAlpha = 0;
    uint8 bDenoiseAux = 0;
    uint8 bUseAux = 0;
    int32 MaxMemoryMB = 0; // never negative; 0 leaves the library's own limit
    bool operator==(const FOIDNFilterConfig&) const = default;
};

struct FOIDNColorPixel
{
    float R, G, B, A;
};
struct FOIDNHalfPixel
{
    uint16 R, G, B, A;
};
static_assert(sizeof(FOIDNColorPixel) == 16 && sizeof(FOIDNHalfPixel) == 8, "pixels are shared as raw bytes");

struct FOIDNDenoiserState
{
    std::vector<FOIDNColorPixel> ColorBuffer;
    std::vector<FOIDNHalfPixel> AlbedoBuffer;
    std::vector<FOIDNHalfPixel> NormalBuffer;
    OIDNFilter AlbedoPrefilter = nullptr;
    OIDNFilter NormalPrefilter = nullptr;
    OIDNFilter MainFilter = nullptr;
    OIDNFilter AlphaFilter = nullptr;
    OIDNDevice Device = nullptr;
    FOIDNFilterConfig Config;
    int32 Width = 0;
    int32 Height = 0;
    // The library's functions, bound on first use; null while it could not be loaded.
    const FOpenImageDenoiseApi* Api = nullptr;
    FString LoadError;

    FOIDNDenoiserState() = default;
    FOIDNDenoiserState(const FOIDNDenoiserState&) = delete;
    FOIDNDenoiserState& operator=(const FOIDNDenoiserState&) = delete;
    ~FOIDNDenoiserState();
};

// Prepares device, buffers and filters for the size and configuration; false when the device or a
// filter could not be created.
bool ConfigureFilters(FOIDNDenoiserState& State, int32 Width, int32 Height, const FOIDNFilterConfig& Config);
// Releases the four filters, then the device, and forgets the configuration; the buffers stay.
void ReleaseFiltersAndDevice(FOIDNDenoiserState& State);
// MiB an export denoise asks the export's memory reservation for: 64 bytes a pixel plus the filters'
// working memory (1024 MiB when the limit is lower or unset).
uint64 GetOIDNMemoryEstimateMB(int32 Width, int32 Height, int32 MaxMemoryMB);
// The body of the denoise pass, on the rendering thread.
void ExecuteDenoise(FOIDNDenoiserState& State, FRHICommandListImmediate& RHICmdList, FRHITexture* Color,
                    FRHITexture* Albedo, FRHITexture* Normal, FRHITexture* Output, bool bExportView,
                    const FString& CaptureName, const std::shared_ptr<FDenoiserFailureRecord>& Record);

class FOIDNSpatialDenoiser final : public IPathTracingSpatialDenoiser
{
public:
    void AddPasses(FRDGBuilder& GraphBuilder, const FSceneView& View,
                   const FPathTracingSpatialDenoiserInputs& Inputs) const override;
    // Rendering thread, between frames (tests and the module's shut-down).
    const FOIDNDenoiserState& GetState() const { return *State; }

private:
    // Used only inside the denoise pass on the rendering thread; AddPasses is const for the registry.
    std::shared_ptr<FOIDNDenoiserState> State = std::make_shared<FOIDNDenoiserState>();
};

// "2.3.1": the library version the diagnostics name.
inline constexpr const char* OIDNBuildVersion = "2.3.1";
