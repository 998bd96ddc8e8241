// The log's output: every line goes to stderr and, once the program has opened one, to the log file.
// Any thread; lines from different threads never interleave.
#pragma once
#include "CoreTypes.h"
#include "Logging/LogVerbosity.h"
#include <string_view>

class FLog
{
public:
    // Any thread. Opens (appending) the log file, creating its folder; later lines also go there.
    // Returns false, and keeps logging to stderr only, when the folder or file cannot be made.
    static bool OpenFile(const FString& Path);
    // Any thread. Flushes and closes the log file, if one is open.
    static void CloseFile();
    // Any thread. Pushes buffered file output to disk.
    static void Flush();

    // Any thread. Writes one formatted line; UE_LOG is the usual way in. Fatal lines end the program.
    static void Write(std::string_view CategoryName, ELogVerbosity Verbosity, std::string_view Text);
    [[noreturn]] static void WriteFatal(std::string_view CategoryName, std::string_view Text);

    // The text of one line as it is written: "[YYYY.MM.DD-HH.MM.SS:mmm][fff]Category: Verbosity: text".
    static FString FormatLine(std::string_view CategoryName, ELogVerbosity Verbosity, std::string_view Text);
};
