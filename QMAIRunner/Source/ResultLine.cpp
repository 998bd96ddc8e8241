// Result line bytes and their single write.
#include "ResultLine.h"

#include <unistd.h>

namespace QMAIRunner
{
namespace
{
// The longest prefix of Message within Limit bytes that does not split a UTF-8 sequence; bytes
// that are not valid UTF-8 count as characters of their own.
size_t CutLength(const std::string& Message, size_t Limit)
{
    if (Message.size() <= Limit)
        return Message.size();
    size_t Cut = Limit;
    // Step back over at most three continuation bytes to the lead byte they belong to.
    for (size_t Back = 0; Back < 3 && Cut > 0 && (static_cast<unsigned char>(Message[Cut]) & 0xC0) == 0x80;
         ++Back)
        --Cut;
    if ((static_cast<unsigned char>(Message[Cut]) & 0xC0) == 0x80)
        return Limit; // no lead byte nearby: not UTF-8 text, cut at the limit
    return Cut;
}
} // namespace

std::string FormatResultLine(int Code, const std::string& Message)
{
    std::string Line = "\nQMAI_RESULT " + std::to_string(Code) + " ";
    const size_t Length = CutLength(Message, MaxResultMessageBytes);
    for (size_t Index = 0; Index < Length; ++Index)
    {
        const char C = Message[Index];
        Line.push_back(C == '\r' || C == '\n' ? ' ' : C);
    }
    Line.push_back('\n');
    return Line;
}

int WriteResultLine(int Fd, int Code, const std::string& Message)
{
    const std::string Line = FormatResultLine(Code, Message);
    const ssize_t Ignored = ::write(Fd, Line.data(), Line.size());
    (void)Ignored;
    return Code;
}
} // namespace QMAIRunner
