/*
 * Registers two distance-field settings as editable, script-writable properties and gives the
 * module read access to them.
 */
#include "RuntimeMeshLoaderSetting.h"

#include "UObject/Class.h"
#include "UObject/ReflectionBuilder.h"

VELMORA_REGISTER_CLASS(URuntimeMeshLoaderSetting, "RuntimeMeshLoader")
{
    constexpr EPropertyFlags Flags = EPropertyFlags::Edit | EPropertyFlags::ScriptReadWrite;
    Class.Property("BuildDistanceFieldMinSize", &URuntimeMeshLoaderSetting::BuildDistanceFieldMinSize, Flags)
        .Property("bEnableGlobalBuildDistanceFieldFilter",
                  &URuntimeMeshLoaderSetting::bEnableGlobalBuildDistanceFieldFilter, Flags);
}

const URuntimeMeshLoaderSetting* GetRuntimeMeshLoaderSetting()
{
    // Values come from the class default object, one shared instance, so callers must not delete
    // it.
    return static_cast<const URuntimeMeshLoaderSetting*>(
        URuntimeMeshLoaderSetting::StaticClass()->GetDefaultObject());
}
