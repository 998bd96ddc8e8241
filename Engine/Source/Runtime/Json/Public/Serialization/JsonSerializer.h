// JSON text to value trees and back. Any thread; no state.
#pragma once
#include "CoreTypes.h"

#include <memory>

class FJsonObject;
class FJsonValue;

enum class EJsonPrintStyle
{
    Pretty,   // one member per line, tab indents
    Condensed // no whitespace at all
};

class FJsonSerializer
{
public:
    // Parses one complete JSON text (RFC 8259, UTF-8, no comments or trailing data; nesting deeper than
    // MaxDepth is refused). On failure the output is reset and OutError, when given, says why.
    static bool Deserialize(const FString& Text, std::shared_ptr<FJsonValue>& OutValue,
                            FString* OutError = nullptr);
    // As above, and the top-level value must be an object.
    static bool Deserialize(const FString& Text, std::shared_ptr<FJsonObject>& OutObject,
                            FString* OutError = nullptr);

    // Writes fields in insertion order and strings as UTF-8. Fails (OutText untouched) for a null pointer,
    // a string that is not valid UTF-8, a NaN or infinite number, or nesting deeper than MaxDepth.
    static bool Serialize(const std::shared_ptr<FJsonObject>& Object, FString& OutText,
                          EJsonPrintStyle Style = EJsonPrintStyle::Pretty);
    static bool Serialize(const std::shared_ptr<FJsonValue>& Value, FString& OutText,
                          EJsonPrintStyle Style = EJsonPrintStyle::Pretty);

    // Deep enough for any document a person writes; bounds the recursion of readers, writers and the
    // destruction of a tree built from hostile text.
    static constexpr int32 MaxDepth = 512;
};
