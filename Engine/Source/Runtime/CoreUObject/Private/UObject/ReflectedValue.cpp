/*
 * Holds one value of varying type for passing between reflected code and its callers. Kind says
 * where the content lies: an array uses Items, a map uses Keys and Items side by side, and the
 * other kinds that carry content use the Scalar variant. The Make functions set Kind and storage
 * together, and the rest of the code relies on that agreement, since std::get throws when the
 * variant holds another type. The TryGet methods convert between kinds and report failure, leaving
 * the output untouched; the As methods build on the same storage but give a fallback, an empty
 * string or null instead.
 */
#include "UObject/ReflectedValue.h"

#include "UObject/Class.h"
#include "UObject/Object.h"

#include <cmath>
#include <limits>
#include <ostream>

// These names reach users through error text, for example the "got string" part built by
// DescribeMismatch.
const char* LexToString(EReflectedValueKind Kind)
{
    switch (Kind)
    {
    case EReflectedValueKind::None:
        return "none";
    case EReflectedValueKind::Bool:
        return "bool";
    case EReflectedValueKind::Int:
        return "int";
    case EReflectedValueKind::UInt:
        return "uint";
    case EReflectedValueKind::Double:
        return "double";
    case EReflectedValueKind::String:
        return "string";
    case EReflectedValueKind::Object:
        return "object";
    case EReflectedValueKind::Struct:
        return "struct";
    case EReflectedValueKind::Array:
        return "array";
    case EReflectedValueKind::Map:
        return "map";
    case EReflectedValueKind::Delegate:
        return "delegate";
    }
    return "unknown";
}

FReflectedValue FReflectedValue::MakeArray(std::vector<FReflectedValue> InItems)
{
    FReflectedValue Value;
    Value.Kind = EReflectedValueKind::Array;
    Value.Items = std::move(InItems);
    return Value;
}

// Key and item of a pair land at the same index, so both vectors have equal length; FindField and
// ToString depend on it. Order and duplicate keys are kept.
FReflectedValue FReflectedValue::MakeMap(std::vector<std::pair<FReflectedValue, FReflectedValue>> Pairs)
{
    FReflectedValue Value;
    Value.Kind = EReflectedValueKind::Map;
    Value.Keys.reserve(Pairs.size());
    Value.Items.reserve(Pairs.size());
    for (auto& [Key, Item] : Pairs)
    {
        Value.Keys.push_back(std::move(Key));
        Value.Items.push_back(std::move(Item));
    }
    return Value;
}

// The data is shared, not cloned: copies of the value point at the same struct storage and keep it
// alive together.
FReflectedValue FReflectedValue::MakeStruct(const UScriptStruct* Struct, std::shared_ptr<const void> Data)
{
    FReflectedValue Value;
    Value.Kind = EReflectedValueKind::Struct;
    Value.Scalar = FReflectedStructValue{Struct, std::move(Data)};
    return Value;
}

FReflectedValue FReflectedValue::MakeDelegate(FScriptDelegate Delegate)
{
    FReflectedValue Value;
    Value.Kind = EReflectedValueKind::Delegate;
    Value.Scalar = std::move(Delegate);
    return Value;
}

// Bool is left out here, although the numeric TryGet methods accept it as 0 or 1.
bool FReflectedValue::IsNumeric() const
{
    return Kind == EReflectedValueKind::Int || Kind == EReflectedValueKind::UInt ||
           Kind == EReflectedValueKind::Double;
}

// Anything other than zero is true, including 0.5, which TryGetInt64 would truncate to 0. Strings
// are refused, even "true".
bool FReflectedValue::TryGetBool(bool& OutValue) const
{
    switch (Kind)
    {
    case EReflectedValueKind::Bool:
        OutValue = std::get<bool>(Scalar);
        return true;
    case EReflectedValueKind::Int:
        OutValue = std::get<int64>(Scalar) != 0;
        return true;
    case EReflectedValueKind::UInt:
        OutValue = std::get<uint64>(Scalar) != 0;
        return true;
    case EReflectedValueKind::Double:
        OutValue = std::get<double>(Scalar) != 0.0;
        return true;
    default:
        return false;
    }
}

