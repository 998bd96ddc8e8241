/*
 * Holds scalar, vector and texture values by name for one material instance and falls back to
 * Parent for the rest. Create makes the object and sets Parent; the setters write into three maps,
 * and the getters look there first and ask Parent only on a miss. The K2_ getters wrap those
 * lookups to return a plain value with a fallback, and ClearParameterValues drops the instance's
 * values so that Parent's show through again.
 */
#include "Materials/MaterialInstanceDynamic.h"

#include "Engine/Texture.h"
#include "Materials/Material.h"

#include "String/StringUtils.h"
#include "UObject/ObjectGlobals.h"
#include "UObject/ReflectionBuilder.h"

#include <string>

VELMORA_REGISTER_CLASS(UMaterialInstanceDynamic, "Engine")
{
    Class.Property("Parent", &UMaterialInstanceDynamic::Parent, EPropertyFlags::Private);
    Class.Property("ScalarParameterValues", &UMaterialInstanceDynamic::ScalarParameterValues,
                   EPropertyFlags::Private);
    Class.Property("VectorParameterValues", &UMaterialInstanceDynamic::VectorParameterValues,
                   EPropertyFlags::Private);
    Class.Property("TextureParameterValues", &UMaterialInstanceDynamic::TextureParameterValues,
                   EPropertyFlags::Private);
    Class.Function("Create", &UMaterialInstanceDynamic::Create, {"ParentMaterial", "InOuter", "Name"})
        .Default("Name", "");
    Class.Function("GetParent", &UMaterialInstanceDynamic::GetParent);
    Class.Function("SetScalarParameterValue", &UMaterialInstanceDynamic::SetScalarParameterValue,
                   {"ParameterName", "Value"});
    Class.Function("SetVectorParameterValue", &UMaterialInstanceDynamic::SetVectorParameterValue,
                   {"ParameterName", "Value"});
    Class.Function("SetTextureParameterValue", &UMaterialInstanceDynamic::SetTextureParameterValue,
                   {"ParameterName", "Value"});
    // The reflected getters are the K2_ forms, which return the value directly instead of a bool
    // and an out parameter.
    Class.Function("K2_GetScalarParameterValue", &UMaterialInstanceDynamic::K2_GetScalarParameterValue,
                   {"ParameterName"});
    Class.Function("K2_GetVectorParameterValue", &UMaterialInstanceDynamic::K2_GetVectorParameterValue,
                   {"ParameterName"});
    Class.Function("K2_GetTextureParameterValue", &UMaterialInstanceDynamic::K2_GetTextureParameterValue,
                   {"ParameterName"});
    Class.Function("ClearParameterValues", &UMaterialInstanceDynamic::ClearParameterValues);
}

namespace
{
template <typename TMap, typename TValue> bool FindOwn(const TMap& Map, const FString& Name, TValue& OutValue)
{
    const auto Found = Map.find(Name);
    // OutValue is left alone on a miss, so Parent's lookup or the K2_ fallback can still supply
    // it.
    if (Found == Map.end())
    {
        return false;
    }
    OutValue = Found->second;
    return true;
}
} // namespace

UMaterialInstanceDynamic* UMaterialInstanceDynamic::Create(UMaterialInterface* ParentMaterial,
                                                           UObject* InOuter, const FString& Name)
{
    UObject* Outer = InOuter ? InOuter : GetTransientPackage();
    FString ObjectName = Name;
    // "None" is how scripts spell the empty name.
    if (ObjectName.empty() || StringUtils::Equals(ObjectName, "None", ESearchCase::IgnoreCase))
    {
        // A number is taken from the class only when a name has to be made up: 7 gives MID_7,
        // while a call that passes a real name uses up none.
        ObjectName = "MID_" + std::to_string(StaticClass()->TakeNextNameNumber());
    }
    UMaterialInstanceDynamic* Instance = NewObject<UMaterialInstanceDynamic>(Outer, ObjectName);
    if (Instance)
    {
        // ParentMaterial may be null; GetMaterial then returns null and the getters see only the
        // instance's own values.
        Instance->Parent = ParentMaterial;
    }
    return Instance;
}

UMaterial* UMaterialInstanceDynamic::GetMaterial()
{
    return Parent ? Parent->GetMaterial() : nullptr;
}

const UMaterial* UMaterialInstanceDynamic::GetMaterial() const
{
    // The cast picks the const overload of GetMaterial, since a const method makes the Parent
    // member const but not the object it points to.
    return Parent ? static_cast<const UMaterialInterface*>(Parent)->GetMaterial() : nullptr;
}

bool UMaterialInstanceDynamic::GetScalarParameterValue(const FString& ParameterName, float& OutValue) const
{
    // Presence in the map decides, not the value: with 0.5 in Parent and 0 set here, the result is
    // 0. Parent is asked only when this instance has no entry.
    return FindOwn(ScalarParameterValues, ParameterName, OutValue) ||
           (Parent && Parent->GetScalarParameterValue(ParameterName, OutValue));
}

bool UMaterialInstanceDynamic::GetVectorParameterValue(const FString& ParameterName,
                                                       FLinearColor& OutValue) const
{
    return FindOwn(VectorParameterValues, ParameterName, OutValue) ||
           (Parent && Parent->GetVectorParameterValue(ParameterName, OutValue));
}

bool UMaterialInstanceDynamic::GetTextureParameterValue(const FString& ParameterName,
                                                        UTexture*& OutValue) const
{
    return FindOwn(TextureParameterValues, ParameterName, OutValue) ||
           (Parent && Parent->GetTextureParameterValue(ParameterName, OutValue));
}

void UMaterialInstanceDynamic::SetScalarParameterValue(const FString& ParameterName, float Value)
{
    // Adds the name or overwrites its value. The name is not checked against Parent, so a
    // parameter unknown there is stored too.
    ScalarParameterValues[ParameterName] = Value;
}

void UMaterialInstanceDynamic::SetVectorParameterValue(const FString& ParameterName,
                                                       const FLinearColor& Value)
{
    VectorParameterValues[ParameterName] = Value;
}

void UMaterialInstanceDynamic::SetTextureParameterValue(const FString& ParameterName, UTexture* Value)
{
    // A null texture is stored as an entry as well, so it hides Parent's texture and does not
    // bring it back.
    TextureParameterValues[ParameterName] = Value;
}

float UMaterialInstanceDynamic::K2_GetScalarParameterValue(const FString& ParameterName) const
{
    float Value = 0.f;
    // The lookup's result is dropped, so a caller cannot tell a parameter that was not found from
    // one set to 0.
    GetScalarParameterValue(ParameterName, Value);
    return Value;
}

FLinearColor UMaterialInstanceDynamic::K2_GetVectorParameterValue(const FString& ParameterName) const
{
    // A name that is not found gives this value, with alpha at 0 too.
    FLinearColor Value(0.f, 0.f, 0.f, 0.f);
    GetVectorParameterValue(ParameterName, Value);
    return Value;
}

UTexture* UMaterialInstanceDynamic::K2_GetTextureParameterValue(const FString& ParameterName) const
{
    // Null can mean either a name that was not found or a texture set to null.
    UTexture* Value = nullptr;
    GetTextureParameterValue(ParameterName, Value);
    return Value;
}

// Parent stays set, so later lookups return its values until a setter adds new ones here.
void UMaterialInstanceDynamic::ClearParameterValues()
{
    ScalarParameterValues.clear();
    VectorParameterValues.clear();
    TextureParameterValues.clear();
}
