// Small pieces the engine-side fuzz targets share: one scratch folder per fuzzing process, file
// writes, and a stop for findings that are not crashes (a hang that libFuzzer's time-out would
// report only as slow, a broken promise of the code under test).
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

// A folder under TMPDIR (./run fuzz points it into build-fuzz) for this process; it stays after a
// finding so the files can be looked at.
inline const std::string& FuzzScratchFolder()
{
    static const std::string Folder = []
    {
        const std::filesystem::path Root = std::filesystem::temp_directory_path() / "velmora-fuzz";
        std::filesystem::create_directories(Root);
        const std::filesystem::path Own = Root / std::to_string(::getpid());
        std::filesystem::create_directories(Own);
        return Own.string();
    }();
    return Folder;
}

inline std::string FuzzWriteFile(const std::string& Name, const uint8_t* Data, size_t Size)
{
    const std::string Path = FuzzScratchFolder() + "/" + Name;
    std::filesystem::create_directories(std::filesystem::path(Path).parent_path());
    std::ofstream(Path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(Data), static_cast<std::streamsize>(Size));
    return Path;
}

[[noreturn]] inline void FuzzFinding(const char* What)
{
    std::fprintf(stderr, "FUZZ FINDING: %s\n", What);
    std::abort();
}
