// TAttribute: a widget argument that is either a fixed value or a getter evaluated on every read.
#pragma once
#include "Templates/Function.h"
#include <utility>

template <typename T> class TAttribute
{
public:
    using FGetter = TFunction<T()>;

    TAttribute() : Value(), bSet(false) {}
    template <typename U>
    requires std::is_convertible_v<U, T> &&(!std::is_invocable_v<U>)TAttribute(U&& InValue)
        : Value(std::forward<U>(InValue))
    {
    }
    // Bound to a getter, evaluated whenever the attribute is read.
    template <typename F>
    requires std::is_invocable_r_v<T, F>
    static TAttribute Create(F&& Getter)
    {
        TAttribute Attribute;
        Attribute.Getter = std::forward<F>(Getter);
        return Attribute;
    }

    T Get() const { return Getter ? Getter() : Value; }
    // The fixed value, without a copy; only meaningful while not bound.
    const T& GetFixed() const { return Value; }
    bool IsBound() const { return static_cast<bool>(Getter); }
    bool IsSet() const { return bSet || IsBound(); }
    // Replaces a binding with a fixed value.
    void Set(T InValue)
    {
        Getter = nullptr;
        Value = std::move(InValue);
        bSet = true;
    }

private:
    T Value;
    FGetter Getter;
    bool bSet = true;
};
