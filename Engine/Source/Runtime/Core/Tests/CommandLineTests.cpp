/*
 * Looks up switches and values in command-line text, then builds a line from an argument array and
 * parses it again. The first two tests pass the text directly; the last stores it in FCommandLine,
 * which is shared state and is therefore emptied at the end.
 */
#include "Misc/CommandLine.h"

#include "Misc/Parse.h"

#include <gtest/gtest.h>

TEST(Parse, ParamMatchesWholeSwitchTokensInAnyCase)
{
    struct FCase
    {
        const char* Line;
        const char* Param;
        bool bFound;
    };
    // A switch needs one leading - or / and then the whole name. A second dash, a longer name or a
    // missing dash fails, as does a switch inside a quoted value; an empty name matches nothing.
    const FCase Cases[] = {
        {"-Unattended", "Unattended", true},
        {"Demo.uproject -unattended -log", "Unattended", true},
        {"/NOSINGLEINSTANCE", "NoSingleInstance", true},
        {"\t-AllowMultipleInstances\n", "AllowMultipleInstances", true},
        {"-UnattendedMode", "Unattended", false},
        {"-NotUnattended", "Unattended", false},
        {"Unattended", "Unattended", false},
        {"--Unattended", "Unattended", false},
        {"-Key=\"a -Unattended b\"", "Unattended", false},
        {"", "Unattended", false},
        {"-", "", false},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(std::string("[") + Case.Line + "] " + Case.Param);
        EXPECT_EQ(FParse::Param(Case.Line, Case.Param), Case.bFound);
    }
}

TEST(Parse, ValueReadsPlainAndQuotedValues)
{
    struct FCase
    {
        const char* Line;
        const char* Match;
        bool bFound;
        const char* Value;
    };
    // The match text includes the equals sign and must start the token after any dash, so
    // -MyPort=1 has no Port=. A plain value ends at a space or comma, a quoted one at its closing
    // quote or the end of the line.
    const FCase Cases[] = {
        {"-Port=8080 -log", "Port=", true, "8080"},
        {"-port=8080", "PORT=", true, "8080"},
        {"-Name=\"quoted value\" -x", "Name=", true, "quoted value"},
        {"-Name=\"unterminated value", "Name=", true, "unterminated value"},
        {"Map=/Game/Main", "Map=", true, "/Game/Main"},
        {"-List=a,b", "List=", true, "a"},
        {"-Empty= -x", "Empty=", true, ""},
        {"-MyPort=1", "Port=", false, ""},
        {"-Port", "Port=", false, ""},
        {"", "Port=", false, ""},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(std::string("[") + Case.Line + "] " + Case.Match);
        FString Value = "untouched";
        EXPECT_EQ(FParse::Value(Case.Line, Case.Match, Value), Case.bFound);
        // A failed lookup leaves the output as it was; an empty value is found and clears it.
        EXPECT_EQ(Value, Case.bFound ? Case.Value : "untouched");
    }
    FString Whole;
    // The final false keeps commas and parentheses in the value.
    ASSERT_TRUE(FParse::Value("-List=a,b)", "List=", Whole, false));
    EXPECT_EQ(Whole, "a,b)");
}

TEST(CommandLine, BuildFromArgVQuotesWhatParsesBack)
{
    const char* Args[] = {"/bin/Velmora", "Demo", "-Project=/path with space/Demo", "-log", "two words"};
    const FString Line = FCommandLine::BuildFromArgV(5, Args);
    // The program path is dropped. For a key with a value, the quotes go after the equals sign,
    // where FParse::Value expects them.
    EXPECT_EQ(Line, "Demo -Project=\"/path with space/Demo\" -log \"two words\"");
    FCommandLine::Set(Line);
    EXPECT_EQ(FCommandLine::Get(), Line);
    FString Project;
    ASSERT_TRUE(FParse::Value(FCommandLine::Get(), "Project=", Project));
    EXPECT_EQ(Project, "/path with space/Demo");
    EXPECT_TRUE(FParse::Param(FCommandLine::Get(), "LOG"));
    EXPECT_FALSE(FParse::Param(FCommandLine::Get(), "words"));
    FCommandLine::Set("");
    EXPECT_EQ(FCommandLine::Get(), "");
}
