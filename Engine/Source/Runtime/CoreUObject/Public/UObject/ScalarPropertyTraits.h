// Traits of bools, numbers, strings, registered enums and registered structs.
#pragma once
#include "UObject/PropertyTraitsCore.h"
#include <memory>
#include <string>

// Bool has its own traits because the numeric template excludes it; text goes through ParseBool
// and values through TryGetBool rather than ConvertNumber.
template <> struct TValueTraits<bool> : TPlainValueTraits<bool>
{
    static constexpr EPropertyKind PropertyKind = EPropertyKind::Bool;
    static FReflectedValue ToValue(bool Value) { return FReflectedValue(Value); }
    static bool FromValue(const FReflectedValue& Value, bool& Out, FString& OutError)
    {
        if (!Value.TryGetBool(Out))
        {
            OutError = ReflectionPrivate::DescribeMismatch("a bool", Value);
            return false;
        }
        return true;
    }
    static bool ImportText(const FString& Text, bool& Out, FString& OutError)
    {
        if (!ReflectionPrivate::ParseBool(Text, Out))
        {
            OutError = "not a bool: \"" + Text + "\"";
            return false;
        }
        return true;
    }
    static std::unique_ptr<FProperty> MakeProperty(FString Name, int32 Offset, EPropertyFlags Flags)
    {
        return std::make_unique<TPropertyImpl<bool, FProperty>>(std::move(Name), Offset, Flags);
    }
};

// Covers the integer and floating-point types with one template. The conversion to T sits in
// ConvertNumber, which both FromValue and ImportText end in, so text and script values are held to
// the same rules.
template <class T>
struct TValueTraits<T, std::enable_if_t<std::is_arithmetic_v<T> && !std::is_same_v<T, bool>>>
    : TPlainValueTraits<T>
{
    static constexpr EPropertyKind PropertyKind = ReflectionPrivate::NumericKind<T>();
    static FReflectedValue ToValue(T Value) { return FReflectedValue(Value); }
    static bool FromValue(const FReflectedValue& Value, T& Out, FString& OutError)
    {
        return ReflectionPrivate::ConvertNumber(Value, Out, OutError);
    }
    // Text is parsed into the widest type of T's family and then narrowed by FromValue. For an
    // int8, "300" parses as the int64 300, and whether it fits is left to ConvertNumber.
    static bool ImportText(const FString& Text, T& Out, FString& OutError)
    {
        // Starts as None, which doubles as the mark for text that did not parse; a successful
        // parse replaces it with a numeric kind, even for the value 0.
        FReflectedValue Parsed;
        if constexpr (std::is_floating_point_v<T>)
        {
            double D = 0;
            if (ReflectionPrivate::ParseDouble(Text, D))
            {
                Parsed = FReflectedValue(D);
            }
        }
        else if constexpr (std::is_signed_v<T>)
        {
            int64 I = 0;
            if (ReflectionPrivate::ParseInteger(Text, I))
            {
                Parsed = FReflectedValue(I);
            }
        }
        else
        {
            // Unsigned types get their own parser because the upper half of uint64, such as
            // 18446744073709551615, does not fit in an int64.
            uint64 U = 0;
            if (ReflectionPrivate::ParseUnsigned(Text, U))
            {
                Parsed = FReflectedValue(U);
            }
        }
        if (Parsed.IsNone())
        {
            OutError = "not a number: \"" + Text + "\"";
            return false;
        }
        return FromValue(Parsed, Out, OutError);
    }
    static std::unique_ptr<FProperty> MakeProperty(FString Name, int32 Offset, EPropertyFlags Flags)
    {
        return std::make_unique<TPropertyImpl<T, FProperty>>(std::move(Name), Offset, Flags);
    }
};

template <> struct TValueTraits<FString> : TPlainValueTraits<FString>
{
    static constexpr EPropertyKind PropertyKind = EPropertyKind::String;
    static FReflectedValue ToValue(const FString& Value) { return FReflectedValue(Value); }
    static bool FromValue(const FReflectedValue& Value, FString& Out, FString& OutError)
    {
        if (!Value.TryGetString(Out))
        {
            OutError = ReflectionPrivate::DescribeMismatch("a string", Value);
            return false;
        }
        return true;
    }
    // Text is taken verbatim, including quotes, spaces and the empty string, so this import cannot
    // fail and leaves the error parameter unnamed.
    static bool ImportText(const FString& Text, FString& Out, FString&)
    {
        Out = Text;
        return true;
    }
    static std::unique_ptr<FProperty> MakeProperty(FString Name, int32 Offset, EPropertyFlags Flags)
    {
        return std::make_unique<TPropertyImpl<FString, FProperty>>(std::move(Name), Offset, Flags);
    }
};

// Adds the enum lookup to the generic property. StaticEnum is asked on each call rather than at
// construction, so creating the property does not require the enum to be registered yet.
template <class T> class TEnumProperty : public TPropertyImpl<T, FEnumProperty>
{
public:
    using TPropertyImpl<T, FEnumProperty>::TPropertyImpl;
    UEnum* GetEnum() const override { return StaticEnum<T>(); }
};

