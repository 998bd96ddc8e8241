// A fresh project folder per test, made the engine's project folder while it lives.
#pragma once
#include "CoreTypes.h"

#include "Misc/Paths.h"
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

// The project folder is global state, so two of these alive at once would overwrite each other's
// setting. Copying is deleted because each copy's destructor would remove the same folder.
class FTempProject
{
public:
    FTempProject()
    {
        std::string Template =
            (std::filesystem::temp_directory_path() / "VelmoraPuertsExtra-XXXXXX").string();
        // mkdtemp replaces the six trailing X in place and creates the folder, so Template holds
        // the real name only after this call succeeds.
        if (::mkdtemp(Template.data()) == nullptr)
        {
            throw std::runtime_error("mkdtemp failed");
        }
        Root = Template;
        std::filesystem::create_directories(Root + "/Content/JavaScript");
        FPaths::SetProjectDir(Root);
    }
    ~FTempProject()
    {
        FPaths::SetProjectDir("");
        // The error code overload keeps a failed removal from throwing out of the destructor.
        std::error_code Ignored;
        std::filesystem::remove_all(Root, Ignored);
    }
    FTempProject(const FTempProject&) = delete;
    FTempProject& operator=(const FTempProject&) = delete;

    // Writes <Project>/<Relative>; returns its full path.
    FString Write(const FString& Relative, const FString& Text) const
    {
        const FString Path = Root + "/" + Relative;
        std::filesystem::create_directories(std::filesystem::path(Path).parent_path());
        // The temporary stream is closed at the end of this statement, so the text is on disk
        // before the path is returned. Binary mode keeps line ends as given.
        std::ofstream(Path, std::ios::binary) << Text;
        return Path;
    }
    FString Script(const FString& Relative, const FString& Source) const
    {
        return Write("Content/JavaScript/" + Relative, Source);
    }
    const FString& GetRoot() const { return Root; }

private:
    FString Root;
};
