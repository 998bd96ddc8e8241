// How a numeric widget turns its value into text and back. The default interface writes the value
// with the invariant culture ('.' decimal separator, no digit grouping) between a minimum and a maximum
// number of fractional digits, and reads a number or a simple arithmetic expression
// (+ - * / ^ %, the signs − × ÷, parentheses).
#pragma once
#include "CoreTypes.h"
#include "Misc/Attribute.h"
#include <optional>

template <typename T> class INumericTypeInterface
{
public:
    virtual ~INumericTypeInterface() = default;
    virtual FString ToString(const T& Value) const = 0;
    virtual std::optional<T> FromString(const FString& InString, const T& ExistingValue) = 0;
    virtual bool IsCharacterValid(char32_t InChar) const = 0;
    virtual void SetMinFractionalDigits(const TAttribute<std::optional<int32>>& NewValue) = 0;
    virtual void SetMaxFractionalDigits(const TAttribute<std::optional<int32>>& NewValue) = 0;
};

namespace NumericTextPrivate
{
// Value rounded half away from zero to MaxDigits, trailing zeros dropped down to MinDigits.
FString FormatDecimal(double Value, int32 MinDigits, int32 MaxDigits);
// The value of a number or arithmetic expression; unset when the text is not one.
std::optional<double> EvaluateExpression(const FString& Text);
// The culture's characters for numbers: digits, separators and the expression operators.
bool IsNumericCharacter(char32_t C);
} // namespace NumericTextPrivate

template <typename T> class TDefaultNumericTypeInterface : public INumericTypeInterface<T>
{
public:
    FString ToString(const T& Value) const override
    {
        return NumericTextPrivate::FormatDecimal(static_cast<double>(Value), MinFractionalDigits,
                                                 MaxFractionalDigits);
    }
    std::optional<T> FromString(const FString& InString, [[maybe_unused]] const T& ExistingValue) override
    {
        const std::optional<double> Result = NumericTextPrivate::EvaluateExpression(InString);
        if (!Result)
        {
            return std::nullopt;
        }
        return static_cast<T>(*Result);
    }
    bool IsCharacterValid(char32_t InChar) const override
    {
        return NumericTextPrivate::IsNumericCharacter(InChar);
    }
    void SetMinFractionalDigits(const TAttribute<std::optional<int32>>& NewValue) override
    {
        if (const std::optional<int32> Digits = NewValue.Get())
        {
            MinFractionalDigits = std::max(0, *Digits);
        }
    }
    void SetMaxFractionalDigits(const TAttribute<std::optional<int32>>& NewValue) override
    {
        if (const std::optional<int32> Digits = NewValue.Get())
        {
            MaxFractionalDigits = std::max(0, *Digits);
        }
    }
    int32 GetMinFractionalDigits() const { return MinFractionalDigits; }
    int32 GetMaxFractionalDigits() const { return MaxFractionalDigits; }

protected:
    int32 MinFractionalDigits = 1;
    int32 MaxFractionalDigits = 6;
};
