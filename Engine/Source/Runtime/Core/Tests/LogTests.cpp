/*
 * Exercises the path of a log line from the UE_LOG macro, through compile-time and run-time
 * verbosity filters, to a scoped capture, the log file and, for fatal lines, stderr. Captures are
 * opened before the lines they should see. Categories, the frame counter and the open log file are
 * state shared by the whole process, so tests that change them put them back or close the file
 * before ending. The file tests close the log before reading it back.
 */
#include "Logging/LogCapture.h"
#include "Logging/LogMacros.h"

#include "CoreGlobals.h"
#include "HAL/IConsoleManager.h"
#include "Misc/OutputDeviceString.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

// The second argument is the default run-time level and the third the compile-time limit. Here
// Warning is the default, but more verbose lines are still compiled in, so a test can turn them
// on.
DECLARE_LOG_CATEGORY_EXTERN(LogTestExtern, Warning, All);
DEFINE_LOG_CATEGORY(LogTestExtern);
// The reverse arrangement: the default would let Log lines through, but the compile-time limit of
// Warning removes them.
DEFINE_LOG_CATEGORY_STATIC(LogTestQuiet, Log, Warning);
DEFINE_LOG_CATEGORY_STATIC(LogTestCommand, Log, All);

namespace
{
// A file that cannot be opened gives an empty list, so callers check the line count before
// indexing. The newline is not part of the returned text.
std::vector<std::string> ReadLines(const std::filesystem::path& Path)
{
    std::ifstream In(Path);
    std::vector<std::string> Lines;
    for (std::string Line; std::getline(In, Line);)
    {
        Lines.push_back(Line);
    }
    return Lines;
}
} // namespace

TEST(Log, FormatsTimeFrameCategoryVerbosityAndText)
{
    // The counter is global, so its value is saved and restored around the one call that reads it.
    const uint64 SavedFrame = GFrameCounter.load();
    // The frame field shows the counter modulo 1000, padded with blanks to three characters: 1007
    // gives 7, printed as two blanks and a 7.
    GFrameCounter = 1007;
    const FString Line = FLog::FormatLine("LogTemp", ELogVerbosity::Warning, "text 42");
    GFrameCounter = SavedFrame;
    const std::regex Pattern(
        R"(^\[\d{4}\.\d{2}\.\d{2}-\d{2}\.\d{2}\.\d{2}:\d{3}\]\[  7\]LogTemp: Warning: text 42$)");
    EXPECT_TRUE(std::regex_match(Line, Pattern)) << Line;
}

TEST(Log, CaptureRecordsCategoryVerbosityAndFormattedText)
{
    FScopedLogCapture Capture;
    const FString Name = "tile";
    // Name is handed to %s as an FString, without converting it to a character pointer first.
    UE_LOG(LogTemp, Warning, "[Capture] %s=%d", Name, 3);
    UE_LOG(LogTestExtern, Error, "plain");
    const std::vector<FCapturedLogLine> Lines = Capture.GetLines();
    ASSERT_EQ(Lines.size(), 2u);
    EXPECT_EQ(Lines[0].Category, "LogTemp");
    EXPECT_EQ(Lines[0].Verbosity, ELogVerbosity::Warning);
    EXPECT_EQ(Lines[0].Text, "[Capture] tile=3");
    EXPECT_EQ(Lines[1].Category, "LogTestExtern");
    EXPECT_EQ(Lines[1].Verbosity, ELogVerbosity::Error);
    EXPECT_TRUE(Capture.Contains("plain"));
    // Contains compares the whole text of a line, not a part of it, so a prefix of a captured line
    // does not match.
    EXPECT_FALSE(Capture.Contains("pla"));
}

