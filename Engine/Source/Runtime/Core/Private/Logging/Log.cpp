/*
 * Formats log lines and hands them to the installed captures, stderr and an optional file. Write
 * sends ordinary lines to WriteLocked under the sink mutex, while fatal ones go through
 * WriteFatal, which closes the file and aborts the process. Opening, closing and flushing take the
 * same mutex, so the file cannot change in the middle of a write. That mutex is not recursive, so
 * code running under it must not log.
 */
#include "Logging/Log.h"

#include "Logging/LogCapture.h"
#include "Logging/LogMacros.h"
#include "LogSinks.h"

#include "CoreGlobals.h"

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>

DEFINE_LOG_CATEGORY(LogTemp);

FLogSinks& GetLogSinks()
{
    // Never destroyed, so that static destructors running at exit can still log; every line is
    // flushed as it is written, so nothing is left in a buffer.
    static FLogSinks* const Sinks = new FLogSinks;
    return *Sinks;
}

namespace
{
// The caller must hold Sinks.Mutex, which guards both the capture list and the file.
void WriteLocked(FLogSinks& Sinks, std::string_view CategoryName, ELogVerbosity Verbosity,
                 std::string_view Text)
{
    // Formatted under the lock, so lines are stamped in the order in which they are written.
    const FString Line = FLog::FormatLine(CategoryName, Verbosity, Text) + "\n";
    bool bToStderr = true;
    for (FScopedLogCapture* Capture : Sinks.Captures)
    {
        Capture->Record({FString(CategoryName), Verbosity, FString(Text)});
        // One capture that keeps lines off stderr is enough to silence it, yet the loop goes on so
        // that every capture gets the line.
        bToStderr = bToStderr && !Capture->KeepsOffStderr();
    }
    // A fatal line reaches stderr whatever the captures ask, because the process is about to end.
    if (bToStderr || Verbosity == ELogVerbosity::Fatal)
    {
        std::fwrite(Line.data(), 1, Line.size(), stderr);
    }
    if (Sinks.File)
    {
        std::fwrite(Line.data(), 1, Line.size(), Sinks.File);
        // Flushed per line so a crash or an abort loses nothing that was already logged.
        std::fflush(Sinks.File);
    }
}
} // namespace

bool FLog::OpenFile(const FString& Path)
{
    std::error_code Error;
    const std::filesystem::path FilePath(Path);
    if (FilePath.has_parent_path())
    {
        // An error here is not reported by itself; if the folder is missing, the fopen below
        // fails.
        std::filesystem::create_directories(FilePath.parent_path(), Error);
    }
    // Append mode so several runs (and several processes) add to one file without truncating it.
    std::FILE* NewFile = std::fopen(Path.c_str(), "a");
    FLogSinks& Sinks = GetLogSinks();
    {
        std::lock_guard Lock(Sinks.Mutex);
        if (NewFile)
        {
            // The old file is closed only once the new one is open, so a failed open leaves
            // logging on the old file.
            if (Sinks.File)
            {
                std::fclose(Sinks.File);
            }
            Sinks.File = NewFile;
            return true;
        }
    }
    // Logged after the lock is released, because UE_LOG takes the same mutex and would deadlock
    // inside the block.
    UE_LOG(LogTemp, Error, "Cannot open the log file %s", Path);
    return false;
}

void FLog::CloseFile()
{
    FLogSinks& Sinks = GetLogSinks();
    std::lock_guard Lock(Sinks.Mutex);
    if (Sinks.File)
    {
        std::fclose(Sinks.File);
        Sinks.File = nullptr;
    }
}

void FLog::Flush()
{
    FLogSinks& Sinks = GetLogSinks();
    std::lock_guard Lock(Sinks.Mutex);
    if (Sinks.File)
    {
        std::fflush(Sinks.File);
    }
    std::fflush(stderr);
}

void FLog::Write(std::string_view CategoryName, ELogVerbosity Verbosity, std::string_view Text)
{
    if (Verbosity == ELogVerbosity::Fatal)
    {
        // Does not return, so fatal lines never reach the code below.
        WriteFatal(CategoryName, Text);
    }
    if (Verbosity == ELogVerbosity::NoLogging)
    {
        return;
    }
    FLogSinks& Sinks = GetLogSinks();
    std::lock_guard Lock(Sinks.Mutex);
    WriteLocked(Sinks, CategoryName, Verbosity, Text);
}

void FLog::WriteFatal(std::string_view CategoryName, std::string_view Text)
{
    FLogSinks& Sinks = GetLogSinks();
    {
        // The inner block releases the mutex before abort, so a SIGABRT handler that logs is not
        // blocked by this thread's own lock.
        std::lock_guard Lock(Sinks.Mutex);
        WriteLocked(Sinks, CategoryName, ELogVerbosity::Fatal, Text);
        if (Sinks.File)
        {
            std::fclose(Sinks.File);
            Sinks.File = nullptr;
        }
        std::fflush(stderr);
    }
    std::abort();
}

FString FLog::FormatLine(std::string_view CategoryName, ELogVerbosity Verbosity, std::string_view Text)
{
    const auto Now = std::chrono::system_clock::now();
    const std::time_t Seconds = std::chrono::system_clock::to_time_t(Now);
    // The part below one second: 1700000000123 ms gives 123.
    const auto Millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(Now.time_since_epoch()).count() % 1000;
    std::tm Local{};
    // Fills a buffer of the caller's, unlike localtime, whose static result is shared between
    // threads.
    localtime_r(&Seconds, &Local);
    // Kept to three digits for a fixed column: frame 12345 prints as 345.
    const unsigned long long Frame = GFrameCounter.load(std::memory_order_relaxed) % 1000;
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 print as 2024.01.
    return Printf("[%04d.%02d.%02d-%02d.%02d.%02d:%03d][%3llu]%s: %s: %s", Local.tm_year + 1900,
                  Local.tm_mon + 1, Local.tm_mday, Local.tm_hour, Local.tm_min, Local.tm_sec,
                  static_cast<int>(Millis), Frame, FString(CategoryName), ToString(Verbosity), FString(Text));
}
