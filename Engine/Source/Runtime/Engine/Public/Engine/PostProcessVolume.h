// APostProcessVolume: post-process settings placed in the world, blended into views inside its
// bounds, or everywhere when unbound. Game thread.
#pragma once
#include "CoreTypes.h"
#include "Engine/PostProcessSettings.h"
#include "GameFramework/Actor.h"
#include "SceneView.h"

#include <vector>

class UWorld;

class APostProcessVolume : public AActor
{
    VELMORA_CLASS(APostProcessVolume, AActor)

    FPostProcessSettings Settings;
    // Higher priorities blend over lower ones.
    float Priority = 0.f;
    float BlendRadius = 100.f;
    float BlendWeight = 1.f;
    bool bEnabled = true;
    bool bUnbound = false;
};

// Game thread. The post-process materials that reach Location, in blend order: every enabled volume
// that is unbound, or whose actor bounds hold Location or lie within its BlendRadius (the weight fading
// to 0 over that distance), lowest Priority first; each blendable's weight is multiplied by the
// volume's BlendWeight and fade. Null, non-material, base-less and other-domain blendables, and those
// of weight 0 or less, are skipped; parameters are the values the material shows (instance values over
// the base material's defaults).
void BlendPostProcessVolumes(UWorld* World, const FVector& Location,
                             std::vector<FFinalPostProcessBlendable>& OutBlendables);
// One weighted blendable as the renderer takes it; false when it is skipped as above.
bool MakeFinalPostProcessBlendable(UObject* Object, float Weight, FFinalPostProcessBlendable& OutBlendable);
