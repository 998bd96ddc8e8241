/*
 * Exposes sky light settings to reflection and routes changes to its two switches through the
 * SetLightParameter helper.
 */
#include "Components/SkyLightComponent.h"

#include "UObject/ReflectionBuilder.h"

VELMORA_REGISTER_ENUM(ESkyLightSourceType, "Engine")
{
    Enum.Value("SLS_CapturedScene", SLS_CapturedScene).Value("SLS_SpecifiedCubemap", SLS_SpecifiedCubemap);
}

VELMORA_REGISTER_CLASS(USkyLightComponent, "Engine")
{
    // The first three properties are read-only through reflection, so the two switches are changed
    // there through the registered setter functions; SkyDistanceThreshold has no such restriction.
    Class.Property("SourceType", &USkyLightComponent::SourceType, EPropertyFlags::ReadOnly)
        .Property("bRealTimeCapture", &USkyLightComponent::bRealTimeCapture, EPropertyFlags::ReadOnly)
        .Property("bLowerHemisphereIsBlack", &USkyLightComponent::bLowerHemisphereIsBlack,
                  EPropertyFlags::ReadOnly)
        .Property("SkyDistanceThreshold", &USkyLightComponent::SkyDistanceThreshold);
    Class.Function("SetRealTimeCapture", &USkyLightComponent::SetRealTimeCapture, {"bInRealTimeCapture"});
    Class.Function("SetLowerHemisphereIsBlack", &USkyLightComponent::SetLowerHemisphereIsBlack,
                   {"bNewValue"});
}

USkyLightComponent::USkyLightComponent()
{
    Intensity = 1.f;
}

void USkyLightComponent::SetRealTimeCapture(bool bInRealTimeCapture)
{
    // The flag is handed over together with its new value and not written here, so storing it and
    // reacting to a change are left to the helper.
    SetLightParameter(bRealTimeCapture, bInRealTimeCapture);
}

void USkyLightComponent::SetLowerHemisphereIsBlack(bool bNewValue)
{
    SetLightParameter(bLowerHemisphereIsBlack, bNewValue);
}
