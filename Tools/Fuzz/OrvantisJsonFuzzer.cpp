// libFuzzer target: the map library's data-file JSON reader. Any input must end in a value or a
// Failure with code 4; a crash, a hang or an unbounded allocation is a finding.
#include "Failure.h"
#include "JsonReader.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    const std::vector<uint8_t> Bytes(Data, Data + Size);
    try
    {
        const Orvantis::JsonValue Value = Orvantis::ParseJsonDocument(Bytes, "fuzz.json");
        // Member access as the configuration loader does it.
        (void)Orvantis::GetStringMember(Value, "model_version");
        (void)Orvantis::FindMember(Value, "files");
    }
    catch (const Orvantis::Failure& Error)
    {
        if (Error.GetCode() != Orvantis::ResultCode::LoadFailure)
        {
            std::abort();
        }
    }
    return 0;
}
