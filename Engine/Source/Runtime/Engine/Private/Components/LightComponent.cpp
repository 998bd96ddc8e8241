/*
 * Registers the light classes and their units for reflection, and implements their setters. Each
 * setter passes the field and its new value to SetLightParameter, so changes take one common path.
 * The constructors are the exception: they assign the starting Intensity directly. Values are
 * handed on as given, with no clamping or cross-checks in the setters themselves.
 */
#include "Components/LightComponent.h"

#include "UObject/ReflectionBuilder.h"

VELMORA_REGISTER_ENUM(ELightUnits, "Engine")
{
    // These strings are the names by which reflection knows the values, so renaming one affects
    // whatever looks it up by name.
    Enum.Value("Unitless", ELightUnits::Unitless)
        .Value("Candelas", ELightUnits::Candelas)
        .Value("Lumens", ELightUnits::Lumens)
        .Value("EV", ELightUnits::EV)
        .Value("Nits", ELightUnits::Nits);
}

VELMORA_REGISTER_CLASS(ULightComponent, "Engine")
{
    // Both fields are registered as ReadOnly and paired with setter functions, which leads
    // reflected writes through SetLightParameter. The light classes below follow the same pattern.
    Class.Property("Temperature", &ULightComponent::Temperature, EPropertyFlags::ReadOnly)
        .Property("bUseTemperature", &ULightComponent::bUseTemperature, EPropertyFlags::ReadOnly);
    Class.Function("SetTemperature", &ULightComponent::SetTemperature, {"NewTemperature"});
    Class.Function("SetUseTemperature", &ULightComponent::SetUseTemperature, {"bNewUseTemperature"});
}

VELMORA_REGISTER_CLASS(ULocalLightComponent, "Engine")
{
    Class.Property("AttenuationRadius", &ULocalLightComponent::AttenuationRadius, EPropertyFlags::ReadOnly)
        .Property("IntensityUnits", &ULocalLightComponent::IntensityUnits, EPropertyFlags::ReadOnly);
    Class.Function("SetAttenuationRadius", &ULocalLightComponent::SetAttenuationRadius, {"NewRadius"});
    Class.Function("SetIntensityUnits", &ULocalLightComponent::SetIntensityUnits, {"NewIntensityUnits"});
}

VELMORA_REGISTER_CLASS(UPointLightComponent, "Engine")
{
    // The last two entries differ from the others: they carry no ReadOnly flag and have no setter
    // function registered here.
    Class.Property("SourceRadius", &UPointLightComponent::SourceRadius, EPropertyFlags::ReadOnly)
        .Property("SoftSourceRadius", &UPointLightComponent::SoftSourceRadius, EPropertyFlags::ReadOnly)
        .Property("SourceLength", &UPointLightComponent::SourceLength, EPropertyFlags::ReadOnly)
        .Property("bUseInverseSquaredFalloff", &UPointLightComponent::bUseInverseSquaredFalloff)
        .Property("LightFalloffExponent", &UPointLightComponent::LightFalloffExponent);
    // The names in braces label the parameters in declaration order, so they must be kept in step
    // with the signature.
    Class.Function("SetSourceRadius", &UPointLightComponent::SetSourceRadius, {"Value"});
    Class.Function("SetSoftSourceRadius", &UPointLightComponent::SetSoftSourceRadius, {"Value"});
    Class.Function("SetSourceLength", &UPointLightComponent::SetSourceLength, {"Value"});
}

VELMORA_REGISTER_CLASS(USpotLightComponent, "Engine")
{
    Class.Property("InnerConeAngle", &USpotLightComponent::InnerConeAngle, EPropertyFlags::ReadOnly)
        .Property("OuterConeAngle", &USpotLightComponent::OuterConeAngle, EPropertyFlags::ReadOnly);
    Class.Function("SetInnerConeAngle", &USpotLightComponent::SetInnerConeAngle, {"NewInnerConeAngle"});
    Class.Function("SetOuterConeAngle", &USpotLightComponent::SetOuterConeAngle, {"NewOuterConeAngle"});
}

