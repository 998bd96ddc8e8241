// One JSON value of any kind, shared by pointer in objects and arrays. Any thread; a value tree is not
// locked, so a tree that one thread changes must not be read by another at the same time.
#pragma once
#include "CoreTypes.h"

#include <concepts>
#include <memory>
#include <type_traits>
#include <variant>
#include <vector>

class FJsonObject;
class FJsonValue;

// The declaration order matches the storage of FJsonValue.
enum class EJson
{
    None,
    Null,
    String,
    Number,
    Boolean,
    Array,
    Object
};

using FJsonValueArrayType = std::vector<std::shared_ptr<FJsonValue>>;

// Numbers keep the integer they were written as, so 64-bit ids survive a round trip exactly.
using FJsonNumber = std::variant<double, int64, uint64>;

template <typename T>
concept CJsonNumeric = std::is_arithmetic_v<T> && !std::is_same_v<T, bool>;

class FJsonValue
{
public:
    virtual ~FJsonValue() = default;

    EJson GetType() const { return static_cast<EJson>(Storage.index()); }
    // True for Null and for None (no value at all).
    bool IsNull() const { return GetType() == EJson::Null || GetType() == EJson::None; }

    // Each TryGet succeeds only for a value of that kind; OutValue is left alone otherwise.
    bool TryGetString(FString& OutValue) const;
    bool TryGetBool(bool& OutValue) const;
    bool TryGetNumber(double& OutValue) const;
    // Integers: a whole number must fit the type; a fractional one is truncated toward zero and must then
    // fit; NaN and infinities fail.
    bool TryGetNumber(int32& OutValue) const;
    bool TryGetNumber(int64& OutValue) const;
    bool TryGetNumber(uint32& OutValue) const;
    bool TryGetNumber(uint64& OutValue) const;
    bool TryGetArray(const FJsonValueArrayType*& OutArray) const;
    // Never hands out a null object pointer.
    bool TryGetObject(const std::shared_ptr<FJsonObject>*& OutObject) const;

    // The As forms return an empty string, 0, false, an empty array or a null object for another kind.
    FString AsString() const;
    double AsNumber() const;
    bool AsBool() const;
    const FJsonValueArrayType& AsArray() const;
    const std::shared_ptr<FJsonObject>& AsObject() const;

    // The stored number form, for writers that must keep integers exact; null for other kinds.
    const FJsonNumber* GetNumberStorage() const { return std::get_if<FJsonNumber>(&Storage); }

protected:
    FJsonValue() = default;

    using FStorage = std::variant<std::monostate, std::nullptr_t, FString, FJsonNumber, bool,
                                  FJsonValueArrayType, std::shared_ptr<FJsonObject>>;
    FStorage Storage;
};

class FJsonValueNull : public FJsonValue
{
public:
    FJsonValueNull() { Storage = nullptr; }
};

class FJsonValueString : public FJsonValue
{
public:
    explicit FJsonValueString(FString InValue) { Storage = std::move(InValue); }
};

class FJsonValueNumber : public FJsonValue
{
public:
    template <CJsonNumeric T> explicit FJsonValueNumber(T InValue)
    {
        if constexpr (std::is_floating_point_v<T>)
        {
            Storage = FJsonNumber(static_cast<double>(InValue));
        }
        else if constexpr (std::is_signed_v<T>)
        {
            Storage = FJsonNumber(static_cast<int64>(InValue));
        }
        else
        {
            Storage = FJsonNumber(static_cast<uint64>(InValue));
        }
    }
};

class FJsonValueBoolean : public FJsonValue
{
public:
    explicit FJsonValueBoolean(bool bInValue) { Storage = bInValue; }
};

class FJsonValueArray : public FJsonValue
{
public:
    explicit FJsonValueArray(FJsonValueArrayType InValues) { Storage = std::move(InValues); }
};

// A null object pointer makes a Null value, so every Object value holds a real object.
class FJsonValueObject : public FJsonValue
{
public:
    explicit FJsonValueObject(std::shared_ptr<FJsonObject> InObject);
};
