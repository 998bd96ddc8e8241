/*
 * Holds what discovery found out about one plugin and derives its folders from the descriptor's
 * path on each call instead of storing them.
 */
#include "Plugin.h"

#include "Misc/Paths.h"

FPlugin::FPlugin(FString InName, FString InDescriptorFileName, FPluginDescriptor InDescriptor,
                 EPluginLoadedFrom InLoadedFrom)
    : Name(std::move(InName)), DescriptorFileName(std::move(InDescriptorFileName)),
      Descriptor(std::move(InDescriptor)), LoadedFrom(InLoadedFrom)
{
}

FString FPlugin::GetBaseDir() const
{
    return FPaths::GetPath(DescriptorFileName);
}

FString FPlugin::GetContentDir() const
{
    return FPaths::Combine(GetBaseDir(), "Content");
}
