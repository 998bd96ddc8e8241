/*
 * Makes post-process settings available to reflection by name: the exposure method enum, the
 * weighted material list and the settings structure that holds them. The structures nest, with one
 * blendable inside an array wrapper inside the settings, and each level is registered separately.
 * A field without an entry here cannot be found by name through reflection.
 */
#include "Engine/PostProcessSettings.h"

#include "Engine/Texture.h"

#include "UObject/ReflectionBuilder.h"

VELMORA_REGISTER_ENUM(EAutoExposureMethod, "Engine")
{
    Enum.Value("AEM_Histogram", AEM_Histogram).Value("AEM_Basic", AEM_Basic).Value("AEM_Manual", AEM_Manual);
}

VELMORA_REGISTER_STRUCT(FWeightedBlendable, "Engine")
{
    // Object is a general object reference; whether it is a usable post-process material is
    // decided later, in MakeFinalPostProcessBlendable.
    Struct.Property("Weight", &FWeightedBlendable::Weight).Property("Object", &FWeightedBlendable::Object);
}

VELMORA_REGISTER_STRUCT(FWeightedBlendables, "Engine")
{
    Struct.Property("Array", &FWeightedBlendables::Array);
}

VELMORA_REGISTER_STRUCT(FPostProcessSettings, "Engine")
{
    // Of these properties, BlendPostProcessVolumes reads only WeightedBlendables; the exposure,
    // histogram and camera values do not take part in that blend.
    Struct.Property("WeightedBlendables", &FPostProcessSettings::WeightedBlendables)
        .Property("AutoExposureMethod", &FPostProcessSettings::AutoExposureMethod)
        .Property("AutoExposureApplyPhysicalCameraExposure",
                  &FPostProcessSettings::AutoExposureApplyPhysicalCameraExposure)
        .Property("AutoExposureBias", &FPostProcessSettings::AutoExposureBias)
        .Property("AutoExposureBiasCurve", &FPostProcessSettings::AutoExposureBiasCurve)
        .Property("AutoExposureMeterMask", &FPostProcessSettings::AutoExposureMeterMask)
        .Property("AutoExposureLowPercent", &FPostProcessSettings::AutoExposureLowPercent)
        .Property("AutoExposureHighPercent", &FPostProcessSettings::AutoExposureHighPercent)
        .Property("AutoExposureMinBrightness", &FPostProcessSettings::AutoExposureMinBrightness)
        .Property("AutoExposureMaxBrightness", &FPostProcessSettings::AutoExposureMaxBrightness)
        .Property("AutoExposureSpeedUp", &FPostProcessSettings::AutoExposureSpeedUp)
        .Property("AutoExposureSpeedDown", &FPostProcessSettings::AutoExposureSpeedDown)
        .Property("HistogramLogMin", &FPostProcessSettings::HistogramLogMin)
        .Property("HistogramLogMax", &FPostProcessSettings::HistogramLogMax)
        .Property("CameraShutterSpeed", &FPostProcessSettings::CameraShutterSpeed)
        .Property("CameraISO", &FPostProcessSettings::CameraISO)
        .Property("DepthOfFieldFstop", &FPostProcessSettings::DepthOfFieldFstop);
}
