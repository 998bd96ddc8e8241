// Finding descriptors on disk. Game thread.
#pragma once
#include "Plugin.h"
#include "ProjectDescriptor.h"
#include <memory>
#include <optional>
#include <vector>

namespace PluginDiscovery
{
// Every plugin below Dir (a full path), in path order. A folder that holds a ".uplugin" file is a
// plugin's base folder and is not searched further. Descriptors that cannot be read are logged and
// left out; a missing Dir holds no plugins.
std::vector<std::shared_ptr<FPlugin>> FindPlugins(const FString& Dir, EPluginLoadedFrom LoadedFrom);

// The ".uproject" file directly in ProjectDir (the first by name when there are several, with a
// warning). Nullopt, with a warning for a broken one, when there is no readable descriptor.
std::optional<FProjectDescriptor> FindProject(const FString& ProjectDir, FString& OutFileName);
} // namespace PluginDiscovery
