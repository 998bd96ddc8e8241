// Traits of object pointers, weak object pointers and class references.
#pragma once
#include "UObject/PropertyTraitsCore.h"
#include "UObject/WeakObjectPtr.h"
#include <memory>

// Connects object pointers, weak object pointers and class references to the property system. For
// each kind, the traits convert script values and text, and MakeProperty builds a property object
// whose virtual calls return to those same traits through TPropertyImpl. The weak traits hand
// conversion to the strong pointer traits, and class text is first resolved as an object and then
// checked as a class value. Only strong pointers are reported to the collector, which may clear
// them. Conversions write the destination only after the class check has succeeded.
template <class T> class TObjectPropertyImpl : public TPropertyImpl<T, FObjectProperty>
{
public:
    using TPropertyImpl<T, FObjectProperty>::TPropertyImpl;
    UClass* GetPropertyClass() const override
    {
        // The pointer is removed before the const: for const UPackage* the steps give const
        // UPackage, then UPackage. In the other order the const of the pointee would remain.
        return std::remove_cv_t<std::remove_pointer_t<T>>::StaticClass();
    }
};

// The concept rejects UClass pointers, so UClass* is left to its own specialisation below, which
// has other conversion and collection rules.
template <CObjectPointer T> struct TValueTraits<T>
{
    using FPointee = std::remove_cv_t<std::remove_pointer_t<T>>;
    static constexpr EPropertyKind PropertyKind = EPropertyKind::Object;
    static FReflectedValue ToValue(T Value) { return FReflectedValue(Value); }
    static bool FromValue(const FReflectedValue& Value, T& Out, FString& OutError)
    {
        // The conversion works on UObject*, so the result goes through a local first; T& cannot
        // bind to a UObject*& parameter.
        UObject* Object = nullptr;
        if (!ReflectionPrivate::ConvertObject(Value, FPointee::StaticClass(), Object, OutError))
        {
            return false;
        }
        // static_cast checks nothing at run time. It is valid because ConvertObject was given this
        // pointee's class and accepts only that class, a subclass or null.
        Out = static_cast<FPointee*>(Object);
        return true;
    }
    static bool ImportText(const FString& Text, T& Out, FString& OutError)
    {
        UObject* Object = nullptr;
        if (!ReflectionPrivate::ImportObjectText(Text, FPointee::StaticClass(), Object, OutError))
        {
            return false;
        }
        // The same dependence on the class passed to the lookup applies here; a looser lookup
        // would make this cast undefined.
        Out = static_cast<FPointee*>(Object);
        return true;
    }
    static constexpr bool ContainsObjectReference() { return true; }
    static void AddReferencedObjects(T& Value, FReferenceCollector& Collector)
    {
        // T may point to a const object while the collector takes a UObject*&, so a non-const base
        // pointer is made as a local copy. The collector therefore changes the copy, not the
        // field.
        UObject* Object = const_cast<FPointee*>(Value);
        Collector.AddReferencedObject(Object);
        // A cleared copy means the target was garbage. Without writing the null back, the field
        // would keep pointing at an object about to be destroyed.
        if (!Object)
        {
            Value = nullptr;
        }
    }
    static std::unique_ptr<FProperty> MakeProperty(FString Name, int32 Offset, EPropertyFlags Flags)
    {
        return std::make_unique<TObjectPropertyImpl<T>>(std::move(Name), Offset, Flags);
    }
};

// Shares the FObjectProperty base with strong pointers, so code that handles a property through
// that base must check GetKind for WeakObject to tell the two apart.
template <class T> class TWeakObjectPropertyImpl : public TPropertyImpl<TWeakObjectPtr<T>, FObjectProperty>
{
public:
    using TPropertyImpl<TWeakObjectPtr<T>, FObjectProperty>::TPropertyImpl;
    UClass* GetPropertyClass() const override { return T::StaticClass(); }
};

