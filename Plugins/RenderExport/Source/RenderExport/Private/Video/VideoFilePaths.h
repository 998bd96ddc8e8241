// Names of movies in progress: a temporary file beside the final one, so publishing is one rename in
// one folder.
#pragma once
#include "CoreTypes.h"

// "<folder>/<base name>.<32 upper-case hex digits>.partial.mp4"
FString MakePartialMoviePath(const FString& FinalPath);
