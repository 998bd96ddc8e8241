// The per-user folder that holds the guard's lock file and activation socket. Any thread.
#pragma once
#include "CoreTypes.h"

// Resolves Configured, else $XDG_RUNTIME_DIR, else /tmp/velmora-<uid> (created 0700). The folder must
// be a real folder (no link); when it is owned by this user with no access for group or others it
// is used as it is, otherwise its subfolder "velmora-<uid>" (created 0700) is used, which must then be
// this user's and private. So no other user can take the lock or speak on the socket. On failure
// returns false with an errno value.
bool ResolveInstanceRuntimeFolder(const FString& Configured, FString& OutFolder, int32& OutError);
