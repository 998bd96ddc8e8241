#include "MeshAttributeArray.h"

FAttributesSetBase::FAttributesSetBase(const FAttributesSetBase& Other) : NumElements(Other.NumElements)
{
    for (const auto& [Name, Array] : Other.Attributes)
    {
        Attributes.emplace(Name, Array->Clone());
    }
}

FAttributesSetBase& FAttributesSetBase::operator=(const FAttributesSetBase& Other)
{
    if (this != &Other)
    {
        FAttributesSetBase Copy(Other);
        *this = std::move(Copy);
    }
    return *this;
}

void FAttributesSetBase::SetNumElements(int32 Num)
{
    NumElements = Num;
    for (auto& [Name, Array] : Attributes)
    {
        Array->SetNumElements(Num);
    }
}

void FAttributesSetBase::Reserve(int32 Num)
{
    for (auto& [Name, Array] : Attributes)
    {
        Array->Reserve(Num);
    }
}
