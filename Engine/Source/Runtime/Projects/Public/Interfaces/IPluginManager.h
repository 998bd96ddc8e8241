// The plugins this program knows: descriptors found under the engine's and the project's plugin
// folders, which of them are enabled, and starting their modules phase by phase. Game thread.
#pragma once
#include "CoreTypes.h"
#include "ModuleDescriptor.h"
#include "PluginDescriptor.h"
#include "ProjectDescriptor.h"
#include <memory>
#include <string_view>
#include <vector>

enum class EPluginLoadedFrom
{
    Engine,
    Project,
};

class IPlugin
{
public:
    virtual ~IPlugin() = default;

    // The descriptor's file name without ".uplugin".
    virtual const FString& GetName() const = 0;
    // Full path of the descriptor file.
    virtual const FString& GetDescriptorFileName() const = 0;
    // Full path of the folder that holds the descriptor, without a trailing "/".
    virtual FString GetBaseDir() const = 0;
    // GetBaseDir() + "/Content".
    virtual FString GetContentDir() const = 0;
    virtual EPluginLoadedFrom GetLoadedFrom() const = 0;
    virtual bool IsEnabled() const = 0;
    virtual const FPluginDescriptor& GetDescriptor() const = 0;
};

// Where the plugin manager looks. An empty field means the program's own folder of that kind.
struct FPluginSearchFolders
{
    FString EnginePluginsDir; // default FPaths::EnginePluginsDir()
    FString ProjectDir;       // default FPaths::ProjectDir(): its "Plugins" folder and its ".uproject" file
    // A second folder of project plugins, searched after the project's own (whose copy of a plugin
    // wins); empty for none. The program points it at the product plugins staged beside it.
    FString ProgramPluginsDir;
};

class IPluginManager
{
public:
    static IPluginManager& Get();
    virtual ~IPluginManager() = default;

    // Sets the folders of the next scan and forgets the current one; the engine loop keeps the
    // defaults, tests point it at a temporary tree.
    virtual void SetSearchFolders(const FPluginSearchFolders& Folders) = 0;
    // Scans now: every "<Name>.uplugin" below the plugin folders (a folder holding a descriptor is
    // not searched further, and links to folders are not followed), the project descriptor, and which
    // plugins are enabled. The queries below scan once on first use. Descriptors that cannot be read
    // are skipped with a warning.
    virtual void RefreshPluginsList() = 0;

    // Any plugin found, enabled or not; null for an unknown name (names match exactly).
    virtual std::shared_ptr<IPlugin> FindPlugin(std::string_view Name) = 0;
    // Enabled plugins in load order: each after the plugins it needs, otherwise by name.
    virtual std::vector<std::shared_ptr<IPlugin>> GetEnabledPlugins() = 0;
    // Null when the project folder holds no readable ".uproject" file. Valid until the next scan.
    virtual const FProjectDescriptor* GetCurrentProject() = 0;

    // Starts, in load order, the modules of enabled plugins that belong to Phase and to this kind of
    // program. False when any of them could not be loaded (each is logged); the others still load.
    virtual bool LoadModulesForEnabledPlugins(ELoadingPhase Phase) = 0;
    // The same for the modules the project descriptor lists; true when there is no descriptor.
    virtual bool LoadModulesForProject(ELoadingPhase Phase) = 0;
};
