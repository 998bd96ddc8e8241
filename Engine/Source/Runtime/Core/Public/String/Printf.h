// printf-style formatting into a std::string. Any thread.
// Arguments that are strings (std::string, std::string_view) are passed as %s text, so call sites
// read like the engine's (Printf("%s=%d", Name, Value)); everything else goes to vsnprintf.
// Formats are read as the engine's code writes them: the length modifier of an integer conversion is
// taken from the argument actually passed (so "%lu" of a 32-bit error code and "%d" of an int64 print the
// value, not stray stack bytes), and "%hs" is plain narrow text.
#pragma once
#include "CoreTypes.h"
#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>

namespace Velmora::Detail
{
// How an argument reaches vsnprintf, after the default argument promotions.
enum class EPrintfArgKind : uint8
{
    Int,      // an integer or enumeration of at most 32 bits (promoted to int)
    LongLong, // a 64-bit integer or enumeration
    Other     // floating point, pointers, text
};

FString VPrintf(const char* Format, ...);
// Rewrites each integer conversion's length modifier to match Kinds (one entry per argument, in order).
FString NormalizePrintfFormat(const char* Format, const EPrintfArgKind* Kinds, std::size_t KindCount);

template <typename T> decltype(auto) PrintfArg(const T& Value)
{
    if constexpr (std::is_same_v<T, std::string>)
        return Value.c_str();
    else if constexpr (std::is_enum_v<T>)
        return static_cast<std::underlying_type_t<T>>(Value);
    else
        return Value;
}

template <typename T> constexpr EPrintfArgKind PrintfArgKind()
{
    using TPassed = std::decay_t<decltype(PrintfArg(std::declval<const T&>()))>;
    if constexpr (std::is_integral_v<TPassed>)
        return sizeof(TPassed) > 4 ? EPrintfArgKind::LongLong : EPrintfArgKind::Int;
    else
        return EPrintfArgKind::Other;
}
} // namespace Velmora::Detail

// std::string_view is not NUL-terminated, so callers convert it themselves (FString(View)).
template <typename... Args> FString Printf(const char* Format, const Args&... Arguments)
{
    static_assert(!(std::is_same_v<Args, std::string_view> || ...), "pass std::string, not string_view");
    using Velmora::Detail::EPrintfArgKind;
    // One extra entry keeps the array non-empty when there are no arguments.
    const EPrintfArgKind Kinds[] = {Velmora::Detail::PrintfArgKind<Args>()..., EPrintfArgKind::Other};
    const FString Normalized = Velmora::Detail::NormalizePrintfFormat(Format, Kinds, sizeof...(Args));
    return Velmora::Detail::VPrintf(Normalized.c_str(), Velmora::Detail::PrintfArg(Arguments)...);
}
