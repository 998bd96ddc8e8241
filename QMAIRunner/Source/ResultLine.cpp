// Result line bytes and their single write.
#include "ResultLine.h"

#include <unistd.h>

std::string FormatResultLine(int Code, const std::string& Message)
{
    std::string Line = "\nQMAI_RESULT " + std::to_string(Code) + " ";
    for (char C : Message)
        Line.push_back(C == '\r' || C == '\n' ? ' ' : C);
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
