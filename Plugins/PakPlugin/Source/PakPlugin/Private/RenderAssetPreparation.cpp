/*
 * Polls a texture and a material from a core ticker until both can be drawn, then reports through
 * OnCompleted. Prepare stores the pair, sets a deadline and adds the ticker; a tick walks the
 * game-thread gates in order, then sends a render command that fills two flags in a shared
 * FPreparationCheckState. A later tick reads those flags once the fence has passed, and either
 * finishes or sends a new check. Success, failure, cancelling and destruction all leave through
 * ResetPreparation.
 */
#include "RenderAssetPreparation.h"

#include "PakPluginLog.h"

#include "ContentStreaming.h"
#include "Engine/Engine.h"
#include "Engine/Texture2D.h"
#include "Engine/World.h"
#include "HAL/PlatformTime.h"
#include "Materials/MaterialInterface.h"
#include "MaterialShared.h"
#include "RHI.h"
#include "TextureResource.h"
#include "UObject/ReflectionBuilder.h"

#include <algorithm>
#include <cmath>

DEFINE_LOG_CATEGORY(LogRenderAssetPreparation);

VELMORA_REGISTER_CLASS(URenderAssetPreparation, "PakPlugin")
{
    Class.Property("OnCompleted", &URenderAssetPreparation::OnCompleted)
        .Property("PendingTexture", &URenderAssetPreparation::PendingTexture,
                  EPropertyFlags::Private | EPropertyFlags::Transient)
        .Property("PendingMaterial", &URenderAssetPreparation::PendingMaterial,
                  EPropertyFlags::Private | EPropertyFlags::Transient)
        .Property("RenderingWorld", &URenderAssetPreparation::RenderingWorld,
                  EPropertyFlags::Private | EPropertyFlags::Transient);
    Class.Function("Prepare", &URenderAssetPreparation::Prepare,
                   {"Texture", "Material", "WorldContext", "TimeoutSeconds"});
    Class.Function("Cancel", &URenderAssetPreparation::Cancel);
}

namespace
{
bool IsUsable(const UObject* Object)
{
    return Object && !Object->IsGarbage() && !Object->IsUnreachable();
}

constexpr double DefaultTimeoutSeconds = 120.0;
} // namespace

double URenderAssetPreparation::Now() const
{
    return Clock ? Clock() : FPlatformTime::Seconds();
}

void URenderAssetPreparation::Prepare(UTexture2D* Texture, UMaterialInterface* Material,
                                      UObject* WorldContext, float TimeoutSeconds)
{
    ResetPreparation();
    if (!IsUsable(Texture) || !IsUsable(Material))
    {
        FinishPreparation(false);
        return;
    }
    PendingTexture = Texture;
    PendingMaterial = Material;
    RenderingWorld = GEngine && WorldContext ? GEngine->GetWorldFromContextObject(WorldContext) : nullptr;
    // A TimeoutSeconds of 0.25 becomes 1 second, 30 stays 30, and NaN or -5 gives 120.
    const double Timeout = std::isfinite(TimeoutSeconds) && TimeoutSeconds > 0.f
                               ? std::max(static_cast<double>(TimeoutSeconds), 1.0)
                               : DefaultTimeoutSeconds;
    PreparationStage = "TextureCompilation";
    StartTime = Now();
    Deadline = StartTime + Timeout;
    // One second longer than the time-out, 31 for 30, so the request does not lapse before the
    // deadline.
    Texture->SetForceMipLevelsToBeResident(static_cast<float>(Timeout + 1.0), 0);
    // A new state for each run: a render command left over from an earlier run writes to its own
    // old state and cannot mark this one ready.
    CheckState = std::make_shared<FPreparationCheckState>();
    TWeakObjectPtr<URenderAssetPreparation> Self(this);
    TickerHandle = FTSTicker::GetCoreTicker().AddTicker(
        [Self](float DeltaTime)
        {
            URenderAssetPreparation* Preparation = Self.Get();
            return Preparation && Preparation->CheckPreparedRenderAssets(DeltaTime);
        });
}

