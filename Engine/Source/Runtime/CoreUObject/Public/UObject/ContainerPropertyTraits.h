// Traits of arrays, sets and maps of any reflected element type.
#pragma once
#include "UObject/PropertyTraitsCore.h"
#include <map>
#include <memory>
#include <set>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace ReflectionPrivate
{
// Builds the container in a local and moves it into Out at the end, so a bad element part way
// through leaves Out with its old contents. OutError is set on each failing path. Vectors and both
// set kinds share this code through their FromValue.
template <class TElement, class TContainer>
bool FillFromArray(const FReflectedValue& Value, TContainer& Out, FString& OutError)
{
    if (Value.GetKind() != EReflectedValueKind::Array)
    {
        OutError = DescribeMismatch("an array", Value);
        return false;
    }
    TContainer Result;
    int32 Index = 0;
    for (const FReflectedValue& Item : Value.GetItems())
    {
        // Starts from a value-initialized element, so FromValue is never handed an indeterminate
        // number or pointer.
        TElement Element{};
        if (!TValueTraits<TElement>::FromValue(Item, Element, OutError))
        {
            // Each container level puts its own position in front of the inner message, so an
            // array of arrays reports a path: a bad third item in the second row reads "element 1:
            // element 2: ...".
            OutError = "element " + std::to_string(Index) + ": " + OutError;
            return false;
        }
        // Chooses the insertion call at compile time: vectors have push_back and keep input order,
        // while sets fall to insert, which drops an element equal to one already held. The input
        // [4, 4, 7] gives a vector of three elements but a set of two.
        if constexpr (requires { Result.push_back(std::move(Element)); })
        {
            Result.push_back(std::move(Element));
        }
        else
        {
            Result.insert(std::move(Element));
        }
        // Counts input items rather than stored elements, so the index in an error message still
        // matches the source array after a set has dropped duplicates.
        ++Index;
    }
    Out = std::move(Result);
    return true;
}

// Sets and map keys cannot be cleared in place: entries naming a garbage object are erased.
template <class TContainer, class TKeyOf>
void CollectKeys(TContainer& Container, FReferenceCollector& Collector, TKeyOf KeyOf)
{
    using TKey = std::remove_cvref_t<decltype(KeyOf(*Container.begin()))>;
    // TKey is the bare key type, taken from the return type of KeyOf; the *Container.begin() there
    // sits inside decltype and is never evaluated, so an empty container is fine. Keys that are
    // neither object pointers nor hold references match no branch, and the call does nothing.
    if constexpr (CObjectPointer<TKey>)
    {
        // The loop header has no increment because erase already returns the next valid iterator;
        // advancing again after an erase would skip an entry or step past the end.
        for (auto It = Container.begin(); It != Container.end();)
        {
            const UObject* Object = KeyOf(*It);
            // Null keys and rooted objects are kept, even when a rooted object is marked as
            // garbage. For a map, erasing the key removes the mapped value with it.
            if (Object && Object->IsGarbage() && !Object->IsRooted())
            {
                It = Container.erase(It);
                continue;
            }
            Collector.AddStableReference(Object);
            ++It;
        }
    }
    else if constexpr (TValueTraits<TKey>::ContainsObjectReference())
    {
        for (auto& Entry : Container)
        {
            // Keys are const inside sets and maps, while AddReferencedObjects takes a mutable
            // reference, so the key is visited through a copy.
            TKey Copy = KeyOf(Entry);
            TValueTraits<TKey>::AddReferencedObjects(Copy, Collector);
        }
    }
}
} // namespace ReflectionPrivate

// Gives code that knows just the FArrayProperty interface access to a typed vector. ValuePtr must
// point at a live std::vector of exactly TElement, since the casts from void cannot check it.
template <class TElement>
class TArrayPropertyImpl : public TPropertyImpl<std::vector<TElement>, FArrayProperty>
{
public:
    using TPropertyImpl<std::vector<TElement>, FArrayProperty>::TPropertyImpl;
    int32 Num(const void* ValuePtr) const override
    {
        return static_cast<int32>(static_cast<const std::vector<TElement>*>(ValuePtr)->size());
    }
    // The index is not checked here: the caller must keep it between 0 and Num() - 1. The pointer
    // goes stale as soon as the vector reallocates.
    void* GetElementPtr(void* ValuePtr, int32 Index) const override
    {
        // std::vector<bool> packs its elements into bits, so there is no bool to point at. Callers
        // must expect nullptr for such arrays and go through whole-value conversion instead.
        if constexpr (std::is_same_v<TElement, bool>)
            return nullptr;
        else
            return &(*static_cast<std::vector<TElement>*>(ValuePtr))[static_cast<size_t>(Index)];
    }
    const void* GetElementPtr(const void* ValuePtr, int32 Index) const override
    {
        if constexpr (std::is_same_v<TElement, bool>)
            return nullptr;
        else
            return &(*static_cast<const std::vector<TElement>*>(ValuePtr))[static_cast<size_t>(Index)];
    }
};

