// Script values to reflected values and back, guided by the property that holds them.
#include "ReflectionBridge.h"

#include "BridgeRecordViews.h"
#include "BridgeSupport.h"
#include "UObject/Class.h"
#include "UObject/Property.h"
#include "UObject/ReflectedValue.h"

#include <cmath>
#include <cstdlib>
#include <string>
#include <utility>

namespace puerts
{
using namespace Bridge;

namespace
{
// Integers up to 2^53 are exact as script numbers; larger 64-bit values read as BigInt.
constexpr double MaxSafeInteger = 9007199254740991.0;

// Used for map keys taken from property names. Enum is left out on purpose of that use: its keys
// stay text, which the enum conversion accepts.
bool IsIntegerKind(EPropertyKind Kind)
{
    switch (Kind)
    {
    case EPropertyKind::Int8:
    case EPropertyKind::Int16:
    case EPropertyKind::Int32:
    case EPropertyKind::Int64:
    case EPropertyKind::UInt8:
    case EPropertyKind::UInt16:
    case EPropertyKind::UInt32:
    case EPropertyKind::UInt64:
        return true;
    default:
        return false;
    }
}

// Decides whether a BigInt is read as signed or unsigned 64-bit.
bool IsUnsignedKind(EPropertyKind Kind)
{
    return Kind == EPropertyKind::UInt8 || Kind == EPropertyKind::UInt16 || Kind == EPropertyKind::UInt32 ||
           Kind == EPropertyKind::UInt64;
}

// Tail shared by the type errors, for example "expects a boolean, got string".
FString Got(v8::Local<v8::Value> Value)
{
    return ", got " + DescribeJsType(Value);
}

// A plain object of fields: not an array, function, wrapper or other special object.
bool IsPlainObject(v8::Local<v8::Value> Value)
{
    // The internal field test turns away object wrappers and record views. A proxy can pass, which
    // is why later reads of its properties go through TakeOrKeepThrow.
    return Value->IsObject() && !Value->IsArray() && !Value->IsFunction() && !Value->IsMap() &&
           !Value->IsSet() && !Value->IsArrayBufferView() &&
           Value.As<v8::Object>()->InternalFieldCount() == 0;
}

// Must stay at the end of any error built from it: RethrowKeptConversionException recognizes the
// kept exception by this ending. Callers may put text in front, such as "field 'X' ", but nothing
// behind.
constexpr const char* ScriptThrewText = "(its getter or proxy trap threw)";

// A read that may run script (getters, proxy traps). On a throw the exception is kept for the
// caller's error, so the script gets back what it threw; a termination keeps propagating.
template <typename T>
bool TakeOrKeepThrow(v8::Isolate* Isolate, const v8::TryCatch& Catch, v8::MaybeLocal<T> Maybe,
                     v8::Local<T>& Out, FString& OutError)
{
    // An empty result means that the read threw. The TryCatch passed in must already have been
    // open when the read was made, or the exception would not be caught by it.
    if (Maybe.ToLocal(&Out))
    {
        return true;
    }
    OutError = ScriptThrewText;
    // CanContinue is false when the script is being terminated; there is then no script exception
    // to hand back later. Otherwise the exception has to be stored now, because the caller's
    // TryCatch drops it when it goes out of scope.
    if (Catch.HasCaught() && Catch.CanContinue())
    {
        KeepConversionException(Isolate, Catch.Exception(), OutError);
    }
    return false;
}

v8::Local<v8::Private> KeptExceptionKey(v8::Isolate* Isolate)
{
    // ForApi gives the same private symbol for the same name, so storing and taking use one slot.
    // Private symbols do not show up in script property listings.
    return v8::Private::ForApi(Isolate,
                               v8::String::NewFromUtf8Literal(Isolate, "velmora:keptConversionException"));
}
} // namespace

v8::Local<v8::String> Bridge::ToV8(v8::Isolate* Isolate, const FString& Text)
{
    v8::Local<v8::String> Result;
    // The limit counts UTF-16 units and Text.size() counts bytes. UTF-8 needs at least one byte
    // per unit, so text within the limit by bytes also fits as a string, and its size fits the
    // cast to int.
    if (Text.size() <= static_cast<size_t>(v8::String::kMaxLength) &&
        v8::String::NewFromUtf8(Isolate, Text.data(), v8::NewStringType::kNormal,
                                static_cast<int>(Text.size()))
            .ToLocal(&Result))
    {
        return Result;
    }
    // Built with V8 directly and not through ToV8 again, which would recurse if string creation
    // kept failing. The message is short, so ToLocalChecked is expected to hold.
    const FString Message = "a text of " + std::to_string(Text.size()) +
                            " bytes is longer than a script string can be (" +
                            std::to_string(v8::String::kMaxLength) + " characters)";
    Isolate->ThrowException(
        v8::Exception::RangeError(v8::String::NewFromUtf8(Isolate, Message.data(), v8::NewStringType::kNormal,
                                                          static_cast<int>(Message.size()))
                                      .ToLocalChecked()));
    return v8::String::Empty(Isolate);
}

void Bridge::KeepConversionException(v8::Isolate* Isolate, v8::Local<v8::Value> Exception,
                                     const FString& ErrorText)
{
    const v8::Local<v8::Context> Context = Isolate->GetCurrentContext();
    // With no context entered there is no global object to store on. The exception is dropped and
    // the caller's plain error text is thrown instead.
    if (Context.IsEmpty())
    {
        return;
    }
    // Exception and text travel as a pair in one slot, so keeping a second exception replaces the
    // first. Storing them on the global keeps the exception from being collected in the meantime.
    v8::Local<v8::Value> Kept[] = {Exception, ToV8(Isolate, ErrorText)};
    Context->Global()
        ->SetPrivate(Context, KeptExceptionKey(Isolate), v8::Array::New(Isolate, Kept, 2))
        .Check();
}

bool Bridge::RethrowKeptConversionException(v8::Isolate* Isolate, const FString& Message)
{
    const v8::Local<v8::Context> Context = Isolate->GetCurrentContext();
    if (Context.IsEmpty())
    {
        return false;
    }
    const v8::Local<v8::Private> Key = KeptExceptionKey(Isolate);
    v8::Local<v8::Value> Kept;
    // An empty slot reads as undefined, which is the normal case for an ordinary type error.
    if (!Context->Global()->GetPrivate(Context, Key).ToLocal(&Kept) || !Kept->IsArray())
    {
        return false;
    }
    // Taken once: a stale exception must never stand in for a later, unrelated error.
    Context->Global()->DeletePrivate(Context, Key).Check();
    const v8::Local<v8::Array> Pair = Kept.As<v8::Array>();
    v8::Local<v8::Value> Exception;
    v8::Local<v8::Value> Text;
    if (!Pair->Get(Context, 0).ToLocal(&Exception) || !Pair->Get(Context, 1).ToLocal(&Text))
    {
        return false;
    }
    // If the text does not match, the kept exception is gone as well, since the slot was cleared
    // above, and the caller throws its own message.
    const FString ErrorText = ToUtf8(Isolate, Text);
    // Compares the end of the message. "element 3 (its getter or proxy trap threw)" has 42
    // characters and the kept text 32, so the comparison starts at 10. The size test comes first
    // because the unsigned subtraction would wrap for a shorter message.
    if (Message.size() < ErrorText.size() ||
        Message.compare(Message.size() - ErrorText.size(), ErrorText.size(), ErrorText) != 0)
    {
        return false;
    }
    // True tells ThrowTypeError and ThrowError that an exception is already pending, so they must
    // not throw another.
    Isolate->ThrowException(Exception);
    return true;
}

FString Bridge::DescribeJsType(v8::Local<v8::Value> Value)
{
    // Order matters: functions, arrays, maps and buffers are objects too, and a Uint8Array is also
    // an array buffer view, so the narrower test has to come before the wider one.
    if (Value->IsUndefined())
        return "undefined";
    if (Value->IsNull())
        return "null";
    if (Value->IsBoolean())
        return "boolean";
    if (Value->IsNumber())
        return "number";
    if (Value->IsBigInt())
        return "bigint";
    if (Value->IsString())
        return "string";
    if (Value->IsFunction())
        return "function";
    if (Value->IsArray())
        return "array";
    if (Value->IsMap())
        return "Map";
    if (Value->IsSet())
        return "Set";
    if (Value->IsUint8Array())
        return "Uint8Array";
    if (Value->IsArrayBuffer())
        return "ArrayBuffer";
    if (Value->IsArrayBufferView())
        return "typed array";
    // Object wrappers and record views end up here, since both are told apart from plain objects
    // by their internal fields.
    if (Value->IsObject() && Value.As<v8::Object>()->InternalFieldCount() > 0)
        return "native object";
    return "object";
}

// Converts by the kind of the property and not by the type of the script value, calling itself for
// fields, elements, keys and values. On failure it returns false with a text that does not name
// the place; each level on the way out adds its own prefix, giving for example "field 'A' element
// 2 expects a number, got string". Nothing is thrown here, so the caller must report the error.
bool FReflectionBridge::ToReflected(const FProperty& Property, v8::Local<v8::Value> Value,
                                    FReflectedValue& Out, FString& OutError)
{
    const v8::Local<v8::Context> Current = GetContext();
    const EPropertyKind Kind = Property.GetKind();
    // Catches what getters and proxy traps throw during this call. Nested calls open their own, so
    // an exception is kept at the level where the read happened, and the outer levels only extend
    // the text.
    const v8::TryCatch Catch(Isolate);
    switch (Kind)
    {
    case EPropertyKind::Bool:
        // No truthiness: 0, "" and null are refused.
        if (!Value->IsBoolean())
        {
            OutError = "expects a boolean" + Got(Value);
            return false;
        }
        Out = Value->BooleanValue(Isolate);
        return true;
    case EPropertyKind::Int8:
    case EPropertyKind::Int16:
    case EPropertyKind::Int32:
    case EPropertyKind::Int64:
    case EPropertyKind::UInt8:
    case EPropertyKind::UInt16:
    case EPropertyKind::UInt32:
    case EPropertyKind::UInt64:
        if (Value->IsNumber())
        {
            const double Number = Value.As<v8::Number>()->Value();
            // NaN and the infinities have no integer value, so they are stopped before the
            // property has to truncate them.
            if (!std::isfinite(Number))
            {
                OutError = "expects a finite integer" + Got(Value);
                return false;
            }
            Out = Number; // range-checked (and truncated toward zero) by the property
            return true;
        }
        if (Value->IsBigInt())
        {
            bool bLossless = false;
            // V8 wraps a BigInt that does not fit and clears bLossless. For an unsigned property
            // -1n would become 2^64 - 1, so the flag must be checked before the value is used.
            if (IsUnsignedKind(Kind))
            {
                const uint64 Number = Value.As<v8::BigInt>()->Uint64Value(&bLossless);
                Out = Number;
            }
            else
            {
                const int64 Number = Value.As<v8::BigInt>()->Int64Value(&bLossless);
                Out = Number;
            }
            // This covers the 64-bit range only. 300n for a UInt8 is lossless here and goes on to
            // the property, as the number 300 does.
            if (!bLossless)
            {
                OutError = "number out of range";
                return false;
            }
            return true;
        }
        OutError = "expects an integer" + Got(Value);
        return false;
    case EPropertyKind::Float:
    case EPropertyKind::Double:
        // NaN and Infinity are accepted, unlike for integers; a BigInt is refused.
        if (!Value->IsNumber())
        {
            OutError = "expects a number" + Got(Value);
            return false;
        }
        Out = Value.As<v8::Number>()->Value();
        return true;
    case EPropertyKind::String:
        // Other types are not turned into text, so a number passed by mistake is reported.
        if (!Value->IsString())
        {
            OutError = "expects a string" + Got(Value);
            return false;
        }
        Out = ToUtf8(Isolate, Value);
        return true;
    case EPropertyKind::Enum:
    {
        const UEnum* Enum = static_cast<const FEnumProperty&>(Property).GetEnum();
        if (Value->IsNumber())
        {
            const double Number = Value.As<v8::Number>()->Value();
            // Fractions are refused rather than truncated, because 1.5 would otherwise silently
            // select entry 1. Whether the whole number belongs to the enum is not checked here.
            if (!std::isfinite(Number) || std::trunc(Number) != Number)
            {
                OutError =
                    "expects a value of " + Enum->GetName() + Got(Value) + " " + ToUtf8(Isolate, Value);
                return false;
            }
            Out = static_cast<int64>(Number);
            return true;
        }
        if (Value->IsString())
        {
            // Passed on as text; this function does not look the name up in the enum.
            Out = ToUtf8(Isolate, Value);
            return true;
        }
        OutError = "expects a value of " + Enum->GetName() + Got(Value);
        return false;
    }
    case EPropertyKind::Struct:
    {
        const UScriptStruct* Struct = static_cast<const FStructProperty&>(Property).GetStruct();
        // Comes first, since byte buffer structs have their own script form and are not read field
        // by field.
        if (IsByteBufferStruct(Struct))
        {
            return ByteBufferToReflected(Struct, Value, Out, OutError);
        }
        // A view on a native record, or on a value inside one, crosses back without conversion.
        bool bWasView = false;
        // Has to run before the plain object test, which would refuse a view for its internal
        // field. bWasView separates "not a view, keep trying" from a view that was taken or
        // refused, because the return value is true in the first case too.
        const bool bFromView = GetRecordViews().TryStructFromView(Struct, Value, Out, OutError, bWasView);
        if (bWasView)
        {
            return bFromView;
        }
        if (!IsPlainObject(Value))
        {
            OutError = "expects a " + Struct->GetName() + " (an object of its fields)" + Got(Value);
            return false;
        }
        const v8::Local<v8::Object> Fields = Value.As<v8::Object>();
        v8::Local<v8::Array> Names;
        // Lists own properties, so inherited ones are ignored. On a proxy this runs its traps,
        // hence the guarded read.
        if (!TakeOrKeepThrow(Isolate, Catch, Fields->GetOwnPropertyNames(Current), Names, OutError))
        {
            return false;
        }
        std::vector<std::pair<FReflectedValue, FReflectedValue>> Pairs;
        for (uint32 Index = 0; Index < Names->Length(); ++Index)
        {
            const v8::Local<v8::Value> Name = Names->Get(Current, Index).ToLocalChecked();
            const FString FieldName = ToUtf8(Isolate, Name);
            const FProperty* Field = Struct->FindPropertyByName(FieldName);
            // An unknown name fails the whole conversion, so a misspelled field is reported
            // instead of being dropped.
            if (!Field)
            {
                OutError = "expects a " + Struct->GetName() + ": it has no field '" + FieldName + "'";
                return false;
            }
            v8::Local<v8::Value> FieldValue;
            if (!TakeOrKeepThrow(Isolate, Catch, Fields->Get(Current, Name), FieldValue, OutError))
            {
                OutError = "field '" + FieldName + "' " + OutError;
                return false;
            }
            if (FieldValue->IsUndefined())
            {
                continue; // keeps the field's current value
            }
            FReflectedValue Converted;
            // Recursion handles nested structs and containers. The first field that fails ends the
            // conversion with Out not yet assigned at this level.
            if (!ToReflected(*Field, FieldValue, Converted, OutError))
            {
                OutError = "field '" + FieldName + "' " + OutError;
                return false;
            }
            Pairs.emplace_back(FieldName, std::move(Converted));
        }
        // A struct built from a script object is a map from field name to value, holding just the
        // fields the script gave. ToJs accepts this form as well as boxed native data.
        Out = FReflectedValue::MakeMap(std::move(Pairs));
        return true;
    }
    case EPropertyKind::Object:
    case EPropertyKind::WeakObject:
    {
        if (Value->IsNullOrUndefined())
        {
            Out = nullptr;
            return true;
        }
        bool bIsWrapper = false;
        // Two failures need telling apart: a value that is no wrapper at all, and a wrapper whose
        // native object has been destroyed. The flag carries the first, a null Object the second.
        UObject* Object = UnwrapObject(Value, bIsWrapper);
        if (!bIsWrapper)
        {
            // Class objects reach script as their UE constructors.
            if (UClass* Class = ClassFromFunction(Value))
            {
                Out = Class;
                return true;
            }
            // The cast gives null for a property that is not an FObjectProperty; the message then
            // says "native object" instead of naming a class.
            const auto* ObjectProperty = dynamic_cast<const FObjectProperty*>(&Property);
            OutError = "expects a " +
                       (ObjectProperty ? ObjectProperty->GetPropertyClass()->GetName() : FString("native")) +
                       " object" + Got(Value);
            return false;
        }
        if (!Object)
        {
            OutError = "got an invalid object (its native object was destroyed)";
            return false;
        }
        Out = Object;
        return true;
    }
    case EPropertyKind::Class:
    {
        // Null and undefined both clear the property.
        if (Value->IsNullOrUndefined())
        {
            Out = nullptr;
            return true;
        }
        // Expects the constructor function; an instance of the class is not accepted in its place.
        UClass* Class = ClassFromFunction(Value);
        if (!Class)
        {
            OutError = "expects a class (a UE constructor)" + Got(Value);
            return false;
        }
        Out = Class;
        return true;
    }
    case EPropertyKind::Array:
    case EPropertyKind::Set:
    {
        const FProperty& Inner = Kind == EPropertyKind::Array
                                     ? *static_cast<const FArrayProperty&>(Property).GetInner()
                                     : *static_cast<const FSetProperty&>(Property).GetElementProp();
        std::vector<FReflectedValue> Items;
        // Takes the raw bytes of any typed array or DataView, whatever its element type: a
        // Float32Array of 3 elements gives 12 items. Plain arrays of numbers are still accepted
        // further down.
        if (Inner.GetKind() == EPropertyKind::UInt8 && Value->IsArrayBufferView())
        {
            const v8::Local<v8::ArrayBufferView> View = Value.As<v8::ArrayBufferView>();
            std::vector<uint8> Bytes(View->ByteLength());
            View->CopyContents(Bytes.data(), Bytes.size());
            Items.reserve(Bytes.size());
            for (const uint8 Byte : Bytes)
            {
                Items.emplace_back(Byte);
            }
            Out = FReflectedValue::MakeArray(std::move(Items));
            return true;
        }
        bool bWasView = false;
        // The kind test comes first, so for a Set property the view lookup is skipped and bWasView
        // stays false. A record's array view is then refused below, because V8 does not count it
        // as a real array.
        const bool bFromView = Kind == EPropertyKind::Array &&
                               GetRecordViews().TryArrayFromView(Property, Value, Out, OutError, bWasView);
        if (bWasView)
        {
            return bFromView;
        }
        v8::Local<v8::Array> Elements;
        if (Value->IsArray())
        {
            Elements = Value.As<v8::Array>();
        }
        else if (Value->IsSet())
        {
            // AsArray takes a snapshot in insertion order, so both sources share the loop below.
            Elements = Value.As<v8::Set>()->AsArray();
        }
        else
        {
            OutError =
                FString(Kind == EPropertyKind::Array ? "expects an array" : "expects a Set or an array") +
                Got(Value);
            return false;
        }
        Items.resize(Elements->Length());
        for (uint32 Index = 0; Index < Elements->Length(); ++Index)
        {
            v8::Local<v8::Value> Element;
            // Reading can run a getter, and converting can run more script inside the element.
            // Either failure gets the same index prefix. A hole reads as undefined, which most
            // inner kinds refuse.
            if (!TakeOrKeepThrow(Isolate, Catch, Elements->Get(Current, Index), Element, OutError) ||
                !ToReflected(Inner, Element, Items[Index], OutError))
            {
                OutError = "element " + std::to_string(Index) + " " + OutError;
                return false;
            }
        }
        // Set properties also receive a plain list. Duplicates in a script array are not removed
        // here.
        Out = FReflectedValue::MakeArray(std::move(Items));
        return true;
    }
    case EPropertyKind::Map:
    {
        const auto& MapProperty = static_cast<const FMapProperty&>(Property);
        const FProperty& KeyProperty = *MapProperty.GetKeyProp();
        const FProperty& ValueProperty = *MapProperty.GetValueProp();
        std::vector<std::pair<FReflectedValue, FReflectedValue>> Pairs;
        // Shared by the Map and the plain object branch, so both report key and value errors in
        // the same form. A false return leaves OutError filled in.
        const auto AddPair = [&](v8::Local<v8::Value> Key, v8::Local<v8::Value> Item)
        {
            FReflectedValue ConvertedKey;
            FReflectedValue ConvertedValue;
            if (!ToReflected(KeyProperty, Key, ConvertedKey, OutError))
            {
                OutError = "key " + OutError;
                return false;
            }
            if (!ToReflected(ValueProperty, Item, ConvertedValue, OutError))
            {
                OutError = "value of key " + ToUtf8(Isolate, Key) + " " + OutError;
                return false;
            }
            Pairs.emplace_back(std::move(ConvertedKey), std::move(ConvertedValue));
            return true;
        };
        if (Value->IsMap())
        {
            // AsArray flattens the map into key, value, key, value. Two entries give length 4,
            // read at Index 0 and 2. It is a copy, so script that runs during conversion cannot
            // shift the entries.
            const v8::Local<v8::Array> Flat = Value.As<v8::Map>()->AsArray();
            for (uint32 Index = 0; Index + 1 < Flat->Length(); Index += 2)
            {
                if (!AddPair(Flat->Get(Current, Index).ToLocalChecked(),
                             Flat->Get(Current, Index + 1).ToLocalChecked()))
                {
                    return false;
                }
            }
        }
        else if (IsPlainObject(Value))
        {
            // Property names are strings: numeric keys are read back from their text.
            const v8::Local<v8::Object> Object = Value.As<v8::Object>();
            v8::Local<v8::Array> Names;
            if (!TakeOrKeepThrow(Isolate, Catch, Object->GetOwnPropertyNames(Current), Names, OutError))
            {
                return false;
            }
            for (uint32 Index = 0; Index < Names->Length(); ++Index)
            {
                const v8::Local<v8::Value> Name = Names->Get(Current, Index).ToLocalChecked();
                v8::Local<v8::Value> Key = Name;
                // V8 lists index-like names as numbers, so { 5: x } yields the number 5. Turning
                // it into "5" first lets maps with string keys accept it.
                if (!Name->IsString())
                {
                    Key = Name->ToString(Current).ToLocalChecked();
                }
                // Numeric key kinds need a number, since the conversion refuses strings. Other
                // kinds keep the text, so a map with Bool keys has to be given as a Map.
                if (IsIntegerKind(KeyProperty.GetKind()) || KeyProperty.GetKind() == EPropertyKind::Float ||
                    KeyProperty.GetKind() == EPropertyKind::Double)
                {
                    const FString Text = ToUtf8(Isolate, Key);
                    char* End = nullptr;
                    const double Number = std::strtod(Text.c_str(), &End);
                    // The whole text has to be consumed: "12" becomes 12, while "12px" stops early
                    // and is refused. Empty text needs its own test, because strtod then stops at
                    // the start, which is also the end, and would pass as 0.
                    if (Text.empty() || End != Text.c_str() + Text.size())
                    {
                        OutError = "key '" + Text + "' expects a number";
                        return false;
                    }
                    Key = v8::Number::New(Isolate, Number);
                }
                v8::Local<v8::Value> Item;
                // Reads by the original name, not by Key, which may have been replaced by a number
                // above.
                if (!TakeOrKeepThrow(Isolate, Catch, Object->Get(Current, Name), Item, OutError))
                {
                    OutError = "value of key " + ToUtf8(Isolate, Key) + " " + OutError;
                    return false;
                }
                if (!AddPair(Key, Item))
                {
                    return false;
                }
            }
        }
        else
        {
            OutError = "expects a Map or an object of keys" + Got(Value);
            return false;
        }
        Out = FReflectedValue::MakeMap(std::move(Pairs));
        return true;
    }
    case EPropertyKind::Delegate:
        if (Value->IsNullOrUndefined())
        {
            // An empty value stands for an unbound delegate; ToJs turns it back into null.
            Out = FReflectedValue();
            return true;
        }
        if (!Value->IsFunction())
        {
            OutError = "expects a function or null" + Got(Value);
            return false;
        }
        // The signature comes from the property, because a script function carries no parameter
        // types of its own.
        Out = FReflectedValue::MakeDelegate(
            DelegateForFunction(Value.As<v8::Function>(),
                                static_cast<const FDelegateProperty&>(Property).GetSignatureFunction()));
        return true;
    case EPropertyKind::MulticastDelegate:
    {
        const UFunction* Signature =
            static_cast<const FMulticastDelegateProperty&>(Property).GetSignatureFunction();
        // Three forms are accepted: nothing, one function, or an array of functions. A single
        // function is passed on as one delegate and not as a list of one.
        if (Value->IsNullOrUndefined())
        {
            Out = FReflectedValue();
            return true;
        }
        if (Value->IsFunction())
        {
            Out = FReflectedValue::MakeDelegate(DelegateForFunction(Value.As<v8::Function>(), Signature));
            return true;
        }
        if (!Value->IsArray())
        {
            OutError = "expects a function, an array of functions or null" + Got(Value);
            return false;
        }
        const v8::Local<v8::Array> Handlers = Value.As<v8::Array>();
        std::vector<FReflectedValue> Items;
        for (uint32 Index = 0; Index < Handlers->Length(); ++Index)
        {
            v8::Local<v8::Value> Handler;
            if (!TakeOrKeepThrow(Isolate, Catch, Handlers->Get(Current, Index), Handler, OutError))
            {
                OutError = "element " + std::to_string(Index) + " " + OutError;
                return false;
            }
            // Null entries are refused too, unlike null for the whole value. One bad entry fails
            // the whole list.
            if (!Handler->IsFunction())
            {
                OutError = "element " + std::to_string(Index) + " expects a function" + Got(Handler);
                return false;
            }
            Items.push_back(
                FReflectedValue::MakeDelegate(DelegateForFunction(Handler.As<v8::Function>(), Signature)));
        }
        Out = FReflectedValue::MakeArray(std::move(Items));
        return true;
    }
    }
    // Reached only for kinds without a case above, since each case returns.
    OutError = FString("cannot take a ") + LexToString(Kind) + " from script";
    return false;
}

// Goes the other way from ToReflected and is also driven by the property's kind. Containers and
// structs call it again for their parts. The results are new script values, except that mesh
// records become views and objects, classes and delegates go through the bridge's own lookups.
v8::Local<v8::Value> FReflectionBridge::ToJs(const FProperty& Property, const FReflectedValue& Value)
{
    const v8::Local<v8::Context> Current = GetContext();
    const EPropertyKind Kind = Property.GetKind();
    // An unbound delegate reads as null, the value a script assigns to clear it; other kinds read
    // as undefined.
    if (Value.IsNone())
    {
        return Kind == EPropertyKind::Delegate ? v8::Local<v8::Value>(v8::Null(Isolate))
                                               : v8::Local<v8::Value>(v8::Undefined(Isolate));
    }
    switch (Kind)
    {
    case EPropertyKind::Bool:
        return v8::Boolean::New(Isolate, Value.AsBool());
    case EPropertyKind::Int64:
    {
        const int64 Number = Value.AsInt64();
        // 9007199254740991 comes back as a number and 9007199254740992 as a BigInt, so the script
        // type depends on the value. Taking the absolute value as a double avoids the integer
        // overflow that the lowest int64 would cause.
        if (std::fabs(static_cast<double>(Number)) > MaxSafeInteger)
        {
            return v8::BigInt::New(Isolate, Number);
        }
        return v8::Number::New(Isolate, static_cast<double>(Number));
    }
    case EPropertyKind::UInt64:
    {
        // Has its own case because values from 2^63 up do not fit the signed read used for the
        // other integers.
        uint64 Number = 0;
        Value.TryGetUInt64(Number);
        if (static_cast<double>(Number) > MaxSafeInteger)
        {
            return v8::BigInt::NewFromUnsigned(Isolate, Number);
        }
        return v8::Number::New(Isolate, static_cast<double>(Number));
    }
    case EPropertyKind::Int8:
    case EPropertyKind::Int16:
    case EPropertyKind::Int32:
    case EPropertyKind::UInt8:
    case EPropertyKind::UInt16:
    case EPropertyKind::UInt32:
    case EPropertyKind::Enum:
        // These kinds fit a script number exactly, apart from enum values beyond 2^53. Enums cross
        // as their number; ToReflected takes that number back as well as a name.
        return v8::Number::New(Isolate, static_cast<double>(Value.AsInt64()));
    case EPropertyKind::Float:
    case EPropertyKind::Double:
        return v8::Number::New(Isolate, Value.AsDouble());
    case EPropertyKind::String:
        return ToV8(Isolate, Value.AsString());
    case EPropertyKind::Struct:
    {
        const UScriptStruct* Struct = static_cast<const FStructProperty&>(Property).GetStruct();
        if (IsByteBufferStruct(Struct))
        {
            return ByteBufferToJs(Struct, Value);
        }
        // Null when the value was built from a script object, as ToReflected does; the fields are
        // then looked up by name below.
        const FReflectedStructValue* Boxed = Value.GetStruct();
        // Mesh records hold arrays of many thousand elements: scripts get a view on the native
        // record instead of a script object per vertex.
        if (Boxed && Boxed->Data && FRecordViews::IsViewedStruct(Struct))
        {
            // The view shares Boxed->Data instead of copying it. Structs that are not viewed
            // become copies below, so edits to those objects do not reach the native value.
            return GetRecordViews().MakeRecordView(Struct, Boxed->Data);
        }
        const v8::Local<v8::Object> Fields = v8::Object::New(Isolate);
        for (const FProperty* Field : Struct->GetAllProperties())
        {
            FReflectedValue FieldValue;
            if (Boxed && Boxed->Data)
            {
                FieldValue = Field->GetValueInContainer(Boxed->Data.get());
            }
            else if (const FReflectedValue* Found = Value.FindField(Field->GetName()))
            {
                FieldValue = *Found;
            }
            else
            {
                // A field the script left out stays absent instead of appearing as undefined.
                continue;
            }
            // Defines the property directly on the object, so a setter on a prototype cannot
            // intercept it.
            Fields->CreateDataProperty(Current, ToV8(Isolate, Field->GetName()), ToJs(*Field, FieldValue))
                .Check();
        }
        return Fields;
    }
    case EPropertyKind::Object:
    case EPropertyKind::WeakObject:
    case EPropertyKind::Class:
    {
        UObject* Object = Value.AsObject();
        // A class held in an object property also reaches script as its constructor, matching
        // ToReflected, which accepts a constructor for object properties.
        if (Kind == EPropertyKind::Class || Cast<UClass>(Object))
        {
            UClass* Class = Cast<UClass>(Object);
            // A class that is no longer valid reads as null, so script does not get a constructor
            // for it.
            return Class && IsValid(Class) ? v8::Local<v8::Value>(GetClassFunction(Class))
                                           : v8::Local<v8::Value>(v8::Null(Isolate));
        }
        return WrapObject(Object);
    }
    case EPropertyKind::Array:
    {
        const FProperty& Inner = *static_cast<const FArrayProperty&>(Property).GetInner();
        const std::vector<FReflectedValue>& Items = Value.GetItems();
        if (Inner.GetKind() == EPropertyKind::UInt8)
        {
            // The bytes are copied into a new buffer, so writing to the typed array leaves the
            // native array unchanged.
            const v8::Local<v8::ArrayBuffer> Buffer = v8::ArrayBuffer::New(Isolate, Items.size());
            auto* Bytes = static_cast<uint8*>(Buffer->GetBackingStore()->Data());
            for (size_t Index = 0; Index < Items.size(); ++Index)
            {
                Bytes[Index] = static_cast<uint8>(Items[Index].AsInt64());
            }
            return v8::Uint8Array::New(Buffer, 0, Items.size());
        }
        const v8::Local<v8::Array> Array = v8::Array::New(Isolate, static_cast<int>(Items.size()));
        for (size_t Index = 0; Index < Items.size(); ++Index)
        {
            // Elements convert one by one, so an array of viewed structs gives an ordinary array
            // in which boxed elements become views, each with its own record.
            Array->Set(Current, static_cast<uint32>(Index), ToJs(Inner, Items[Index])).Check();
        }
        return Array;
    }
    case EPropertyKind::Set:
    {
        const FProperty& Element = *static_cast<const FSetProperty&>(Property).GetElementProp();
        const v8::Local<v8::Set> Set = v8::Set::New(Isolate);
        for (const FReflectedValue& Item : Value.GetItems())
        {
            // Struct elements become new objects, so a script can iterate over them but cannot
            // find one with has() using an object of its own.
            Set->Add(Current, ToJs(Element, Item)).ToLocalChecked();
        }
        return Set;
    }
    case EPropertyKind::Map:
    {
        const auto& MapProperty = static_cast<const FMapProperty&>(Property);
        const v8::Local<v8::Map> Map = v8::Map::New(Isolate);
        for (int32 Index = 0; Index < Value.Num(); ++Index)
        {
            // Keys and items are parallel lists, matched by index. Keys keep the type of their
            // property: an integer key is found with get(5), not get("5").
            Map->Set(Current, ToJs(*MapProperty.GetKeyProp(), Value.GetMapKeys()[static_cast<size_t>(Index)]),
                     ToJs(*MapProperty.GetValueProp(), Value.GetItems()[static_cast<size_t>(Index)]))
                .ToLocalChecked();
        }
        return Map;
    }
    case EPropertyKind::Delegate:
        return Value.GetDelegate() ? FunctionOfDelegate(*Value.GetDelegate())
                                   : v8::Local<v8::Value>(v8::Null(Isolate));
    case EPropertyKind::MulticastDelegate:
    {
        // Outside an object (a parameter): the script functions among the bindings.
        const v8::Local<v8::Array> Handlers = v8::Array::New(Isolate);
        uint32 Next = 0;
        for (const FReflectedValue& Item : Value.GetItems())
        {
            if (const FScriptDelegate* Delegate = Item.GetDelegate())
            {
                const v8::Local<v8::Value> Function = FunctionOfDelegate(*Delegate);
                // Bindings that have no script function behind them are left out. Next counts
                // separately from the loop for that reason, so the result has no holes but may be
                // shorter than the binding list.
                if (Function->IsFunction())
                {
                    Handlers->Set(Current, Next++, Function).Check();
                }
            }
        }
        return Handlers;
    }
    }
    // Kinds without a case read as undefined, whereas ToReflected reports an error for them.
    return v8::Undefined(Isolate);
}
} // namespace puerts
