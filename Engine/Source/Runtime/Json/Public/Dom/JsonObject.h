// A JSON object: named fields in insertion order. Field names match without regard to ASCII letter case,
// so "Port" and "port" are one field. Any thread; not locked (see JsonValue.h).
#pragma once
#include "CoreTypes.h"
#include "Dom/JsonValue.h"

#include <memory>
#include <unordered_map>
#include <vector>

struct FJsonField
{
    FString Key;
    std::shared_ptr<FJsonValue> Value;
};

class FJsonObject
{
public:
    // Fields in the order they were first set; a field set again keeps its place.
    const std::vector<FJsonField>& Values() const { return Fields; }

    // Null when the field is missing.
    std::shared_ptr<FJsonValue> TryGetField(const FString& FieldName) const;
    bool HasField(const FString& FieldName) const;
    bool HasTypedField(const FString& FieldName, EJson JsonType) const;
    template <EJson JsonType> bool HasTypedField(const FString& FieldName) const
    {
        return HasTypedField(FieldName, JsonType);
    }

    // Replaces a field of the same name in place (taking the new spelling), else appends. A null value
    // removes the field.
    void SetField(const FString& FieldName, std::shared_ptr<FJsonValue> Value);
    void RemoveField(const FString& FieldName);

    // TryGet: false when the field is missing or of another kind (numbers: see FJsonValue::TryGetNumber);
    // OutValue is left alone then.
    bool TryGetNumberField(const FString& FieldName, double& OutValue) const;
    bool TryGetNumberField(const FString& FieldName, int32& OutValue) const;
    bool TryGetNumberField(const FString& FieldName, int64& OutValue) const;
    bool TryGetNumberField(const FString& FieldName, uint32& OutValue) const;
    bool TryGetNumberField(const FString& FieldName, uint64& OutValue) const;
    bool TryGetStringField(const FString& FieldName, FString& OutValue) const;
    bool TryGetBoolField(const FString& FieldName, bool& OutValue) const;
    bool TryGetArrayField(const FString& FieldName, const FJsonValueArrayType*& OutArray) const;
    bool TryGetObjectField(const FString& FieldName, const std::shared_ptr<FJsonObject>*& OutObject) const;

    // Get: the value, or 0, false, an empty string, an empty array or a null object when the field is
    // missing or of another kind.
    double GetNumberField(const FString& FieldName) const;
    int32 GetIntegerField(const FString& FieldName) const;
    FString GetStringField(const FString& FieldName) const;
    bool GetBoolField(const FString& FieldName) const;
    const FJsonValueArrayType& GetArrayField(const FString& FieldName) const;
    const std::shared_ptr<FJsonObject>& GetObjectField(const FString& FieldName) const;

    template <CJsonNumeric T> void SetNumberField(const FString& FieldName, T Value)
    {
        SetField(FieldName, std::make_shared<FJsonValueNumber>(Value));
    }
    void SetStringField(const FString& FieldName, const FString& Value);
    void SetBoolField(const FString& FieldName, bool bValue);
    void SetArrayField(const FString& FieldName, const FJsonValueArrayType& Array);
    void SetObjectField(const FString& FieldName, const std::shared_ptr<FJsonObject>& Object);

private:
    const FJsonValue* FindValue(const FString& FieldName) const;

    std::vector<FJsonField> Fields;
    // Case-folded name to its index in Fields.
    std::unordered_map<FString, std::size_t> IndexByFoldedName;
};
