// FReflectedValue: the variant a script bridge and by-name callers pass to reflected functions
// and properties. Conversions to a C++ type happen in the properties, which check ranges and
// classes and report what did not fit.
#pragma once
#include "CoreTypes.h"
#include "UObject/ScriptDelegates.h"
#include <concepts>
#include <iosfwd>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

class UObject;
class UScriptStruct;

enum class EReflectedValueKind : uint8
{
    None,
    Bool,
    Int,
    UInt,
    Double,
    String,
    Object,
    Struct, // a boxed copy of a registered C++ struct
    Array,
    Map, // key/value pairs; a map with string keys also stands for a struct's fields
    Delegate,
};

const char* LexToString(EReflectedValueKind Kind);

struct FReflectedStructValue
{
    const UScriptStruct* Struct = nullptr;
    std::shared_ptr<const void> Data;
    bool operator==(const FReflectedStructValue&) const = default;
};

class FReflectedValue
{
public:
    FReflectedValue() = default;
    FReflectedValue(bool Value) : Kind(EReflectedValueKind::Bool), Scalar(Value) {}
    template <std::signed_integral T>
    requires(!std::same_as<T, bool>) FReflectedValue(T Value)
        : Kind(EReflectedValueKind::Int), Scalar(static_cast<int64>(Value))
    {
    }
    template <std::unsigned_integral T>
    requires(!std::same_as<T, bool>) FReflectedValue(T Value)
        : Kind(EReflectedValueKind::UInt), Scalar(static_cast<uint64>(Value))
    {
    }
    template <std::floating_point T>
    FReflectedValue(T Value) : Kind(EReflectedValueKind::Double), Scalar(static_cast<double>(Value))
    {
    }
    FReflectedValue(const char* Value) : Kind(EReflectedValueKind::String), Scalar(FString(Value)) {}
    FReflectedValue(FString Value) : Kind(EReflectedValueKind::String), Scalar(std::move(Value)) {}
    template <class T>
    requires std::is_convertible_v<T*, const UObject*> FReflectedValue(T* Object)
        : Kind(EReflectedValueKind::Object), Scalar(const_cast<UObject*>(static_cast<const UObject*>(Object)))
    {
    }
    // Any other pointer (an incomplete class, void*) would silently become a bool.
    template <class T> FReflectedValue(T*) = delete;
    FReflectedValue(std::nullptr_t)
        : Kind(EReflectedValueKind::Object), Scalar(static_cast<UObject*>(nullptr))
    {
    }

    static FReflectedValue MakeArray(std::vector<FReflectedValue> Items);
    static FReflectedValue MakeMap(std::vector<std::pair<FReflectedValue, FReflectedValue>> Pairs);
    static FReflectedValue MakeStruct(const UScriptStruct* Struct, std::shared_ptr<const void> Data);
    static FReflectedValue MakeDelegate(FScriptDelegate Delegate);

    EReflectedValueKind GetKind() const { return Kind; }
    bool IsNone() const { return Kind == EReflectedValueKind::None; }
    bool IsNumeric() const;

    // Conversions; false when the kind does not convert or the number does not fit.
    bool TryGetBool(bool& OutValue) const;
    bool TryGetInt64(int64& OutValue) const; // doubles truncate toward zero
    bool TryGetUInt64(uint64& OutValue) const;
    bool TryGetDouble(double& OutValue) const;
    bool TryGetString(FString& OutValue) const;
    bool TryGetObject(UObject*& OutValue) const; // None reads as null

    // Unchecked readers with a fallback, for callers that already know the kind.
    int64 AsInt64(int64 Fallback = 0) const;
    double AsDouble(double Fallback = 0.0) const;
    bool AsBool(bool Fallback = false) const;
    FString AsString() const;
    UObject* AsObject() const;

    // Arrays: the items; maps: the values, with GetMapKeys() in the same order.
    const std::vector<FReflectedValue>& GetItems() const { return Items; }
    const std::vector<FReflectedValue>& GetMapKeys() const { return Keys; }
    int32 Num() const { return static_cast<int32>(Items.size()); }
    // A map entry by string key (field maps), or null.
    const FReflectedValue* FindField(const FString& FieldName) const;
    const FReflectedStructValue* GetStruct() const { return std::get_if<FReflectedStructValue>(&Scalar); }
    const FScriptDelegate* GetDelegate() const { return std::get_if<FScriptDelegate>(&Scalar); }

    // Equality of kind and content; boxed structs compare by identity of their copy.
    bool operator==(const FReflectedValue& Other) const;
    FString ToString() const;

private:
    EReflectedValueKind Kind = EReflectedValueKind::None;
    std::variant<std::monostate, bool, int64, uint64, double, FString, UObject*, FReflectedStructValue,
                 FScriptDelegate>
        Scalar;
    std::vector<FReflectedValue> Keys;
    std::vector<FReflectedValue> Items;
};

void PrintTo(const FReflectedValue& Value, std::ostream* Stream);
