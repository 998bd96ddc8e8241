// FShaderCodeLibrary: opens shader archives by name. The CPU renderer needs no code from them, so
// opening checks that the archive "ShaderArchive-<Name>-Linux.ushaderbytecode" exists in the folder
// (through the current platform-file layer) and starts with this engine's header. Game thread.
#pragma once
#include "CoreTypes.h"
#include <vector>

class FShaderCodeLibrary
{
public:
    // "VSHC" and version 1, little-endian.
    static constexpr uint8 HeaderMagic[4] = {'V', 'S', 'H', 'C'};
    static constexpr uint32 HeaderVersion = 1;

    static void InitForRuntime();
    static void Shutdown();
    static bool IsRunning();
    // False while the library is not running, or when the archive is missing or not ours.
    static bool OpenLibrary(const FString& Name, const FString& Directory, bool bMonolithicOnly = false);
    // Names opened so far, in order.
    static std::vector<FString> GetOpenedLibraries();
    // The archive's file name for Name.
    static FString GetArchiveFilename(const FString& Name);
};
