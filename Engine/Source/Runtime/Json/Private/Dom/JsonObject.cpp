/*
 * Stores a JSON object's fields in a vector, in the order they were first set, beside a map from
 * case-folded name to vector position. Lookups fold the name and go through the map, so "Id" and
 * "ID" reach the same field. SetField and RemoveField have to change both containers together,
 * because a stale position would return the wrong field. The TryGet methods report failure, while
 * the Get methods fall back to a default value.
 */
#include "Dom/JsonObject.h"

#include <utility>

namespace
{
// This and NullObject are what GetArrayField and GetObjectField refer to when there is no field.
// They have static lifetime, so the returned reference stays valid.
const FJsonValueArrayType EmptyArray;
const std::shared_ptr<FJsonObject> NullObject;

// Only ASCII letters fold; other bytes, UTF-8 included, must match exactly.
FString FoldFieldName(const FString& Name)
{
    FString Folded = Name;
    for (char& Character : Folded)
    {
        // The range test leaves bytes of multi-byte characters alone, whether char is signed or
        // not.
        if (Character >= 'A' && Character <= 'Z')
        {
            Character = static_cast<char>(Character - 'A' + 'a');
        }
    }
    return Folded;
}
} // namespace

// The pointer is borrowed: replacing or removing the field can destroy the value it points to.
const FJsonValue* FJsonObject::FindValue(const FString& FieldName) const
{
    const auto Found = IndexByFoldedName.find(FoldFieldName(FieldName));
    return Found == IndexByFoldedName.end() ? nullptr : Fields[Found->second].Value.get();
}

// Returns a shared pointer, so unlike FindValue's result the value outlives a later change to the
// field.
std::shared_ptr<FJsonValue> FJsonObject::TryGetField(const FString& FieldName) const
{
    const auto Found = IndexByFoldedName.find(FoldFieldName(FieldName));
    return Found == IndexByFoldedName.end() ? nullptr : Fields[Found->second].Value;
}

bool FJsonObject::HasField(const FString& FieldName) const
{
    return FindValue(FieldName) != nullptr;
}

bool FJsonObject::HasTypedField(const FString& FieldName, EJson JsonType) const
{
    const FJsonValue* Value = FindValue(FieldName);
    return Value != nullptr && Value->GetType() == JsonType;
}

void FJsonObject::SetField(const FString& FieldName, std::shared_ptr<FJsonValue> Value)
{
    // A null pointer removes the field, so it is never stored here and null from a lookup means
    // the field is absent.
    if (!Value)
    {
        RemoveField(FieldName);
        return;
    }
    // Fields.size() is read before the push_back below, so it is the position the new field will
    // get. For a known name try_emplace leaves the stored position as it is.
    const auto [Found, bInserted] = IndexByFoldedName.try_emplace(FoldFieldName(FieldName), Fields.size());
    if (bInserted)
    {
        Fields.push_back({FieldName, std::move(Value)});
    }
    else
    {
        // The field keeps its position but takes the new spelling: setting "Id" and then "ID"
        // leaves one field, named "ID".
        Fields[Found->second] = {FieldName, std::move(Value)};
    }
}

void FJsonObject::RemoveField(const FString& FieldName)
{
    const auto Found = IndexByFoldedName.find(FoldFieldName(FieldName));
    if (Found == IndexByFoldedName.end())
    {
        return;
    }
    // Copied first, because erasing the map entry invalidates Found.
    const std::size_t Removed = Found->second;
    IndexByFoldedName.erase(Found);
    Fields.erase(Fields.begin() + static_cast<std::ptrdiff_t>(Removed));
    for (auto& [Name, Index] : IndexByFoldedName)
    {
        // Later fields have moved down by one. Removing position 1 of four turns positions 2 and 3
        // into 1 and 2. This makes a removal linear in the number of fields.
        if (Index > Removed)
        {
            --Index;
        }
    }
}

// False covers both an absent field and a value that doesn't convert. The overloads differ in the
// output type, which picks the matching TryGetNumber.
bool FJsonObject::TryGetNumberField(const FString& FieldName, double& OutValue) const
{
    const FJsonValue* Value = FindValue(FieldName);
    return Value != nullptr && Value->TryGetNumber(OutValue);
}

