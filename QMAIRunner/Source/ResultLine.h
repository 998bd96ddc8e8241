// The one line the worker prints on standard output, and the exit code that matches it.
#pragma once
#include <string>

namespace QMAIRunner
{
// The message of a result line holds at most this many bytes, cut before a UTF-8 character that
// would cross the limit, so a caller that reads the last line always gets it whole (a parse error
// of a parameter file can quote the rest of the file).
constexpr size_t MaxResultMessageBytes = 1024;

// "\nQMAI_RESULT <code> <message>\n" with every CR and LF of the message turned into a space and
// the message cut to MaxResultMessageBytes.
std::string FormatResultLine(int Code, const std::string& Message);

// Writes the line with one write(2) on Fd (the byte count is not checked) and returns Code.
int WriteResultLine(int Fd, int Code, const std::string& Message);
} // namespace QMAIRunner
