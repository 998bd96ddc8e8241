// Light components by kind: ULightComponent adds colour temperature; local lights (point, spot,
// rect) add reach and intensity units; the directional light adds its source angle. Game thread.
#pragma once
#include "Components/LightComponentBase.h"
#include "CoreTypes.h"
#include "UObject/PropertyTraits.h"

// Values follow the engine's numbering.
enum class ELightUnits : uint8
{
    Unitless = 0,
    Candelas = 1,
    Lumens = 2,
    EV = 3,
    Nits = 4,
};
VELMORA_DECLARE_ENUM(ELightUnits);

class ULightComponent : public ULightComponentBase
{
    VELMORA_CLASS(ULightComponent, ULightComponentBase)

    void SetTemperature(float NewTemperature);
    void SetUseTemperature(bool bNewUseTemperature);

    // Kelvin; applied over LightColor only when bUseTemperature.
    float Temperature = 6500.f;
    bool bUseTemperature = false;
};

// A light with a position and a reach.
class ULocalLightComponent : public ULightComponent
{
    VELMORA_CLASS(ULocalLightComponent, ULightComponent)
    ULocalLightComponent();

    void SetAttenuationRadius(float NewRadius);
    // Changes the unit Intensity is read in; the number itself stays as it is.
    void SetIntensityUnits(ELightUnits NewIntensityUnits);

    float AttenuationRadius = 1000.f;
    ELightUnits IntensityUnits = ELightUnits::Unitless;
};

class UPointLightComponent : public ULocalLightComponent
{
    VELMORA_CLASS(UPointLightComponent, ULocalLightComponent)

    void SetSourceRadius(float Value);
    void SetSoftSourceRadius(float Value);
    void SetSourceLength(float Value);

    float SourceRadius = 0.f;
    float SoftSourceRadius = 0.f;
    float SourceLength = 0.f;
    bool bUseInverseSquaredFalloff = true;
    float LightFalloffExponent = 8.f;
};

// Cone half-angles in degrees.
class USpotLightComponent : public UPointLightComponent
{
    VELMORA_CLASS(USpotLightComponent, UPointLightComponent)

    void SetInnerConeAngle(float NewInnerConeAngle);
    void SetOuterConeAngle(float NewOuterConeAngle);

    float InnerConeAngle = 0.f;
    float OuterConeAngle = 44.f;
};

// An emitting rectangle facing +X, with barn doors at its edges (angle in degrees).
class URectLightComponent : public ULocalLightComponent
{
    VELMORA_CLASS(URectLightComponent, ULocalLightComponent)

    void SetSourceWidth(float NewValue);
    void SetSourceHeight(float NewValue);
    void SetBarnDoorAngle(float NewValue);
    void SetBarnDoorLength(float NewValue);

    float SourceWidth = 64.f;
    float SourceHeight = 64.f;
    float BarnDoorAngle = 88.f;
    float BarnDoorLength = 20.f;
};

// Light from infinitely far along the component's forward axis; intensity in lux.
class UDirectionalLightComponent : public ULightComponent
{
    VELMORA_CLASS(UDirectionalLightComponent, ULightComponent)
    UDirectionalLightComponent();

    // Degrees of the sun's disc as seen from the scene.
    void SetLightSourceAngle(float NewLightSourceAngle);

    float LightSourceAngle = 0.5357f;
};
