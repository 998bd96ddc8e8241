// Where log lines go: the optional file and the installed captures. Private to the log.
#pragma once
#include "CoreTypes.h"
#include <cstdio>
#include <mutex>
#include <vector>

class FScopedLogCapture;

// One lock orders every write, so lines from different threads never interleave in stderr or the file.
struct FLogSinks
{
    std::mutex Mutex;
    std::FILE* File = nullptr;
    std::vector<FScopedLogCapture*> Captures;
};

// Built on first use because categories and console objects may log while static data is initialised,
// and kept until the process ends.
FLogSinks& GetLogSinks();