bool FReflectedValue::TryGetInt64(int64& OutValue) const
{
    switch (Kind)
    {
    case EReflectedValueKind::Bool:
        OutValue = std::get<bool>(Scalar) ? 1 : 0;
        return true;
    case EReflectedValueKind::Int:
        OutValue = std::get<int64>(Scalar);
        return true;
    case EReflectedValueKind::UInt:
    {
        const uint64 U = std::get<uint64>(Scalar);
        // Above 9223372036854775807 the cast would turn the number negative.
        if (U > static_cast<uint64>(std::numeric_limits<int64>::max()))
        {
            return false;
        }
        OutValue = static_cast<int64>(U);
        return true;
    }
    case EReflectedValueKind::Double:
    {
        // Script numbers are doubles: truncate toward zero, refuse what no int64 can hold.
        const double D = std::trunc(std::get<double>(Scalar));
        // The lower bound, -2^63, is exact and allowed. The upper one is excluded because int64's
        // maximum has no double of its own and would round up to 2^63. NaN passes both
        // comparisons, so isfinite has to refuse it.
        if (!std::isfinite(D) || D < -9223372036854775808.0 || D >= 9223372036854775808.0)
        {
            return false;
        }
        OutValue = static_cast<int64>(D);
        return true;
    }
    default:
        return false;
    }
}

bool FReflectedValue::TryGetUInt64(uint64& OutValue) const
{
    switch (Kind)
    {
    case EReflectedValueKind::Bool:
        OutValue = std::get<bool>(Scalar) ? 1 : 0;
        return true;
    case EReflectedValueKind::UInt:
        OutValue = std::get<uint64>(Scalar);
        return true;
    case EReflectedValueKind::Int:
    {
        const int64 I = std::get<int64>(Scalar);
        if (I < 0)
        {
            return false;
        }
        OutValue = static_cast<uint64>(I);
        return true;
    }
    case EReflectedValueKind::Double:
    {
        const double D = std::trunc(std::get<double>(Scalar));
        // Truncation comes first, so -0.5 becomes -0.0, which is not below zero, and yields 0,
        // while -1.0 is refused. The upper bound is 2^64, one past the largest uint64.
        if (!std::isfinite(D) || D < 0.0 || D >= 18446744073709551616.0)
        {
            return false;
        }
        OutValue = static_cast<uint64>(D);
        return true;
    }
    default:
        return false;
    }
}

// Integers beyond 2^53 may lose their last digits: 9007199254740993 comes out as 9007199254740992.
bool FReflectedValue::TryGetDouble(double& OutValue) const
{
    switch (Kind)
    {
    case EReflectedValueKind::Bool:
        OutValue = std::get<bool>(Scalar) ? 1.0 : 0.0;
        return true;
    case EReflectedValueKind::Int:
        OutValue = static_cast<double>(std::get<int64>(Scalar));
        return true;
    case EReflectedValueKind::UInt:
        OutValue = static_cast<double>(std::get<uint64>(Scalar));
        return true;
    case EReflectedValueKind::Double:
        OutValue = std::get<double>(Scalar);
        return true;
    default:
        return false;
    }
}

// Numbers are not formatted as text here; ToString does that for display.
bool FReflectedValue::TryGetString(FString& OutValue) const
{
    if (Kind != EReflectedValueKind::String)
    {
        return false;
    }
    OutValue = std::get<FString>(Scalar);
    return true;
}

bool FReflectedValue::TryGetObject(UObject*& OutValue) const
{
    // None counts as a null object. Success therefore does not mean that the pointer can be
    // dereferenced.
    if (Kind == EReflectedValueKind::None)
    {
        OutValue = nullptr;
        return true;
    }
    if (Kind != EReflectedValueKind::Object)
    {
        return false;
    }
    OutValue = std::get<UObject*>(Scalar);
    return true;
}

// The fallback covers kinds that do not convert and numbers out of range; 3.7 still gives 3.
int64 FReflectedValue::AsInt64(int64 Fallback) const
{
    int64 Value = Fallback;
    return TryGetInt64(Value) ? Value : Fallback;
}

double FReflectedValue::AsDouble(double Fallback) const
{
    double Value = Fallback;
    return TryGetDouble(Value) ? Value : Fallback;
}

