// URenderAssetPreparation: waits until a texture and a material can be rendered (texture
// initialised, streamed in and uploaded; material with a render proxy and a rendering-thread
// shader map) and then reports it, or reports failure after a time-out. Game thread; the check's
// render command writes only the shared state's two flags.
#pragma once
#include "Containers/Ticker.h"
#include "CoreTypes.h"
#include "RenderingThread.h"
#include "Templates/Function.h"
#include "UObject/DynamicDelegates.h"
#include "UObject/Object.h"
#include "UObject/WeakObjectPtr.h"
#include <atomic>
#include <memory>

class FMaterialRenderProxy;
class FTextureResource;
class UMaterialInterface;
class UTexture2D;
class UWorld;

DECLARE_DYNAMIC_DELEGATE_OneParam(FOnRenderAssetPrepared, bool, bReady);

// Shared by pointer between the preparation and the render commands it sent.
struct FPreparationCheckState
{
    FRenderCommandFence Fence;
    std::shared_ptr<FTextureResource> TextureResource;
    FMaterialRenderProxy* MaterialProxy = nullptr;
    std::atomic<bool> bTextureReady{false};
    std::atomic<bool> bMaterialReady{false};
    bool bCheckPending = false;
};

class URenderAssetPreparation : public UObject
{
    VELMORA_CLASS(URenderAssetPreparation, UObject)

    // Abandons a preparation still running (without an event) and starts one. A null or garbage
    // texture or material reports false at once. A time-out that is not finite or not above 0
    // means 120 seconds; others are at least 1 second.
    void Prepare(UTexture2D* Texture, UMaterialInterface* Material, UObject* WorldContext,
                 float TimeoutSeconds);
    // Stops without an event.
    void Cancel();

    const FString& GetPreparationStage() const { return PreparationStage; }
    bool IsPreparing() const { return TickerHandle.IsValid(); }
    // The clock in seconds; the platform's high-resolution clock unless a test sets another.
    void SetClock(TFunction<double()> InClock) { Clock = std::move(InClock); }

    FOnRenderAssetPrepared OnCompleted;

protected:
    void BeginDestroy() override;

private:
    friend class TClassBuilder<URenderAssetPreparation>;
    bool CheckPreparedRenderAssets(float DeltaTime);
    void ResetPreparation();
    void FinishPreparation(bool bReady);
    double Now() const;

    UTexture2D* PendingTexture = nullptr;
    UMaterialInterface* PendingMaterial = nullptr;
    TWeakObjectPtr<UWorld> RenderingWorld;
    FTSTicker::FDelegateHandle TickerHandle;
    std::shared_ptr<FPreparationCheckState> CheckState;
    FString PreparationStage = "NotStarted";
    double StartTime = 0.0;
    double Deadline = 0.0;
    TFunction<double()> Clock;
};
