// The library's one exception type: a result code and a UTF-8 message, mapped at the exported entries.
#pragma once
#include <cstdint>
#include <exception>
#include <string>

namespace Orvantis
{
// Result codes of `pbr` and `pbr_shutdown`.
enum class ResultCode : int32_t
{
    Success = 0,
    BadArguments = 1,
    ImageTooLarge = 2,
    InputUnreadable = 3,
    LoadFailure = 4,
    InternalFailure = 5,
    OutputFailure = 6,
    Cancelled = 7,
    Busy = 8,
};

class Failure : public std::exception
{
public:
    Failure(ResultCode InCode, std::string InMessage) : Code(InCode), Message(std::move(InMessage)) {}
    const char* what() const noexcept override { return Message.c_str(); }
    ResultCode GetCode() const { return Code; }

private:
    ResultCode Code;
    std::string Message;
};
} // namespace Orvantis
