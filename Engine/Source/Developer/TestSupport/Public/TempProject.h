// A project folder for one test: a temporary folder with Content/JavaScript, by default made the
// engine's project folder while it lives. Needs Core (the test programs all link it).
#pragma once
#include "CoreTypes.h"
#include "Misc/Paths.h"
#include "TempFolder.h"

#include <filesystem>

enum class ETempProjectDir
{
    // FPaths::ProjectDir() is the folder until the project goes, then unset again.
    MakeCurrent,
    // The engine is given the folder some other way (the engine loop's -Project switch).
    LeaveAlone,
};

class FTempProject
{
public:
    explicit FTempProject(const FString& Prefix = "VelmoraProject",
                          ETempProjectDir Mode = ETempProjectDir::MakeCurrent)
        : Folder(Prefix), bMadeCurrent(Mode == ETempProjectDir::MakeCurrent)
    {
        std::filesystem::create_directories(GetScriptRoot());
        if (bMadeCurrent)
            FPaths::SetProjectDir(GetRoot());
    }
    ~FTempProject()
    {
        if (bMadeCurrent)
            FPaths::SetProjectDir("");
    }
    FTempProject(const FTempProject&) = delete;
    FTempProject& operator=(const FTempProject&) = delete;

    const FString& GetRoot() const { return Root; }
    // Content/JavaScript/ under the project, with its trailing slash.
    FString GetScriptRoot() const { return Root + "/Content/JavaScript/"; }
    // Writes <Project>/<Relative>, making its folders; returns its full path.
    FString Write(const FString& Relative, const FString& Text) const { return Folder.Write(Relative, Text); }
    // Writes Content/JavaScript/<Relative>; returns its full path.
    FString WriteScript(const FString& Relative, const FString& Source) const
    {
        return Write("Content/JavaScript/" + Relative, Source);
    }

private:
    FTempFolder Folder;
    FString Root = Folder.Path();
    bool bMadeCurrent;
};
