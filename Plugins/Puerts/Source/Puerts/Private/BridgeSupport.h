// Small V8 helpers the bridge files share: strings, thrown errors, script type names. Game thread.
#pragma once
#include "CoreTypes.h"
#include <v8.h>

namespace puerts::Bridge
{
// Text longer than a script string can hold (V8's limit, about 512 Mi characters) throws a RangeError
// naming its length and gives an empty string, so the caller's script sees a catchable error.
v8::Local<v8::String> ToV8(v8::Isolate* Isolate, const FString& Text);

inline FString ToUtf8(v8::Isolate* Isolate, v8::Local<v8::Value> Value)
{
    const v8::String::Utf8Value Text(Isolate, Value);
    return *Text ? FString(*Text, static_cast<size_t>(Text.length())) : FString();
}

// A value conversion that ran script (a getter, a proxy trap) which threw keeps that exception here,
// with the error text it reported. The next ThrowTypeError or ThrowError whose message ends with that
// text rethrows the kept exception instead, so the script catches what it threw.
void KeepConversionException(v8::Isolate* Isolate, v8::Local<v8::Value> Exception, const FString& ErrorText);
bool RethrowKeptConversionException(v8::Isolate* Isolate, const FString& Message);

inline void ThrowTypeError(v8::Isolate* Isolate, const FString& Message)
{
    if (!RethrowKeptConversionException(Isolate, Message))
    {
        Isolate->ThrowException(v8::Exception::TypeError(ToV8(Isolate, Message)));
    }
}

inline void ThrowError(v8::Isolate* Isolate, const FString& Message)
{
    if (!RethrowKeptConversionException(Isolate, Message))
    {
        Isolate->ThrowException(v8::Exception::Error(ToV8(Isolate, Message)));
    }
}

// The script-side name of a value's type, for "expects X, got Y" messages.
FString DescribeJsType(v8::Local<v8::Value> Value);
} // namespace puerts::Bridge
