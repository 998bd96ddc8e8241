/*
 * Splits console text in two stages: a list of commands into lines at semicolons and commas, then
 * one line into words at blanks. Separators inside double quotes do not split in either stage.
 */
#include "HAL/ConsoleExecCmds.h"

#include <cctype>

namespace
{
bool IsBlank(char C)
{
    // The cast matters because isspace is undefined for negative char values.
    return std::isspace(static_cast<unsigned char>(C)) != 0;
}

FString Trim(const FString& Text)
{
    size_t Begin = 0;
    size_t End = Text.size();
    while (Begin < End && IsBlank(Text[Begin]))
    {
        ++Begin;
    }
    while (End > Begin && IsBlank(Text[End - 1]))
    {
        --End;
    }
    return Text.substr(Begin, End - Begin);
}
} // namespace

std::vector<FString> ParseExecCmds(const FString& Value)
{
    FString Text = Trim(Value);
    // Quotes around the whole value are removed first, or they would hide every separator inside.
    if (Text.size() >= 2 && Text.front() == '"' && Text.back() == '"')
    {
        Text = Text.substr(1, Text.size() - 2);
    }
    std::vector<FString> Lines;
    FString Current;
    bool bInQuotes = false;
    auto FinishLine = [&]
    {
        FString Line = Trim(Current);
        if (!Line.empty())
        {
            Lines.push_back(std::move(Line));
        }
        Current.clear();
    };
    for (char C : Text)
    {
        if (C == '"')
        {
            bInQuotes = !bInQuotes;
        }
        if (!bInQuotes && (C == ';' || C == ','))
        {
            FinishLine();
            continue;
        }
        // Quotes stay in the line for SplitConsoleArguments to interpret: a "x;y"; b gives the
        // lines a "x;y" and b.
        Current += C;
    }
    FinishLine();
    return Lines;
}

std::vector<FString> SplitConsoleArguments(const FString& Line)
{
    std::vector<FString> Words;
    FString Current;
    bool bInWord = false;
    bool bInQuotes = false;
    for (char C : Line)
    {
        if (C == '"')
        {
            // Quotes delimit but are not part of the word; "" gives an empty word.
            bInQuotes = !bInQuotes;
            bInWord = true;
            continue;
        }
        if (!bInQuotes && IsBlank(C))
        {
            if (bInWord)
            {
                Words.push_back(std::move(Current));
                // A moved-from string has an unspecified value, so it is cleared before reuse.
                Current.clear();
                bInWord = false;
            }
            continue;
        }
        Current += C;
        bInWord = true;
    }
    // The last word has no blank after it. An unclosed quote simply runs to the end of the line.
    if (bInWord)
    {
        Words.push_back(std::move(Current));
    }
    return Words;
}
