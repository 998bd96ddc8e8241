// FPakWriter: builds a pak file from bytes or from a folder. Any thread; one writer per thread.
#pragma once
#include "CoreTypes.h"
#include "PakFormat.h"
#include <optional>
#include <vector>

struct FPakWriteOptions
{
    bool bCompress = false;
    std::optional<FPakKey> Key; // set: every entry and the index are encrypted
};

class FPakWriter
{
public:
    explicit FPakWriter(FPakWriteOptions InOptions = {});

    // RelativePath is checked as the reader checks it; false for one that would escape the mount
    // point, for a duplicate or for more than 2 GiB.
    bool AddFile(const FString& RelativePath, std::vector<uint8> Bytes);
    // Adds every file under Folder with its path relative to it.
    FPakStatus AddFolder(const FString& Folder);
    // Writes to a temporary name next to PakPath and moves it into place when complete.
    FPakStatus Write(const FString& PakPath) const;

private:
    struct FPending
    {
        FString Path;
        std::vector<uint8> Bytes;
    };
    FPakWriteOptions Options;
    std::vector<FPending> Files;
};