TEST(Log, RunTimeAndCompileTimeVerbosityFilterLines)
{
    struct FCase
    {
        const char* Name;
        ELogVerbosity CategoryVerbosity;
        bool bWarning, bLog, bVerbose;
    };
    // A line passes when it is no more verbose than its category. Error therefore blocks even
    // Warning, while Verbose admits the three lines tried here.
    const FCase Cases[] = {{"default Warning", ELogVerbosity::Warning, true, false, false},
                           {"raised to Verbose", ELogVerbosity::Verbose, true, true, true},
                           {"lowered to Error", ELogVerbosity::Error, false, false, false},
                           {"NoLogging", ELogVerbosity::NoLogging, false, false, false}};
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        LogTestExtern.SetVerbosity(Case.CategoryVerbosity);
        // A new capture per case keeps a line recorded by an earlier case from satisfying Contains
        // in this one.
        FScopedLogCapture Capture;
        UE_LOG(LogTestExtern, Warning, "w");
        UE_LOG(LogTestExtern, Log, "l");
        UE_LOG(LogTestExtern, Verbose, "v");
        EXPECT_EQ(Capture.Contains("w"), Case.bWarning);
        EXPECT_EQ(Capture.Contains("l"), Case.bLog);
        EXPECT_EQ(Capture.Contains("v"), Case.bVerbose);
        // The macro must agree with what UE_LOG did, since callers use it to skip costly work for
        // lines that would be dropped.
        EXPECT_EQ(UE_LOG_ACTIVE(LogTestExtern, Log), Case.bLog);
    }
    // Returns to the default given in the declaration, which later tests in the same process rely
    // on.
    LogTestExtern.ResetVerbosity();
    EXPECT_EQ(LogTestExtern.GetVerbosity(), ELogVerbosity::Warning);

    // Compiled out above Warning: raising the run-time level cannot bring Log lines back.
    LogTestQuiet.SetVerbosity(ELogVerbosity::VeryVerbose);
    FScopedLogCapture Capture;
    UE_LOG(LogTestQuiet, Log, "compiled out");
    UE_LOG(LogTestQuiet, Warning, "kept");
    EXPECT_FALSE(Capture.Contains("compiled out"));
    EXPECT_TRUE(Capture.Contains("kept"));
    // The activity check includes the compile-time limit, so it stays false although the run-time
    // level is VeryVerbose.
    EXPECT_FALSE(UE_LOG_ACTIVE(LogTestQuiet, Log));
    LogTestQuiet.ResetVerbosity();
}

TEST(Log, ParsesVerbosityNamesIgnoringCase)
{
    struct FCase
    {
        const char* Text;
        std::optional<ELogVerbosity> Expected;
    };
    // Unknown and empty names give no value, which differs from NoLogging, a real level. The name
    // all is accepted as another word for VeryVerbose.
    const FCase Cases[] = {{"Verbose", ELogVerbosity::Verbose},
                           {"veryverbose", ELogVerbosity::VeryVerbose},
                           {"ERROR", ELogVerbosity::Error},
                           {"all", ELogVerbosity::VeryVerbose},
                           {"NoLogging", ELogVerbosity::NoLogging},
                           {"", std::nullopt},
                           {"Loud", std::nullopt}};
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Text);
        EXPECT_EQ(ParseLogVerbosity(Case.Text), Case.Expected);
    }
}

TEST(Log, LogConsoleCommandChangesCategoryVerbosity)
{
    FStringOutputDevice Output;
    // The category is typed in lower case to show that the lookup ignores case. The level is then
    // read from the category object itself, not from the command's output.
    ASSERT_TRUE(IConsoleManager::Get().Exec(nullptr, "log logtestcommand Verbose", Output));
    EXPECT_EQ(LogTestCommand.GetVerbosity(), ELogVerbosity::Verbose);
    ASSERT_TRUE(IConsoleManager::Get().Exec(nullptr, "log LogTestCommand Warning", Output));
    EXPECT_EQ(LogTestCommand.GetVerbosity(), ELogVerbosity::Warning);

    // Unknown category or level changes nothing and says why.
    IConsoleManager::Get().Exec(nullptr, "log LogNoSuchCategory Verbose", Output);
    // The category is valid here and only the level is wrong, so a command that applied a fallback
    // level would show up in the next check.
    IConsoleManager::Get().Exec(nullptr, "log LogTestCommand Loud", Output);
    EXPECT_EQ(LogTestCommand.GetVerbosity(), ELogVerbosity::Warning);
    // Output collects the text of the commands run so far, so both messages can be searched for at
    // the end.
    EXPECT_NE(Output.GetText().find("Unknown log category LogNoSuchCategory"), FString::npos);
    EXPECT_NE(Output.GetText().find("Unknown log verbosity Loud"), FString::npos);
    LogTestCommand.ResetVerbosity();
}

