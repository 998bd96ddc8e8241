// Settings of the model loader's distance-field decision, configuration category
// "RuntimeMeshLoader". Code reads the class default object. Game thread.
#pragma once
#include "CoreTypes.h"
#include "UObject/Object.h"

// Derives from UObject until the engine has a developer-settings base class.
class URuntimeMeshLoaderSetting : public UObject
{
    VELMORA_CLASS(URuntimeMeshLoaderSetting, UObject)

    // The configuration category these settings are saved under.
    static constexpr const char* ConfigCategory = "RuntimeMeshLoader";

    // A mesh qualifies for a distance field only when its bounding-box diagonal is longer.
    float BuildDistanceFieldMinSize = 10.0f;
    // Gates every distance-field build of the module: false means no mesh qualifies.
    bool bEnableGlobalBuildDistanceFieldFilter = true;
};

// The class default object.
const URuntimeMeshLoaderSetting* GetRuntimeMeshLoaderSetting();
