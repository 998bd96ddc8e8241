// Small V8 helpers the bridge files share: strings, thrown errors, script type names. Game thread.
#pragma once
#include "CoreTypes.h"
#include <v8.h>

namespace puerts::Bridge
{
inline v8::Local<v8::String> ToV8(v8::Isolate* Isolate, const FString& Text)
{
    return v8::String::NewFromUtf8(Isolate, Text.data(), v8::NewStringType::kNormal, static_cast<int>(Text.size()))
        .ToLocalChecked();
}

inline FString ToUtf8(v8::Isolate* Isolate, v8::Local<v8::Value> Value)
{
    const v8::String::Utf8Value Text(Isolate, Value);
    return *Text ? FString(*Text, static_cast<size_t>(Text.length())) : FString();
}

inline void ThrowTypeError(v8::Isolate* Isolate, const FString& Message)
{
    Isolate->ThrowException(v8::Exception::TypeError(ToV8(Isolate, Message)));
}

inline void ThrowError(v8::Isolate* Isolate, const FString& Message)
{
    Isolate->ThrowException(v8::Exception::Error(ToV8(Isolate, Message)));
}

// The script-side name of a value's type, for "expects X, got Y" messages.
FString DescribeJsType(v8::Local<v8::Value> Value);
} // namespace puerts::Bridge
