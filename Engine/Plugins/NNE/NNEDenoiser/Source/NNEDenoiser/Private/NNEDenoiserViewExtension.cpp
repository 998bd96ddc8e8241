/*
 * Turns console variables and project settings into path tracing denoisers.
 * EvaluateDenoiserViewState decides from a view family whether denoising is active and, when the
 * chosen assets or runtime change, loads the models and parks the new denoisers in the Pending
 * slot. PublishPendingDenoisers takes them out and registers them, or unregisters the current ones
 * while denoising is inactive. The two steps share bActive and Pending, which are read and
 * exchanged atomically, so a change takes effect at the first publish after the evaluation that
 * noticed it.
 */
#include "NNEDenoiserViewExtension.h"

#include "HAL/IConsoleManager.h"
#include "HAL/PlatformProcess.h"
#include "RayTracing.h"
#include "SceneView.h"

#include <fstream>
#include <iterator>
#include <mutex>

namespace
{
TAutoConsoleVariable<bool> CVarEnable("NNEDenoiser", true, "Enable the NNE Denoiser.");
TAutoConsoleVariable<int32>
    CVarAsset("NNEDenoiser.Asset", 0,
              "Spatial denoiser asset: 0 the project settings', 1 to 6 built-in assets.");
TAutoConsoleVariable<int32>
    CVarTemporalAsset("NNEDenoiser.TemporalAsset", 0,
                      "Temporal denoiser asset: 0 the project settings', 1 and 2 built-in.");
TAutoConsoleVariable<int32> CVarRuntimeType("NNEDenoiser.Runtime.Type", 2,
                                            "Runtime type: 0 CPU, 1 GPU, 2 RDG.");
TAutoConsoleVariable<FString> CVarRuntimeName("NNEDenoiser.Runtime.Name", FString(),
                                              "Runtime name; empty for the default of the type.");

// Tested before the long diagnostic records, so their arguments are not even evaluated while the
// category is suppressed at Log level.
bool LogsDiagnostics()
{
    return !LogNNEDenoiser.IsSuppressed(ELogVerbosity::Log);
}

// Changes ASCII letters only and leaves other bytes alone. Text is a copy, so the caller's string
// is untouched.
FString Lower(FString Text)
{
    for (char& C : Text)
        if (C >= 'A' && C <= 'Z')
            C = char(C - 'A' + 'a');
    return Text;
}

// Guards ModelDirOverride; the getter and the setter both copy the string while holding it.
std::mutex ModelDirMutex;
FString ModelDirOverride;

// The plugin's content: the trained models (committed under Tools/Models/denoiser/models) and the
// stand-ins generated at build time for tests that need odd models. The trained network pools three
// times, so its tiles start on multiples of 8 and overlap by more than its receptive field's reach.
const std::vector<UNNEDenoiserAsset>& GetAssets()
{
    // The trained models work on log-transferred colour. They stay marked as stand-ins while they miss
    // the held-out quality check (a fourfold error cut, see the trained-model tests), so the export
    // still prefers "OIDN"; a model that passes clears the flag here.
    auto Trained = [](const char* Name, const char* File)
    {
        // The tiling numbers are alignment, overlap, minimum and maximum tile size. The minimum of
        // 80 meets the rule in ValidateTiling, which asks for at least 2 * 32 + 1 = 65.
        UNNEDenoiserAsset Asset{true, Name, File, FDenoiserTilingConfig{8, 32, 80, 768}};
        Asset.bStandIn = true;
        return Asset;
    };
    // Built on the first call and not changed afterwards, so the pointers that
    // FindNNEDenoiserAsset hands out stay valid until the program ends.
    static const std::vector<UNNEDenoiserAsset> Assets = {
        Trained("NNEDenoiserSpatial", "spatial.onnx"),
        Trained("NNEDenoiserTemporal", "temporal.onnx"),
        {false, "NNEDenoiserStandInSpatial", "standin_spatial.onnx", FDenoiserTilingConfig{1, 8, 16, 256}},
        {false, "NNEDenoiserStandInTemporal", "standin_temporal.onnx", FDenoiserTilingConfig{1, 8, 16, 256}},
        {false, "NNEDenoiserOIDN2Identity", "identity.onnx", FDenoiserTilingConfig{1, 8, 16, 256}},
        {false, "NNEDenoiserFailing", "failing.onnx", FDenoiserTilingConfig{1, 4, 16, 40}},
    };
    return Assets;
}

// Kind is used as an index without a range check and must be 0 to 3. The order has to match the
// Source values chosen in EvaluateDenoiserViewState.
const char* SourceName(uint8 Kind)
{
    static const char* const Names[] = {"no-views", "scene-capture", "reflection-capture",
                                        "other-view-family"};
    return Names[Kind];
}
} // namespace