// Values leave as integers but are accepted back as either an enumerator name or a number.
template <CReflectedEnum T> struct TValueTraits<T> : TPlainValueTraits<T>
{
    using FUnderlying = std::underlying_type_t<T>;
    static constexpr EPropertyKind PropertyKind = EPropertyKind::Enum;
    static FReflectedValue ToValue(T Value) { return FReflectedValue(static_cast<int64>(Value)); }
    static bool FromValue(const FReflectedValue& Value, T& Out, FString& OutError)
    {
        // A string is treated purely as a name here, so the string "2" is looked up as an
        // enumerator called 2. Only ImportText tries digits first.
        if (Value.GetKind() == EReflectedValueKind::String)
        {
            int64 Found = 0;
            if (!StaticEnum<T>()->FindValueByName(Value.AsString(), Found))
            {
                OutError = "no enumerator named \"" + Value.AsString() + "\"";
                return false;
            }
            Out = static_cast<T>(Found);
            return true;
        }
        // Converting through the underlying type applies that type's limits before the cast. The
        // number is not compared with the registered entries, so Out can hold a value that has no
        // enumerator name.
        FUnderlying Raw{};
        if (!ReflectionPrivate::ConvertNumber(Value, Raw, OutError))
        {
            return false;
        }
        Out = static_cast<T>(Raw);
        return true;
    }
    static bool ImportText(const FString& Text, T& Out, FString& OutError)
    {
        // Numbers are tried before names: "2" becomes an Int value and takes the numeric path,
        // while "Red" fails to parse and is looked up by name.
        int64 Number = 0;
        if (ReflectionPrivate::ParseInteger(Text, Number))
        {
            return FromValue(FReflectedValue(Number), Out, OutError);
        }
        return FromValue(FReflectedValue(Text), Out, OutError);
    }
    static std::unique_ptr<FProperty> MakeProperty(FString Name, int32 Offset, EPropertyFlags Flags)
    {
        return std::make_unique<TEnumProperty<T>>(std::move(Name), Offset, Flags);
    }
};

// Resolves the struct on demand, as TEnumProperty does for enums, so registration order between a
// struct and its users does not matter.
template <class T> class TStructProperty : public TPropertyImpl<T, FStructProperty>
{
public:
    using TPropertyImpl<T, FStructProperty>::TPropertyImpl;
    UScriptStruct* GetStruct() const override { return StaticStruct<T>(); }
};

// Does not build on TPlainValueTraits because a struct may hold object references, which must be
// reported to the collector field by field.
template <CReflectedStruct T> struct TValueTraits<T>
{
    static constexpr EPropertyKind PropertyKind = EPropertyKind::Struct;
    static FReflectedValue ToValue(const T& Value)
    {
        // Boxes a copy, so later changes to the original do not show in the value, and the box can
        // outlive it.
        return FReflectedValue::MakeStruct(StaticStruct<T>(), std::make_shared<const T>(Value));
    }
    static bool FromValue(const FReflectedValue& Value, T& Out, FString& OutError)
    {
        UScriptStruct* Struct = StaticStruct<T>();
        if (const FReflectedStructValue* Boxed = Value.GetStruct())
        {
            // The struct pointer must match exactly, since it is the only evidence that the void
            // data is a T; the cast below depends on it. An empty box is refused as well.
            if (Boxed->Struct != Struct || !Boxed->Data)
            {
                OutError = "expects a " + Struct->GetName() + " struct";
                return false;
            }
            Out = *static_cast<const T*>(Boxed->Data.get());
            return true;
        }
        if (Value.GetKind() == EReflectedValueKind::Map)
        {
            // Working on a copy of Out has two effects: a failure halfway leaves Out untouched,
            // and fields that are not written keep their current values. From {X=1, Y=2}, writing
            // only Y=5 gives {X=1, Y=5}.
            T Copy = Out;
            if (!Struct->SetFromFieldMap(&Copy, Value, OutError))
            {
                return false;
            }
            Out = std::move(Copy);
            return true;
        }
        OutError = ReflectionPrivate::DescribeMismatch("a struct or a field map", Value);
        return false;
    }
    static bool ImportText(const FString& Text, T& Out, FString& OutError)
    {
        // As with field maps, the import starts from the current value and is committed only on
        // success.
        T Copy = Out;
        if (!StaticStruct<T>()->ImportText(Text, &Copy, OutError))
        {
            return false;
        }
        Out = std::move(Copy);
        return true;
    }
    // The answer depends on T's registered properties, so a reference held in an unregistered
    // member is not counted here or visited below.
    static bool ContainsObjectReference() { return !StaticStruct<T>()->GetReferenceProperties().empty(); }
    static void AddReferencedObjects(T& Value, FReferenceCollector& Collector)
    {
        for (const FProperty* Property : StaticStruct<T>()->GetReferenceProperties())
        {
            // Value is the container here: the property adds its offset, measured from the start
            // of T, to reach the field inside this instance.
            Property->AddReferencedObjects(Property->ContainerPtrToValuePtr(&Value), Collector);
        }
    }
    static std::unique_ptr<FProperty> MakeProperty(FString Name, int32 Offset, EPropertyFlags Flags)
    {
        return std::make_unique<TStructProperty<T>>(std::move(Name), Offset, Flags);
    }
};
