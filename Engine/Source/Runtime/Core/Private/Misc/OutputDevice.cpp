/*
 * Sends log text to its destination: the global device passes it straight to FLog, while the
 * string device keeps one entry per call and joins them on demand, each ended by a newline.
 */
#include "Misc/OutputDevice.h"

#include "Logging/Log.h"
#include "Misc/OutputDeviceString.h"

namespace
{
// Stateless, so it is constant-initialised and usable from any static initialiser.
FLogOutputDevice LogOutputDevice;
} // namespace

FOutputDevice* const GLog = &LogOutputDevice;

void FLogOutputDevice::Serialize(std::string_view Text, ELogVerbosity Verbosity, std::string_view Category)
{
    // Uncategorised text is filed under LogTemp.
    FLog::Write(Category.empty() ? std::string_view("LogTemp") : Category, Verbosity, Text);
}

void FStringOutputDevice::Serialize(std::string_view Text, ELogVerbosity, std::string_view)
{
    Lines.emplace_back(Text);
}

FString FStringOutputDevice::GetText() const
{
    FString Result;
    for (const FString& Line : Lines)
    {
        Result += Line;
        Result += '\n';
    }
    return Result;
}