// Returning true asks for another tick and false ends the ticker. PreparationStage records the
// gate that stopped this tick, for the time-out log.
bool URenderAssetPreparation::CheckPreparedRenderAssets(float DeltaTime)
{
    (void)DeltaTime;
    const double Time = Now();
    if (!IsUsable(PendingTexture) || !IsUsable(PendingMaterial) || Time >= Deadline)
    {
        // Logged before FinishPreparation, whose reset clears both pointers.
        UE_LOG(LogRenderAssetPreparation, Warning,
               "Render preparation failed or timed out: texture=%s material=%s waitingFor=%s elapsed=%.2fs "
               "timeout=%.2fs",
               PendingTexture ? PendingTexture->GetName().c_str() : "None",
               PendingMaterial ? PendingMaterial->GetName().c_str() : "None", PreparationStage.c_str(),
               Time - StartTime, Deadline - StartTime);
        FinishPreparation(false);
        return false;
    }
    if (PendingTexture->HasPendingInitOrStreaming())
    {
        PreparationStage = "TextureInitializationOrStreaming";
        return true;
    }
    if (!PendingMaterial->GetMaterial())
    {
        PreparationStage = "MaterialShaders";
        return true;
    }
    if (!PendingTexture->IsFullyStreamedIn())
    {
        PreparationStage = "ResidentMips";
        IStreamingManager::Get().GetRenderAssetStreamingManager().UpdateIndividualRenderAsset(PendingTexture);
        return true;
    }
    // The shared pointer keeps the resource alive for the render command and lets a later tick
    // compare its identity.
    std::shared_ptr<FTextureResource> Resource = PendingTexture->GetResourceShared();
    if (!Resource)
    {
        PreparationStage = "TextureResource";
        return true;
    }
    FMaterialRenderProxy* Proxy = PendingMaterial->GetRenderProxy();
    if (!Proxy)
    {
        PreparationStage = "MaterialRenderProxy";
        return true;
    }

    // Refers into CheckState, which FinishPreparation releases, so State must not be touched after
    // that call.
    FPreparationCheckState& State = *CheckState;
    if (State.bCheckPending)
    {
        if (!State.Fence.IsFenceComplete())
        {
            PreparationStage = "RenderFence";
            return true;
        }
        // The flags describe the resource and proxy that were sent. If either was replaced since,
        // the result is discarded and a new check goes out in this same tick.
        if (State.TextureResource == Resource && State.MaterialProxy == Proxy && State.bTextureReady.load() &&
            State.bMaterialReady.load())
        {
            FinishPreparation(true);
            return false;
        }
        State.bCheckPending = false;
    }
    State.TextureResource = Resource;
    State.MaterialProxy = Proxy;
    // Reads the last check's texture flag, so it has to come before the flags are cleared; a
    // texture found ready moves the stage on to the material.
    PreparationStage = State.bTextureReady.load() ? "RenderMaterialShaders" : "TextureRHI";
    State.bTextureReady = false;
    State.bMaterialReady = false;
    // The world has no feature level of its own here; every world renders at the device's.
    const ERHIFeatureLevel::Type FeatureLevel = GMaxRHIFeatureLevel;
    std::shared_ptr<FPreparationCheckState> Shared = CheckState;
    ENQUEUE_RENDER_COMMAND(CheckPreparedRenderAssets)
    (
        [Shared, Resource, Proxy, FeatureLevel]()
        {
            Shared->bTextureReady = Resource->IsInitialized() && !Resource->GetPixelData().empty();
            // Asked without fallback, so a substitute material does not count as ready.
            const FMaterial* Material = Proxy->GetMaterialNoFallback(FeatureLevel);
            Shared->bMaterialReady = Material && Material->GetRenderingThreadShaderMap();
        });
    // Begun after the command is queued, so a complete fence means that both flags have been
    // written.
    State.Fence.BeginFence();
    State.bCheckPending = true;
    return true;
}

// Can be called with nothing running. It leaves PreparationStage alone, so the last stage can
// still be read afterwards.
void URenderAssetPreparation::ResetPreparation()
{
    if (TickerHandle.IsValid())
    {
        FTSTicker::RemoveTicker(TickerHandle);
        TickerHandle.Reset();
    }
    CheckState.reset();
    PendingTexture = nullptr;
    PendingMaterial = nullptr;
    RenderingWorld = nullptr;
}

void URenderAssetPreparation::FinishPreparation(bool bReady)
{
    // Comes before the event so that a handler may call Prepare again; resetting afterwards would
    // wipe the run it had just started.
    ResetPreparation();
    if (OnCompleted.IsBound())
        OnCompleted.Execute(bReady);
}

void URenderAssetPreparation::Cancel()
{
    ResetPreparation();
}

void URenderAssetPreparation::BeginDestroy()
{
    ResetPreparation();
    Super::BeginDestroy();
}
