// Named attributes of one element kind of a mesh description. Each attribute has a value type, a default
// and one or more channels (texture coordinates use one channel per UV set); every channel holds one value
// per element slot and grows with the elements, new slots taking the default. References stay valid while
// the attribute stays registered. Single-threaded, like the description that owns them.
#pragma once
#include "CoreTypes.h"
#include "Misc/AssertionMacros.h"
#include <map>
#include <memory>
#include <type_traits>
#include <vector>

class FMeshAttributeArraySetBase
{
public:
    virtual ~FMeshAttributeArraySetBase() = default;
    virtual std::unique_ptr<FMeshAttributeArraySetBase> Clone() const = 0;
    virtual void SetNumElements(int32 Num) = 0;
    virtual void Reserve(int32 Num) = 0;
};

template <typename T> class TMeshAttributeArraySet final : public FMeshAttributeArraySetBase
{
public:
    TMeshAttributeArraySet(int32 InNumChannels, const T& InDefaultValue, int32 InNumElements)
        : DefaultValue(InDefaultValue), NumElements(InNumElements)
    {
        SetNumChannels(InNumChannels);
    }

    std::unique_ptr<FMeshAttributeArraySetBase> Clone() const override
    {
        return std::make_unique<TMeshAttributeArraySet>(*this);
    }
    void SetNumElements(int32 Num) override
    {
        // Elements arrive one at a time; push_back is far cheaper than a one-element fill resize.
        const bool bOneMore = Num == NumElements + 1;
        NumElements = Num;
        for (std::vector<T>& Channel : Channels)
        {
            if (bOneMore)
            {
                Channel.push_back(DefaultValue);
            }
            else
            {
                Channel.resize(static_cast<size_t>(Num), DefaultValue);
            }
        }
    }
    void Reserve(int32 Num) override
    {
        for (std::vector<T>& Channel : Channels)
        {
            Channel.reserve(static_cast<size_t>(Num));
        }
    }

    int32 GetNumChannels() const { return static_cast<int32>(Channels.size()); }
    // Keeps the first channels; added channels hold the default for every element.
    void SetNumChannels(int32 Num)
    {
        checkGE(Num, 0);
        Channels.resize(static_cast<size_t>(Num),
                        std::vector<T>(static_cast<size_t>(NumElements), DefaultValue));
    }
    int32 GetNumElements() const { return NumElements; }
    const T& GetDefaultValue() const { return DefaultValue; }

    T& At(int32 Index, int32 Channel)
    {
        CheckIndex(Index, Channel);
        return Channels[static_cast<size_t>(Channel)][static_cast<size_t>(Index)];
    }
    const T& At(int32 Index, int32 Channel) const
    {
        CheckIndex(Index, Channel);
        return Channels[static_cast<size_t>(Channel)][static_cast<size_t>(Index)];
    }

private:
    void CheckIndex(int32 Index, int32 Channel) const
    {
        checkf(Channel >= 0 && Channel < GetNumChannels(), "channel %d of %d", Channel, GetNumChannels());
        checkf(Index >= 0 && Index < NumElements, "element %d of %d", Index, NumElements);
    }

    std::vector<std::vector<T>> Channels;
    T DefaultValue;
    int32 NumElements = 0;
};

