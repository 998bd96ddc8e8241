// Checks for broken internal invariants, active in every build type. Never use them on input that a
// user, a file or a script can supply: that input gets a clear error instead.
//   check(Expr), checkf(Expr, Format, ...), verify(Expr), checkNoEntry(): log Fatal and end the program.
//   checkEQ/NE/LT/LE/GT/GE(A, B): the same, printing both values.
//   ensure(Expr), ensureMsgf(Expr, Format, ...): log an Error the first time each one fails, then go on;
//   they yield the value of Expr so that code can take a fallback path.
#pragma once
#include "CoreTypes.h"
#include "String/Printf.h"
#include <atomic>
#include <concepts>
#include <sstream>
#include <type_traits>

namespace Velmora::Assert
{
[[noreturn]] void CheckFailed(const char* Expression, const char* File, int Line, const FString& Message);
void EnsureFailed(const char* Expression, const char* File, int Line, const FString& Message);

// Text for a compared value: streamable values print as such, others by their ToString().
template <typename T> FString ValueToString(const T& Value)
{
    if constexpr (std::is_same_v<T, bool>)
    {
        return Value ? "true" : "false";
    }
    else if constexpr (std::is_enum_v<T>)
    {
        return std::to_string(static_cast<long long>(Value));
    }
    else if constexpr (requires(std::ostream & Stream) { Stream << Value; })
    {
        std::ostringstream Stream;
        Stream << Value;
        return Stream.str();
    }
    else if constexpr (requires { Value.ToString(); })
    {
        return FString(Value.ToString());
    }
    else
    {
        return "<value>";
    }
}

template <typename A, typename B>
[[noreturn]] void CompareFailed(const char* Expression, const char* File, int Line, const A& Left,
                                const B& Right)
{
    CheckFailed(Expression, File, Line, "(" + ValueToString(Left) + " vs " + ValueToString(Right) + ")");
}
} // namespace Velmora::Assert

#define check(Expr)                                                                                          \
    do                                                                                                       \
    {                                                                                                        \
        if (!(Expr)) [[unlikely]]                                                                            \
            ::Velmora::Assert::CheckFailed(#Expr, __FILE__, __LINE__, ::FString());                          \
    } while (false)

#define checkf(Expr, Format, ...)                                                                            \
    do                                                                                                       \
    {                                                                                                        \
        if (!(Expr)) [[unlikely]]                                                                            \
            ::Velmora::Assert::CheckFailed(#Expr, __FILE__, __LINE__,                                        \
                                           ::Printf(Format __VA_OPT__(, ) __VA_ARGS__));                     \
    } while (false)

// Checks are never compiled out, so verify is check by another name, kept for call sites whose
// expression has a side effect that must happen.
#define verify(Expr) check(Expr)

#define checkNoEntry()                                                                                       \
    ::Velmora::Assert::CheckFailed("Enclosing block should never be called", __FILE__, __LINE__, ::FString())

#define VELMORA_CHECK_COMPARE(A, B, Op)                                                                      \
    do                                                                                                       \
    {                                                                                                        \
        const auto& VelmoraCheckLeft = (A);                                                                  \
        const auto& VelmoraCheckRight = (B);                                                                 \
        if (!(VelmoraCheckLeft Op VelmoraCheckRight)) [[unlikely]]                                           \
            ::Velmora::Assert::CompareFailed(#A " " #Op " " #B, __FILE__, __LINE__, VelmoraCheckLeft,        \
                                             VelmoraCheckRight);                                             \
    } while (false)

#define checkEQ(A, B) VELMORA_CHECK_COMPARE(A, B, ==)
#define checkNE(A, B) VELMORA_CHECK_COMPARE(A, B, !=)
#define checkLT(A, B) VELMORA_CHECK_COMPARE(A, B, <)
#define checkLE(A, B) VELMORA_CHECK_COMPARE(A, B, <=)
#define checkGT(A, B) VELMORA_CHECK_COMPARE(A, B, >)
#define checkGE(A, B) VELMORA_CHECK_COMPARE(A, B, >=)

// The once-flag lives in a lambda so each ensure in the source has its own.
#define ensureMsgf(Expr, Format, ...)                                                                        \
    (static_cast<bool>(Expr) || [&]() -> bool                                                                \
     {                                                                                                       \
         static std::atomic<bool> bReported{false};                                                          \
         if (!bReported.exchange(true))                                                                      \
             ::Velmora::Assert::EnsureFailed(#Expr, __FILE__, __LINE__,                                      \
                                             ::Printf(Format __VA_OPT__(, ) __VA_ARGS__));                   \
         return false;                                                                                       \
     }())

#define ensure(Expr)                                                                                         \
    (static_cast<bool>(Expr) || []() -> bool                                                                 \
     {                                                                                                       \
         static std::atomic<bool> bReported{false};                                                          \
         if (!bReported.exchange(true))                                                                      \
             ::Velmora::Assert::EnsureFailed(#Expr, __FILE__, __LINE__, ::FString());                        \
         return false;                                                                                       \
     }())