// Weak references are not followed: they never keep their object alive.
template <class T> struct TValueTraits<TWeakObjectPtr<T>> : TPlainValueTraits<TWeakObjectPtr<T>>
{
    static constexpr EPropertyKind PropertyKind = EPropertyKind::WeakObject;
    static FReflectedValue ToValue(const TWeakObjectPtr<T>& Value) { return FReflectedValue(Value.Get()); }
    static bool FromValue(const FReflectedValue& Value, TWeakObjectPtr<T>& Out, FString& OutError)
    {
        T* Object = nullptr;
        // Going through a plain T* gives weak fields the same accepted values and error texts as
        // strong ones, and Out keeps its old target on failure.
        if (!TValueTraits<T*>::FromValue(Value, Object, OutError))
        {
            return false;
        }
        Out = Object;
        return true;
    }
    static bool ImportText(const FString& Text, TWeakObjectPtr<T>& Out, FString& OutError)
    {
        T* Object = nullptr;
        if (!TValueTraits<T*>::ImportText(Text, Object, OutError))
        {
            return false;
        }
        Out = Object;
        return true;
    }
    static std::unique_ptr<FProperty> MakeProperty(FString Name, int32 Offset, EPropertyFlags Flags)
    {
        return std::make_unique<TWeakObjectPropertyImpl<T>>(std::move(Name), Offset, Flags);
    }
};

// Two classes are reported: the value itself is a UClass object, while GetMetaClass gives the
// bound that the class it refers to must derive from. For TSubclassOf<UPackage> these are UClass
// and UPackage.
template <class T> class TClassPropertyImpl : public TPropertyImpl<T, FClassProperty>
{
public:
    using TPropertyImpl<T, FClassProperty>::TPropertyImpl;
    UClass* GetPropertyClass() const override { return UClass::StaticClass(); }
    UClass* GetMetaClass() const override { return TValueTraits<T>::MetaClass(); }
};

// Class references: UClass* (any class) and TSubclassOf<T> (T and its subclasses).
template <class T> struct TClassValueTraits
{
    static constexpr EPropertyKind PropertyKind = EPropertyKind::Class;
    // The cast turns either form, UClass* or TSubclassOf<T>, into the one pointer type before the
    // value is built.
    static FReflectedValue ToValue(const T& Value) { return FReflectedValue(static_cast<UClass*>(Value)); }
    static bool FromValue(const FReflectedValue& Value, T& Out, FString& OutError)
    {
        UClass* Class = nullptr;
        if (!ReflectionPrivate::ConvertClass(Value, TValueTraits<T>::MetaClass(), Class, OutError))
        {
            return false;
        }
        Out = T(Class);
        return true;
    }
    static bool ImportText(const FString& Text, T& Out, FString& OutError)
    {
        UObject* Object = nullptr;
        // The text lookup can only require that the object is some UClass; it knows nothing of the
        // bound.
        if (!ReflectionPrivate::ImportObjectText(Text, UClass::StaticClass(), Object, OutError))
        {
            return false;
        }
        // The second pass applies the bound. For TSubclassOf<UPackage>, text naming an unrelated
        // class passes the lookup but fails here, and Out is unchanged.
        return FromValue(FReflectedValue(Object), Out, OutError);
    }
    static constexpr bool ContainsObjectReference() { return false; } // classes are never collected
    static void AddReferencedObjects(T&, FReferenceCollector&) {}
    static std::unique_ptr<FProperty> MakeProperty(FString Name, int32 Offset, EPropertyFlags Flags)
    {
        return std::make_unique<TClassPropertyImpl<T>>(std::move(Name), Offset, Flags);
    }
};

// TClassValueTraits calls back into TValueTraits<T> for MetaClass, so a type using that base must
// supply the function. The call compiles because member bodies are instantiated only when used,
// after this type is complete.
template <> struct TValueTraits<UClass*> : TClassValueTraits<UClass*>
{
    static UClass* MetaClass() { return UObject::StaticClass(); }
};

template <class T> struct TValueTraits<TSubclassOf<T>> : TClassValueTraits<TSubclassOf<T>>
{
    static UClass* MetaClass() { return T::StaticClass(); }
};
