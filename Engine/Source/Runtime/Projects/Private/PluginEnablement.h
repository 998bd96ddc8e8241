// Which found plugins are enabled, and the order their modules load in. Game thread.
#pragma once
#include "Plugin.h"
#include "ProjectDescriptor.h"
#include <map>
#include <memory>
#include <vector>

using FPluginsByName = std::map<FString, std::shared_ptr<FPlugin>, std::less<>>;

namespace PluginEnablement
{
// Sets each plugin's enabled flag and returns the enabled ones in load order.
// A plugin starts from its "EnabledByDefault" (unspecified: on for project plugins, off for engine
// plugins); the project's "Plugins" list overrides that; an enabled plugin switches on the plugins it
// needs, and stays off itself (logged) when one of them is missing. Each plugin loads after the ones
// it needs, otherwise by name; a dependency cycle is logged and its members load by name.
std::vector<std::shared_ptr<FPlugin>> Decide(const FPluginsByName& Plugins,
                                             const FProjectDescriptor* Project);
} // namespace PluginEnablement