UNNEDenoiserSettings& UNNEDenoiserSettings::GetMutableDefault()
{
    // One object serves the whole program. A change made through the returned reference is picked
    // up by the next active EvaluateDenoiserViewState, which compares the resulting values with
    // those it used last.
    static UNNEDenoiserSettings Settings;
    return Settings;
}

// Compares names exactly, case included, and returns null for an unknown one. The table keeps
// ownership of the result.
const UNNEDenoiserAsset* FindNNEDenoiserAsset(const FString& AssetName)
{
    for (const UNNEDenoiserAsset& Candidate : GetAssets())
        if (Candidate.Name == AssetName)
            return &Candidate;
    return nullptr;
}

// Returns a copy made under the lock, so a later override cannot change the string a caller is
// using.
FString GetNNEDenoiserModelDir()
{
    std::lock_guard<std::mutex> Lock(ModelDirMutex);
    return ModelDirOverride.empty()
               ? FPlatformProcess::BaseDir() + "Engine/Plugins/NNE/NNEDenoiser/Content/Models"
               : ModelDirOverride;
}

// An empty folder brings back the default one. Models already loaded are not reloaded; the new
// folder counts from the next creation on.
void SetNNEDenoiserModelDir(const FString& Folder)
{
    std::lock_guard<std::mutex> Lock(ModelDirMutex);
    ModelDirOverride = Folder;
}

// Index 1 is the first built-in name, so 3 picks BuiltIn[2], "NNEDenoiserOIDN2Fast". Zero,
// negative numbers and numbers above 6 fall back to the project settings' asset.
FString GetSpatialAssetName(int32 AssetIndex)
{
    static const char* const BuiltIn[] = {"NNEDenoiserOIDN2Identity", "NNEDenoiserFailing",
                                          "NNEDenoiserOIDN2Fast",     "NNEDenoiserOIDN2Balanced",
                                          "NNEDenoiserOIDN2High",     "NNEDenoiserOIDN2Large"};
    if (AssetIndex >= 1 && AssetIndex <= 6)
        return BuiltIn[AssetIndex - 1];
    return UNNEDenoiserSettings::GetMutableDefault().DefaultAssetName;
}

// Works like GetSpatialAssetName with a shorter table: 2 gives BuiltIn[1], and anything outside 1
// to 2 gives the project settings' temporal asset.
FString GetTemporalAssetName(int32 AssetIndex)
{
    static const char* const BuiltIn[] = {"NNEDenoiserTemporalOIDN2Fast", "NNEDenoiserTemporalOIDN2Balanced"};
    if (AssetIndex >= 1 && AssetIndex <= 2)
        return BuiltIn[AssetIndex - 1];
    return UNNEDenoiserSettings::GetMutableDefault().DefaultTemporalAssetName;
}

