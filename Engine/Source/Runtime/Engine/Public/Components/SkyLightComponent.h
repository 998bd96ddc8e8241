// USkyLightComponent: light from the distant scene around everything. Game thread.
#pragma once
#include "Components/LightComponentBase.h"
#include "CoreTypes.h"
#include "UObject/PropertyTraits.h"

enum ESkyLightSourceType : uint8
{
    SLS_CapturedScene = 0,
    SLS_SpecifiedCubemap = 1,
};
VELMORA_DECLARE_ENUM(ESkyLightSourceType);

class USkyLightComponent : public ULightComponentBase
{
    VELMORA_CLASS(USkyLightComponent, ULightComponentBase)
    USkyLightComponent();

    void SetRealTimeCapture(bool bInRealTimeCapture);
    void SetLowerHemisphereIsBlack(bool bNewValue);

    ESkyLightSourceType SourceType = SLS_CapturedScene;
    bool bRealTimeCapture = false;
    bool bLowerHemisphereIsBlack = true;
    // Scene further than this (cm) counts as sky.
    float SkyDistanceThreshold = 150000.f;
};
