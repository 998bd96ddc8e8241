#include "Engine/PostProcessVolume.h"

#include "UObject/ReflectionBuilder.h"

VELMORA_REGISTER_CLASS(APostProcessVolume, "Engine")
{
    Class.Property("Settings", &APostProcessVolume::Settings)
        .Property("Priority", &APostProcessVolume::Priority)
        .Property("BlendRadius", &APostProcessVolume::BlendRadius)
        .Property("BlendWeight", &APostProcessVolume::BlendWeight)
        .Property("bEnabled", &APostProcessVolume::bEnabled)
        .Property("bUnbound", &APostProcessVolume::bUnbound);
}