TEST(Log, FileReceivesEveryLineAndAppendsAcrossOpens)
{
    const FTempFolder Temp("VelmoraLogTest");
    const std::filesystem::path Folder = Temp.Path();
    // The test does not create Saved or Logs, so OpenFile has to make the missing folders.
    const std::filesystem::path Path = Folder / "Saved" / "Logs" / "Velmora.log";
    {
        FScopedLogCapture Capture;
        ASSERT_TRUE(FLog::OpenFile(Path.string()));
        UE_LOG(LogTemp, Display, "first run");
        FLog::CloseFile();
        // Opening the same path again must append; truncating would lose the first line and leave
        // a count of one.
        ASSERT_TRUE(FLog::OpenFile(Path.string()));
        UE_LOG(LogTemp, Error, "second run");
        FLog::CloseFile();
        // No file is open now, so this line must not reach the file; it would make the count
        // three.
        UE_LOG(LogTemp, Display, "after close");
    }
    const std::vector<std::string> Lines = ReadLines(Path);
    ASSERT_EQ(Lines.size(), 2u);
    // Only the end is compared, because the time and frame at the front vary from run to run.
    EXPECT_TRUE(Lines[0].ends_with("]LogTemp: Display: first run")) << Lines[0];
    EXPECT_TRUE(Lines[1].ends_with("]LogTemp: Error: second run")) << Lines[1];
}

TEST(Log, OpenFileFailsCleanlyWhenTheFolderCannotBeMade)
{
    const FTempFolder Temp("VelmoraLogTest");
    const std::filesystem::path Folder = Temp.Path();
    // An ordinary file takes the name that the path below needs as a folder, so creating that
    // folder must fail. The temporary stream closes at the end of this statement, before OpenFile
    // runs.
    std::ofstream(Folder / "NotAFolder") << "x";
    FScopedLogCapture Capture;
    EXPECT_FALSE(FLog::OpenFile((Folder / "NotAFolder" / "Velmora.log").string()));
    // The failed open logs exactly one line of its own. This is checked before the next UE_LOG
    // adds another.
    EXPECT_EQ(Capture.GetLines().size(), 1u);
    UE_LOG(LogTemp, Warning, "still logging");
    EXPECT_TRUE(Capture.Contains("still logging"));
}

TEST(Log, LinesFromManyThreadsAreAllKeptWhole)
{
    // The pattern below allows one digit for the thread number, so more than ten threads would
    // need a wider pattern.
    constexpr int ThreadCount = 8;
    constexpr int LinesPerThread = 200;
    const FTempFolder Temp("VelmoraLogTest");
    const std::filesystem::path Folder = Temp.Path();
    const std::filesystem::path Path = Folder / "Threads.log";
    FScopedLogCapture Capture;
    ASSERT_TRUE(FLog::OpenFile(Path.string()));
    std::vector<std::thread> Threads;
    for (int Thread = 0; Thread < ThreadCount; ++Thread)
    {
        // Thread is captured by value because the loop variable changes and goes away while the
        // workers run.
        Threads.emplace_back(
            [Thread]
            {
                for (int Index = 0; Index < LinesPerThread; ++Index)
                {
                    UE_LOG(LogTemp, Log, "thread %d line %d end", Thread, Index);
                }
            });
    }
    // Joining comes before closing the file, or late lines could miss it. Destroying a thread that
    // is still joinable would also end the process.
    for (std::thread& Thread : Threads)
    {
        Thread.join();
    }
    FLog::CloseFile();
    // 8 threads times 200 lines gives 1600, expected in both the capture and the file.
    EXPECT_EQ(Capture.GetLines().size(), size_t(ThreadCount * LinesPerThread));
    const std::vector<std::string> Lines = ReadLines(Path);
    ASSERT_EQ(Lines.size(), size_t(ThreadCount * LinesPerThread));
    // The match covers the whole line, so two lines mixed together fail. The order in which
    // threads write is not checked, as it is not fixed.
    const std::regex Pattern(R"(^\[[^\]]+\]\[[ \d]{3}\]LogTemp: Log: thread \d line \d+ end$)");
    for (const std::string& Line : Lines)
    {
        ASSERT_TRUE(std::regex_match(Line, Pattern)) << Line;
    }
}

// EXPECT_DEATH runs its statement in a child process and matches the pattern against that
// process's stderr. The verbosity change in the second case therefore stays in the child and needs
// no reset. That case also shows that a fatal line gets through even when its category is set to
// NoLogging.
TEST(LogDeathTest, FatalWritesTheLineAndAborts)
{
    // The non-ASCII message must reach stderr with its bytes unchanged for the pattern to match.
    EXPECT_DEATH(UE_LOG(LogTemp, Fatal, "初始化pak平台失败!"), "LogTemp: Fatal: 初始化pak平台失败!");
    // A capture that keeps lines off stderr does not hide the fatal line.
    EXPECT_DEATH(
        {
            FScopedLogCapture Capture;
            LogTestExtern.SetVerbosity(ELogVerbosity::NoLogging);
            UE_LOG(LogTestExtern, Fatal, "gone %d", 7);
        },
        "LogTestExtern: Fatal: gone 7");
}
