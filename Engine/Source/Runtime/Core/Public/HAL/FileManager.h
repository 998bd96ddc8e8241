// The engine's file manager: whole-file and folder operations over the current platform-file
// layer. Any thread.
#pragma once
#include "CoreTypes.h"
#include "HAL/PlatformFile.h"
#include <vector>

class FArchive;

enum ECopyResult : uint32
{
    COPY_OK = 0,
    COPY_Fail = 1,
};

class IFileManager
{
public:
    static IFileManager& Get();

    // Tree: create missing parents too. True when the folder exists afterwards.
    bool MakeDirectory(const char* Path, bool Tree = false);
    // Tree: delete the contents too. Without RequireExists a missing folder counts as deleted.
    bool DeleteDirectory(const char* Path, bool RequireExists = false, bool Tree = false);
    // Without RequireExists a missing file counts as deleted.
    bool Delete(const char* Filename, bool RequireExists = false);
    // Moves Src to Dest, creating Dest's folder. Without Replace an existing Dest makes it fail.
    bool Move(const char* Dest, const char* Src, bool Replace = true);
    // Copies through a temporary file; without Replace an existing Dest makes it fail.
    uint32 Copy(const char* Dest, const char* Src, bool Replace = true);

    bool FileExists(const char* Filename);
    bool DirectoryExists(const char* Directory);
    int64 FileSize(const char* Filename);              // -1 when absent
    FFileTimePoint GetTimeStamp(const char* Filename); // FFileTimePoint::min() when absent
    bool SetTimeStamp(const char* Filename, FFileTimePoint TimeStamp);

    // File names (not paths) directly in Directory whose extension matches FileExtension, given
    // with or without its dot ("png", ".png"); empty or "*" matches every file. Case-sensitive.
    void FindFiles(std::vector<FString>& FoundFiles, const char* Directory,
                   const char* FileExtension = nullptr);

    bool IterateDirectory(const char* Directory, const FDirectoryVisitorFunc& Visitor);
    bool IterateDirectoryRecursively(const char* Directory, const FDirectoryVisitorFunc& Visitor);

    // Archives over one file, owned by the caller; null when the file cannot be opened (a reader
    // also for a folder). A writer replaces an existing file. No flags are defined yet.
    FArchive* CreateFileWriter(const char* Filename, uint32 WriteFlags = 0);
    FArchive* CreateFileReader(const char* Filename, uint32 ReadFlags = 0);
};
