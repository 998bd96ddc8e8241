// The per-user runtime folder this program shares between its own processes (the single-instance
// guard's lock and socket, the clipboard files). Any thread.
#pragma once
#include "CoreTypes.h"

class FPlatformRuntimeFolder
{
public:
    // Configured, else $XDG_RUNTIME_DIR, else /tmp/velmora-<uid> (created 0700). Used as it is when
    // it is a real folder of this user with no access for others; otherwise its subfolder
    // "velmora-<uid>" (created 0700), which must be this user's and private. False with an errno
    // value when no such folder can be had.
    static bool Resolve(const FString& Configured, FString& OutFolder, int32& OutError);
};
