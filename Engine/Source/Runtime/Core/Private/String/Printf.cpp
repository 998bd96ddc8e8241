#include "String/Printf.h"

#include <cstdarg>
#include <cstdio>

namespace Velmora::Detail
{
FString VPrintf(const char* Format, ...)
{
    char Small[256];
    va_list Args;
    va_start(Args, Format);
    va_list Again;
    va_copy(Again, Args);
    const int Length = std::vsnprintf(Small, sizeof(Small), Format, Args);
    va_end(Args);
    FString Result;
    if (Length < 0)
    {
        va_end(Again);
        return Result;
    }
    if (static_cast<size_t>(Length) < sizeof(Small))
    {
        Result.assign(Small, static_cast<size_t>(Length));
    }
    else
    {
        Result.resize(static_cast<size_t>(Length));
        std::vsnprintf(Result.data(), Result.size() + 1, Format, Again);
    }
    va_end(Again);
    return Result;
}
} // namespace Velmora::Detail
