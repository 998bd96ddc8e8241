#include "ArrayBuffer.h"

#include "UObject/ReflectionBuilder.h"

#include <utility>

// Neither has reflected fields: the script bridge converts them whole.
VELMORA_REGISTER_STRUCT(FArrayBuffer, "Puerts") {}
VELMORA_REGISTER_STRUCT(FArrayBufferValue, "Puerts") {}

FArrayBufferValue::FArrayBufferValue(std::vector<uint8> InBytes)
{
    if (!InBytes.empty())
    {
        Bytes = std::make_shared<std::vector<uint8>>(std::move(InBytes));
    }
}

const std::vector<uint8>& FArrayBufferValue::GetBytes() const
{
    static const std::vector<uint8> Empty;
    return Bytes ? *Bytes : Empty;
}
