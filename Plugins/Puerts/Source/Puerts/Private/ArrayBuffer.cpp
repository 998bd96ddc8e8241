#include "ArrayBuffer.h"

#include "UObject/ReflectionBuilder.h"

#include <cstring>

// Neither has reflected fields: the script bridge converts them whole.
VELMORA_REGISTER_STRUCT(FArrayBuffer, "Puerts") {}
VELMORA_REGISTER_STRUCT(FArrayBufferValue, "Puerts") {}

FArrayBufferValue::FArrayBufferValue(const std::vector<uint8>& InBytes)
{
    *this = MakeUninitialized(static_cast<int64>(InBytes.size()));
    if (Size > 0)
    {
        std::memcpy(Bytes.get(), InBytes.data(), InBytes.size());
    }
}

FArrayBufferValue FArrayBufferValue::MakeUninitialized(int64 InSize)
{
    FArrayBufferValue Value;
    if (InSize > 0)
    {
        // new[] of bytes leaves them unset, unlike a vector.
        Value.Bytes = std::shared_ptr<uint8[]>(new uint8[static_cast<size_t>(InSize)]);
        Value.Size = InSize;
    }
    return Value;
}
