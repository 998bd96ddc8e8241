/*
 * Turns numbers into decimal text and typed arithmetic into numbers. FormatDecimal works on the
 * printed digits: it rounds them, carries by hand and trims zeros down to the wanted minimum.
 * EvaluateExpression hands the text to a recursive descent parser whose methods share one read
 * position and return an empty optional on failure, which passes up unchanged to the caller.
 * IsNumericCharacter judges single characters and knows nothing of the grammar.
 */
#include "Widgets/NumericTypeInterface.h"

#include <cmath>
#include <cstdio>
#include <string_view>

namespace NumericTextPrivate
{
FString FormatDecimal(double Value, int32 MinDigits, int32 MaxDigits)
{
    if (!std::isfinite(Value))
    {
        return std::isnan(Value) ? FString("NaN") : (Value < 0 ? FString("-Infinity") : FString("Infinity"));
    }
    // The lower limit is clamped against the upper one after that has been clamped itself, so
    // MinDigits cannot exceed MaxDigits.
    MaxDigits = std::clamp(MaxDigits, 0, 15);
    MinDigits = std::clamp(MinDigits, 0, MaxDigits);
    // Round half away from zero at MaxDigits, on the decimal text of the value (so 0.15 stays 0.15).
    char Buffer[512];
    // Prints three digits more than wanted, so there is a digit to round by even when MaxDigits is
    // 0. The largest double has 309 digits before the point, which with at most 18 after it fits
    // the buffer. The sign is left off until the end.
    std::snprintf(Buffer, sizeof(Buffer), "%.*f", MaxDigits + 3, std::abs(Value));
    FString Digits(Buffer);
    const size_t Dot = Digits.find('.');
    FString IntPart = Digits.substr(0, Dot);
    FString Frac = Digits.substr(Dot + 1);
    const bool bRoundUp = Frac[MaxDigits] >= '5';
    Frac.resize(MaxDigits);
    if (bRoundUp)
    {
        // The digits are joined without the point, so a carry can run from the fraction into the
        // whole part. With MaxDigits 1, 9.96 gives "99", which turns into "00" and then gets a
        // leading 1: "100" is split into "10" and "0".
        FString All = IntPart + Frac;
        int32 Index = static_cast<int32>(All.size()) - 1;
        for (; Index >= 0; --Index)
        {
            if (All[Index] == '9')
            {
                All[Index] = '0';
            }
            else
            {
                ++All[Index];
                break;
            }
        }
        if (Index < 0)
        {
            All.insert(All.begin(), '1');
        }
        // Split by counting from the right, because the whole part may have grown by one digit.
        IntPart = All.substr(0, All.size() - MaxDigits);
        Frac = All.substr(All.size() - MaxDigits);
    }
    while (static_cast<int32>(Frac.size()) > MinDigits && Frac.back() == '0')
    {
        Frac.pop_back();
    }
    FString Result = IntPart;
    if (!Frac.empty())
    {
        Result += "." + Frac;
    }
    // A negative value that rounds to zero loses its sign: -0.001 with two digits becomes "0.00"
    // or "0", not "-0.00".
    const bool bZero = Result.find_first_not_of("0.") == FString::npos;
    return (Value < 0 && !bZero ? "-" : "") + Result;
}

namespace
{
// Recursive descent over: expr = term {(+|-) term}; term = power {(*|/|%) power};
// power = unary [^ power]; unary = (+|-) unary | primary; primary = number | ( expr ).
class FExpressionParser
{
public:
    // Keeps a view and not a copy, so the text has to outlive the parser.
    explicit FExpressionParser(std::string_view InText) : Text(InText) {}

