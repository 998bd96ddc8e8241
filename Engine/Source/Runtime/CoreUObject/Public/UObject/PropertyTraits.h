// How each supported C++ type maps to a property: conversion from and to FReflectedValue, text
// import for script defaults, and the object references the collector follows. The builders
// deduce properties from member and parameter types through TValueTraits, so a registration
// always matches the declared type; an unsupported type fails to compile.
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
#include <map>
#include <memory>
#include <set>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

// Declared beside a reflected struct or enum (outside any class); defined by the matching
// VELMORA_REGISTER_STRUCT / VELMORA_REGISTER_ENUM. Found by argument-dependent lookup.
#define VELMORA_DECLARE_STRUCT(TStruct) UScriptStruct* VelmoraGetStaticStruct(TStruct*)
#define VELMORA_DECLARE_ENUM(TEnum) UEnum* VelmoraGetStaticEnum(TEnum*)

template <class T>
concept CReflectedStruct = requires
{
    {
        VelmoraGetStaticStruct(static_cast<T*>(nullptr))
        } -> std::same_as<UScriptStruct*>;
};
template <class T>
concept CReflectedEnum = std::is_enum_v<T> && requires
{
    {
        VelmoraGetStaticEnum(static_cast<T*>(nullptr))
        } -> std::same_as<UEnum*>;
};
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

template <class T, class Enable = void> struct TValueTraits
{
    static_assert(sizeof(T) == 0, "This type cannot be reflected; register it as a struct or enum first");
};

// Implements a property's virtual operations through TValueTraits<T>.
template <class T, class TBase> class TPropertyImpl : public TBase
{
public:
    using TBase::TBase;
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
        T Scratch{};
        return TValueTraits<T>::ImportText(Text, Scratch, OutError);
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
        if (std::isfinite(D) && std::fabs(D) > static_cast<double>(std::numeric_limits<T>::max()))
        {
            OutError = "number out of range";
            return false;
        }
        Out = static_cast<T>(D);
        return true;
    }
    else if constexpr (std::is_signed_v<T>)
    {
        int64 I = 0;
        if (!Value.TryGetInt64(I))
        {
            OutError = Value.IsNumeric() ? "number out of range" : DescribeMismatch("an integer", Value);
            return false;
        }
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
bool ImportObjectText(const FString& Text, const UClass* Class, UObject*& Out, FString& OutError);

template <class TElement, class TContainer>
bool FillFromArray(const FReflectedValue& Value, TContainer& Out, FString& OutError)
{
    if (Value.GetKind() != EReflectedValueKind::Array)
    {
        OutError = DescribeMismatch("an array", Value);
        return false;
    }
    TContainer Result;
    int32 Index = 0;
    for (const FReflectedValue& Item : Value.GetItems())
    {
        TElement Element{};
        if (!TValueTraits<TElement>::FromValue(Item, Element, OutError))
        {
            OutError = "element " + std::to_string(Index) + ": " + OutError;
            return false;
        }
        if constexpr (requires { Result.push_back(std::move(Element)); })
        {
            Result.push_back(std::move(Element));
        }
        else
        {
            Result.insert(std::move(Element));
        }
        ++Index;
    }
    Out = std::move(Result);
    return true;
}

// Sets and map keys cannot be cleared in place: entries naming a garbage object are erased.
template <class TContainer, class TKeyOf>
void CollectKeys(TContainer& Container, FReferenceCollector& Collector, TKeyOf KeyOf)
{
    using TKey = std::remove_cvref_t<decltype(KeyOf(*Container.begin()))>;
    if constexpr (CObjectPointer<TKey>)
    {
        for (auto It = Container.begin(); It != Container.end();)
        {
            const UObject* Object = KeyOf(*It);
            if (Object && Object->IsGarbage() && !Object->IsRooted())
            {
                It = Container.erase(It);
                continue;
            }
            Collector.AddStableReference(Object);
            ++It;
        }
    }
    else if constexpr (TValueTraits<TKey>::ContainsObjectReference())
    {
        for (auto& Entry : Container)
        {
            TKey Copy = KeyOf(Entry);
            TValueTraits<TKey>::AddReferencedObjects(Copy, Collector);
        }
    }
}
} // namespace ReflectionPrivate

