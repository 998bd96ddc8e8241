// Single-cast delegates: TDelegate<R(Args...)> holds at most one callable target.
// A weak binding (BindSP, BindWeakLambda, BindUObject) never calls a target that is gone, and keeps the
// target alive for the length of the call. Copies share the binding, so a delegate may be handed to
// another thread; binding and unbinding one delegate object from two threads at once is not supported.
#pragma once
#include "Delegates/DelegateHandle.h"
#include "Delegates/WeakBindingTraits.h"
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace Velmora::Detail
{
// Logs Fatal and ends the program. Kept out of line so this header does not pull in the check macros,
// whose short names clash with some third-party headers.
[[noreturn]] void DelegateFatal(const char* Message);

template <typename R> struct TDelegateResult
{
    std::optional<R> Value;
    template <typename F> void Invoke(F&& Call) { Value.emplace(Call()); }
};

template <> struct TDelegateResult<void>
{
    template <typename F> void Invoke(F&& Call) { Call(); }
};
} // namespace Velmora::Detail

template <typename Signature> class TDelegate;

template <typename R, typename... Args> class TDelegate<R(Args...)>
{
    using FResult = Velmora::Detail::TDelegateResult<R>;

public:
    TDelegate() = default;

    template <typename F> static TDelegate CreateLambda(F&& Functor);
    static TDelegate CreateStatic(R (*Function)(Args...));
    // The caller keeps Object alive while the delegate may run.
    template <typename T, typename M> static TDelegate CreateRaw(T* Object, M Method);
    template <typename T, typename M> static TDelegate CreateSP(const std::shared_ptr<T>& Object, M Method);
    // Object is any handle with TWeakBindingTraits (std::shared_ptr, std::weak_ptr, object model pointers).
    template <typename TObject, typename F>
    static TDelegate CreateWeakLambda(const TObject& Object, F&& Functor);
    // Needs the object model's TWeakBindingTraits<T*>.
    template <typename T, typename M> static TDelegate CreateUObject(T* Object, M Method);

    template <typename F> void BindLambda(F&& Functor) { *this = CreateLambda(std::forward<F>(Functor)); }
    void BindStatic(R (*Function)(Args...)) { *this = CreateStatic(Function); }
    template <typename T, typename M> void BindRaw(T* Object, M Method) { *this = CreateRaw(Object, Method); }
    template <typename T, typename M> void BindSP(const std::shared_ptr<T>& Object, M Method)
    {
        *this = CreateSP(Object, Method);
    }
    template <typename TObject, typename F> void BindWeakLambda(const TObject& Object, F&& Functor)
    {
        *this = CreateWeakLambda(Object, std::forward<F>(Functor));
    }
    template <typename T, typename M> void BindUObject(T* Object, M Method)
    {
        *this = CreateUObject(Object, Method);
    }
    void Unbind() { Instance.reset(); }

    // True when a target is bound and, for a weak binding, still alive.
    bool IsBound() const { return Instance && (!Instance->IsAlive || Instance->IsAlive()); }
    // The object a method or weak binding targets (null for lambdas and functions).
    const void* GetObject() const { return Instance ? Instance->Object : nullptr; }
    bool IsBoundToObject(const void* Object) const { return Object && GetObject() == Object; }

    // Calls the target; calling an unbound delegate is a programming error and ends the program.
    R Execute(Args... Arguments) const;
    // Calls the target when it is bound and alive; returns whether it ran.
    bool ExecuteIfBound(Args... Arguments) const requires std::is_void_v<R>;

private:
    struct FInstance
    {
        std::function<bool(FResult&, Args...)> TryCall;
        std::function<bool()> IsAlive; // empty for strong bindings
        const void* Object = nullptr;
    };
    template <typename Traits, typename TObject, typename M>
    static TDelegate MakeWeakMethod(const TObject& Object, M Method);
    explicit TDelegate(FInstance&& InInstance)
        : Instance(std::make_shared<const FInstance>(std::move(InInstance)))
    {
    }

    std::shared_ptr<const FInstance> Instance;
};

template <typename R, typename... Args>
template <typename F>
TDelegate<R(Args...)> TDelegate<R(Args...)>::CreateLambda(F&& Functor)
{
    FInstance New;
    New.TryCall = [Call = std::forward<F>(Functor)](FResult& Result, Args... Arguments) mutable -> bool
    {
        Result.Invoke([&]() -> R { return std::invoke(Call, std::forward<Args>(Arguments)...); });
        return true;
    };
    return TDelegate(std::move(New));
}

