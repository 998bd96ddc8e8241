// FArrayBuffer and FArrayBufferValue across the bridge: script buffers viewed in place for the
// length of a call, and native bytes handed to script as ArrayBuffers.
#include "ReflectionBridge.h"

#include "ArrayBuffer.h"
#include "BridgeSupport.h"
#include "UObject/Class.h"
#include "UObject/ReflectedValue.h"

#include <cstring>
#include <memory>
#include <utility>

namespace puerts
{
using namespace Bridge;

namespace
{
struct FScriptBytes
{
    void* Data = nullptr;
    size_t Length = 0;
};

// The bytes behind an ArrayBuffer, SharedArrayBuffer or view; false for any other value.
bool GetScriptBytes(v8::Local<v8::Value> Value, FScriptBytes& Out)
{
    if (Value->IsArrayBuffer())
    {
        const v8::Local<v8::ArrayBuffer> Buffer = Value.As<v8::ArrayBuffer>();
        Out = {Buffer->Data(), Buffer->ByteLength()};
        return true;
    }
    if (Value->IsSharedArrayBuffer())
    {
        const v8::Local<v8::SharedArrayBuffer> Buffer = Value.As<v8::SharedArrayBuffer>();
        Out = {Buffer->Data(), Buffer->ByteLength()};
        return true;
    }
    if (Value->IsArrayBufferView())
    {
        // Buffer() moves a small view's bytes off the script heap, so the pointer stays put.
        const v8::Local<v8::ArrayBufferView> View = Value.As<v8::ArrayBufferView>();
        const v8::Local<v8::ArrayBuffer> Buffer = View->Buffer();
        uint8* Base = static_cast<uint8*>(Buffer->Data());
        Out = {Base ? Base + View->ByteOffset() : nullptr, Base ? View->ByteLength() : 0};
        return true;
    }
    return false;
}

// An ArrayBuffer that owns the value's bytes, given the last share of them; otherwise a copy.
v8::Local<v8::ArrayBuffer> MakeScriptBuffer(v8::Isolate* Isolate, const FArrayBufferValue& Value)
{
    if (!Value.Bytes || Value.Size <= 0)
    {
        return v8::ArrayBuffer::New(Isolate, 0);
    }
    const size_t Size = static_cast<size_t>(Value.Size);
    if (Value.Bytes.use_count() == 1)
    {
        using FShare = std::shared_ptr<uint8[]>;
        auto* Keep = new FShare(Value.Bytes);
        std::unique_ptr<v8::BackingStore> Store = v8::ArrayBuffer::NewBackingStore(
            Keep->get(), Size, [](void*, size_t, void* Deleter) { delete static_cast<FShare*>(Deleter); },
            Keep);
        return v8::ArrayBuffer::New(Isolate, std::move(Store));
    }
    const v8::Local<v8::ArrayBuffer> Buffer = v8::ArrayBuffer::New(Isolate, Size);
    std::memcpy(Buffer->Data(), Value.Bytes.get(), Size);
    return Buffer;
}
} // namespace

bool FReflectionBridge::IsByteBufferStruct(const UScriptStruct* Struct)
{
    return Struct && (Struct == StaticStruct<FArrayBuffer>() || Struct == StaticStruct<FArrayBufferValue>());
}

bool FReflectionBridge::ByteBufferToReflected(const UScriptStruct* Struct, v8::Local<v8::Value> Value,
                                              FReflectedValue& Out, FString& OutError)
{
    FScriptBytes Bytes;
    if (!Value->IsNullOrUndefined() && !GetScriptBytes(Value, Bytes))
    {
        OutError = "expects an ArrayBuffer or a typed array, got " + DescribeJsType(Value);
        return false;
    }
    if (Struct == StaticStruct<FArrayBuffer>())
    {
        auto View = std::make_shared<FArrayBuffer>();
        if (Bytes.Data && Bytes.Length > 0)
        {
            View->Data = Bytes.Data;
            View->Length = static_cast<int64>(Bytes.Length);
        }
        Out = FReflectedValue::MakeStruct(Struct, std::move(View));
        return true;
    }
    auto Copy = std::make_shared<FArrayBufferValue>(
        FArrayBufferValue::MakeUninitialized(Bytes.Data ? static_cast<int64>(Bytes.Length) : 0));
    if (Copy->Size > 0)
    {
        std::memcpy(Copy->GetMutableData(), Bytes.Data, Bytes.Length);
    }
    Out = FReflectedValue::MakeStruct(Struct, std::move(Copy));
    return true;
}

v8::Local<v8::Value> FReflectionBridge::ByteBufferToJs(const UScriptStruct* Struct,
                                                       const FReflectedValue& Value)
{
    const FReflectedStructValue* Boxed = Value.GetStruct();
    if (!Boxed || Boxed->Struct != Struct || !Boxed->Data)
    {
        return v8::ArrayBuffer::New(Isolate, 0);
    }
    if (Struct == StaticStruct<FArrayBufferValue>())
    {
        return MakeScriptBuffer(Isolate, *static_cast<const FArrayBufferValue*>(Boxed->Data.get()));
    }
    // A view read back (an out value) is copied: its memory is only good for the call.
    const auto* View = static_cast<const FArrayBuffer*>(Boxed->Data.get());
    const size_t Length = View->Data && View->Length > 0 ? static_cast<size_t>(View->Length) : 0;
    const v8::Local<v8::ArrayBuffer> Buffer = v8::ArrayBuffer::New(Isolate, Length);
    if (Length > 0)
    {
        std::memcpy(Buffer->Data(), View->Data, Length);
    }
    return Buffer;
}
} // namespace puerts
