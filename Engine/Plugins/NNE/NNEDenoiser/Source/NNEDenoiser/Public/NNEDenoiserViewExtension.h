// Activates the neural denoiser while path tracing is rendered: on the game thread each view family is
// evaluated and, on a change of configuration, the denoiser is created from its asset; on the rendering
// thread the new denoiser is registered as "NNEDenoiser", and removed once the extension goes inactive.
#pragma once
#include "CoreTypes.h"
#include "GenericDenoiser.h"
#include "NNEDenoiserRuntime.h"
#include "SceneViewExtension.h"

#include <atomic>
#include <memory>

inline constexpr int32 NNEDenoiserTimeoutLimit = 300;

// The plugin's settings object (its class default).
struct UNNEDenoiserSettings
{
    FString DefaultAssetName = "NNEDenoiserSpatial";
    FString DefaultTemporalAssetName = "NNEDenoiserTemporal";
    int32 MaximumTileSizeOverride = -1; // negative: none
    static UNNEDenoiserSettings& GetMutableDefault();
};

// A spatial denoiser asset: the model file it names and its tiling.
struct UNNEDenoiserAsset
{
    // The model works on exposure-normalised, log-transferred colour (as the "oidn2" assets do).
    bool bTransferFunction = false;
    FString Name;
    FString ModelFile; // below the plugin's Content/Models
    FDenoiserTilingConfig Tiling;
    // Generated placeholder models are stand-ins until a trained model that passed a quality check
    // clears the flag; the path tracer then never selects them while another denoiser is registered.
    bool bStandIn = true;
};

// Folder of the plugin's models: <program folder>/Engine/Plugins/NNE/NNEDenoiser/Content/Models.
FString GetNNEDenoiserModelDir();
void SetNNEDenoiserModelDir(const FString& Folder); // tests and tools; empty restores the default
// The built-in asset of that name; null for a name that is none of them.
const UNNEDenoiserAsset* FindNNEDenoiserAsset(const FString& AssetName);
// The asset names NNEDenoiser.Asset selects: 0 the settings' asset, 1 to 6 built-in ones.
FString GetSpatialAssetName(int32 AssetIndex);
// NNEDenoiser.TemporalAsset: 0 the settings' asset, 1 and 2 built-in ones.
FString GetTemporalAssetName(int32 AssetIndex);
// Validated tiling (Warnings for what it corrects).
FDenoiserTilingConfig ValidateTiling(FDenoiserTilingConfig Tiling);

std::unique_ptr<FGenericDenoiser> CreateGenericDenoiserFromAsset(const FString& AssetName,
                                                                 EDenoiserRuntimeType Type,
                                                                 const FString& RuntimeName,
                                                                 int32 MaximumTileSizeOverride,
                                                                 const FString& Kind);

class FNNEDenoiserViewExtension final : public ISceneViewExtension
{
public:
    ~FNNEDenoiserViewExtension() override;
    void BeginRenderViewFamily(FSceneViewFamily& Family) override { EvaluateDenoiserViewState(Family); }
    void PreRenderView_RenderThread(const FSceneView&) override { PublishPendingDenoisers(); }

    void EvaluateDenoiserViewState(const FSceneViewFamily& Family);
    void PublishPendingDenoisers();
    bool IsActive() const { return bActive.load(); }
    int32 GetTimeoutCounter() const { return TimeoutCounter; }

private:
    bool bViewStateLogged = false;
    bool bLastPathTracing = false;
    bool bLastEnableCVar = false;
    bool bLastRayTracingAllowed = false;
    bool bLastRayTracingEnabled = false;
    bool bLastActive = false;
    uint8 LoggedSourceKinds = 0;
    // The denoisers of one creation, filled on the game thread and taken on the rendering thread by one
    // atomic exchange each way, so the two kinds of one creation are always published together.
    struct FPendingDenoisers
    {
        std::unique_ptr<IPathTracingSpatialDenoiser> Spatial;
        std::unique_ptr<IPathTracingSpatialTemporalDenoiser> SpatialTemporal;
    };
    std::atomic<FPendingDenoisers*> Pending{nullptr};
    std::atomic<bool> bActive{false};
    int32 TimeoutCounter = 0;
    uint8 RuntimeType = 0;
    FString RuntimeName;
    FString SpatialAssetName;
    FString TemporalAssetName;
    int32 MaximumTileSizeOverride = 0;
};