template <typename R, typename... Args>
TDelegate<R(Args...)> TDelegate<R(Args...)>::CreateStatic(R (*Function)(Args...))
{
    if (Function == nullptr) [[unlikely]]
    {
        Velmora::Detail::DelegateFatal("CreateStatic needs a function");
    }
    return CreateLambda(Function);
}

template <typename R, typename... Args>
template <typename T, typename M>
TDelegate<R(Args...)> TDelegate<R(Args...)>::CreateRaw(T* Object, M Method)
{
    if (Object == nullptr) [[unlikely]]
    {
        Velmora::Detail::DelegateFatal("CreateRaw needs an object");
    }
    FInstance New;
    New.TryCall = [Object, Method](FResult& Result, Args... Arguments) -> bool
    {
        Result.Invoke([&]() -> R { return std::invoke(Method, Object, std::forward<Args>(Arguments)...); });
        return true;
    };
    New.Object = Object;
    return TDelegate(std::move(New));
}

template <typename R, typename... Args>
template <typename T, typename M>
TDelegate<R(Args...)> TDelegate<R(Args...)>::CreateSP(const std::shared_ptr<T>& Object, M Method)
{
    return MakeWeakMethod<TWeakBindingTraits<std::shared_ptr<T>>>(Object, Method);
}

template <typename R, typename... Args>
template <typename T, typename M>
TDelegate<R(Args...)> TDelegate<R(Args...)>::CreateUObject(T* Object, M Method)
{
    return MakeWeakMethod<TWeakBindingTraits<T*>>(Object, Method);
}

template <typename R, typename... Args>
template <typename Traits, typename TObject, typename M>
TDelegate<R(Args...)> TDelegate<R(Args...)>::MakeWeakMethod(const TObject& Object, M Method)
{
    FInstance New;
    auto Weak = Traits::MakeWeak(Object);
    New.TryCall = [Weak, Method](FResult& Result, Args... Arguments) -> bool
    {
        auto Pinned = Traits::Pin(Weak);
        if (!Pinned)
        {
            return false;
        }
        Result.Invoke(
            [&]() -> R
            { return std::invoke(Method, Traits::GetRaw(Pinned), std::forward<Args>(Arguments)...); });
        return true;
    };
    New.IsAlive = [Weak] { return static_cast<bool>(Traits::Pin(Weak)); };
    New.Object = Traits::GetAddress(Object);
    return TDelegate(std::move(New));
}

template <typename R, typename... Args>
template <typename TObject, typename F>
TDelegate<R(Args...)> TDelegate<R(Args...)>::CreateWeakLambda(const TObject& Object, F&& Functor)
{
    using Traits = TWeakBindingTraits<TObject>;
    FInstance New;
    auto Weak = Traits::MakeWeak(Object);
    New.TryCall = [Weak, Call = std::forward<F>(Functor)](FResult& Result, Args... Arguments) mutable -> bool
    {
        auto Pinned = Traits::Pin(Weak);
        if (!Pinned)
        {
            return false;
        }
        Result.Invoke([&]() -> R { return std::invoke(Call, std::forward<Args>(Arguments)...); });
        return true;
    };
    New.IsAlive = [Weak] { return static_cast<bool>(Traits::Pin(Weak)); };
    New.Object = Traits::GetAddress(Object);
    return TDelegate(std::move(New));
}

template <typename R, typename... Args> R TDelegate<R(Args...)>::Execute(Args... Arguments) const
{
    // Copy the binding so a target that rebinds or unbinds this delegate does not free itself mid-call.
    const std::shared_ptr<const FInstance> Pinned = Instance;
    if (Pinned == nullptr) [[unlikely]]
    {
        Velmora::Detail::DelegateFatal("Execute called on an unbound delegate");
    }
    FResult Result;
    if (!Pinned->TryCall(Result, std::forward<Args>(Arguments)...)) [[unlikely]]
    {
        Velmora::Detail::DelegateFatal("Execute called on a delegate whose target is gone");
    }
    if constexpr (!std::is_void_v<R>)
    {
        return std::move(*Result.Value);
    }
}

template <typename R, typename... Args>
bool TDelegate<R(Args...)>::ExecuteIfBound(Args... Arguments) const requires std::is_void_v<R>
{
    const std::shared_ptr<const FInstance> Pinned = Instance;
    if (!Pinned)
    {
        return false;
    }
    FResult Result;
    return Pinned->TryCall(Result, std::forward<Args>(Arguments)...);
}
