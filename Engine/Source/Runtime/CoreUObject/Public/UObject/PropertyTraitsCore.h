// The frame of the property traits: type concepts, the TValueTraits primary template, the
// property implementation every traits specialisation shares, and number conversions.
#pragma once
#include "CoreTypes.h"
#include "UObject/Class.h"
#include "UObject/CoreStructs.h"
#include "UObject/GarbageCollection.h"
#include "UObject/ObjectGlobals.h"
#include "UObject/Property.h"
#include "UObject/ReflectedValue.h"
#include "UObject/ScriptDelegates.h"
#include "UObject/WeakObjectPtr.h"
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

// Declared beside a reflected struct or enum (outside any class); defined by the matching
// VELMORA_REGISTER_STRUCT / VELMORA_REGISTER_ENUM. Found by argument-dependent lookup.
#define VELMORA_DECLARE_STRUCT(TStruct) UScriptStruct* VelmoraGetStaticStruct(TStruct*)
// The parameter exists for its type alone, which selects the overload; callers pass a typed null.
// The macro leaves out the semicolon, so the place of use writes it.
#define VELMORA_DECLARE_ENUM(TEnum) UEnum* VelmoraGetStaticEnum(TEnum*)

// Satisfied only if the declaration is visible when the concept is first checked for T, so the
// declaring macro must come before any property or traits use of that struct.
template <class T>
concept CReflectedStruct = requires
{
    {
        VelmoraGetStaticStruct(static_cast<T*>(nullptr))
        } -> std::same_as<UScriptStruct*>;
};
// An enum without its declaration fails this concept even though it is an enum, so it cannot slip
// through as a plain integer.
template <class T>
concept CReflectedEnum = std::is_enum_v<T> && requires
{
    {
        VelmoraGetStaticEnum(static_cast<T*>(nullptr))
        } -> std::same_as<UEnum*>;
};
// Conversion to a base pointer needs the full class definition: a pointer to a class that is only
// forward declared fails here. UClass pointers convert to UObject too and are excluded explicitly.
template <class T>
concept CObjectPointer = std::is_pointer_v<T> && std::is_convertible_v<T, const UObject*> &&
    !std::is_convertible_v<T, const UClass*>;
template <class T>
concept CScriptDelegate = std::is_base_of_v<FScriptDelegate, T> && requires
{
    T::GetSignature();
};
template <class T>
concept CMulticastScriptDelegate = std::is_base_of_v<FMulticastScriptDelegate, T> && requires
{
    T::GetSignature();
};

template <CReflectedStruct T> UScriptStruct* StaticStruct()
{
    return VelmoraGetStaticStruct(static_cast<T*>(nullptr));
}
template <CReflectedEnum T> UEnum* StaticEnum()
{
    return VelmoraGetStaticEnum(static_cast<T*>(nullptr));
}

// The second parameter gives partial specialisations a place for an enable_if condition;
// concept-constrained ones can leave it at void.
template <class T, class Enable = void> struct TValueTraits
{
    // The condition depends on T, so it fails only when an unsupported type is actually used. A
    // plain false could be rejected as soon as the template is parsed.
    static_assert(sizeof(T) == 0, "This type cannot be reflected; register it as a struct or enum first");
};

// Implements a property's virtual operations through TValueTraits<T>.
template <class T, class TBase> class TPropertyImpl : public TBase
{
public:
    using TBase::TBase;
    // The void pointer is cast without a check. It must point to a live value of exactly T, which
    // is why the offset and the property type have to come from the same member.
    FReflectedValue GetValue(const void* ValuePtr) const override
    {
        return TValueTraits<T>::ToValue(*static_cast<const T*>(ValuePtr));
    }
    bool SetValue(void* ValuePtr, const FReflectedValue& Value, FString& OutError) const override
    {
        return TValueTraits<T>::FromValue(Value, *static_cast<T*>(ValuePtr), OutError);
    }
    bool ImportText(const FString& Text, void* ValuePtr, FString& OutError) const override
    {
        return TValueTraits<T>::ImportText(Text, *static_cast<T*>(ValuePtr), OutError);
    }
    bool CanImportText(const FString& Text, FString& OutError) const override
    {
        // Parsing into a temporary leaves real data alone. It requires T to be default
        // constructible, and the braces keep plain numbers and pointers from starting
        // indeterminate.
        T Scratch{};
        return TValueTraits<T>::ImportText(Text, Scratch, OutError);
    }
    bool ImportTextAsValue(const FString& Text, FReflectedValue& OutValue, FString& OutError) const override
    {
        T Scratch{};
        if (!TValueTraits<T>::ImportText(Text, Scratch, OutError))
        {
            return false;
        }
        // Reached only after a successful parse, so OutValue keeps its former content on failure.
        OutValue = TValueTraits<T>::ToValue(Scratch);
        return true;
    }
    bool ContainsObjectReference() const override { return TValueTraits<T>::ContainsObjectReference(); }
    void AddReferencedObjects(void* ValuePtr, FReferenceCollector& Collector) const override
    {
        TValueTraits<T>::AddReferencedObjects(*static_cast<T*>(ValuePtr), Collector);
    }

protected:
    EPropertyKind Kind() const override { return TValueTraits<T>::PropertyKind; }
};

