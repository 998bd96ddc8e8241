// Typed calls behind reflected functions: parameter records deduced from a C++ signature, and
// the thunk that turns script values into typed arguments, calls, and writes results back.
#pragma once
#include "CoreTypes.h"
#include "UObject/Class.h"
#include "UObject/PropertyTraits.h"
#include <array>
#include <cstddef>
#include <memory>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace ReflectionPrivate
{
// Derives the flags from how the parameter is declared: int gives Param; const FString& gives
// Param, ReferenceParam and ConstParam; FString& gives Param, ReferenceParam and OutParam.
template <class P> constexpr EPropertyFlags ParamFlags()
{
    EPropertyFlags Flags = EPropertyFlags::Param;
    if constexpr (std::is_lvalue_reference_v<P>)
    {
        Flags |= EPropertyFlags::ReferenceParam;
        Flags |= std::is_const_v<std::remove_reference_t<P>> ? EPropertyFlags::ConstParam
                                                             : EPropertyFlags::OutParam;
    }
    return Flags;
}

// Must agree with the OutParam case of ParamFlags: the flag tells callers that a result comes
// back, and this test decides whether InvokeWithValues writes one.
template <class P> constexpr bool IsOutParam()
{
    return std::is_lvalue_reference_v<P> && !std::is_const_v<std::remove_reference_t<P>>;
}

template <class P> void AddParam(UFunction& Function, const char* Name)
{
    static_assert(!std::is_rvalue_reference_v<P>,
                  "Reflected functions take parameters by value or by reference");
    Function.AddParam(TValueTraits<std::remove_cvref_t<P>>::MakeProperty(Name, 0, ParamFlags<P>()));
}

// Adds the parameters in declaration order, since the comma fold runs left to right. FillArg
// depends on that order when it looks parameters up by index. A void return leaves the return
// property unset.
template <class R, class... P, size_t N>
void DescribeSignature(UFunction& Function, const std::array<const char*, N>& Names)
{
    static_assert(sizeof...(P) == N, "One parameter name per parameter");
    [&]<size_t... I>(std::index_sequence<I...>)
    {
        (AddParam<P>(Function, Names[I]), ...);
    }
    (std::index_sequence_for<P...>{});
    if constexpr (!std::is_void_v<R>)
    {
        Function.SetReturnProperty(TValueTraits<std::remove_cvref_t<R>>::MakeProperty(
            "ReturnValue", 0, EPropertyFlags::ReturnParam));
    }
}

// Fills one typed local from, in order of preference, the passed value, the default text, or
// nothing for an out parameter. For f(int A, int B) with default "7" for B, the list [5] gives A =
// 5 from the value and B = 7 through ImportText.
template <class P>
bool FillArg(const UFunction& Function, size_t Index, std::vector<FReflectedValue>& Args,
             std::remove_cvref_t<P>& Local, FString& OutError)
{
    using FTraits = TValueTraits<std::remove_cvref_t<P>>;
    const FProperty* Param = Function.GetParam(static_cast<int32>(Index));
    const FString* Default = Function.GetDefaultValueText(Param->GetName());
    // A script passing "undefined" for a parameter with a default means the default; for an out
    // parameter it is a placeholder: no input, the result is written back.
    if (Index < Args.size() && !(Args[Index].IsNone() && (Default || IsOutParam<P>())))
    {
        if (FTraits::FromValue(Args[Index], Local, OutError))
        {
            return true;
        }
        OutError = "parameter '" + Param->GetName() + "': " + OutError;
        return false;
    }
    if (Default)
    {
        return FTraits::ImportText(*Default, Local, OutError);
    }
    if constexpr (IsOutParam<P>())
    {
        // The local keeps its value-initialized state, so the callee sees a zero or empty object
        // it can fill.
        return true;
    }
    OutError = "missing argument '" + Param->GetName() + "'";
    return false;
}

// Converts the arguments into typed locals, calls Call(locals...), then writes out parameters
// back and converts the result.
template <class R, class... P, class TCall>
bool InvokeWithValues(const UFunction& Function, TCall&& Call, std::vector<FReflectedValue>& Args,
                      FReflectedValue* OutReturn, FString& OutError)
{
    // Parameters are held by value even when declared as references; the call then binds its
    // references to these locals, which live until the results have been converted.
    std::tuple<std::remove_cvref_t<P>...> Locals{};
    return [&]<size_t... I>(std::index_sequence<I...>)->bool
    {
        // The && fold stops at the first argument that fails, so the function is not called and
        // Args stays as the caller passed it.
        if (!(FillArg<P>(Function, I, Args, std::get<I>(Locals), OutError) && ...))
        {
            return false;
        }
        if constexpr (std::is_void_v<R>)
        {
            Call(std::get<I>(Locals)...);
        }
        else
        {
            // The forwarding reference avoids copying when the function returns a reference, and
            // extends the lifetime of a temporary when it returns by value.
            auto&& Result = Call(std::get<I>(Locals)...);
            if (OutReturn)
            {
                *OutReturn = TValueTraits<std::remove_cvref_t<R>>::ToValue(Result);
            }
        }
        // Local has already lost its reference and const, so the declared parameter type comes in
        // through TypeTag. It is wrapped in type_identity because a pointer to a reference type is
        // not allowed; the pointer is null and never dereferenced.
        [[maybe_unused]] auto WriteBack = [&](size_t Index, const auto& Local, auto* TypeTag)
        {
            using FParam = std::remove_pointer_t<decltype(TypeTag)>;
            if constexpr (IsOutParam<typename FParam::type>())
            {
                // Callers may leave out trailing out parameters. Calling f(int In, int& Out) with
                // one argument grows Args from 1 to 2, and the result lands in Args[1].
                if (Args.size() <= Index)
                {
                    Args.resize(Index + 1);
                }
                Args[Index] = TValueTraits<std::remove_cvref_t<typename FParam::type>>::ToValue(Local);
            }
        };
        (WriteBack(I, std::get<I>(Locals), static_cast<std::type_identity<P>*>(nullptr)), ...);
        return true;
    }
    (std::index_sequence_for<P...>{});
}

// Takes a function pointer type apart. The primary template has no definition, so a type matching
// none of the specializations fails to compile.
template <class F> struct TFunctionType;
template <class C, class R, class... P> struct TFunctionType<R (C::*)(P...)>
{
    using FClass = C;
    using FReturn = R;
    static constexpr bool bMember = true;
    static constexpr bool bConst = false;
    static constexpr size_t Arity = sizeof...(P);
    // Passes the return and parameter types on to another template, which lets MakeFunction go
    // from a pointer type to TBinder without naming the pack itself.
    template <template <class, class...> class TApply> using FApply = TApply<R, P...>;
};
// Inherits all from the non-const form and hides bConst. For int (C::*)(float) const this gives
// FReturn int, Arity 1, bMember true and bConst true.
template <class C, class R, class... P>
struct TFunctionType<R (C::*)(P...) const> : TFunctionType<R (C::*)(P...)>
{
    static constexpr bool bConst = true;
};
template <class C, class R, class... P>
struct TFunctionType<R (C::*)(P...) noexcept> : TFunctionType<R (C::*)(P...)>
{
};
template <class C, class R, class... P>
struct TFunctionType<R (C::*)(P...) const noexcept> : TFunctionType<R (C::*)(P...) const>
{
};
template <class R, class... P> struct TFunctionType<R (*)(P...)>
{
    using FClass = void;
    using FReturn = R;
    static constexpr bool bMember = false;
    static constexpr bool bConst = false;
    static constexpr size_t Arity = sizeof...(P);
    template <template <class, class...> class TApply> using FApply = TApply<R, P...>;
};
template <class R, class... P> struct TFunctionType<R (*)(P...) noexcept> : TFunctionType<R (*)(P...)>
{
};

template <class R, class... P> struct TBinder
{
    template <class TFn, size_t N>
    static void Describe(UFunction& Function, const std::array<const char*, N>& Names)
    {
        DescribeSignature<R, P...>(Function, Names);
    }
    // The closure holds a raw pointer to the function record that will store it, so the two share
    // one lifetime; copying the invoker into another record would keep it tied to the first.
    template <class TFn> static UFunction::FInvoker MakeInvoker(TFn Fn, const UFunction* Function)
    {
        return [Fn, Function](UObject* Self, std::vector<FReflectedValue>& Args, FReflectedValue* OutReturn,
                              FString& OutError)
        {
            if constexpr (TFunctionType<TFn>::bMember)
            {
                using FClass = typename TFunctionType<TFn>::FClass;
                // An unchecked downcast: for member functions Self must be a live object of FClass
                // or a class derived from it. The free function branch ignores Self.
                FClass* Object = static_cast<FClass*>(Self);
                // decltype(auto) keeps a returned reference as a reference; plain auto would copy
                // the object before it is converted.
                return InvokeWithValues<R, P...>(
                    *Function, [&](auto&... Locals) -> decltype(auto) { return (Object->*Fn)(Locals...); },
                    Args, OutReturn, OutError);
            }
            else
            {
                return InvokeWithValues<R, P...>(
                    *Function, [&](auto&... Locals) -> decltype(auto) { return Fn(Locals...); }, Args,
                    OutReturn, OutError);
            }
        };
    }
};

// Turns a C++ function pointer into a callable reflected function: flags first, then the record,
// its parameters, and last the invoker. The caller owns the result.
template <class TFn, size_t N>
std::unique_ptr<UFunction> MakeFunction(const char* Name, TFn Fn, const std::array<const char*, N>& Names,
                                        EFunctionFlags Flags)
{
    using FType = TFunctionType<TFn>;
    static_assert(FType::Arity == N, "One parameter name per parameter");
    // Public is a fallback for callers who gave no access level; an explicit Protected or Private
    // is kept.
    if (!EnumHasAnyFlags(Flags, EFunctionFlags::Public | EFunctionFlags::Protected | EFunctionFlags::Private))
    {
        Flags |= EFunctionFlags::Public;
    }
    Flags |= EFunctionFlags::Native | EFunctionFlags::Final;
    if constexpr (!FType::bMember)
    {
        Flags |= EFunctionFlags::Static;
    }
    if constexpr (FType::bConst)
    {
        Flags |= EFunctionFlags::Const;
    }
    auto Function = std::make_unique<UFunction>(Name, Flags);
    using FBinder = typename FType::template FApply<TBinder>;
    FBinder::template Describe<TFn>(*Function, Names);
    // The invoker needs the address of the record, so the record has to exist first. Returning the
    // unique_ptr moves ownership but not the record, so the captured address stays valid.
    Function->SetInvoker(FBinder::template MakeInvoker<TFn>(Fn, Function.get()));
    return Function;
}

// Copies the pointers, not the characters, so the strings must outlive the array, as literals do.
// A C array cannot have zero length, so a function without parameters needs its empty std::array
// from elsewhere.
template <size_t N> std::array<const char*, N> ToNameArray(const char* const (&Names)[N])
{
    std::array<const char*, N> Result{};
    for (size_t Index = 0; Index < N; ++Index)
    {
        Result[Index] = Names[Index];
    }
    return Result;
}
} // namespace ReflectionPrivate
