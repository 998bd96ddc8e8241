/*
 * Scans for plugins on the first query or on request, keeps the result in one process-wide manager
 * and starts modules from it phase by phase. A scan gathers engine plugins, then project plugins,
 * then those of the optional program folder into one map keyed by name, reads the project
 * descriptor and hands both to PluginEnablement::Decide. The ordered list that comes back is what
 * phase loading walks. Queries and phase loading pass through ScanOnce, so they work on the last
 * scan until SetSearchFolders or RefreshPluginsList discards it.
 */
#include "PluginManager.h"

#include "PluginDiscovery.h"
#include "ProjectsLog.h"

#include "Misc/Paths.h"
#include "Modules/ModuleManager.h"

DEFINE_LOG_CATEGORY(LogPluginManager);

namespace
{
FString FullDir(const FString& Configured, const FString& Default)
{
    return FPaths::ConvertRelativePathToFull(Configured.empty() ? Default : Configured);
}

// Strips trailing slashes so that two folder paths can be compared as text: "/a/Plugins//" becomes
// "/a/Plugins", while "/" alone is kept.
FString WithoutTrailingSlash(FString Path)
{
    while (Path.size() > 1 && Path.back() == '/')
        Path.pop_back();
    return Path;
}

// Plugins found in both folders: the project's copy wins; within one folder the first found wins.
void AddPlugins(std::vector<std::shared_ptr<FPlugin>> Found, FPluginsByName& InOutPlugins)
{
    for (std::shared_ptr<FPlugin>& Plugin : Found)
    {
        const auto Existing = InOutPlugins.find(Plugin->GetName());
        if (Existing == InOutPlugins.end())
        {
            InOutPlugins.emplace(Plugin->GetName(), std::move(Plugin));
        }
        else if (Existing->second->GetLoadedFrom() != Plugin->GetLoadedFrom())
        {
            // RefreshPluginsList adds the engine folder first, so when the origins differ the copy
            // already held is the engine's, as the message says. Another call order would reverse
            // which copy wins. The message is written before the move, which leaves Plugin null.
            UE_LOG(LogPluginManager, Warning, "Plugin '%s' in '%s' replaces the engine plugin in '%s'.",
                   Plugin->GetName(), Plugin->GetDescriptorFileName(),
                   Existing->second->GetDescriptorFileName());
            Existing->second = std::move(Plugin);
        }
        else
        {
            UE_LOG(LogPluginManager, Warning, "Plugin '%s' is found again in '%s'; keeping '%s'.",
                   Plugin->GetName(), Plugin->GetDescriptorFileName(),
                   Existing->second->GetDescriptorFileName());
        }
    }
}

// Loads the listed modules of Phase that this program runs; returns the names of those that failed.
std::vector<FString> LoadModulesOfPhase(const std::vector<FModuleDescriptor>& Modules, ELoadingPhase Phase)
{
    std::vector<FString> Failed;
    for (const FModuleDescriptor& Module : Modules)
    {
        // LoadModule comes last in the test, so a module of another phase or kind is neither
        // started nor counted as failed. After a failure the loop goes on with the next module.
        if (Module.LoadingPhase == Phase && Module.IsLoadedInThisProgram() &&
            !FModuleManager::Get().LoadModule(Module.Name))
            Failed.push_back(Module.Name);
    }
    return Failed;
}
} // namespace

IPluginManager& IPluginManager::Get()
{
    static FPluginManager Manager;
    return Manager;
}

void FPluginManager::SetSearchFolders(const FPluginSearchFolders& Folders)
{
    SearchFolders = Folders;
    // The next query scans the new folders. A pointer obtained from GetCurrentProject ends with
    // the reset below, before that scan happens.
    bScanned = false;
    Plugins.clear();
    EnabledInLoadOrder.clear();
    Project.reset();
}

