// Temporary files named after the process that writes them, so that a later run can tell the
// leftovers of a killed run from the work of a process still running. Any thread.
#pragma once
#include "CoreTypes.h"

namespace ProcessTemporaries
{
// "<process id>-<32 hex digits>", new for every call. Writers put it into their temporary names:
// "<final name>.<tag>.tmp", "<base>.<tag>.partial.<extension>", or, where the temporary name is
// fixed, an empty marker "<temporary name>.<tag>.owner" beside it while it is written.
FString MakeTag();
// The ".owner" marker of a temporary file whose name is fixed: "<FilePath>.<process id>-<32 hex
// digits of the path's SHA-256>.owner", the same for every call of this process.
FString OwnerMarkerPath(const FString& FilePath);

// Removes the entries of Folder (not below it) named with a tag of a process that is gone: the
// ".tmp" and ".partial.<extension>" files, and each ".owner" marker with the file it names.
// Names of live processes, and names without a tag, are left alone. Returns how many files went.
int32 RemoveStale(const FString& Folder);
// The same for Root and the folders below it, down to MaxDepth levels; links are not followed.
int32 RemoveStaleUnder(const FString& Root, int32 MaxDepth);
} // namespace ProcessTemporaries
