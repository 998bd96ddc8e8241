// Shell execution with argument vectors: real children, no command interpreter in between.
#include "HAL/PlatformShell.h"

#include "FinishWithin.h"
#include "TempFolder.h"
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>

namespace
{
// A script that writes each argument on a line of its own into a FIFO; reading the FIFO waits
// for the child without polling.
class FRecordingProgram
{
public:
    // The FIFO has to exist before the script runs; otherwise the script's redirection would
    // create an ordinary file of that name, and a reader would no longer wait for the child.
    explicit FRecordingProgram(const FTempFolder& Temp)
        : Fifo(Temp.Path("args.fifo")), Script(Temp.Path("record.sh"))
    {
        ::mkfifo(Fifo.c_str(), 0600);
        Temp.Write("record.sh",
                   "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + Fifo + "'\n");
        std::filesystem::permissions(Script, std::filesystem::perms::owner_all);
    }
    // Opening the FIFO blocks until the child opens it for writing, and getline ends when the
    // child closes it, so the result is one complete run. If no child started, the open would
    // block for good, hence the time limit.
    std::vector<std::string> ReadArguments() const
    {
        std::vector<std::string> Lines;
        FinishWithin(20000, "the recording child",
                     [&]
                     {
                         std::ifstream In(Fifo);
                         for (std::string Line; std::getline(In, Line);)
                         {
                             Lines.push_back(Line);
                         }
                     });
        return Lines;
    }
    std::string Fifo;
    std::string Script;
};
} // namespace

TEST(PlatformShell, SplitCommandLineKeepsShellCharactersAndHonoursQuotes)
{
    struct FCase
    {
        const char* Line;
        std::vector<FString> Expected;
    };
    // In the case with inner quotes, each "" inside the quoted part gives a literal quote and the
    // last quote closes it. In the path case, the single backslashes stay, while two backslashes
    // before a quote give one backslash and let the quote open, so the argument is \q r. An empty
    // pair of quotes is one empty argument, not none, and an unclosed quote runs to the end of the
    // line.
    const FCase Cases[] = {
        {"", {}},
        {"  a\tb  ", {"a", "b"}},
        {"\"with space\" plain", {"with space", "plain"}},
        {"a;b | c $HOME `x` &", {"a;b", "|", "c", "$HOME", "`x`", "&"}},
        {"say\\\"hi\\\"", {"say\"hi\""}},
        {"\"in \"\"quotes\"\"\"", {"in \"quotes\""}},
        {"C:\\path\\file \\\\\"q r\"", {"C:\\path\\file", "\\q r"}},
        {"\"\"", {""}},
        {"half\" open", {"half open"}},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Line);
        EXPECT_EQ(FPlatformShell::SplitCommandLine(Case.Line), Case.Expected);
    }
}

TEST(PlatformShell, OpenStartsAnExecutableWithItsArgumentsAndNoShell)
{
    FTempFolder Temp("ShellTest");
    FRecordingProgram Program(Temp);
    const std::string Marker = Temp.Path("pwned");
    // The third argument would create the marker file if an interpreter ever saw the line. Here
    // the quotes only group it, and the semicolon is plain text.
    ASSERT_TRUE(FPlatformShell::Execute("open", Program.Script,
                                        "\"two words\" semi;colon \"; touch " + Marker +
                                            "\" 'single' \\\"quoted\\\""));
    EXPECT_EQ(
        Program.ReadArguments(),
        (std::vector<std::string>{"two words", "semi;colon", "; touch " + Marker, "'single'", "\"quoted\""}));
    // ReadArguments has already waited for the child's output, so the marker is not looked for
    // before the child has run.
    EXPECT_FALSE(std::filesystem::exists(Marker));
}

TEST(PlatformShell, FilesFoldersAndAddressesGoToTheOpenerAlone)
{
    FTempFolder Temp("ShellTest");
    FRecordingProgram Opener(Temp);
    FScopedDesktopOpenerOverride Override(Opener.Script);
    const std::string Document = Temp.Write("doc with space.txt", "x");

    // The document is not executable, so it goes to the opener and the command line is dropped.
    // Its name has spaces and must stay one argument.
    ASSERT_TRUE(FPlatformShell::Execute("", Document, "ignored args"));
    // Each start is read before the next one, because two children writing to the same FIFO could
    // mix their lines.
    EXPECT_EQ(Opener.ReadArguments(), std::vector<std::string>{Document});
    ASSERT_TRUE(FPlatformShell::Execute("explore", Temp.Path(), ""));
    EXPECT_EQ(Opener.ReadArguments(), std::vector<std::string>{Temp.Path()});
    // The upper-case verb shows that verbs are compared without regard to case.
    ASSERT_TRUE(FPlatformShell::Execute("OPEN", "https://example.invalid/a?b=c;d", ""));
    EXPECT_EQ(Opener.ReadArguments(), std::vector<std::string>{"https://example.invalid/a?b=c;d"});
}

TEST(PlatformShell, UnknownVerbsAndMissingPathsStartNothing)
{
    FTempFolder Temp("ShellTest");
    FRecordingProgram Opener(Temp);
    FScopedDesktopOpenerOverride Override(Opener.Script);
    // The script exists and is executable, so the verb is the only reason for refusing it.
    EXPECT_FALSE(FPlatformShell::Execute("print", Opener.Script, ""));
    EXPECT_FALSE(FPlatformShell::Execute("runas", Opener.Script, ""));
    EXPECT_FALSE(FPlatformShell::Execute("open", Temp.Path("missing.txt"), ""));
    EXPECT_FALSE(FPlatformShell::Execute("open", "", ""));
    // A single letter before the colon is a drive, not a scheme, so this must not be passed to the
    // opener as an address.
    EXPECT_FALSE(FPlatformShell::Execute("open", "C:/not/a/url", ""));
}