template <class TElement> struct TValueTraits<std::vector<TElement>>
{
    using FContainer = std::vector<TElement>;
    static constexpr EPropertyKind PropertyKind = EPropertyKind::Array;
    // Converts element by element with the element's own traits, so nested containers become
    // nested arrays. An empty vector becomes an empty array value, not None.
    static FReflectedValue ToValue(const FContainer& Value)
    {
        std::vector<FReflectedValue> Items;
        Items.reserve(Value.size());
        for (const auto& Element : Value)
        {
            Items.push_back(TValueTraits<TElement>::ToValue(Element));
        }
        return FReflectedValue::MakeArray(std::move(Items));
    }
    static bool FromValue(const FReflectedValue& Value, FContainer& Out, FString& OutError)
    {
        return ReflectionPrivate::FillFromArray<TElement>(Value, Out, OutError);
    }
    // Accepts "()" or an empty string as the empty array and rejects other text, leaving Out
    // unchanged. Arrays with contents have to come in through FromValue.
    static bool ImportText(const FString& Text, FContainer& Out, FString& OutError)
    {
        if (Text == "()" || Text.empty())
        {
            Out.clear();
            return true;
        }
        OutError = "only an empty array has a text form";
        return false;
    }
    static bool ContainsObjectReference() { return TValueTraits<TElement>::ContainsObjectReference(); }
    static void AddReferencedObjects(FContainer& Value, FReferenceCollector& Collector)
    {
        // The bool case is removed at compile time because a TElement& cannot bind to the proxy
        // that std::vector<bool> yields.
        if constexpr (!std::is_same_v<TElement, bool>)
        {
            // Asking once up front avoids walking a large array of, say, numbers that can hold no
            // references.
            if (ContainsObjectReference())
            {
                for (TElement& Element : Value)
                {
                    // Elements are passed by reference into the live vector, so the element traits
                    // can modify them in place, which set elements do not allow.
                    TValueTraits<TElement>::AddReferencedObjects(Element, Collector);
                }
            }
        }
    }
    static std::unique_ptr<FProperty> MakeProperty(FString Name, int32 Offset, EPropertyFlags Flags)
    {
        // The element property must be made before Name is moved from in the next statement; this
        // call takes a copy. Its offset is 0 because an element has no fixed place inside the
        // owning object.
        auto Inner = TValueTraits<TElement>::MakeProperty(Name, 0, EPropertyFlags::None);
        return std::make_unique<TArrayPropertyImpl<TElement>>(std::move(Name), Offset, Flags,
                                                              std::move(Inner));
    }
};

// Common implementation for ordered and hashed sets. Sets have no value kind of their own: they
// travel as arrays, and reading one back removes duplicates.
template <class TContainer, class TElement> struct TSetValueTraits
{
    static constexpr EPropertyKind PropertyKind = EPropertyKind::Set;
    static FReflectedValue ToValue(const TContainer& Value)
    {
        std::vector<FReflectedValue> Items;
        for (const TElement& Element : Value)
        {
            Items.push_back(TValueTraits<TElement>::ToValue(Element));
        }
        return FReflectedValue::MakeArray(std::move(Items));
    }
    static bool FromValue(const FReflectedValue& Value, TContainer& Out, FString& OutError)
    {
        return ReflectionPrivate::FillFromArray<TElement>(Value, Out, OutError);
    }
    static bool ImportText(const FString& Text, TContainer& Out, FString& OutError)
    {
        if (Text == "()" || Text.empty())
        {
            Out.clear();
            return true;
        }
        OutError = "only an empty set has a text form";
        return false;
    }
    static bool ContainsObjectReference() { return TValueTraits<TElement>::ContainsObjectReference(); }
    // Hands the whole container to CollectKeys because a set element is its own key. The lambda
    // spells out a reference return type; without it, each element would be copied.
    static void AddReferencedObjects(TContainer& Value, FReferenceCollector& Collector)
    {
        ReflectionPrivate::CollectKeys(Value, Collector,
                                       [](const TElement& Element) -> const TElement& { return Element; });
    }
    static std::unique_ptr<FProperty> MakeProperty(FString Name, int32 Offset, EPropertyFlags Flags)
    {
        auto Element = TValueTraits<TElement>::MakeProperty(Name, 0, EPropertyFlags::None);
        return std::make_unique<TPropertyImpl<TContainer, FSetProperty>>(std::move(Name), Offset, Flags,
                                                                         std::move(Element));
    }
};