// Shared parts of traits for types without object references.
template <class T> struct TPlainValueTraits
{
    static constexpr bool ContainsObjectReference() { return false; }
    static void AddReferencedObjects(T&, FReferenceCollector&) {}
};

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
    static bool ImportText(const FString& Text, T& Out, FString& OutError)
    {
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

template <class T> class TEnumProperty : public TPropertyImpl<T, FEnumProperty>
{
public:
    using TPropertyImpl<T, FEnumProperty>::TPropertyImpl;
    UEnum* GetEnum() const override { return StaticEnum<T>(); }
};

template <CReflectedEnum T> struct TValueTraits<T> : TPlainValueTraits<T>
{
    using FUnderlying = std::underlying_type_t<T>;
    static constexpr EPropertyKind PropertyKind = EPropertyKind::Enum;
    static FReflectedValue ToValue(T Value) { return FReflectedValue(static_cast<int64>(Value)); }
    static bool FromValue(const FReflectedValue& Value, T& Out, FString& OutError)
    {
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

template <class T> class TStructProperty : public TPropertyImpl<T, FStructProperty>
{
public:
    using TPropertyImpl<T, FStructProperty>::TPropertyImpl;
    UScriptStruct* GetStruct() const override { return StaticStruct<T>(); }
};

template <CReflectedStruct T> struct TValueTraits<T>
{
    static constexpr EPropertyKind PropertyKind = EPropertyKind::Struct;
    static FReflectedValue ToValue(const T& Value)
    {
        return FReflectedValue::MakeStruct(StaticStruct<T>(), std::make_shared<const T>(Value));
    }
    static bool FromValue(const FReflectedValue& Value, T& Out, FString& OutError)
    {
        UScriptStruct* Struct = StaticStruct<T>();
        if (const FReflectedStructValue* Boxed = Value.GetStruct())
        {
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
        T Copy = Out;
        if (!StaticStruct<T>()->ImportText(Text, &Copy, OutError))
        {
            return false;
        }
        Out = std::move(Copy);
        return true;
    }
    static bool ContainsObjectReference() { return !StaticStruct<T>()->GetReferenceProperties().empty(); }
    static void AddReferencedObjects(T& Value, FReferenceCollector& Collector)
    {
        for (const FProperty* Property : StaticStruct<T>()->GetReferenceProperties())
        {
            Property->AddReferencedObjects(Property->ContainerPtrToValuePtr(&Value), Collector);
        }
    }
    static std::unique_ptr<FProperty> MakeProperty(FString Name, int32 Offset, EPropertyFlags Flags)
    {
        return std::make_unique<TStructProperty<T>>(std::move(Name), Offset, Flags);
    }
};

template <class T> class TObjectPropertyImpl : public TPropertyImpl<T, FObjectProperty>
{
public:
    using TPropertyImpl<T, FObjectProperty>::TPropertyImpl;
    UClass* GetPropertyClass() const override
    {
        return std::remove_cv_t<std::remove_pointer_t<T>>::StaticClass();
    }
};

template <CObjectPointer T> struct TValueTraits<T>
{
    using FPointee = std::remove_cv_t<std::remove_pointer_t<T>>;
    static constexpr EPropertyKind PropertyKind = EPropertyKind::Object;
    static FReflectedValue ToValue(T Value) { return FReflectedValue(Value); }
    static bool FromValue(const FReflectedValue& Value, T& Out, FString& OutError)
    {
        UObject* Object = nullptr;
        if (!ReflectionPrivate::ConvertObject(Value, FPointee::StaticClass(), Object, OutError))
        {
            return false;
        }
        Out = static_cast<FPointee*>(Object);
        return true;
    }
    static bool ImportText(const FString& Text, T& Out, FString& OutError)
    {
        UObject* Object = nullptr;
        if (!ReflectionPrivate::ImportObjectText(Text, FPointee::StaticClass(), Object, OutError))
        {
            return false;
        }
        Out = static_cast<FPointee*>(Object);
        return true;
    }
    static constexpr bool ContainsObjectReference() { return true; }
    static void AddReferencedObjects(T& Value, FReferenceCollector& Collector)
    {
        UObject* Object = const_cast<FPointee*>(Value);
        Collector.AddReferencedObject(Object);
        if (!Object)
        {
            Value = nullptr;
        }
    }
    static std::unique_ptr<FProperty> MakeProperty(FString Name, int32 Offset, EPropertyFlags Flags)
    {
        return std::make_unique<TObjectPropertyImpl<T>>(std::move(Name), Offset, Flags);
    }
};

template <class T> class TWeakObjectPropertyImpl : public TPropertyImpl<TWeakObjectPtr<T>, FObjectProperty>
{
public:
    using TPropertyImpl<TWeakObjectPtr<T>, FObjectProperty>::TPropertyImpl;
    UClass* GetPropertyClass() const override { return T::StaticClass(); }
};

// Weak references are not followed: they never keep their object alive.
template <class T> struct TValueTraits<TWeakObjectPtr<T>> : TPlainValueTraits<TWeakObjectPtr<T>>
{
    static constexpr EPropertyKind PropertyKind = EPropertyKind::WeakObject;
    static FReflectedValue ToValue(const TWeakObjectPtr<T>& Value) { return FReflectedValue(Value.Get()); }
    static bool FromValue(const FReflectedValue& Value, TWeakObjectPtr<T>& Out, FString& OutError)
    {
        T* Object = nullptr;
        if (!TValueTraits<T*>::FromValue(Value, Object, OutError))
        {
            return false;
        }
        Out = Object;
        return true;
    }
    static bool ImportText(const FString& Text, TWeakObjectPtr<T>& Out, FString& OutError)
    {
        T* Object = nullptr;
        if (!TValueTraits<T*>::ImportText(Text, Object, OutError))
        {
            return false;
        }
        Out = Object;
        return true;
    }
    static std::unique_ptr<FProperty> MakeProperty(FString Name, int32 Offset, EPropertyFlags Flags)
    {
        return std::make_unique<TWeakObjectPropertyImpl<T>>(std::move(Name), Offset, Flags);
    }
};

template <class T> class TClassPropertyImpl : public TPropertyImpl<T, FClassProperty>
{
public:
    using TPropertyImpl<T, FClassProperty>::TPropertyImpl;
    UClass* GetPropertyClass() const override { return UClass::StaticClass(); }
    UClass* GetMetaClass() const override { return TValueTraits<T>::MetaClass(); }
};

// Class references: UClass* (any class) and TSubclassOf<T> (T and its subclasses).
template <class T> struct TClassValueTraits
{
    static constexpr EPropertyKind PropertyKind = EPropertyKind::Class;
    static FReflectedValue ToValue(const T& Value) { return FReflectedValue(static_cast<UClass*>(Value)); }
    static bool FromValue(const FReflectedValue& Value, T& Out, FString& OutError)
    {
        UClass* Class = nullptr;
        if (!ReflectionPrivate::ConvertClass(Value, TValueTraits<T>::MetaClass(), Class, OutError))
        {
            return false;
        }
        Out = T(Class);
        return true;
    }
    static bool ImportText(const FString& Text, T& Out, FString& OutError)
    {
        UObject* Object = nullptr;
        if (!ReflectionPrivate::ImportObjectText(Text, UClass::StaticClass(), Object, OutError))
        {
            return false;
        }
        return FromValue(FReflectedValue(Object), Out, OutError);
    }
    static constexpr bool ContainsObjectReference() { return false; } // classes are never collected
    static void AddReferencedObjects(T&, FReferenceCollector&) {}
    static std::unique_ptr<FProperty> MakeProperty(FString Name, int32 Offset, EPropertyFlags Flags)
    {
        return std::make_unique<TClassPropertyImpl<T>>(std::move(Name), Offset, Flags);
    }
};

template <> struct TValueTraits<UClass*> : TClassValueTraits<UClass*>
{
    static UClass* MetaClass() { return UObject::StaticClass(); }
};

template <class T> struct TValueTraits<TSubclassOf<T>> : TClassValueTraits<TSubclassOf<T>>
{
    static UClass* MetaClass() { return T::StaticClass(); }
};

template <class TElement>
class TArrayPropertyImpl : public TPropertyImpl<std::vector<TElement>, FArrayProperty>
{
public:
    using TPropertyImpl<std::vector<TElement>, FArrayProperty>::TPropertyImpl;
    int32 Num(const void* ValuePtr) const override
    {
        return static_cast<int32>(static_cast<const std::vector<TElement>*>(ValuePtr)->size());
    }
};

template <class TElement> struct TValueTraits<std::vector<TElement>>
{
    using FContainer = std::vector<TElement>;
    static constexpr EPropertyKind PropertyKind = EPropertyKind::Array;
    static FReflectedValue ToValue(const FContainer& Value)
    {
        std::vector<FReflectedValue> Items;
        Items.reserve(Value.size());
        for (const auto& Element : Value)
        {
            Items.push_back(TValueTraits<TElement>::ToValue(Element));
        }
        return FReflectedValue::MakeArray(std::move(Items));
    }
    static bool FromValue(const FReflectedValue& Value, FContainer& Out, FString& OutError)
    {
        return ReflectionPrivate::FillFromArray<TElement>(Value, Out, OutError);
    }
    static bool ImportText(const FString& Text, FContainer& Out, FString& OutError)
    {
        if (Text == "()" || Text.empty())
        {
            Out.clear();
            return true;
        }
        OutError = "only an empty array has a text form";
        return false;
    }
    static bool ContainsObjectReference() { return TValueTraits<TElement>::ContainsObjectReference(); }
    static void AddReferencedObjects(FContainer& Value, FReferenceCollector& Collector)
    {
        if constexpr (!std::is_same_v<TElement, bool>)
        {
            if (ContainsObjectReference())
            {
                for (TElement& Element : Value)
                {
                    TValueTraits<TElement>::AddReferencedObjects(Element, Collector);
                }
            }
        }
    }
    static std::unique_ptr<FProperty> MakeProperty(FString Name, int32 Offset, EPropertyFlags Flags)
    {
        auto Inner = TValueTraits<TElement>::MakeProperty(Name, 0, EPropertyFlags::None);
        return std::make_unique<TArrayPropertyImpl<TElement>>(std::move(Name), Offset, Flags,
                                                              std::move(Inner));
    }
};

template <class TContainer, class TElement> struct TSetValueTraits
{
    static constexpr EPropertyKind PropertyKind = EPropertyKind::Set;
    static FReflectedValue ToValue(const TContainer& Value)
    {
        std::vector<FReflectedValue> Items;
        for (const TElement& Element : Value)
        {
            Items.push_back(TValueTraits<TElement>::ToValue(Element));
        }
        return FReflectedValue::MakeArray(std::move(Items));
    }
    static bool FromValue(const FReflectedValue& Value, TContainer& Out, FString& OutError)
    {
        return ReflectionPrivate::FillFromArray<TElement>(Value, Out, OutError);
    }
    static bool ImportText(const FString& Text, TContainer& Out, FString& OutError)
    {
        if (Text == "()" || Text.empty())
        {
            Out.clear();
            return true;
        }
        OutError = "only an empty set has a text form";
        return false;
    }
    static bool ContainsObjectReference() { return TValueTraits<TElement>::ContainsObjectReference(); }
    static void AddReferencedObjects(TContainer& Value, FReferenceCollector& Collector)
    {
        ReflectionPrivate::CollectKeys(Value, Collector,
                                       [](const TElement& Element) -> const TElement& { return Element; });
    }
    static std::unique_ptr<FProperty> MakeProperty(FString Name, int32 Offset, EPropertyFlags Flags)
    {
        auto Element = TValueTraits<TElement>::MakeProperty(Name, 0, EPropertyFlags::None);
        return std::make_unique<TPropertyImpl<TContainer, FSetProperty>>(std::move(Name), Offset, Flags,
                                                                         std::move(Element));
    }
};

template <class E> struct TValueTraits<std::set<E>> : TSetValueTraits<std::set<E>, E>
{
};
template <class E> struct TValueTraits<std::unordered_set<E>> : TSetValueTraits<std::unordered_set<E>, E>
{
};

template <class TContainer, class K, class V> struct TMapValueTraits
{
    static constexpr EPropertyKind PropertyKind = EPropertyKind::Map;
    static FReflectedValue ToValue(const TContainer& Value)
    {
        std::vector<std::pair<FReflectedValue, FReflectedValue>> Pairs;
        for (const auto& [Key, Item] : Value)
        {
            Pairs.emplace_back(TValueTraits<K>::ToValue(Key), TValueTraits<V>::ToValue(Item));
        }
        return FReflectedValue::MakeMap(std::move(Pairs));
    }
    static bool FromValue(const FReflectedValue& Value, TContainer& Out, FString& OutError)
    {
        if (Value.GetKind() != EReflectedValueKind::Map)
        {
            OutError = ReflectionPrivate::DescribeMismatch("a map", Value);
            return false;
        }
        TContainer Result;
        for (int32 Index = 0; Index < Value.Num(); ++Index)
        {
            K Key{};
            V Item{};
            if (!TValueTraits<K>::FromValue(Value.GetMapKeys()[static_cast<size_t>(Index)], Key, OutError) ||
                !TValueTraits<V>::FromValue(Value.GetItems()[static_cast<size_t>(Index)], Item, OutError))
            {
                OutError = "entry " + std::to_string(Index) + ": " + OutError;
                return false;
            }
            Result.insert_or_assign(std::move(Key), std::move(Item));
        }
        Out = std::move(Result);
        return true;
    }
    static bool ImportText(const FString& Text, TContainer& Out, FString& OutError)
    {
        if (Text == "()" || Text.empty())
        {
            Out.clear();
            return true;
        }
        OutError = "only an empty map has a text form";
        return false;
    }
    static bool ContainsObjectReference()
    {
        return TValueTraits<K>::ContainsObjectReference() || TValueTraits<V>::ContainsObjectReference();
    }
    static void AddReferencedObjects(TContainer& Value, FReferenceCollector& Collector)
    {
        ReflectionPrivate::CollectKeys(Value, Collector,
                                       [](const auto& Entry) -> const K& { return Entry.first; });
        if (TValueTraits<V>::ContainsObjectReference())
        {
            for (auto& Entry : Value)
            {
                TValueTraits<V>::AddReferencedObjects(Entry.second, Collector);
            }
        }
    }
    static std::unique_ptr<FProperty> MakeProperty(FString Name, int32 Offset, EPropertyFlags Flags)
    {
        auto Key = TValueTraits<K>::MakeProperty(Name + "_Key", 0, EPropertyFlags::None);
        auto Item = TValueTraits<V>::MakeProperty(Name, 0, EPropertyFlags::None);
        return std::make_unique<TPropertyImpl<TContainer, FMapProperty>>(std::move(Name), Offset, Flags,
                                                                         std::move(Key), std::move(Item));
    }
};

template <class K, class V> struct TValueTraits<std::map<K, V>> : TMapValueTraits<std::map<K, V>, K, V>
{
};
template <class K, class V>
struct TValueTraits<std::unordered_map<K, V>> : TMapValueTraits<std::unordered_map<K, V>, K, V>
{
};

template <class T> class TDelegatePropertyImpl : public TPropertyImpl<T, FDelegateProperty>
{
public:
    using TPropertyImpl<T, FDelegateProperty>::TPropertyImpl;
    const UFunction* GetSignatureFunction() const override { return T::GetSignature(); }
};

template <CScriptDelegate T> struct TValueTraits<T> : TPlainValueTraits<T>
{
    static constexpr EPropertyKind PropertyKind = EPropertyKind::Delegate;
    static FReflectedValue ToValue(const T& Value) { return FReflectedValue::MakeDelegate(Value); }
    static bool FromValue(const FReflectedValue& Value, T& Out, FString& OutError)
    {
        if (Value.IsNone())
        {
            Out.Unbind();
            return true;
        }
        if (const FScriptDelegate* Delegate = Value.GetDelegate())
        {
            static_cast<FScriptDelegate&>(Out) = *Delegate;
            return true;
        }
        OutError = ReflectionPrivate::DescribeMismatch("a delegate", Value);
        return false;
    }
    static bool ImportText(const FString& Text, T& Out, FString& OutError)
    {
        if (ReflectionPrivate::IsNoneText(Text))
        {
            Out.Unbind();
            return true;
        }
        OutError = "a delegate has no text form";
        return false;
    }
    static std::unique_ptr<FProperty> MakeProperty(FString Name, int32 Offset, EPropertyFlags Flags)
    {
        return std::make_unique<TDelegatePropertyImpl<T>>(std::move(Name), Offset, Flags);
    }
};

template <class T> class TMulticastDelegatePropertyImpl : public TPropertyImpl<T, FMulticastDelegateProperty>
{
public:
    using TPropertyImpl<T, FMulticastDelegateProperty>::TPropertyImpl;
    const UFunction* GetSignatureFunction() const override { return T::GetSignature(); }
};

template <CMulticastScriptDelegate T> struct TValueTraits<T> : TPlainValueTraits<T>
{
    static constexpr EPropertyKind PropertyKind = EPropertyKind::MulticastDelegate;
    static FReflectedValue ToValue(const T& Value)
    {
        std::vector<FReflectedValue> Items;
        for (const FScriptDelegate& Delegate : Value.GetInvocationList())
        {
            Items.push_back(FReflectedValue::MakeDelegate(Delegate));
        }
        return FReflectedValue::MakeArray(std::move(Items));
    }
    // Replaces the whole list: None clears, one delegate or an array of them is the new list.
    static bool FromValue(const FReflectedValue& Value, T& Out, FString& OutError)
    {
        FMulticastScriptDelegate Result;
        if (const FScriptDelegate* Single = Value.GetDelegate())
        {
            Result.AddUnique(*Single);
        }
        else if (Value.GetKind() == EReflectedValueKind::Array)
        {
            for (const FReflectedValue& Item : Value.GetItems())
            {
                const FScriptDelegate* Delegate = Item.GetDelegate();
                if (!Delegate)
                {
                    OutError = ReflectionPrivate::DescribeMismatch("a delegate", Item);
                    return false;
                }
                Result.AddUnique(*Delegate);
            }
        }
        else if (!Value.IsNone())
        {
            OutError = ReflectionPrivate::DescribeMismatch("delegates", Value);
            return false;
        }
        static_cast<FMulticastScriptDelegate&>(Out) = std::move(Result);
        return true;
    }
    static bool ImportText(const FString& Text, T& Out, FString& OutError)
    {
        if (ReflectionPrivate::IsNoneText(Text))
        {
            Out.Clear();
            return true;
        }
        OutError = "a delegate has no text form";
        return false;
    }
    static std::unique_ptr<FProperty> MakeProperty(FString Name, int32 Offset, EPropertyFlags Flags)
    {
        return std::make_unique<TMulticastDelegatePropertyImpl<T>>(std::move(Name), Offset, Flags);
    }
};
