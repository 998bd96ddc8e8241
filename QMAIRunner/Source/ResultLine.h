// The one line the worker prints on standard output, and the exit code that matches it.
#pragma once
#include <string>

// "\nQMAI_RESULT <code> <message>\n" with every CR and LF of the message turned into a space.
std::string FormatResultLine(int Code, const std::string& Message);

// Writes the line with one write(2) on Fd (the byte count is not checked) and returns Code.
int WriteResultLine(int Fd, int Code, const std::string& Message);