    std::optional<double> Parse()
    {
        SkipSpace();
        if (Pos < Text.size() && Text[Pos] == '=')
        {
            ++Pos; // "=expression" evaluates the expression
        }
        std::optional<double> Value = Expr();
        SkipSpace();
        // The whole text has to be used up: "2 3" stops after the 2 and gives no value.
        if (!Value || Pos != Text.size())
        {
            return std::nullopt;
        }
        return Value;
    }

private:
    void SkipSpace()
    {
        while (Pos < Text.size() && (Text[Pos] == ' ' || Text[Pos] == '\t'))
        {
            ++Pos;
        }
    }
    // Operators as ASCII or as their typographic signs.
    bool Accept(std::string_view Ascii, std::string_view Sign = {})
    {
        SkipSpace();
        // Pos is at most the length of the text, so at the end substr gives an empty view and
        // nothing matches.
        if (Text.substr(Pos, Ascii.size()) == Ascii)
        {
            Pos += Ascii.size();
            return true;
        }
        if (!Sign.empty() && Text.substr(Pos, Sign.size()) == Sign)
        {
            Pos += Sign.size();
            return true;
        }
        return false;
    }
    std::optional<double> Expr()
    {
        std::optional<double> Left = Term();
        // The loop groups from the left: 8-3-2 is (8-3)-2 = 3.
        while (Left)
        {
            if (Accept("+"))
            {
                const auto Right = Term();
                if (!Right)
                    return std::nullopt;
                *Left += *Right;
            }
            else if (Accept("-", "\xE2\x88\x92"))
            {
                const auto Right = Term();
                if (!Right)
                    return std::nullopt;
                *Left -= *Right;
            }
            else
            {
                break;
            }
        }
        return Left;
    }
    std::optional<double> Term()
    {
        std::optional<double> Left = Power();
        while (Left)
        {
            if (Accept("*", "\xC3\x97"))
            {
                const auto Right = Power();
                if (!Right)
                    return std::nullopt;
                *Left *= *Right;
            }
            else if (Accept("/", "\xC3\xB7") || Accept("\\"))
            {
                const auto Right = Power();
                // A zero divisor gives no value instead of infinity; the remainder below follows
                // the same rule.
                if (!Right || *Right == 0)
                    return std::nullopt;
                *Left /= *Right;
            }
            else if (Accept("%"))
            {
                const auto Right = Power();
                if (!Right || *Right == 0)
                    return std::nullopt;
                *Left = std::fmod(*Left, *Right);
            }
            else
            {
                break;
            }
        }
        return Left;
    }
    std::optional<double> Power()
    {
        std::optional<double> Base = Unary();
        if (Base && Accept("^"))
        {
            // Calling itself for the exponent groups from the right: 2^3^2 is 2^9 = 512. The base
            // comes from Unary, so a sign binds tighter than the power and -2^2 is 4.
            const auto Exponent = Power();
            if (!Exponent)
                return std::nullopt;
            return std::pow(*Base, *Exponent);
        }
        return Base;
    }
    std::optional<double> Unary()
    {
        if (Accept("-", "\xE2\x88\x92"))
        {
            const auto Value = Unary();
            return Value ? std::optional<double>(-*Value) : std::nullopt;
        }
        if (Accept("+"))
        {
            return Unary();
        }
        return Primary();
    }
    std::optional<double> Primary()
    {
        SkipSpace();
        if (Accept("("))
        {
            const auto Value = Expr();
            if (!Value || !Accept(")"))
                return std::nullopt;
            return Value;
        }
        const size_t Start = Pos;
        bool bDigits = false;
        while (Pos < Text.size() && Text[Pos] >= '0' && Text[Pos] <= '9')
        {
            ++Pos;
            bDigits = true;
        }
        if (Pos < Text.size() && Text[Pos] == '.')
        {
            ++Pos;
            while (Pos < Text.size() && Text[Pos] >= '0' && Text[Pos] <= '9')
            {
                ++Pos;
                bDigits = true;
            }
        }
        // "5." and ".5" pass, but a lone point has no digit and is refused.
        if (!bDigits)
        {
            return std::nullopt;
        }
        if (Pos < Text.size() && (Text[Pos] == 'e' || Text[Pos] == 'E'))
        {
            // Looks ahead with a separate position and moves Pos only if a digit follows. In "2e"
            // the e stays unread, and Parse then refuses the text.
            size_t Exp = Pos + 1;
            if (Exp < Text.size() && (Text[Exp] == '+' || Text[Exp] == '-'))
                ++Exp;
            if (Exp < Text.size() && Text[Exp] >= '0' && Text[Exp] <= '9')
            {
                Pos = Exp;
                while (Pos < Text.size() && Text[Pos] >= '0' && Text[Pos] <= '9')
                    ++Pos;
            }
        }
        // strtod needs a terminating zero, which a view does not promise, so the number is copied
        // into a string first.
        return std::strtod(FString(Text.substr(Start, Pos - Start)).c_str(), nullptr);
    }

    std::string_view Text;
    size_t Pos = 0;
};
} // namespace

std::optional<double> EvaluateExpression(const FString& Text)
{
    // The parser is a temporary that ends with this statement, so its view into Text stays valid
    // throughout.
    return FExpressionParser(Text).Parse();
}

bool IsNumericCharacter(char32_t C)
{
    static constexpr std::u32string_view Valid = U"1234567890()-+=\\/.,*^%";
    // The invariant culture: ',' groups, '.' separates decimals, digits are 0-9 (all in the list).
    return Valid.find(C) != std::u32string_view::npos;
}
} // namespace NumericTextPrivate
