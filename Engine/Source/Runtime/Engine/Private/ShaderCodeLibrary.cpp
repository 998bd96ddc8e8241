/*
 * Tracks which shader archives have been opened by name. OpenLibrary works only between
 * InitForRuntime and Shutdown, and it checks an archive's header without loading shader code.
 */
#include "ShaderCodeLibrary.h"

#include "HAL/PlatformFileManager.h"
#include "Misc/Paths.h"

#include <algorithm>
#include <cstring>

namespace
{
struct FShaderLibraryState
{
    bool bRunning = false;
    std::vector<FString> Opened;
};
FShaderLibraryState& State()
{
    static FShaderLibraryState Instance;
    return Instance;
}
} // namespace

void FShaderCodeLibrary::InitForRuntime()
{
    State().bRunning = true;
}

void FShaderCodeLibrary::Shutdown()
{
    // Stops the library and forgets the opened names in one step.
    State() = FShaderLibraryState();
}

bool FShaderCodeLibrary::IsRunning()
{
    return State().bRunning;
}

FString FShaderCodeLibrary::GetArchiveFilename(const FString& Name)
{
    return "ShaderArchive-" + Name + "-Linux.ushaderbytecode";
}

bool FShaderCodeLibrary::OpenLibrary(const FString& Name, const FString& Directory, bool bMonolithicOnly)
{
    (void)bMonolithicOnly;
    // A slash or two dots in the name could lead the path out of Directory, so such names are
    // refused.
    if (!State().bRunning || Name.empty() || Name.find('/') != FString::npos ||
        Name.find("..") != FString::npos)
        return false;
    const FString Path = FPaths::Combine(Directory, GetArchiveFilename(Name));
    std::unique_ptr<IFileHandle> Handle =
        FPlatformFileManager::Get().GetPlatformFile().OpenRead(Path.c_str());
    uint8 Header[8] = {};
    if (!Handle || Handle->Size() < 8 || !Handle->Read(Header, 8) || std::memcmp(Header, HeaderMagic, 4) != 0)
        return false;
    // The version is stored low byte first, so bytes 2, 1, 0, 0 read as 258 on any host.
    const uint32 Version =
        uint32(Header[4]) | uint32(Header[5]) << 8 | uint32(Header[6]) << 16 | uint32(Header[7]) << 24;
    if (Version != HeaderVersion)
        return false;
    std::vector<FString>& Opened = State().Opened;
    // Opening the same name again succeeds but does not list it twice.
    if (std::find(Opened.begin(), Opened.end(), Name) == Opened.end())
        Opened.push_back(Name);
    return true;
}

std::vector<FString> FShaderCodeLibrary::GetOpenedLibraries()
{
    return State().Opened;
}
