// An output device that collects what it is given, one line per call, for tests and for callers
// that want a command's answer as text. Not thread-safe: one writer at a time.
#pragma once
#include "Misc/OutputDevice.h"
#include <vector>

class FStringOutputDevice final : public FOutputDevice
{
public:
    void Serialize(std::string_view Text, ELogVerbosity Verbosity, std::string_view Category) override;

    const std::vector<FString>& GetLines() const { return Lines; }
    // All lines joined with "\n" after each.
    FString GetText() const;

private:
    std::vector<FString> Lines;
};
