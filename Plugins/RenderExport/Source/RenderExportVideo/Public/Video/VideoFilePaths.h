// Names of movies in progress: a temporary file beside the final one, so publishing is one rename in
// one folder.
#pragma once
#include "CoreTypes.h"

// "<folder>/<base name>.<process id>-<32 upper-case hex digits>.partial.mp4"; first removes the
// temporaries that killed runs left in the folder.
FString MakePartialMoviePath(const FString& FinalPath);

struct FIntPoint;

// Movie sizes the encoder and the renderer both take: at most 3840 x 2160, at least 64, even.
FIntPoint CorrectVideoResolution(FIntPoint Requested);

// Where a script's movie goes: empty -> Saved/RenderExport/Video/Video_<local time>.mp4; a relative
// path without ".." goes under that folder; the result is absolute and ends in "mp4".
FString ResolveVideoOutputPath(const FString& OutputPath);
// The same with the time text given, for the empty-path name.
FString ResolveVideoOutputPath(const FString& OutputPath, const FString& LocalTimeText);
