/*
 * Looks up switches and key/value settings in a command-line style string. Both lookups hand a
 * callback to one shared tokeniser, which stops at the first token the callback accepts, so the
 * earliest match wins. Names compare without regard to ASCII case.
 */
#include "Misc/Parse.h"

namespace
{
bool IsSpace(char C)
{
    return C == ' ' || C == '\t' || C == '\r' || C == '\n';
}

char ToLowerAscii(char C)
{
    return (C >= 'A' && C <= 'Z') ? static_cast<char>(C - 'A' + 'a') : C;
}

bool EqualsIgnoreCase(std::string_view A, std::string_view B)
{
    if (A.size() != B.size())
        return false;
    for (size_t I = 0; I < A.size(); ++I)
    {
        if (ToLowerAscii(A[I]) != ToLowerAscii(B[I]))
            return false;
    }
    return true;
}

// Calls Visit(Token) for each whitespace-separated token; quotes keep whitespace inside a token.
template <typename F> bool AnyToken(std::string_view Stream, F&& Visit)
{
    size_t I = 0;
    while (I < Stream.size())
    {
        while (I < Stream.size() && IsSpace(Stream[I]))
            ++I;
        const size_t Start = I;
        bool bInQuotes = false;
        // Quote marks stay in the token: -Name="A B" -X gives -Name="A B" and -X. An unclosed
        // quote runs to the end of the stream.
        while (I < Stream.size() && (bInQuotes || !IsSpace(Stream[I])))
        {
            if (Stream[I] == '"')
                bInQuotes = !bInQuotes;
            ++I;
        }
        // Trailing whitespace leaves I == Start, so Visit gets no empty token and may call front()
        // freely.
        if (I > Start && Visit(Stream.substr(Start, I - Start)))
            return true;
    }
    return false;
}
} // namespace

bool FParse::Param(std::string_view Stream, std::string_view Param)
{
    if (Param.empty())
        return false;
    return AnyToken(Stream,
                    [&](std::string_view Token) {
                        // Exactly one prefix character is dropped and the whole rest must match,
                        // so neither --Foo nor -Foo=1 sets Foo.
                        return (Token.front() == '-' || Token.front() == '/') &&
                               EqualsIgnoreCase(Token.substr(1), Param);
                    });
}

bool FParse::Value(std::string_view Stream, std::string_view Match, FString& OutValue,
                   bool bShouldStopOnSeparator)
{
    if (Match.empty())
        return false;
    std::string_view Found;
    const bool bFound = AnyToken(Stream,
                                 [&](std::string_view Token)
                                 {
                                     while (!Token.empty() && (Token.front() == '-' || Token.front() == '/'))
                                         Token.remove_prefix(1);
                                     // This is a prefix match, so Match should carry its own
                                     // separator: "Res=" on -Res=720 leaves "720", while "Res"
                                     // leaves "=720".
                                     if (Token.size() < Match.size() ||
                                         !EqualsIgnoreCase(Token.substr(0, Match.size()), Match))
                                         return false;
                                     Found = Token.substr(Match.size());
                                     return true;
                                 });
    if (!bFound)
        return false;
    if (!Found.empty() && Found.front() == '"')
    {
        Found.remove_prefix(1);
        // Without a closing quote, Close is npos and the rest of the token is taken.
        const auto Close = Found.find('"');
        OutValue = FString(Found.substr(0, Close));
        return true;
    }
    // Separators end only unquoted values: 10,20 yields 10.
    const auto End = bShouldStopOnSeparator ? Found.find_first_of(",)") : std::string_view::npos;
    OutValue = FString(Found.substr(0, End));
    return true;
}