// Repairs a configuration instead of rejecting it. The order matters, because the minimum is
// derived from the corrected overlap and the maximum from the corrected minimum: alignment 0,
// overlap 0, minimum 2 and maximum 1 become 1, 1, 3 and 3.
FDenoiserTilingConfig ValidateTiling(FDenoiserTilingConfig Tiling)
{
    if (Tiling.Alignment < 1)
    {
        UE_LOG(LogNNEDenoiser, Warning, "Tile alignment %d must be at least 1, using 1.", Tiling.Alignment);
        Tiling.Alignment = 1;
    }
    if (Tiling.Overlap < 1)
    {
        UE_LOG(LogNNEDenoiser, Warning, "Tile overlap %d must be at least 1, using 1.", Tiling.Overlap);
        Tiling.Overlap = 1;
    }
    // A tile must keep at least one pixel once the overlap is taken from both sides; overlap 8
    // therefore needs a tile of 17.
    if (Tiling.MinimumTileSize < 2 * Tiling.Overlap + 1)
    {
        UE_LOG(LogNNEDenoiser, Warning, "Minimum tile size %d too small for overlap %d, using %d.",
               Tiling.MinimumTileSize, Tiling.Overlap, 2 * Tiling.Overlap + 1);
        Tiling.MinimumTileSize = 2 * Tiling.Overlap + 1;
    }
    if (Tiling.MaximumTileSize < Tiling.MinimumTileSize)
    {
        UE_LOG(LogNNEDenoiser, Warning, "Maximum tile size %d below minimum tile size %d, using %d.",
               Tiling.MaximumTileSize, Tiling.MinimumTileSize, Tiling.MinimumTileSize);
        Tiling.MaximumTileSize = Tiling.MinimumTileSize;
    }
    return Tiling;
}

