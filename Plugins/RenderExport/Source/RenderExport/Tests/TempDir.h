// A fresh folder per test, removed with everything in it (permission bits restored first).
#pragma once
#include "CoreTypes.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

class FTempDir
{
public:
    FTempDir()
    {
        // mkdtemp writes the final name over the trailing X characters, so the template must be a
        // writable string and Root can be set only after the call.
        std::string Template = (std::filesystem::temp_directory_path() / "VelmoraRenderExport-XXXXXX").string();
        if (::mkdtemp(Template.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        Root = Template;
    }
    ~FTempDir()
    {
        // Failures are swallowed because a destructor must not throw. Owner rights are restored on
        // the root folder alone, without which its entries could not be removed.
        std::error_code Ignored;
        std::filesystem::permissions(Root, std::filesystem::perms::owner_all, Ignored);
        std::filesystem::remove_all(Root, Ignored);
    }
    // A copy would delete the folder while the other object still uses it.
    FTempDir(const FTempDir&) = delete;
    FTempDir& operator=(const FTempDir&) = delete;

    FString Path(const FString& Relative) const { return Root + "/" + Relative; }
    void Write(const FString& Relative, const FString& Text) const
    {
        std::filesystem::create_directories(std::filesystem::path(Path(Relative)).parent_path());
        std::ofstream(Path(Relative), std::ios::binary) << Text;
    }
    // A file that cannot be opened reads as an empty string.
    static FString Read(const FString& Full)
    {
        std::ifstream In(Full, std::ios::binary);
        return FString((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
    }
    const FString& GetRoot() const { return Root; }

private:
    FString Root;
};
