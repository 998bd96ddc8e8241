/*
 * Copies a set of named attributes deeply and passes size changes on to its arrays, keeping the
 * flat pointer list in step with the map that owns them.
 */
#include "MeshAttributeArray.h"

FAttributesSetBase::FAttributesSetBase(const FAttributesSetBase& Other) : NumElements(Other.NumElements)
{
    for (const auto& [Name, Array] : Other.Attributes)
    {
        auto Copy = Array->Clone();
        // Must point at the clone, since the source's array belongs to Other.
        Arrays.push_back(Copy.get());
        Attributes.emplace(Name, std::move(Copy));
    }
}

FAttributesSetBase& FAttributesSetBase::operator=(const FAttributesSetBase& Other)
{
    if (this != &Other)
    {
        // The move leaves the heap arrays where they are, so the pointers in Arrays stay right.
        FAttributesSetBase Copy(Other);
        *this = std::move(Copy);
    }
    return *this;
}

void FAttributesSetBase::SetNumElements(int32 Num)
{
    NumElements = Num;
    for (FMeshAttributeArraySetBase* Array : Arrays)
    {
        Array->SetNumElements(Num);
    }
}

void FAttributesSetBase::Reserve(int32 Num)
{
    for (FMeshAttributeArraySetBase* Array : Arrays)
    {
        Array->Reserve(Num);
    }
}
