// Post-process settings carried by cameras and post-process volumes: weighted blendables (post
// process materials) and the auto-exposure block. Game thread.
#pragma once
#include "CoreTypes.h"
#include "UObject/PropertyTraits.h"
#include <vector>

class UObject;
class UTexture;

// Values follow the engine's numbering (2 is manual exposure).
enum EAutoExposureMethod : uint8
{
    AEM_Histogram = 0,
    AEM_Basic = 1,
    AEM_Manual = 2,
};
VELMORA_DECLARE_ENUM(EAutoExposureMethod);

// One post-process material (or other blendable object) with its blend weight.
struct FWeightedBlendable
{
    float Weight = -1.f;
    UObject* Object = nullptr;
};
VELMORA_DECLARE_STRUCT(FWeightedBlendable);

struct FWeightedBlendables
{
    std::vector<FWeightedBlendable> Array;
};
VELMORA_DECLARE_STRUCT(FWeightedBlendables);

struct FPostProcessSettings
{
    FWeightedBlendables WeightedBlendables;

    EAutoExposureMethod AutoExposureMethod = AEM_Histogram;
    bool AutoExposureApplyPhysicalCameraExposure = true;
    float AutoExposureBias = 1.f;
    UObject* AutoExposureBiasCurve = nullptr;
    UTexture* AutoExposureMeterMask = nullptr;
    float AutoExposureLowPercent = 10.f;
    float AutoExposureHighPercent = 90.f;
    float AutoExposureMinBrightness = 0.03f;
    float AutoExposureMaxBrightness = 8.f;
    float AutoExposureSpeedUp = 3.f;
    float AutoExposureSpeedDown = 1.f;
    float HistogramLogMin = -10.f;
    float HistogramLogMax = 20.f;
    float CameraShutterSpeed = 60.f;
    float CameraISO = 100.f;
    float DepthOfFieldFstop = 4.f;
};
VELMORA_DECLARE_STRUCT(FPostProcessSettings);
