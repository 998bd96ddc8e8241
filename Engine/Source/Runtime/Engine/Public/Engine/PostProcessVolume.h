// APostProcessVolume: post-process settings placed in the world, blended into views inside its
// bounds, or everywhere when unbound. Game thread.
#pragma once
#include "CoreTypes.h"
#include "Engine/PostProcessSettings.h"
#include "GameFramework/Actor.h"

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
