// A fresh folder for one test under the system's temporary folder, removed with everything in it when
// the object goes. mkdtemp makes it 0700, the same as a user's runtime folder.
#pragma once
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

class FTempFolder
{
public:
    // Prefix starts the folder's name, so a folder left by a killed test shows who made it.
    explicit FTempFolder(const std::string& Prefix = "VelmoraTest")
    {
        std::string Template = (std::filesystem::temp_directory_path() / (Prefix + "-XXXXXX")).string();
        if (::mkdtemp(Template.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed for " + Template);
        Root = Template;
    }
    ~FTempFolder()
    {
        // A test may have taken the folder's own permissions away to provoke a failure.
        std::error_code Ignored;
        std::filesystem::permissions(Root, std::filesystem::perms::owner_all, Ignored);
        std::filesystem::remove_all(Root, Ignored);
    }
    FTempFolder(const FTempFolder&) = delete;
    FTempFolder& operator=(const FTempFolder&) = delete;

    // The folder, or Root + "/" + Relative.
    std::string Path(const std::string& Relative = "") const
    {
        return Relative.empty() ? Root : Root + "/" + Relative;
    }
    // The folder as a path, for callers that join names with operator/.
    std::filesystem::path Dir() const { return Root; }

    // Writes Text (bytes as given) to Relative, making its folders; returns the file's path.
    std::string Write(const std::string& Relative, const std::string& Text) const
    {
        const std::string FilePath = Path(Relative);
        std::filesystem::create_directories(std::filesystem::path(FilePath).parent_path());
        std::ofstream(FilePath, std::ios::binary) << Text;
        return FilePath;
    }

    // The bytes of Relative, or empty when it cannot be read.
    std::string Read(const std::string& Relative) const { return ReadFile(Path(Relative)); }

    // The bytes of any file, or empty when it cannot be read.
    static std::string ReadFile(const std::string& FullPath)
    {
        std::ifstream In(FullPath, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
    }

private:
    std::string Root;
};