namespace ReflectionPrivate
{
bool ParseInteger(const FString& Text, int64& OutValue);
bool ParseUnsigned(const FString& Text, uint64& OutValue);
bool ParseDouble(const FString& Text, double& OutValue);
bool ParseBool(const FString& Text, bool& OutValue);
FString DescribeMismatch(const char* Expected, const FReflectedValue& Value);
bool IsNoneText(const FString& Text);

// Chooses by width and signedness, not by type name, so a long becomes Int32 where it has 4 bytes
// and Int64 where it has 8. A bool would come out as UInt8 and must get its kind elsewhere.
template <class T> constexpr EPropertyKind NumericKind()
{
    if constexpr (std::is_floating_point_v<T>)
    {
        return sizeof(T) == 4 ? EPropertyKind::Float : EPropertyKind::Double;
    }
    else if constexpr (std::is_signed_v<T>)
    {
        return sizeof(T) == 1   ? EPropertyKind::Int8
               : sizeof(T) == 2 ? EPropertyKind::Int16
               : sizeof(T) == 4 ? EPropertyKind::Int32
                                : EPropertyKind::Int64;
    }
    else
    {
        return sizeof(T) == 1   ? EPropertyKind::UInt8
               : sizeof(T) == 2 ? EPropertyKind::UInt16
               : sizeof(T) == 4 ? EPropertyKind::UInt32
                                : EPropertyKind::UInt64;
    }
}

// Reads through the widest type of T's family, checks the range there and only then narrows. Each
// failure returns before Out is written, so the caller's value survives.
template <class T> bool ConvertNumber(const FReflectedValue& Value, T& Out, FString& OutError)
{
    if constexpr (std::is_floating_point_v<T>)
    {
        double D = 0;
        if (!Value.TryGetDouble(D))
        {
            OutError = DescribeMismatch("a number", Value);
            return false;
        }
        // Infinity and NaN pass on purpose of the isfinite test, since a float can hold them. A
        // finite 1e39 is rejected for float, whose maximum is about 3.4e38; for double the
        // comparison can never be true.
        if (std::isfinite(D) && std::fabs(D) > static_cast<double>(std::numeric_limits<T>::max()))
        {
            OutError = "number out of range";
            return false;
        }
        // Precision may still be lost without an error: 16777217 stored in a float becomes
        // 16777216.
        Out = static_cast<T>(D);
        return true;
    }
    else if constexpr (std::is_signed_v<T>)
    {
        int64 I = 0;
        if (!Value.TryGetInt64(I))
        {
            // Separates a number that could not be read as int64 from a value that is no number at
            // all, so the message names the right cause.
            OutError = Value.IsNumeric() ? "number out of range" : DescribeMismatch("an integer", Value);
            return false;
        }
        // The comparison must happen before narrowing. For int8, 300 is above 127 and fails here;
        // cast first, it would become 44 and look valid. For int64 neither side can be true.
        if (I < static_cast<int64>(std::numeric_limits<T>::min()) ||
            I > static_cast<int64>(std::numeric_limits<T>::max()))
        {
            OutError = "number out of range";
            return false;
        }
        Out = static_cast<T>(I);
        return true;
    }
    else
    {
        uint64 U = 0;
        if (!Value.TryGetUInt64(U))
        {
            OutError =
                Value.IsNumeric() ? "number out of range" : DescribeMismatch("an unsigned integer", Value);
            return false;
        }
        // For uint8, 256 is above 255 and is refused; the cast alone would wrap it to 0.
        if (U > static_cast<uint64>(std::numeric_limits<T>::max()))
        {
            OutError = "number out of range";
            return false;
        }
        Out = static_cast<T>(U);
        return true;
    }
}

// Reads an object value that must be of Class (or a subclass) or null.
bool ConvertObject(const FReflectedValue& Value, const UClass* Class, UObject*& Out, FString& OutError);
// Reads a class value that must derive from MetaClass, or null.
bool ConvertClass(const FReflectedValue& Value, const UClass* MetaClass, UClass*& Out, FString& OutError);
// Callers static_cast Out to the C++ type behind Class without a further check, so success has to
// mean an object of that class, a subclass or null.
bool ImportObjectText(const FString& Text, const UClass* Class, UObject*& Out, FString& OutError);

} // namespace ReflectionPrivate

// Shared parts of traits for types without object references.
template <class T> struct TPlainValueTraits
{
    static constexpr bool ContainsObjectReference() { return false; }
    // The empty body is still required: TPropertyImpl overrides a pure virtual by calling this for
    // every T, so traits without it would not compile.
    static void AddReferencedObjects(T&, FReferenceCollector&) {}
};
