// Finds the crash reporter shipped in the project folder and builds its command line. Game thread.
#pragma once
#include "CoreTypes.h"

// The first executable regular file below ProjectDir (walked in name order) whose base name
// contains "VelquinCrashReporter" in any letter case, followed by " -info -dir=" and the full path
// of SavedDir; empty when there is none.
FString BuildCrashReporterCommandLine(const FString& ProjectDir, const FString& SavedDir);
