// The plugin manager behind IPluginManager::Get(). Game thread.
#pragma once
#include "Interfaces/IPluginManager.h"
#include "Plugin.h"
#include "PluginEnablement.h"
#include <optional>

// Holds the result of one scan at a time: the four fields after SearchFolders belong to the same
// scan and are reset or replaced together.
class FPluginManager final : public IPluginManager
{
public:
    void SetSearchFolders(const FPluginSearchFolders& Folders) override;
    void RefreshPluginsList() override;

    std::shared_ptr<IPlugin> FindPlugin(std::string_view Name) override;
    std::vector<std::shared_ptr<IPlugin>> GetEnabledPlugins() override;
    const FProjectDescriptor* GetCurrentProject() override;

    bool LoadModulesForEnabledPlugins(ELoadingPhase Phase) override;
    bool LoadModulesForProject(ELoadingPhase Phase) override;

private:
    void ScanOnce();

    FPluginSearchFolders SearchFolders;
    bool bScanned = false;
    FPluginsByName Plugins;
    // The same FPlugin objects as in Plugins, enabled ones only, in the order Decide returned.
    std::vector<std::shared_ptr<FPlugin>> EnabledInLoadOrder;
    // Empty when no project descriptor was read.
    std::optional<FProjectDescriptor> Project;
};