void FPluginManager::RefreshPluginsList()
{
    const FString EngineDir = FullDir(SearchFolders.EnginePluginsDir, FPaths::EnginePluginsDir());
    const FString ProjectDir = FullDir(SearchFolders.ProjectDir, FPaths::ProjectDir());
    const FString ProjectPluginsDir = FPaths::Combine(ProjectDir, "Plugins");

    FPluginsByName Found;
    AddPlugins(PluginDiscovery::FindPlugins(EngineDir, EPluginLoadedFrom::Engine), Found);
    AddPlugins(PluginDiscovery::FindPlugins(ProjectPluginsDir, EPluginLoadedFrom::Project), Found);
    // Stays empty when no second folder is read, which also keeps it out of the log line below.
    FString ProgramPluginsDir;
    if (!SearchFolders.ProgramPluginsDir.empty())
    {
        ProgramPluginsDir = FullDir(SearchFolders.ProgramPluginsDir, FString());
        // Without -Project the project is the program's own folder: the same folder is not read twice.
        if (WithoutTrailingSlash(ProgramPluginsDir) == WithoutTrailingSlash(ProjectPluginsDir))
            ProgramPluginsDir.clear();
        else
            AddPlugins(PluginDiscovery::FindPlugins(ProgramPluginsDir, EPluginLoadedFrom::Project), Found);
    }
    FString ProjectFile;
    Project = PluginDiscovery::FindProject(ProjectDir, ProjectFile);
    Plugins = std::move(Found);
    // Decide gets the stored map because it sets flags on the same FPlugin objects that FindPlugin
    // hands out later. A missing project goes in as null.
    EnabledInLoadOrder = PluginEnablement::Decide(Plugins, Project ? &*Project : nullptr);
    bScanned = true;

    UE_LOG(LogPluginManager, Log,
           "Found %d plugins in '%s' and '%s'%s, %d enabled; project descriptor: '%s'.",
           static_cast<int32>(Plugins.size()), EngineDir, ProjectPluginsDir,
           ProgramPluginsDir.empty() ? FString() : " and '" + ProgramPluginsDir + "'",
           static_cast<int32>(EnabledInLoadOrder.size()), Project ? ProjectFile : FString("none"));
}

void FPluginManager::ScanOnce()
{
    if (!bScanned)
        RefreshPluginsList();
}

std::shared_ptr<IPlugin> FPluginManager::FindPlugin(std::string_view Name)
{
    ScanOnce();
    // The std::less<> in FPluginsByName lets the map be searched with a string_view without
    // building an FString first.
    const auto Found = Plugins.find(Name);
    return Found != Plugins.end() ? Found->second : nullptr;
}

std::vector<std::shared_ptr<IPlugin>> FPluginManager::GetEnabledPlugins()
{
    ScanOnce();
    // Each pointer converts to shared_ptr<IPlugin>, so the caller owns its list and the plugins in
    // it outlive a rescan.
    return {EnabledInLoadOrder.begin(), EnabledInLoadOrder.end()};
}

const FProjectDescriptor* FPluginManager::GetCurrentProject()
{
    ScanOnce();
    return Project ? &*Project : nullptr;
}

bool FPluginManager::LoadModulesForEnabledPlugins(ELoadingPhase Phase)
{
    ScanOnce();
    // A copy, because a module's start-up may ask for a rescan.
    const std::vector<std::shared_ptr<FPlugin>> Ordered = EnabledInLoadOrder;
    bool bAllLoaded = true;
    for (const std::shared_ptr<FPlugin>& Plugin : Ordered)
    {
        // The pointers in Ordered keep this plugin, and so the module list being walked, alive
        // even if a start-up replaces the manager's lists.
        for (const FString& Module : LoadModulesOfPhase(Plugin->GetDescriptor().Modules, Phase))
        {
            UE_LOG(LogPluginManager, Error, "Unable to load module '%s' of plugin '%s'.", Module,
                   Plugin->GetName());
            bAllLoaded = false;
        }
    }
    return bAllLoaded;
}

bool FPluginManager::LoadModulesForProject(ELoadingPhase Phase)
{
    ScanOnce();
    if (!Project)
        return true;
    // A copy, because a module's start-up may ask for a rescan.
    const std::vector<FModuleDescriptor> Modules = Project->Modules;
    const std::vector<FString> Failed = LoadModulesOfPhase(Modules, Phase);
    for (const FString& Module : Failed)
        UE_LOG(LogPluginManager, Error, "Unable to load module '%s' of the project.", Module);
    return Failed.empty();
}
