// Checks that keep a hostile or broken model file from taking the process down: declared element
// counts that cannot fit in the file, and a bound on the address space an import may grow by.
#pragma once
#include "CoreTypes.h"

#include <string_view>

// Why the element counts that an OFF, PLY or binary STL header declares cannot fit in the model's
// TotalSize bytes, or empty when they can or the format declares none. Head is the start of the
// model (the whole text for models read from memory); Extension is lower-case without the dot.
FString FindImpossibleDeclaredCounts(std::string_view Head, uint64 TotalSize, std::string_view Extension);

// The same for a file on disk, reading only its start; empty when the file cannot be opened (the
// importer then reports why).
FString FindImpossibleDeclaredCountsInFile(const FString& Path);

// While alive, the process's address space may grow by at most the import allowance beyond its
// size at construction, so a runaway allocation inside the importer fails (and the import with
// it) instead of exhausting the machine. Guards nest and may overlap across threads: the first
// sets the bound, the last restores the previous one.
class FImportAddressSpaceGuard
{
public:
    // InputBytes sizes the allowance: the larger of 4 GiB and 128 times the input.
    explicit FImportAddressSpaceGuard(uint64 InputBytes);
    ~FImportAddressSpaceGuard();
    FImportAddressSpaceGuard(const FImportAddressSpaceGuard&) = delete;
    FImportAddressSpaceGuard& operator=(const FImportAddressSpaceGuard&) = delete;
};

// Replaces the allowance by a fixed number of bytes; 0 restores the sizing above. For tests.
void SetImportAddressSpaceAllowance(uint64 Bytes);

// Size of a regular file, 0 for anything else.
uint64 ModelFileSize(const FString& Path);

// The read-failure lines: "Runtime Mesh Loader: Read mesh file failure.\n", then one line naming
// Source (a path, or what was read) with Reason (the importer's own error text).
void LogModelReadFailure(const FString& Source, const FString& Reason);
// The one warning for a read that yields no triangles (no meshes, no node using them, or only
// points and lines).
void LogModelWithoutTriangles(const FString& Source);
