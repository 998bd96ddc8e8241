// File-system steps of the map cache: whole-file reads and replacing writes, tree removal that never
// follows links, run numbering and the publish move that never replaces. Any thread.
#pragma once
#include "CoreTypes.h"

#include <vector>

bool ReadWholeFile(const FString& Path, std::vector<uint8>& OutBytes);
// Writes Path + ".tmp" and moves it over Path; the ".tmp" file is removed on failure.
bool WriteFileReplacing(const FString& Path, const std::vector<uint8>& Bytes);
// Removes the folder and everything in it without following links (a link is removed itself).
// True when the path is gone.
bool RemoveFolderTree(const FString& Folder);

struct FQMAIRunNumber
{
    bool bOk = false;
    uint64 Number = 1;
    FString Error; // "缓存序号超限" or the system's text
};
// The next free run number of a key folder: one above the largest all-digit folder name.
FQMAIRunNumber FindNextRunNumber(const FString& KeyFolder);

enum class EQMAIPublish
{
    Moved,
    TargetExists,
    Failed,
};
// Renames WorkFolder to Target unless Target exists; OutError holds the system's text on failure.
EQMAIPublish PublishWorkFolder(const FString& WorkFolder, const FString& Target, FString& OutError);

// Removes ".tmp" folders in the cache root, work folders "<pid>-<n>.tmp" of dead processes in its
// key folders, ".tmp" files in its "_input" folder, and the cancel events of dead processes.
// Returns the number of folders and files removed.
int32 CleanupStaleWorkFolders(const FString& CacheRoot);

FString SystemErrorText(int Error);
