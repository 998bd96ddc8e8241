// Typed dynamic delegates declared with DECLARE_DYNAMIC_[MULTICAST_]DELEGATE[_N Params]. They
// keep their bindings as FScriptDelegate, so scripts can bind (object, function name) through
// the delegate properties while native code calls Execute / Broadcast with typed arguments.
// Game thread.
#pragma once
#include "UObject/Class.h"
#include "UObject/PropertyTraits.h"
#include "UObject/ReflectionBuilder.h"
#include "UObject/ScriptDelegates.h"
#include <array>
#include <initializer_list>
#include <utility>

namespace ReflectionPrivate
{
// Builds the function record that describes a delegate's parameters. It gets no invoker here, as
// it serves for names, types and flags. Each call allocates a new record that is never freed, so
// GetSignature calls this from a static initializer.
template <class... P, size_t N>
const UFunction* MakeSignature(const char* Name, const std::array<const char*, N>& Names)
{
    auto* Signature =
        new UFunction(Name, EFunctionFlags::Delegate | EFunctionFlags::Public); // lives for the process
    DescribeSignature<void, P...>(*Signature, Names);
    return Signature;
}

// Adapts a typed callable to the untyped handler form: the closure converts the value list to
// typed locals, then calls. It keeps Signature as a raw pointer, which stays valid because
// signatures are never destroyed.
template <class... P, class TCallable>
FScriptDelegate::FNativeCallable WrapCallable(const UFunction* Signature, TCallable Callable)
{
    // The lambda is mutable so that a callable with changing state, such as a counter, can be
    // invoked. The return slot is unnamed because delegates declared here return void.
    return [Signature, Callable = std::move(Callable)](std::vector<FReflectedValue>& Args, FReflectedValue*,
                                                       FString& OutError) mutable
    {
        // A result from the callable is discarded by the inner lambda. When an argument fails to
        // convert, the callable is not run and OutError explains why.
        return InvokeWithValues<void, P...>(
            *Signature, [&](auto&... Locals) { Callable(Locals...); }, Args, nullptr, OutError);
    };
}
} // namespace ReflectionPrivate

template <class TDerived, class TSignature> class TDynamicDelegate;
// Splits the signature type void(P...) into its parameter pack. TDerived passes itself as the
// first argument and supplies SignatureName and ParamNames; the bindings live in the
// FScriptDelegate base.
template <class TDerived, class... P> class TDynamicDelegate<TDerived, void(P...)> : public FScriptDelegate
{
public:
    // The record is made on first use and shared by all instances of the same delegate type.
    // TDerived is still incomplete while this base is instantiated, but its members are read only
    // inside this body, which is compiled once the class is complete.
    static const UFunction* GetSignature()
    {
        static const UFunction* const Signature =
            ReflectionPrivate::MakeSignature<P...>(TDerived::SignatureName, TDerived::ParamNames);
        return Signature;
    }
    // A native handler; it lives as long as the binding (capture weak pointers, not raw ones).
    template <class TCallable> void BindLambda(TCallable Callable)
    {
        BindNative(ReflectionPrivate::WrapCallable<P...>(GetSignature(), std::move(Callable)));
    }
    // Calls the handler when bound; does nothing otherwise.
    void Execute(P... Args) const { ExecuteIfBound(Args...); }
    // Returns false when nothing is bound, before converting any argument; otherwise the result is
    // that of ProcessDelegate. Execute drops this result, so callers who need to know whether the
    // call went through should use this one.
    bool ExecuteIfBound(P... Args) const
    {
        if (!IsBound())
        {
            return false;
        }
        // Traits exist for plain value types, so const and reference are stripped first: a const
        // FString& parameter converts through TValueTraits<FString>. The braces keep the values in
        // parameter order, which is how the receiver matches them.
        std::vector<FReflectedValue> Values{TValueTraits<std::remove_cvref_t<P>>::ToValue(Args)...};
        return ProcessDelegate(Values);
    }
};

