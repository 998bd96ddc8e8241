// libFuzzer target: the -InputScript reader (one JSON event per line). Every line must end in an
// event or an error text; a crash, a hang or an allocation beyond the limit is a finding.
#include "SlateFrameRecorder.h"

#include "Logging/LogCapture.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    const FScopedLogCapture Quiet;
    std::vector<FString> Errors;
    const std::vector<FInputScriptEvent> Events =
        ParseInputScript(FString(reinterpret_cast<const char*>(Data), Size), Errors);
    size_t Lines = 1;
    for (size_t I = 0; I < Size; ++I)
        Lines += Data[I] == '\n' ? 1 : 0;
    if (Events.size() > Lines)
        std::abort(); // more events than lines
    return 0;
}