bool FJsonObject::TryGetNumberField(const FString& FieldName, int32& OutValue) const
{
    const FJsonValue* Value = FindValue(FieldName);
    return Value != nullptr && Value->TryGetNumber(OutValue);
}

bool FJsonObject::TryGetNumberField(const FString& FieldName, int64& OutValue) const
{
    const FJsonValue* Value = FindValue(FieldName);
    return Value != nullptr && Value->TryGetNumber(OutValue);
}

bool FJsonObject::TryGetNumberField(const FString& FieldName, uint32& OutValue) const
{
    const FJsonValue* Value = FindValue(FieldName);
    return Value != nullptr && Value->TryGetNumber(OutValue);
}

bool FJsonObject::TryGetNumberField(const FString& FieldName, uint64& OutValue) const
{
    const FJsonValue* Value = FindValue(FieldName);
    return Value != nullptr && Value->TryGetNumber(OutValue);
}

bool FJsonObject::TryGetStringField(const FString& FieldName, FString& OutValue) const
{
    const FJsonValue* Value = FindValue(FieldName);
    return Value != nullptr && Value->TryGetString(OutValue);
}

bool FJsonObject::TryGetBoolField(const FString& FieldName, bool& OutValue) const
{
    const FJsonValue* Value = FindValue(FieldName);
    return Value != nullptr && Value->TryGetBool(OutValue);
}

// OutArray is pointed at an existing array and not filled with a copy, so it must not be used
// after the field is replaced or removed.
bool FJsonObject::TryGetArrayField(const FString& FieldName, const FJsonValueArrayType*& OutArray) const
{
    const FJsonValue* Value = FindValue(FieldName);
    return Value != nullptr && Value->TryGetArray(OutArray);
}

bool FJsonObject::TryGetObjectField(const FString& FieldName,
                                    const std::shared_ptr<FJsonObject>*& OutObject) const
{
    const FJsonValue* Value = FindValue(FieldName);
    return Value != nullptr && Value->TryGetObject(OutObject);
}

// A missing field gives 0 just as a stored 0 does; use TryGetNumberField to tell them apart.
double FJsonObject::GetNumberField(const FString& FieldName) const
{
    double Value = 0.0;
    TryGetNumberField(FieldName, Value);
    return Value;
}

int32 FJsonObject::GetIntegerField(const FString& FieldName) const
{
    // The int32 type selects the integer overload, so the value isn't read as a double and then
    // cast.
    int32 Value = 0;
    TryGetNumberField(FieldName, Value);
    return Value;
}

FString FJsonObject::GetStringField(const FString& FieldName) const
{
    FString Value;
    TryGetStringField(FieldName, Value);
    return Value;
}

bool FJsonObject::GetBoolField(const FString& FieldName) const
{
    bool bValue = false;
    TryGetBoolField(FieldName, bValue);
    return bValue;
}

const FJsonValueArrayType& FJsonObject::GetArrayField(const FString& FieldName) const
{
    // Aimed at the empty array beforehand, so an absent field still leaves a valid pointer to
    // dereference.
    const FJsonValueArrayType* Array = &EmptyArray;
    TryGetArrayField(FieldName, Array);
    return *Array;
}

// The reference is always valid, but the shared pointer behind it is null for an absent field, so
// callers must check it.
const std::shared_ptr<FJsonObject>& FJsonObject::GetObjectField(const FString& FieldName) const
{
    const std::shared_ptr<FJsonObject>* Object = &NullObject;
    TryGetObjectField(FieldName, Object);
    return *Object;
}

void FJsonObject::SetStringField(const FString& FieldName, const FString& Value)
{
    SetField(FieldName, std::make_shared<FJsonValueString>(Value));
}

void FJsonObject::SetBoolField(const FString& FieldName, bool bValue)
{
    SetField(FieldName, std::make_shared<FJsonValueBoolean>(bValue));
}

void FJsonObject::SetArrayField(const FString& FieldName, const FJsonValueArrayType& Array)
{
    SetField(FieldName, std::make_shared<FJsonValueArray>(Array));
}

void FJsonObject::SetObjectField(const FString& FieldName, const std::shared_ptr<FJsonObject>& Object)
{
    // A null Object still gets a value wrapped around it, so the field is set and not removed as
    // it would be by passing null to SetField.
    SetField(FieldName, std::make_shared<FJsonValueObject>(Object));
}
