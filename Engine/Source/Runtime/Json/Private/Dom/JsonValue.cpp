/*
 * Reads the variant inside a JSON value as a concrete kind. The TryGet methods probe the variant
 * and write their output only on a match; the As methods start from a default and let the matching
 * TryGet overwrite it, so a mismatch needs no branch. Integer reads share one range-checked
 * conversion, while the double read accepts all three stored number forms. Array and object reads
 * hand out pointers into the value itself, which stay usable only while that value lives and keeps
 * its storage.
 */
#include "Dom/JsonValue.h"

#include "Dom/JsonObject.h"

#include <cmath>
#include <limits>
#include <utility>

namespace
{
// AsArray and AsObject return references, so their defaults need static storage; a local would
// dangle after the return.
const FJsonValueArrayType EmptyArray;
const std::shared_ptr<FJsonObject> NullObject;

template <typename T> bool ConvertNumber(const FJsonNumber& Number, T& OutValue)
{
    using FLimits = std::numeric_limits<T>;
    if (const int64* Int = std::get_if<int64>(&Number))
    {
        // The comparison is by value across signedness, so -3 is refused for uint32 rather than
        // wrapping to 4294967293.
        if (!std::in_range<T>(*Int))
        {
            return false;
        }
        OutValue = static_cast<T>(*Int);
        return true;
    }
    if (const uint64* UInt = std::get_if<uint64>(&Number))
    {
        if (!std::in_range<T>(*UInt))
        {
            return false;
        }
        OutValue = static_cast<T>(*UInt);
        return true;
    }
    // Truncating before the range check lets -0.5 become zero and fit uint32, and -2147483648.5
    // fit int32.
    const double Truncated = std::trunc(std::get<double>(Number));
    // Exact powers of two bound the range; the largest integers of int64/uint64 are not doubles.
    const double UpperExclusive = std::ldexp(1.0, FLimits::digits);
    // digits leaves out the sign bit: int32 has 31, giving [-2147483648, 2147483648), and uint32
    // has 32, giving [0, 4294967296).
    const double Lower = FLimits::is_signed ? -UpperExclusive : 0.0;
    // Casting a non-finite or out-of-range double to an integer is undefined behaviour, so this
    // test must come first.
    if (!std::isfinite(Truncated) || Truncated < Lower || Truncated >= UpperExclusive)
    {
        return false;
    }
    OutValue = static_cast<T>(Truncated);
    return true;
}

template <typename T> bool TryGetInteger(const FJsonValue& Value, T& OutValue)
{
    const FJsonNumber* Number = Value.GetNumberStorage();
    return Number != nullptr && ConvertNumber(*Number, OutValue);
}
} // namespace

bool FJsonValue::TryGetString(FString& OutValue) const
{
    if (const FString* Value = std::get_if<FString>(&Storage))
    {
        OutValue = *Value;
        return true;
    }
    return false;
}

bool FJsonValue::TryGetBool(bool& OutValue) const
{
    if (const bool* Value = std::get_if<bool>(&Storage))
    {
        OutValue = *Value;
        return true;
    }
    return false;
}

bool FJsonValue::TryGetNumber(double& OutValue) const
{
    const FJsonNumber* Number = GetNumberStorage();
    if (Number == nullptr)
    {
        return false;
    }
    // Integers beyond 2^53 may round: 9007199254740993 becomes 9007199254740992.0.
    OutValue = std::visit([](auto Stored) { return static_cast<double>(Stored); }, *Number);
    return true;
}

bool FJsonValue::TryGetNumber(int32& OutValue) const
{
    return TryGetInteger(*this, OutValue);
}

bool FJsonValue::TryGetNumber(int64& OutValue) const
{
    return TryGetInteger(*this, OutValue);
}

bool FJsonValue::TryGetNumber(uint32& OutValue) const
{
    return TryGetInteger(*this, OutValue);
}

bool FJsonValue::TryGetNumber(uint64& OutValue) const
{
    return TryGetInteger(*this, OutValue);
}

bool FJsonValue::TryGetArray(const FJsonValueArrayType*& OutArray) const
{
    if (const FJsonValueArrayType* Value = std::get_if<FJsonValueArrayType>(&Storage))
    {
        OutArray = Value;
        return true;
    }
    return false;
}

bool FJsonValue::TryGetObject(const std::shared_ptr<FJsonObject>*& OutObject) const
{
    if (const std::shared_ptr<FJsonObject>* Value = std::get_if<std::shared_ptr<FJsonObject>>(&Storage))
    {
        OutObject = Value;
        return true;
    }
    return false;
}

FString FJsonValue::AsString() const
{
    FString Value;
    TryGetString(Value);
    return Value;
}

double FJsonValue::AsNumber() const
{
    double Value = 0.0;
    TryGetNumber(Value);
    return Value;
}

bool FJsonValue::AsBool() const
{
    bool bValue = false;
    TryGetBool(bValue);
    return bValue;
}

const FJsonValueArrayType& FJsonValue::AsArray() const
{
    const FJsonValueArrayType* Array = &EmptyArray;
    TryGetArray(Array);
    return *Array;
}

const std::shared_ptr<FJsonObject>& FJsonValue::AsObject() const
{
    const std::shared_ptr<FJsonObject>* Object = &NullObject;
    TryGetObject(Object);
    return *Object;
}

FJsonValueObject::FJsonValueObject(std::shared_ptr<FJsonObject> InObject)
{
    if (InObject)
    {
        Storage = std::move(InObject);
    }
    else
    {
        // nullptr selects the std::nullptr_t alternative as the exact match, not an empty
        // shared_ptr, so GetType gives Null.
        Storage = nullptr;
    }
}