bool FReflectedValue::AsBool(bool Fallback) const
{
    bool Value = Fallback;
    return TryGetBool(Value) ? Value : Fallback;
}

// An empty result may mean an empty string or another kind; TryGetString tells the two apart.
FString FReflectedValue::AsString() const
{
    const FString* Value = std::get_if<FString>(&Scalar);
    return Value ? *Value : FString();
}

UObject* FReflectedValue::AsObject() const
{
    UObject* const* Value = std::get_if<UObject*>(&Scalar);
    return Value ? *Value : nullptr;
}

// Scans in order, so the first of several equal keys wins, and keys that are not strings are
// skipped. The result points into Items and is valid until this value is changed or destroyed.
const FReflectedValue* FReflectedValue::FindField(const FString& FieldName) const
{
    if (Kind != EReflectedValueKind::Map)
    {
        return nullptr;
    }
    for (size_t Index = 0; Index < Keys.size(); ++Index)
    {
        const FString* Key = std::get_if<FString>(&Keys[Index].Scalar);
        if (Key && *Key == FieldName)
        {
            return &Items[Index];
        }
    }
    return nullptr;
}

bool FReflectedValue::operator==(const FReflectedValue& Other) const
{
    // Kinds must agree before contents count, so Int 1 and UInt 1 differ. Keys and Items compare
    // recursively and in order: two maps with the same pairs in another order are unequal.
    if (Kind != Other.Kind || Keys != Other.Keys || Items != Other.Items)
    {
        return false;
    }
    if (const FReflectedStructValue* Struct = GetStruct())
    {
        const FReflectedStructValue* OtherStruct = Other.GetStruct();
        // Compares the data pointers, not the fields. Two separate copies with equal contents are
        // unequal; copies of one value are equal.
        return Struct->Struct == OtherStruct->Struct && Struct->Data == OtherStruct->Data;
    }
    return Scalar == Other.Scalar;
}

// Nested values are rendered by recursion, as in [1, [2, 3]]. The text is for reading, not for
// parsing back: quotes inside strings are not escaped.
FString FReflectedValue::ToString() const
{
    switch (Kind)
    {
    case EReflectedValueKind::None:
        return "None";
    case EReflectedValueKind::Bool:
        return std::get<bool>(Scalar) ? "true" : "false";
    case EReflectedValueKind::Int:
        return std::to_string(std::get<int64>(Scalar));
    case EReflectedValueKind::UInt:
        return std::to_string(std::get<uint64>(Scalar));
    case EReflectedValueKind::Double:
        // std::to_string writes six decimals, so 1.5 gives "1.500000" and 0.0000001 gives
        // "0.000000".
        return std::to_string(std::get<double>(Scalar));
    case EReflectedValueKind::String:
        return "\"" + std::get<FString>(Scalar) + "\"";
    case EReflectedValueKind::Object:
    {
        const UObject* Object = std::get<UObject*>(Scalar);
        return Object ? Object->GetPathName() : FString("null");
    }
    case EReflectedValueKind::Struct:
    {
        const FReflectedStructValue& Struct = std::get<FReflectedStructValue>(Scalar);
        // A struct prints as the map of its fields; without a type or data there is nothing to
        // walk.
        return Struct.Struct && Struct.Data ? Struct.Struct->ToFieldMap(Struct.Data.get()).ToString()
                                            : FString("(?)");
    }
    case EReflectedValueKind::Array:
    {
        FString Text = "[";
        for (size_t Index = 0; Index < Items.size(); ++Index)
        {
            Text += (Index ? ", " : "") + Items[Index].ToString();
        }
        return Text + "]";
    }
    case EReflectedValueKind::Map:
    {
        FString Text = "{";
        for (size_t Index = 0; Index < Items.size(); ++Index)
        {
            Text += (Index ? ", " : "") + Keys[Index].ToString() + ": " + Items[Index].ToString();
        }
        return Text + "}";
    }
    case EReflectedValueKind::Delegate:
        return std::get<FScriptDelegate>(Scalar).ToString();
    }
    return "?";
}

// Name and signature are those GoogleTest looks up to print a value in a failed assertion. Stream
// must not be null.
void PrintTo(const FReflectedValue& Value, std::ostream* Stream)
{
    *Stream << Value.ToString();
}