// Goes from asset name to table entry, model bytes, validated tiling and runtime instance. A
// failure at any of these stages is logged and ends in a null result, so the caller has to test
// the pointer. Kind labels the log records and is also passed to the runtime selection.
std::unique_ptr<FGenericDenoiser>
CreateGenericDenoiserFromAsset(const FString& AssetName, EDenoiserRuntimeType Type,
                               const FString& RuntimeName, int32 MaximumTileSizeOverride, const FString& Kind)
{
    if (LogsDiagnostics())
        UE_LOG(LogNNEDenoiser, Log,
               "[NNEDenoiserDiag] event=model-select kind=%s asset=\"%s\" requestedRuntimeType=%s "
               "requestedRuntimeName=\"%s\" maximumTileSizeOverride=%d",
               Kind, AssetName, LexToString(Type), RuntimeName, MaximumTileSizeOverride);
    if (AssetName.empty())
    {
        if (LogsDiagnostics())
            UE_LOG(LogNNEDenoiser, Log,
                   "[NNEDenoiserDiag] event=model-create-result kind=%s asset=\"%s\" success=0 "
                   "reason=asset-name-empty",
                   Kind, AssetName);
        UE_LOG(LogNNEDenoiser, Error, "Asset name not set!");
        return nullptr;
    }
    const UNNEDenoiserAsset* Asset = FindNNEDenoiserAsset(AssetName);
    if (Asset == nullptr)
    {
        if (LogsDiagnostics())
            UE_LOG(LogNNEDenoiser, Log,
                   "[NNEDenoiserDiag] event=model-create-result kind=%s asset=\"%s\" success=0 "
                   "reason=asset-load-failed",
                   Kind, AssetName);
        UE_LOG(LogNNEDenoiser, Error, "Could not load denoiser model data asset!");
        return nullptr;
    }
    // A logical name for logs and for the model data, not the path that is opened: "spatial.onnx"
    // gives "/NNEDenoiser/Models/spatial".
    const FString ModelPath =
        "/NNEDenoiser/Models/" + Asset->ModelFile.substr(0, Asset->ModelFile.rfind('.'));
    // A file that cannot be opened does not throw; it yields no bytes and is caught by the empty
    // check below. Binary mode keeps the bytes free of newline translation.
    std::ifstream File(GetNNEDenoiserModelDir() + "/" + Asset->ModelFile, std::ios::binary);
    std::vector<uint8> Bytes((std::istreambuf_iterator<char>(File)), std::istreambuf_iterator<char>());
    auto ModelData = std::make_shared<UNNEModelData>();
    if (Bytes.empty() || !ModelData->Init("onnx", Bytes))
    {
        if (LogsDiagnostics())
            UE_LOG(
                LogNNEDenoiser, Log,
                "[NNEDenoiserDiag] event=model-create-result kind=%s asset=\"%s\" modelData=\"%s\" success=0 "
                "reason=model-data-load-failed",
                Kind, AssetName, ModelPath);
        UE_LOG(LogNNEDenoiser, Error, "Asset does not contain model data!");
        return nullptr;
    }
    ModelData->SetPathName(ModelPath);

    FDenoiserTilingConfig Tiling = ValidateTiling(Asset->Tiling);
    // A negative override means none, and an override can lower the maximum but not raise it. For
    // an asset with tiles from 80 to 768, 512 is applied as it is, 40 is reported and becomes 80,
    // and 1000 changes nothing.
    if (MaximumTileSizeOverride >= 0 && MaximumTileSizeOverride < Tiling.MaximumTileSize)
    {
        if (MaximumTileSizeOverride < Tiling.MinimumTileSize)
            UE_LOG(LogNNEDenoiser, Display,
                   "Maximum tile size override %d smaller than minimum tile size %d supported by asset!",
                   MaximumTileSizeOverride, Tiling.MinimumTileSize);
        // std::clamp needs its lower bound not to exceed the upper one, which ValidateTiling has
        // ensured.
        const int32 Clamped =
            std::clamp(MaximumTileSizeOverride, Tiling.MinimumTileSize, Tiling.MaximumTileSize);
        // False when the minimum and maximum are equal, since the clamped value then leaves
        // nothing to lower.
        if (Clamped < Tiling.MaximumTileSize)
        {
            UE_LOG(LogNNEDenoiser, Log,
                   "Applied maximum tile size override %d to assets maximum tile size %d.", Clamped,
                   Tiling.MaximumTileSize);
            Tiling.MaximumTileSize = Clamped;
        }
    }
    if (LogsDiagnostics())
        UE_LOG(
            LogNNEDenoiser, Log,
            "[NNEDenoiserDiag] event=model-asset-loaded kind=%s asset=\"%s\" assetClass=%s modelData=\"%s\" "
            "inputMapping=\"%s\" outputMapping=\"%s\" inputMappingLoaded=%d outputMappingLoaded=%d "
            "tiling=%d/%d/%d/%d",
            Kind, AssetName, Kind == "spatial" ? "NNEDenoiserAsset" : "NNEDenoiserTemporalAsset", ModelPath,
            "", "", 0, 0, Tiling.Alignment, Tiling.Overlap, Tiling.MinimumTileSize, Tiling.MaximumTileSize);
    FRuntimeCreateResult Result = CreateModelInstanceWithFallback(*ModelData, Kind, Type, RuntimeName);
    std::unique_ptr<FGenericDenoiser> Denoiser;
    // Without an instance there is no early return: Denoiser stays null, and the final record
    // reports success=0.
    if (Result.Instance)
    {
        Denoiser = std::make_unique<FGenericDenoiser>(std::move(Result.Instance), Tiling);
        // Either the name or the asset's own flag can switch the transfer function on. The flag is
        // applied afterwards and only ever sets it to true, so it cannot undo a match on the name.
        Denoiser->SetTransferFunction(Lower(AssetName).find("oidn2") != FString::npos);
        Denoiser->SetStandIn(Asset->bStandIn);
    }
    if (Denoiser && Asset->bTransferFunction)
        Denoiser->SetTransferFunction(true);
    if (LogsDiagnostics())
        UE_LOG(LogNNEDenoiser, Log,
               "[NNEDenoiserDiag] event=model-create-result kind=%s asset=\"%s\" modelData=\"%s\" success=%d",
               Kind, AssetName, ModelPath, Denoiser ? 1 : 0);
    return Denoiser;
}

// Frees denoisers that were never published, then removes the registered ones. Deleting null is
// harmless when nothing is pending.
FNNEDenoiserViewExtension::~FNNEDenoiserViewExtension()
{
    delete Pending.exchange(nullptr);
    UnregisterPathTracingDenoiser("NNEDenoiser");
}

