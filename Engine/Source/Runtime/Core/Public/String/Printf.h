// printf-style formatting into a std::string. Any thread.
// Arguments that are strings (std::string, std::string_view) are passed as %s text, so call sites
// read like the engine's (Printf("%s=%d", Name, Value)); everything else goes to vsnprintf unchanged.
#pragma once
#include "CoreTypes.h"
#include <string>
#include <string_view>
#include <type_traits>

namespace Velmora::Detail
{
FString VPrintf(const char* Format, ...);

template <typename T>
decltype(auto) PrintfArg(const T& Value)
{
    if constexpr (std::is_same_v<T, std::string>)
        return Value.c_str();
    else if constexpr (std::is_enum_v<T>)
        return static_cast<std::underlying_type_t<T>>(Value);
    else
        return Value;
}
} // namespace Velmora::Detail

// std::string_view is not NUL-terminated, so callers convert it themselves (FString(View)).
template <typename... Args>
FString Printf(const char* Format, const Args&... Arguments)
{
    static_assert(!(std::is_same_v<Args, std::string_view> || ...), "pass std::string, not string_view");
    return Velmora::Detail::VPrintf(Format, Velmora::Detail::PrintfArg(Arguments)...);
}
