// Output devices: where a console command or variable query writes its answer. GLog writes to the log.
#pragma once
#include "CoreTypes.h"
#include "Logging/LogVerbosity.h"
#include "String/Printf.h"
#include <string_view>

class FOutputDevice
{
public:
    virtual ~FOutputDevice() = default;
    // One line of text; Category is empty when the writer names none.
    virtual void Serialize(std::string_view Text, ELogVerbosity Verbosity, std::string_view Category) = 0;

    void Log(std::string_view Text) { Serialize(Text, ELogVerbosity::Log, {}); }
    void Log(ELogVerbosity Verbosity, std::string_view Text) { Serialize(Text, Verbosity, {}); }
    template <typename... Args> void Logf(const char* Format, const Args&... Arguments)
    {
        Log(Printf(Format, Arguments...));
    }
    template <typename... Args>
    void Logf(ELogVerbosity Verbosity, const char* Format, const Args&... Arguments)
    {
        Log(Verbosity, Printf(Format, Arguments...));
    }
};

// Writes each line to the log (stderr, the log file and any capture), under LogTemp when the writer
// names no category. Any thread.
class FLogOutputDevice final : public FOutputDevice
{
public:
    void Serialize(std::string_view Text, ELogVerbosity Verbosity, std::string_view Category) override;
};

// The engine log as an output device, for commands run from code.
extern FOutputDevice* const GLog;
