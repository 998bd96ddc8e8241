/*
 * Searches folders for plugin descriptors and builds an FPlugin from each readable one, and picks
 * the project descriptor of a folder. Both searches go through ListFolder, whose sorting fixes the
 * order of the results and which project file wins. A broken plugin descriptor costs a warning and
 * its own entry, and the search goes on.
 */
#include "PluginDiscovery.h"

#include "ProjectsLog.h"

#include "HAL/FileManager.h"
#include "Misc/Paths.h"

#include <algorithm>

namespace
{
struct FFolderListing
{
    std::vector<FString> Files;
    std::vector<FString> Folders;
};

// Looks at one level only. Files with another extension are dropped, while folders are all kept
// for the caller to descend into.
FFolderListing ListFolder(const FString& Dir, const char* Extension)
{
    FFolderListing Listing;
    IFileManager::Get().IterateDirectory(Dir.c_str(),
                                         [&](const char* Path, bool bIsDirectory)
                                         {
                                             if (bIsDirectory)
                                                 Listing.Folders.emplace_back(Path);
                                             else if (FPaths::GetExtension(Path) == Extension)
                                                 Listing.Files.emplace_back(Path);
                                             // Asks the iteration to go on with the next entry.
                                             return true;
                                         });
    // Directory order is the file system's; sorting makes discovery and its warnings repeatable.
    std::sort(Listing.Files.begin(), Listing.Files.end());
    std::sort(Listing.Folders.begin(), Listing.Folders.end());
    return Listing;
}

void FindDescriptorFiles(const FString& Dir, std::vector<FString>& OutFiles)
{
    FFolderListing Listing = ListFolder(Dir, "uplugin");
    // A descriptor ends the descent: with A/A.uplugin and A/Sub/B.uplugin, B is not found. Several
    // descriptors in the same folder are all taken.
    if (!Listing.Files.empty())
    {
        OutFiles.insert(OutFiles.end(), Listing.Files.begin(), Listing.Files.end());
        return;
    }
    // Links to folders are listed as files, so this walk cannot loop.
    for (const FString& Folder : Listing.Folders)
        FindDescriptorFiles(Folder, OutFiles);
}
} // namespace

namespace PluginDiscovery
{
std::vector<std::shared_ptr<FPlugin>> FindPlugins(const FString& Dir, EPluginLoadedFrom LoadedFrom)
{
    std::vector<FString> Files;
    FindDescriptorFiles(Dir, Files);
    std::vector<std::shared_ptr<FPlugin>> Plugins;
    for (const FString& File : Files)
    {
        FPluginDescriptor Descriptor;
        FString FailReason;
        // The plugin is named after its file, not after "FriendlyName": Foo/Bar.uplugin gives
        // "Bar". Two files with the same base name both end up in the result.
        FString Name = FPaths::GetBaseFilename(File);
        if (Name.empty())
        {
            FailReason = "the file name gives no plugin name";
        }
        // The first test keeps a nameless file from being loaded, so its reason is not
        // overwritten.
        if (!FailReason.empty() || !Descriptor.Load(File, FailReason))
        {
            UE_LOG(LogPluginManager, Warning, "Skipping plugin descriptor '%s': %s.", File, FailReason);
            continue;
        }
        Plugins.push_back(
            std::make_shared<FPlugin>(std::move(Name), File, std::move(Descriptor), LoadedFrom));
    }
    return Plugins;
}

std::optional<FProjectDescriptor> FindProject(const FString& ProjectDir, FString& OutFileName)
{
    const std::vector<FString> Files = ListFolder(ProjectDir, "uproject").Files;
    if (Files.empty())
        return std::nullopt;
    // The list is sorted, so of A.uproject and B.uproject the first is used whatever order the
    // file system reports.
    if (Files.size() > 1)
    {
        UE_LOG(LogPluginManager, Warning, "Several project descriptors in '%s'; using '%s'.", ProjectDir,
               Files.front());
    }
    FProjectDescriptor Project;
    FString FailReason;
    // If the chosen file is broken, the others are not tried.
    if (!Project.Load(Files.front(), FailReason))
    {
        UE_LOG(LogPluginManager, Warning, "Skipping project descriptor '%s': %s.", Files.front(), FailReason);
        return std::nullopt;
    }
    // Written only on success; on the other paths the caller's value stays.
    OutFileName = Files.front();
    return Project;
}
} // namespace PluginDiscovery
