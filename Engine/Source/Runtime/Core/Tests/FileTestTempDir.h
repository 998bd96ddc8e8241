// A fresh folder per test under the system temp folder, removed with everything in it afterwards.
#pragma once
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

// Owns one folder on disk for the lifetime of the object.
class FFileTestTempDir
{
public:
    FFileTestTempDir()
    {
        // mkdtemp overwrites the six X characters in place, so it needs a writable buffer, and
        // Template then holds the real name.
        std::string Template = (std::filesystem::temp_directory_path() / "VelmoraCoreTest-XXXXXX").string();
        if (::mkdtemp(Template.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        Root = Template;
    }
    ~FFileTestTempDir()
    {
        // The error_code overload reports failure without throwing, which matters because an
        // exception leaving a destructor ends the process.
        std::error_code Ignored;
        std::filesystem::remove_all(Root, Ignored);
    }
    // A copy would remove the same folder when it was destroyed, while the other object still used
    // it.
    FFileTestTempDir(const FFileTestTempDir&) = delete;
    FFileTestTempDir& operator=(const FFileTestTempDir&) = delete;

    // Root + "/" + Relative.
    std::string Path(const std::string& Relative = "") const
    {
        return Relative.empty() ? Root : Root + "/" + Relative;
    }

    void WriteText(const std::string& Relative, const std::string& Text) const
    {
        // For a bare file name the parent is Root itself, which already exists, and that is not an
        // error.
        std::filesystem::create_directories(std::filesystem::path(Path(Relative)).parent_path());
        std::ofstream(Path(Relative), std::ios::binary) << Text;
    }

    std::string ReadText(const std::string& Relative) const
    {
        std::ifstream In(Path(Relative), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
    }

private:
    std::string Root;
};