template <class E> struct TValueTraits<std::set<E>> : TSetValueTraits<std::set<E>, E>
{
};
// Hashed sets list their elements in an unspecified order, so the array from ToValue may differ in
// order between two equal sets.
template <class E> struct TValueTraits<std::unordered_set<E>> : TSetValueTraits<std::unordered_set<E>, E>
{
};

// Common implementation for ordered and hashed maps. Keys and values convert through their own
// traits, and a map value carries them as two parallel lists matched by index.
template <class TContainer, class K, class V> struct TMapValueTraits
{
    static constexpr EPropertyKind PropertyKind = EPropertyKind::Map;
    static FReflectedValue ToValue(const TContainer& Value)
    {
        std::vector<std::pair<FReflectedValue, FReflectedValue>> Pairs;
        for (const auto& [Key, Item] : Value)
        {
            Pairs.emplace_back(TValueTraits<K>::ToValue(Key), TValueTraits<V>::ToValue(Item));
        }
        return FReflectedValue::MakeMap(std::move(Pairs));
    }
    // Works like FillFromArray: entries collect in a local map, and Out is replaced once all of
    // them have converted.
    static bool FromValue(const FReflectedValue& Value, TContainer& Out, FString& OutError)
    {
        if (Value.GetKind() != EReflectedValueKind::Map)
        {
            OutError = ReflectionPrivate::DescribeMismatch("a map", Value);
            return false;
        }
        TContainer Result;
        for (int32 Index = 0; Index < Value.Num(); ++Index)
        {
            K Key{};
            V Item{};
            // The key is converted first, and a failing key short-circuits the value. Both
            // failures carry the same "entry N" prefix, so the message does not tell which half
            // was at fault.
            if (!TValueTraits<K>::FromValue(Value.GetMapKeys()[static_cast<size_t>(Index)], Key, OutError) ||
                !TValueTraits<V>::FromValue(Value.GetItems()[static_cast<size_t>(Index)], Item, OutError))
            {
                OutError = "entry " + std::to_string(Index) + ": " + OutError;
                return false;
            }
            // Different source keys may convert to equal K values; the later entry then wins.
            // Pairs (1, "a") and (1, "b") leave a single entry holding "b".
            Result.insert_or_assign(std::move(Key), std::move(Item));
        }
        Out = std::move(Result);
        return true;
    }
    static bool ImportText(const FString& Text, TContainer& Out, FString& OutError)
    {
        if (Text == "()" || Text.empty())
        {
            Out.clear();
            return true;
        }
        OutError = "only an empty map has a text form";
        return false;
    }
    static bool ContainsObjectReference()
    {
        return TValueTraits<K>::ContainsObjectReference() || TValueTraits<V>::ContainsObjectReference();
    }
    static void AddReferencedObjects(TContainer& Value, FReferenceCollector& Collector)
    {
        // Keys go first, since this step may erase entries; the values of erased entries are then
        // gone and are not reported by the loop below.
        ReflectionPrivate::CollectKeys(Value, Collector,
                                       [](const auto& Entry) -> const K& { return Entry.first; });
        if (TValueTraits<V>::ContainsObjectReference())
        {
            for (auto& Entry : Value)
            {
                TValueTraits<V>::AddReferencedObjects(Entry.second, Collector);
            }
        }
    }
    static std::unique_ptr<FProperty> MakeProperty(FString Name, int32 Offset, EPropertyFlags Flags)
    {
        // The key property gets a "_Key" suffix to tell it from the value property, which shares
        // the map's name: a map called Scores has Scores_Key and Scores. Both are made before Name
        // is moved from.
        auto Key = TValueTraits<K>::MakeProperty(Name + "_Key", 0, EPropertyFlags::None);
        auto Item = TValueTraits<V>::MakeProperty(Name, 0, EPropertyFlags::None);
        return std::make_unique<TPropertyImpl<TContainer, FMapProperty>>(std::move(Name), Offset, Flags,
                                                                         std::move(Key), std::move(Item));
    }
};

template <class K, class V> struct TValueTraits<std::map<K, V>> : TMapValueTraits<std::map<K, V>, K, V>
{
};
template <class K, class V>
struct TValueTraits<std::unordered_map<K, V>> : TMapValueTraits<std::unordered_map<K, V>, K, V>
{
};