// A handle on one attribute, typed by element id. AttributeType const-qualified gives read-only access.
// A default handle, or one for a name that is not registered with this type, is not valid.
template <typename ElementIDType, typename AttributeType> class TMeshAttributesRef
{
public:
    using ValueType = std::remove_const_t<AttributeType>;
    using ArrayType =
        std::conditional_t<std::is_const_v<AttributeType>, const TMeshAttributeArraySet<ValueType>,
                           TMeshAttributeArraySet<ValueType>>;

    TMeshAttributesRef() = default;
    explicit TMeshAttributesRef(ArrayType* InArray) : Array(InArray) {}
    operator TMeshAttributesRef<ElementIDType, const ValueType>() const
    {
        return TMeshAttributesRef<ElementIDType, const ValueType>(Array);
    }

    bool IsValid() const { return Array != nullptr; }
    int32 GetNumChannels() const { return Checked().GetNumChannels(); }
    int32 GetNumElements() const { return Checked().GetNumElements(); }
    const ValueType& GetDefaultValue() const { return Checked().GetDefaultValue(); }

    // Channel 0.
    AttributeType& operator[](ElementIDType ID) const { return Checked().At(ID.GetValue(), 0); }
    const ValueType& Get(ElementIDType ID, int32 Channel = 0) const
    {
        return Checked().At(ID.GetValue(), Channel);
    }
    void Set(ElementIDType ID, const ValueType& Value) const requires(!std::is_const_v<AttributeType>)
    {
        Checked().At(ID.GetValue(), 0) = Value;
    }
    void Set(ElementIDType ID, int32 Channel, const ValueType& Value) const
        requires(!std::is_const_v<AttributeType>)
    {
        Checked().At(ID.GetValue(), Channel) = Value;
    }
    void SetNumChannels(int32 Num) const requires(!std::is_const_v<AttributeType>)
    {
        Checked().SetNumChannels(Num);
    }

private:
    ArrayType& Checked() const
    {
        check(Array != nullptr);
        return *Array;
    }

    ArrayType* Array = nullptr;
};

// The attributes of one element kind, by name.
class FAttributesSetBase
{
public:
    FAttributesSetBase() = default;
    FAttributesSetBase(const FAttributesSetBase& Other);
    FAttributesSetBase& operator=(const FAttributesSetBase& Other);
    FAttributesSetBase(FAttributesSetBase&&) noexcept = default;
    FAttributesSetBase& operator=(FAttributesSetBase&&) noexcept = default;

    bool HasAttribute(const FString& Name) const { return Attributes.contains(Name); }
    // Element slots of every attribute: the largest element id + 1.
    int32 GetNumElements() const { return NumElements; }

    // Called by the element array as its slots grow.
    void SetNumElements(int32 Num);
    void Reserve(int32 Num);

protected:
    template <typename T>
    TMeshAttributeArraySet<T>* Register(const FString& Name, int32 NumChannels, const T& Default)
    {
        auto Found = Attributes.find(Name);
        if (Found != Attributes.end())
        {
            // Registering again with the same type keeps the values; another type is refused.
            return dynamic_cast<TMeshAttributeArraySet<T>*>(Found->second.get());
        }
        auto Array = std::make_unique<TMeshAttributeArraySet<T>>(NumChannels, Default, NumElements);
        TMeshAttributeArraySet<T>* Result = Array.get();
        Attributes.emplace(Name, std::move(Array));
        Arrays.push_back(Result);
        return Result;
    }
    template <typename T> TMeshAttributeArraySet<T>* Find(const FString& Name) const
    {
        auto Found = Attributes.find(Name);
        return Found == Attributes.end() ? nullptr
                                         : dynamic_cast<TMeshAttributeArraySet<T>*>(Found->second.get());
    }

private:
    std::map<FString, std::unique_ptr<FMeshAttributeArraySetBase>> Attributes;
    // The same arrays in a flat list: elements are added one at a time, and each addition grows every
    // array, so walking a tree per element would cost more than the growth itself.
    std::vector<FMeshAttributeArraySetBase*> Arrays;
    int32 NumElements = 0;
};

template <typename ElementIDType> class TAttributesSet : public FAttributesSetBase
{
public:
    // Registers the attribute, or returns the one of that name and type already registered (channels and
    // values kept). An invalid handle when the name is taken by another type.
    template <typename T>
    TMeshAttributesRef<ElementIDType, T> RegisterAttribute(const FString& Name, int32 NumChannels = 1,
                                                           const T& Default = T())
    {
        return TMeshAttributesRef<ElementIDType, T>(Register<T>(Name, NumChannels, Default));
    }
    // Invalid when no attribute of that name and type is registered.
    template <typename T> TMeshAttributesRef<ElementIDType, T> GetAttributesRef(const FString& Name)
    {
        return TMeshAttributesRef<ElementIDType, T>(Find<T>(Name));
    }
    template <typename T>
    TMeshAttributesRef<ElementIDType, const T> GetAttributesRef(const FString& Name) const
    {
        return TMeshAttributesRef<ElementIDType, const T>(Find<T>(Name));
    }
};
