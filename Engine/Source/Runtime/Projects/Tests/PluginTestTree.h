// A temporary engine-and-project tree for plugin manager tests, removed afterwards, and recording
// modules that note their start-up and shut-down.
#pragma once
#include "CoreTypes.h"
#include "Modules/ModuleManager.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

class FPluginTestTree
{
public:
    FPluginTestTree()
    {
        std::filesystem::create_directories(EnginePluginsDir());
        std::filesystem::create_directories(ProjectDir());
    }

    FString EnginePluginsDir() const { return Root.Path("Engine/Plugins"); }
    FString ProjectDir() const { return Root.Path("Project"); }
    FString ProjectPluginsDir() const { return ProjectDir() + "/Plugins"; }
    FString ProgramPluginsDir() const { return Root.Path("Program/Plugins"); }

    // Writes Text to Folder + "/" + Relative, creating its folders; returns the file's path.
    FString Write(const FString& Folder, const FString& Relative, const FString& Text) const
    {
        const std::filesystem::path Path = std::filesystem::path(Folder) / Relative;
        std::filesystem::create_directories(Path.parent_path());
        std::ofstream(Path, std::ios::binary) << Text;
        return Path.string();
    }

private:
    FTempFolder Root{"VelmoraPluginTest"};
};

// Events of recording modules, in order: "start:<Name>", "shutdown:<Name>".
inline std::vector<FString>& ModuleEvents()
{
    static std::vector<FString> Events;
    return Events;
}

class FRecordingModule : public IModuleInterface
{
public:
    FRecordingModule(FString InName, std::function<void()> InOnStartup)
        : Name(std::move(InName)), OnStartup(std::move(InOnStartup))
    {
    }
    void StartupModule() override
    {
        ModuleEvents().push_back("start:" + Name);
        if (OnStartup)
            OnStartup();
    }
    void ShutdownModule() override { ModuleEvents().push_back("shutdown:" + Name); }

private:
    FString Name;
    std::function<void()> OnStartup;
};

// Registration cannot be undone, so a test uses module names of its own; a repeated run reuses them.
inline void RegisterRecordingModule(const FString& Name, std::function<void()> OnStartup = {})
{
    if (FModuleManager::Get().ModuleExists(Name))
        return;
    FModuleManager::RegisterStaticallyLinkedModule(
        Name, [Name, OnStartup] { return std::make_unique<FRecordingModule>(Name, OnStartup); });
}
