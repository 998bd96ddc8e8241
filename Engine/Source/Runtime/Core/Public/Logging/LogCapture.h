// A scoped sink that records every log line written while it lives, for tests. Any thread logs into it.
#pragma once
#include "CoreTypes.h"
#include "Logging/LogVerbosity.h"
#include <mutex>
#include <vector>

struct FCapturedLogLine
{
    FString Category;
    ELogVerbosity Verbosity = ELogVerbosity::Log;
    FString Text;
};

class FScopedLogCapture
{
public:
    // With bKeepOffStderr, lines recorded here are not echoed to stderr (fatal lines still are).
    explicit FScopedLogCapture(bool bKeepOffStderr = true);
    ~FScopedLogCapture();
    FScopedLogCapture(const FScopedLogCapture&) = delete;
    FScopedLogCapture& operator=(const FScopedLogCapture&) = delete;

    // A copy of the lines recorded so far, in the order they were written.
    std::vector<FCapturedLogLine> GetLines() const;
    // True when a recorded line has exactly this text.
    bool Contains(const FString& Text) const;
    bool KeepsOffStderr() const { return bKeepOffStderr; }

    // Called by the log for each line while this capture is installed.
    void Record(FCapturedLogLine Line);

private:
    mutable std::mutex Mutex;
    std::vector<FCapturedLogLine> Lines;
    bool bKeepOffStderr;
};