// Must run on the game thread, because it reads the console variables through their game-thread
// accessors. It updates bActive on each call but builds denoisers only on activation or after a
// change of settings.
void FNNEDenoiserViewExtension::EvaluateDenoiserViewState(const FSceneViewFamily& Family)
{
    const bool bPathTracing = Family.EngineShowFlags.PathTracing;
    // A path tracing family refills the counter and another family takes one off, down to zero.
    // Denoising thus survives a few families without path tracing, such as captures in between;
    // with a limit of N, the Nth such family in a row ends it.
    TimeoutCounter = bPathTracing ? NNEDenoiserTimeoutLimit : std::max(0, TimeoutCounter - 1);
    // Has to be read before the store below, or activation and deactivation could not be told from
    // an unchanged state.
    const bool bActiveBefore = bActive.load();
    const bool bEnable = CVarEnable.GetValueOnGameThread();
    const bool bAllowed = IsRayTracingAllowed();
    const bool bEnabled = IsRayTracingEnabled();
    const bool bNowActive = bEnabled && bEnable && TimeoutCounter > 0;
    bActive.store(bNowActive);

    const FSceneView* First = Family.Views.empty() ? nullptr : Family.Views[0];
    // The first view stands for the whole family, and a scene capture wins if both capture flags
    // are set.
    const uint8 Source = First == nullptr              ? 0
                         : First->bIsSceneCapture      ? 1
                         : First->bIsReflectionCapture ? 2
                                                       : 3;
    // Compares with the values of the last record. The counter itself is left out, since its
    // countdown would otherwise cause a record per call.
    const bool bChanged = bPathTracing != bLastPathTracing || bEnable != bLastEnableCVar ||
                          bAllowed != bLastRayTracingAllowed || bEnabled != bLastRayTracingEnabled ||
                          bNowActive != bLastActive;
    // LoggedSourceKinds holds one bit per source kind, so a reflection capture (2) tests mask 4. A
    // kind seen for the first time is recorded even if no condition changed.
    if (!bViewStateLogged || bChanged || (LoggedSourceKinds & (1u << Source)) == 0)
    {
        if (LogsDiagnostics())
            UE_LOG(
                LogNNEDenoiser, Log,
                "[NNEDenoiserDiag] event=view-state reason=%s extension=%p family=%p frame=%u views=%d "
                "firstView=%p "
                "firstViewSize=%dx%d source=%s sceneCapture=%d reflectionCapture=%d pathTracing=%d "
                "enableCVar=%d "
                "rayTracingAllowed=%d rayTracingEnabled=%d timeout=%d timeoutLimit=%d activeBefore=%d "
                "active=%d",
                !bViewStateLogged ? "first-view"
                : bChanged        ? "conditions-changed"
                                  : "first-source-kind",
                (const void*)this, (const void*)&Family, Family.FrameNumber, int(Family.Views.size()),
                (const void*)First, First ? First->UnscaledViewRect.Max.X - First->UnscaledViewRect.Min.X : 0,
                First ? First->UnscaledViewRect.Max.Y - First->UnscaledViewRect.Min.Y : 0, SourceName(Source),
                First && First->bIsSceneCapture ? 1 : 0, First && First->bIsReflectionCapture ? 1 : 0,
                int(bPathTracing), int(bEnable), int(bAllowed), int(bEnabled), TimeoutCounter,
                NNEDenoiserTimeoutLimit, int(bActiveBefore), int(bNowActive));
        // Updated even when the record was suppressed, so turning logging on later does not report
        // old changes.
        LoggedSourceKinds |= uint8(1u << Source);
        bLastPathTracing = bPathTracing;
        bLastEnableCVar = bEnable;
        bLastRayTracingAllowed = bAllowed;
        bLastRayTracingEnabled = bEnabled;
        bLastActive = bNowActive;
        bViewStateLogged = true;
    }
    if (bNowActive != bActiveBefore)
        UE_LOG(LogNNEDenoiser, Log, "%s",
               bNowActive ? "Activating..." : "Deactivating and free all resources...");
    // Nothing is unregistered here; PublishPendingDenoisers does that when it finds bActive false.
    if (!bNowActive)
        return;

    // Compared after conversion, so console values that map to the same runtime type do not cause
    // a rebuild.
    const uint8 Type = uint8(ToDenoiserRuntimeType(CVarRuntimeType.GetValueOnGameThread()));
    const FString Name = CVarRuntimeName.GetValueOnGameThread();
    const FString Asset = GetSpatialAssetName(CVarAsset.GetValueOnGameThread());
    const FString TemporalAsset = GetTemporalAssetName(CVarTemporalAsset.GetValueOnGameThread());
    const int32 Override = UNNEDenoiserSettings::GetMutableDefault().MaximumTileSizeOverride;
    // Equal settings suffice only if denoising was already active. Deactivation unregisters the
    // denoisers, so a reactivation has to build them again. Names differing only in case count as
    // equal.
    if (bActiveBefore && Type == RuntimeType && Lower(Name) == Lower(RuntimeName) &&
        Lower(Asset) == Lower(SpatialAssetName) && Lower(TemporalAsset) == Lower(TemporalAssetName) &&
        Override == MaximumTileSizeOverride)
        return;
    // Stored before the models are created, so a failed creation is not repeated on each call. The
    // next attempt comes with a changed setting or a reactivation.
    RuntimeType = Type;
    RuntimeName = Name;
    SpatialAssetName = Asset;
    TemporalAssetName = TemporalAsset;
    MaximumTileSizeOverride = Override;

    auto Created = std::make_unique<FPendingDenoisers>();
    // The two kinds are created independently; a failure of one is logged and does not stop the
    // other.
    if (std::unique_ptr<FGenericDenoiser> Denoiser =
            CreateGenericDenoiserFromAsset(Asset, EDenoiserRuntimeType(Type), Name, Override, "spatial"))
    {
        UE_LOG(LogNNEDenoiser, Log, "Create denoiser from asset %s...", Asset);
        Created->Spatial = std::make_unique<FSpatialDenoiserAdapter>(std::move(Denoiser));
    }
    else
        UE_LOG(LogNNEDenoiser, Error, "Could not create denoiser from asset %s!", Asset);
    if (std::unique_ptr<FGenericDenoiser> Denoiser = CreateGenericDenoiserFromAsset(
            TemporalAsset, EDenoiserRuntimeType(Type), Name, Override, "spatial-temporal"))
    {
        UE_LOG(LogNNEDenoiser, Log, "Create temporal denoiser from asset %s...", TemporalAsset);
        Created->SpatialTemporal = std::make_unique<FSpatialTemporalDenoiserAdapter>(std::move(Denoiser));
    }
    else
        UE_LOG(LogNNEDenoiser, Error, "Could not create temporal denoiser from asset %s!", TemporalAsset);
    if (!Created->Spatial && !Created->SpatialTemporal)
        return; // a failed creation leaves what is pending or registered in place
    // A kind that failed now keeps one still pending from before.
    std::unique_ptr<FPendingDenoisers> Older(Pending.exchange(nullptr));
    // If spatial A and temporal B are pending and only temporal C was created now, the new set
    // holds A and C, and B is freed with Older.
    if (Older && !Created->Spatial)
        Created->Spatial = std::move(Older->Spatial);
    if (Older && !Created->SpatialTemporal)
        Created->SpatialTemporal = std::move(Older->SpatialTemporal);
    // The release passes ownership to the slot, so Created no longer frees the set. The delete
    // covers whatever the slot held at that moment, usually null.
    delete Pending.exchange(Created.release());
}

// Completes what EvaluateDenoiserViewState prepared. Repeated calls are harmless: with nothing
// pending and denoising active, the registered denoisers stay as they are.
void FNNEDenoiserViewExtension::PublishPendingDenoisers()
{
    // Tested before the slot is emptied, so a set still pending is not registered while denoising
    // is inactive.
    if (!bActive.load())
    {
        UnregisterPathTracingDenoiser("NNEDenoiser");
        return;
    }
    // The exchange takes both kinds in one step and leaves null behind, so a set is registered at
    // most once.
    std::unique_ptr<FPendingDenoisers> Taken(Pending.exchange(nullptr));
    if (!Taken)
        return;
    // One kind alone replaces both entries.
    UnregisterPathTracingDenoiser("NNEDenoiser");
    // Registration takes over ownership. A kind that is null is skipped and then has no entry
    // under this name, because the old ones were just removed.
    if (Taken->Spatial)
        RegisterPathTracingSpatialDenoiser(std::move(Taken->Spatial), "NNEDenoiser");
    if (Taken->SpatialTemporal)
        RegisterPathTracingSpatialTemporalDenoiser(std::move(Taken->SpatialTemporal), "NNEDenoiser");
}