template <class TDerived, class TSignature> class TDynamicMulticastDelegate;
template <class TDerived, class... P>
class TDynamicMulticastDelegate<TDerived, void(P...)> : public FMulticastScriptDelegate
{
public:
    static const UFunction* GetSignature()
    {
        static const UFunction* const Signature =
            ReflectionPrivate::MakeSignature<P...>(TDerived::SignatureName, TDerived::ParamNames);
        return Signature;
    }
    // Binds by object and function name, the same form scripts use, rather than by a C++ member
    // pointer.
    void AddUFunction(UObject* Object, const FString& FunctionName)
    {
        FScriptDelegate Delegate;
        Delegate.BindUFunction(Object, FunctionName);
        AddUnique(Delegate);
    }
    // Returns the binding so the caller can Remove it later.
    template <class TCallable> FScriptDelegate AddLambda(TCallable Callable)
    {
        FScriptDelegate Delegate;
        Delegate.BindNative(ReflectionPrivate::WrapCallable<P...>(GetSignature(), std::move(Callable)));
        AddUnique(Delegate);
        return Delegate;
    }
    // Arguments are converted once and the resulting list is handed over for the whole broadcast.
    // The early return spares that conversion when nobody listens.
    void Broadcast(P... Args) const
    {
        if (GetInvocationList().empty())
        {
            return;
        }
        ProcessMulticastDelegate({TValueTraits<std::remove_cvref_t<P>>::ToValue(Args)...});
    }
};

// Generates the delegate class. The array size comes from counting the names in an
// initializer_list, which also works for none: the parameterless form gives a size of 0. The
// closing semicolon is left to the user of the macro.
#define VELMORA_DYNAMIC_DELEGATE_TYPE(Base, Name, Signature, ...)                                            \
    class Name : public Base<Name, Signature>                                                                \
    {                                                                                                        \
    public:                                                                                                  \
        static constexpr const char* SignatureName = #Name;                                                  \
        static constexpr std::array<const char*, std::initializer_list<const char*>{__VA_ARGS__}.size()>     \
            ParamNames{__VA_ARGS__};                                                                         \
    }

#define DECLARE_DYNAMIC_DELEGATE(Name) VELMORA_DYNAMIC_DELEGATE_TYPE(TDynamicDelegate, Name, void())
// For example, (FOnHit, float, Damage) defines class FOnHit deriving from TDynamicDelegate<FOnHit,
// void(float)>, with SignatureName "FOnHit" and ParamNames {"Damage"}.
#define DECLARE_DYNAMIC_DELEGATE_OneParam(Name, T1, N1)                                                      \
    VELMORA_DYNAMIC_DELEGATE_TYPE(TDynamicDelegate, Name, void(T1), #N1)
// The preprocessor splits arguments at commas, so a type such as std::map<K, V> needs an alias
// before it can be passed as T1 or T2.
#define DECLARE_DYNAMIC_DELEGATE_TwoParams(Name, T1, N1, T2, N2)                                             \
    VELMORA_DYNAMIC_DELEGATE_TYPE(TDynamicDelegate, Name, void(T1, T2), #N1, #N2)
#define DECLARE_DYNAMIC_DELEGATE_ThreeParams(Name, T1, N1, T2, N2, T3, N3)                                   \
    VELMORA_DYNAMIC_DELEGATE_TYPE(TDynamicDelegate, Name, void(T1, T2, T3), #N1, #N2, #N3)
#define DECLARE_DYNAMIC_DELEGATE_FourParams(Name, T1, N1, T2, N2, T3, N3, T4, N4)                            \
    VELMORA_DYNAMIC_DELEGATE_TYPE(TDynamicDelegate, Name, void(T1, T2, T3, T4), #N1, #N2, #N3, #N4)

// The multicast family differs from the one above just in its base template, so a type can change
// from one to the other while its names and parameters stay the same.
#define DECLARE_DYNAMIC_MULTICAST_DELEGATE(Name)                                                             \
    VELMORA_DYNAMIC_DELEGATE_TYPE(TDynamicMulticastDelegate, Name, void())
#define DECLARE_DYNAMIC_MULTICAST_DELEGATE_OneParam(Name, T1, N1)                                            \
    VELMORA_DYNAMIC_DELEGATE_TYPE(TDynamicMulticastDelegate, Name, void(T1), #N1)
#define DECLARE_DYNAMIC_MULTICAST_DELEGATE_TwoParams(Name, T1, N1, T2, N2)                                   \
    VELMORA_DYNAMIC_DELEGATE_TYPE(TDynamicMulticastDelegate, Name, void(T1, T2), #N1, #N2)
#define DECLARE_DYNAMIC_MULTICAST_DELEGATE_ThreeParams(Name, T1, N1, T2, N2, T3, N3)                         \
    VELMORA_DYNAMIC_DELEGATE_TYPE(TDynamicMulticastDelegate, Name, void(T1, T2, T3), #N1, #N2, #N3)
#define DECLARE_DYNAMIC_MULTICAST_DELEGATE_FourParams(Name, T1, N1, T2, N2, T3, N3, T4, N4)                  \
    VELMORA_DYNAMIC_DELEGATE_TYPE(TDynamicMulticastDelegate, Name, void(T1, T2, T3, T4), #N1, #N2, #N3, #N4)
