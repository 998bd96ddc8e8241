/*
 * Collects log lines in memory while a capture object lives. Construction and destruction add it
 * to and remove it from the shared sinks under the sink mutex, while its lines have a mutex of
 * their own.
 */
#include "Logging/LogCapture.h"

#include "LogSinks.h"

#include <algorithm>

FScopedLogCapture::FScopedLogCapture(bool bInKeepOffStderr) : bKeepOffStderr(bInKeepOffStderr)
{
    FLogSinks& Sinks = GetLogSinks();
    std::lock_guard Lock(Sinks.Mutex);
    Sinks.Captures.push_back(this);
}

FScopedLogCapture::~FScopedLogCapture()
{
    FLogSinks& Sinks = GetLogSinks();
    std::lock_guard Lock(Sinks.Mutex);
    // Waits for a write in progress, so no thread is still recording here when the members are
    // destroyed.
    std::erase(Sinks.Captures, this);
}

std::vector<FCapturedLogLine> FScopedLogCapture::GetLines() const
{
    std::lock_guard Lock(Mutex);
    return Lines;
}

bool FScopedLogCapture::Contains(const FString& Text) const
{
    std::lock_guard Lock(Mutex);
    // Matches a line's whole text, not a part of it.
    return std::any_of(Lines.begin(), Lines.end(),
                       [&](const FCapturedLogLine& Line) { return Line.Text == Text; });
}

void FScopedLogCapture::Record(FCapturedLogLine Line)
{
    std::lock_guard Lock(Mutex);
    Lines.push_back(std::move(Line));
}
