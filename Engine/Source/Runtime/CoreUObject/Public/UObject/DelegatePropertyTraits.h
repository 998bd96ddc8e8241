// Traits of single-cast and multicast dynamic delegates.
#pragma once
#include "UObject/PropertyTraitsCore.h"
#include "UObject/ScriptDelegates.h"
#include <memory>

// Adds the signature lookup to the generic property. T::GetSignature is static, so the parameter
// list can be read without a delegate instance.
template <class T> class TDelegatePropertyImpl : public TPropertyImpl<T, FDelegateProperty>
{
public:
    using TPropertyImpl<T, FDelegateProperty>::TPropertyImpl;
    const UFunction* GetSignatureFunction() const override { return T::GetSignature(); }
};

// The concept selects this for single-cast script delegates, and members not redefined here come
// from TPlainValueTraits.
template <CScriptDelegate T> struct TValueTraits<T> : TPlainValueTraits<T>
{
    static constexpr EPropertyKind PropertyKind = EPropertyKind::Delegate;
    static FReflectedValue ToValue(const T& Value) { return FReflectedValue::MakeDelegate(Value); }
    // None unbinds, a delegate value replaces the binding, and other kinds fail with Out
    // untouched.
    static bool FromValue(const FReflectedValue& Value, T& Out, FString& OutError)
    {
        if (Value.IsNone())
        {
            Out.Unbind();
            return true;
        }
        if (const FScriptDelegate* Delegate = Value.GetDelegate())
        {
            // Assigns through the base class because the incoming value is a plain
            // FScriptDelegate, not a T. The binding is replaced while the static type of Out, and
            // so its signature, stays the same.
            static_cast<FScriptDelegate&>(Out) = *Delegate;
            return true;
        }
        OutError = ReflectionPrivate::DescribeMismatch("a delegate", Value);
        return false;
    }
    // Text can express just the unbound state, which is enough for a default such as None on a
    // delegate parameter.
    static bool ImportText(const FString& Text, T& Out, FString& OutError)
    {
        if (ReflectionPrivate::IsNoneText(Text))
        {
            Out.Unbind();
            return true;
        }
        OutError = "a delegate has no text form";
        return false;
    }
    static std::unique_ptr<FProperty> MakeProperty(FString Name, int32 Offset, EPropertyFlags Flags)
    {
        return std::make_unique<TDelegatePropertyImpl<T>>(std::move(Name), Offset, Flags);
    }
};

template <class T> class TMulticastDelegatePropertyImpl : public TPropertyImpl<T, FMulticastDelegateProperty>
{
public:
    using TPropertyImpl<T, FMulticastDelegateProperty>::TPropertyImpl;
    const UFunction* GetSignatureFunction() const override { return T::GetSignature(); }
};

template <CMulticastScriptDelegate T> struct TValueTraits<T> : TPlainValueTraits<T>
{
    static constexpr EPropertyKind PropertyKind = EPropertyKind::MulticastDelegate;
    // Yields an array with one delegate value per binding, in list order; FromValue accepts the
    // same shape back. With no bindings the array is empty rather than None.
    static FReflectedValue ToValue(const T& Value)
    {
        std::vector<FReflectedValue> Items;
        for (const FScriptDelegate& Delegate : Value.GetInvocationList())
        {
            Items.push_back(FReflectedValue::MakeDelegate(Delegate));
        }
        return FReflectedValue::MakeArray(std::move(Items));
    }
    // Replaces the whole list: None clears, one delegate or an array of them is the new list.
    static bool FromValue(const FReflectedValue& Value, T& Out, FString& OutError)
    {
        // The new list is gathered here first, so one bad array item leaves the existing bindings
        // of Out in place.
        FMulticastScriptDelegate Result;
        // GetDelegate doubles as the type test: a non-null result means the value holds a
        // delegate. A lone delegate is thus treated like an array of one.
        if (const FScriptDelegate* Single = Value.GetDelegate())
        {
            Result.AddUnique(*Single);
        }
        else if (Value.GetKind() == EReflectedValueKind::Array)
        {
            for (const FReflectedValue& Item : Value.GetItems())
            {
                const FScriptDelegate* Delegate = Item.GetDelegate();
                // Array items must be delegates themselves. A None item is rejected too, unlike a
                // None passed for the whole list.
                if (!Delegate)
                {
                    OutError = ReflectionPrivate::DescribeMismatch("a delegate", Item);
                    return false;
                }
                Result.AddUnique(*Delegate);
            }
        }
        else if (!Value.IsNone())
        {
            OutError = ReflectionPrivate::DescribeMismatch("delegates", Value);
            return false;
        }
        // Moves into the base part of Out, since Result has the untyped multicast type.
        static_cast<FMulticastScriptDelegate&>(Out) = std::move(Result);
        return true;
    }
    static bool ImportText(const FString& Text, T& Out, FString& OutError)
    {
        if (ReflectionPrivate::IsNoneText(Text))
        {
            Out.Clear();
            return true;
        }
        OutError = "a delegate has no text form";
        return false;
    }
    static std::unique_ptr<FProperty> MakeProperty(FString Name, int32 Offset, EPropertyFlags Flags)
    {
        return std::make_unique<TMulticastDelegatePropertyImpl<T>>(std::move(Name), Offset, Flags);
    }
};