VELMORA_REGISTER_CLASS(URectLightComponent, "Engine")
{
    Class.Property("SourceWidth", &URectLightComponent::SourceWidth, EPropertyFlags::ReadOnly)
        .Property("SourceHeight", &URectLightComponent::SourceHeight, EPropertyFlags::ReadOnly)
        .Property("BarnDoorAngle", &URectLightComponent::BarnDoorAngle, EPropertyFlags::ReadOnly)
        .Property("BarnDoorLength", &URectLightComponent::BarnDoorLength, EPropertyFlags::ReadOnly);
    Class.Function("SetSourceWidth", &URectLightComponent::SetSourceWidth, {"NewValue"});
    Class.Function("SetSourceHeight", &URectLightComponent::SetSourceHeight, {"NewValue"});
    Class.Function("SetBarnDoorAngle", &URectLightComponent::SetBarnDoorAngle, {"NewValue"});
    Class.Function("SetBarnDoorLength", &URectLightComponent::SetBarnDoorLength, {"NewValue"});
}

VELMORA_REGISTER_CLASS(UDirectionalLightComponent, "Engine")
{
    Class.Property("LightSourceAngle", &UDirectionalLightComponent::LightSourceAngle,
                   EPropertyFlags::ReadOnly);
    Class.Function("SetLightSourceAngle", &UDirectionalLightComponent::SetLightSourceAngle,
                   {"NewLightSourceAngle"});
}

void ULightComponent::SetTemperature(float NewTemperature)
{
    // This does not switch temperature on; bUseTemperature has its own setter.
    SetLightParameter(Temperature, NewTemperature);
}

void ULightComponent::SetUseTemperature(bool bNewUseTemperature)
{
    // Temperature keeps its value while the flag is off, so turning it on again needs no new
    // number.
    SetLightParameter(bUseTemperature, bNewUseTemperature);
}

ULocalLightComponent::ULocalLightComponent()
{
    // Runs after the base constructor and so replaces the Intensity set there. Derived
    // constructors run later still and can choose another start value.
    Intensity = 5000.f;
}

void ULocalLightComponent::SetAttenuationRadius(float NewRadius)
{
    SetLightParameter(AttenuationRadius, NewRadius);
}

void ULocalLightComponent::SetIntensityUnits(ELightUnits NewIntensityUnits)
{
    // The Intensity number is not converted in this call: 5000 in the old unit is passed over as
    // it stands, so a caller who wants equal brightness must set Intensity too.
    SetLightParameter(IntensityUnits, NewIntensityUnits);
}

void UPointLightComponent::SetSourceRadius(float Value)
{
    // The source radius, soft radius and length are set independently; changing one does not
    // adjust the others.
    SetLightParameter(SourceRadius, Value);
}

void UPointLightComponent::SetSoftSourceRadius(float Value)
{
    SetLightParameter(SoftSourceRadius, Value);
}

void UPointLightComponent::SetSourceLength(float Value)
{
    SetLightParameter(SourceLength, Value);
}

void USpotLightComponent::SetInnerConeAngle(float NewInnerConeAngle)
{
    // Neither cone setter compares its angle with the other one, so the two can be set in either
    // order, and keeping inner within outer is up to the caller.
    SetLightParameter(InnerConeAngle, NewInnerConeAngle);
}

void USpotLightComponent::SetOuterConeAngle(float NewOuterConeAngle)
{
    SetLightParameter(OuterConeAngle, NewOuterConeAngle);
}

void URectLightComponent::SetSourceWidth(float NewValue)
{
    // Width and height are separate parameters, so resizing both takes two calls.
    SetLightParameter(SourceWidth, NewValue);
}

void URectLightComponent::SetSourceHeight(float NewValue)
{
    SetLightParameter(SourceHeight, NewValue);
}

void URectLightComponent::SetBarnDoorAngle(float NewValue)
{
    // Leaves BarnDoorLength as it is; the angle and the length are set separately.
    SetLightParameter(BarnDoorAngle, NewValue);
}

void URectLightComponent::SetBarnDoorLength(float NewValue)
{
    SetLightParameter(BarnDoorLength, NewValue);
}

UDirectionalLightComponent::UDirectionalLightComponent()
{
    // Directional lights start at 10, against 5000 for local lights, so intensities should not be
    // copied between the two kinds without thought.
    Intensity = 10.f;
}

void UDirectionalLightComponent::SetLightSourceAngle(float NewLightSourceAngle)
{
    SetLightParameter(LightSourceAngle, NewLightSourceAngle);
}
