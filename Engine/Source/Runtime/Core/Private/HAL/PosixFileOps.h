// POSIX building blocks shared by the physical file layer and FFileHelper. Any thread.
// Each returns 0 on success or the errno value of the step that failed.
#pragma once
#include "CoreTypes.h"
#include <cstddef>
#include <span>
#include <vector>

namespace PosixFileOps
{
// Renames From to To only when nothing (file, folder or link) exists at To.
int MoveNoReplace(const char* From, const char* To);
// Renames From over To; across file systems a file is copied (atomically) and the source removed.
int MoveReplace(const char* From, const char* To);
// Writes Bytes to "<Path>.tmp-<pid>-<tid>", flushes it to disk and renames it over Path, so Path
// holds either its old content or all of the new. The temporary file is removed on failure.
int WriteFileAtomic(const char* Path, std::span<const uint8> Bytes);
// Copies From to To through a temporary file; with bReplace false an existing To is kept (EEXIST).
int CopyFileAtomic(const char* From, const char* To, bool bReplace);
// Creates Path only when it does not exist yet (EEXIST otherwise) and writes Bytes into it.
int CreateFileExclusive(const char* Path, std::span<const uint8> Bytes);
int WriteAll(int Fd, const uint8* Data, size_t Size);
// Reads a whole regular file (EISDIR for a folder); OutBytes is untouched on failure.
int ReadWholeFile(const char* Path, std::vector<uint8>& OutBytes);
// "<Path>.tmp-<pid>-<tid>": the temporary file a write to Path goes through. Distinct per thread, so
// concurrent writers of one file never share a temporary.
FString TempNameFor(const char* Path);

// Test seam: called after the temporary file is complete and before it is renamed into place.
using FBeforeRenameHook = void (*)(const char* TempPath);
void SetBeforeRenameHook(FBeforeRenameHook Hook);
} // namespace PosixFileOps
