/*
 * Runs text lines through the shared console manager and checks which variable or command answers,
 * what it receives and what it prints. The usual path is to register local objects, pass a line to
 * Exec together with a device that stores its output, and then compare the values, the captured
 * arguments and the stored lines. Command lambdas write into locals by reference, so those locals
 * are declared before the command that uses them. The last two tests leave the manager out and
 * check the text splitting alone: first a list of commands into lines, then one line into words.
 */
#include "HAL/IConsoleManager.h"

#include "HAL/ConsoleExecCmds.h"
#include "Logging/LogCapture.h"
#include "Misc/OutputDeviceString.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

// An empty class is enough here, because the tests pass a world through and compare its address
// without calling into it.
class UWorld
{
};

namespace
{
using FWords = std::vector<FString>;

// Holds what the command lambda received in one run. The loop assigns a new FRecorder before each
// line, so arguments left by an earlier row cannot satisfy a later one.
struct FRecorder
{
    FWords Args;
    UWorld* World = nullptr;
    int Calls = 0;
};
} // namespace

TEST(ConsoleManager, ExecRunsVariablesAndCommandsByTheirFirstWord)
{
    FRecorder Recorder;
    UWorld World;
    TAutoConsoleVariable<int32> Int("test.Exec.Int", 1, "Integer help.");
    TAutoConsoleVariable<FString> String("test.Exec.String", "a", "String help.");
    // The lambda keeps a reference to Recorder. Locals are destroyed in reverse order, so
    // declaring Recorder first makes it outlive the command.
    FAutoConsoleCommandWithWorldAndArgs Command("Test.Exec.Command", "Command help.",
                                                FConsoleCommandWithWorldAndArgsDelegate::CreateLambda(
                                                    [&](const FWords& Args, UWorld* InWorld)
                                                    {
                                                        Recorder.Args = Args;
                                                        Recorder.World = InWorld;
                                                        ++Recorder.Calls;
                                                    }));

    // One console line with the state expected after it. Both variables live outside the loop, so
    // the After fields carry over from row to row: the first row sets 3, the second sets 4, and
    // later rows still expect 4. Moving or adding a row changes what the following rows must
    // expect.
    struct FCase
    {
        const char* Line;
        bool bHandled;
        int32 IntAfter;
        FString StringAfter;
        FWords CommandArgs;
    };
    // A variable name without a value counts as handled but changes nothing. Quotes group words
    // and are not part of the value. An unknown name, an empty line and a line of spaces are all
    // reported as not handled.
    const FCase Cases[] = {
        {"test.Exec.Int 3", true, 3, "a", {}},
        {"  TEST.EXEC.INT   4  ", true, 4, "a", {}},
        {"test.Exec.Int", true, 4, "a", {}},
        {"test.Exec.String \"two words\"", true, 4, "two words", {}},
        {"test.Exec.Command 7680 4320 \"C:/out dir/a.png\"",
         true,
         4,
         "two words",
         {"7680", "4320", "C:/out dir/a.png"}},
        {"test.exec.command", true, 4, "two words", {}},
        {"test.Exec.Unknown 1", false, 4, "two words", {}},
        {"", false, 4, "two words", {}},
        {"   ", false, 4, "two words", {}},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Line);
        Recorder = FRecorder();
        FStringOutputDevice Output;
        EXPECT_EQ(IConsoleManager::Get().Exec(&World, Case.Line, Output), Case.bHandled);
        EXPECT_EQ(Int.GetValueOnGameThread(), Case.IntAfter);
        EXPECT_EQ(String.GetValueOnGameThread(), Case.StringAfter);
        EXPECT_EQ(Recorder.Args, Case.CommandArgs);
        // Leaving out the first letter lets one search match both "Command" and "command", since
        // find is case-sensitive. The other rows do not contain this text, so they expect no call
        // and a null world.
        const bool bIsCommand = FString(Case.Line).find("ommand") != FString::npos;
        EXPECT_EQ(Recorder.Calls, bIsCommand ? 1 : 0);
        EXPECT_EQ(Recorder.World, bIsCommand ? &World : nullptr);
    }
    // The mask removes the other flags and leaves the priority, which shows that Exec sets
    // variables as the console does.
    EXPECT_EQ(Int->GetFlags() & ECVF_SetByMask, ECVF_SetByConsole);
}

TEST(ConsoleManager, ExecOfAVariableAloneReportsItsValueAndHelp)
{
    TAutoConsoleVariable<float> Variable("test.Exec.Query", 0.5f, "Half of something.");
    FStringOutputDevice Output;
    // The line is typed in lower case, while the report below prints the name as it was
    // registered. Nothing has set the variable yet, so its source is still the constructor.
    ASSERT_TRUE(IConsoleManager::Get().Exec(nullptr, "test.exec.query", Output));
    // ASSERT rather than EXPECT, because the next two lines index into the list and would read
    // past its end if it were shorter.
    ASSERT_EQ(Output.GetLines().size(), 2u);
    EXPECT_EQ(Output.GetLines()[0], "test.Exec.Query = \"0.5\"      LastSetBy: Constructor");
    EXPECT_EQ(Output.GetLines()[1], "Half of something.");
}

TEST(ConsoleManager, EveryCommandKindGetsWhatItTakes)
{
    int NoArgs = 0;
    FWords Args;
    UWorld World;
    UWorld* SeenWorld = nullptr;
    // This delegate takes no parameters, so the extra words sent to it below are dropped and the
    // call still counts as handled.
    FAutoConsoleCommand Plain("test.Kind.Plain", "no arguments",
                              FConsoleCommandDelegate::CreateLambda([&] { ++NoArgs; }));
    FAutoConsoleCommand WithArgs(
        "test.Kind.Args", "arguments",
        FConsoleCommandWithArgsDelegate::CreateLambda([&](const FWords& In) { Args = In; }));
    FAutoConsoleCommandWithWorldArgsAndOutputDevice Full(
        "test.Kind.Full", "everything",
        FConsoleCommandWithWorldArgsAndOutputDeviceDelegate::CreateLambda(
            [&](const FWords& In, UWorld* InWorld, FOutputDevice& Out)
            {
                SeenWorld = InWorld;
                Out.Logf("%d words", static_cast<int>(In.size()));
            }));
    FAutoConsoleCommandWithOutputDevice Device(
        "test.Kind.Device", "output only",
        FConsoleCommandWithOutputDeviceDelegate::CreateLambda([](FOutputDevice& Out) { Out.Log("answer"); }));

    // One device collects the output of all four calls. Plain and WithArgs write nothing, so the
    // list holds "3 words" from Full followed by "answer" from Device.
    FStringOutputDevice Output;
    IConsoleManager& Manager = IConsoleManager::Get();
    EXPECT_TRUE(Manager.Exec(&World, "test.Kind.Plain ignored words", Output));
    EXPECT_TRUE(Manager.Exec(&World, "test.Kind.Args 256 OIDN", Output));
    EXPECT_TRUE(Manager.Exec(&World, "test.Kind.Full a b c", Output));
    EXPECT_TRUE(Manager.Exec(&World, "test.Kind.Device", Output));
    EXPECT_EQ(NoArgs, 1);
    EXPECT_EQ(Args, (FWords{"256", "OIDN"}));
    EXPECT_EQ(SeenWorld, &World);
    EXPECT_EQ(Output.GetLines(), (FWords{"3 words", "answer"}));

    // Found by name and run directly, the way another module calls a command with its own arguments.
    IConsoleObject* Object = Manager.FindConsoleObject("TEST.KIND.ARGS");
    // These two assertions stop the test before a null pointer would be dereferenced below.
    ASSERT_NE(Object, nullptr);
    ASSERT_NE(Object->AsCommand(), nullptr);
    EXPECT_EQ(Object->AsVariable(), nullptr);
    // A direct call bypasses the line splitting, so the words are handed over already separated.
    // The world may be null because this kind of command does not receive one.
    EXPECT_TRUE(Object->AsCommand()->Execute({"1024", "tag"}, nullptr, *GLog));
    EXPECT_EQ(Args, (FWords{"1024", "tag"}));
}

TEST(ConsoleManager, CommandsRunFromAnyThread)
{
    // Atomic because four threads increment it through the same lambda, and a plain int would be a
    // data race.
    std::atomic<int> Calls{0};
    FAutoConsoleCommand Command(
        "test.Thread.Command", "thread safe",
        FConsoleCommandWithArgsDelegate::CreateLambda([&](const FWords&) { ++Calls; }));
    std::vector<std::thread> Threads;
    for (int Index = 0; Index < 4; ++Index)
    {
        Threads.emplace_back(
            []
            {
                for (int Repeat = 0; Repeat < 100; ++Repeat)
                {
                    // The lookup is repeated on each pass so that finding the command, and not
                    // just running it, happens on several threads at once.
                    IConsoleObject* Object = IConsoleManager::Get().FindConsoleObject("test.Thread.Command");
                    Object->AsCommand()->Execute({"1"}, nullptr, *GLog);
                }
            });
    }
    // Joining comes before the count is read and before Command and Calls go out of scope, since
    // the threads still use both. Four threads with 100 runs each give 400.
    for (std::thread& Thread : Threads)
    {
        Thread.join();
    }
    EXPECT_EQ(Calls.load(), 400);
}

TEST(ConsoleManager, AWeaklyBoundCommandDoesNothingOnceItsOwnerIsGone)
{
    auto Owner = std::make_shared<int>(0);
    // The lambda refers to Owner by reference and the binding is weak, so neither keeps the
    // integer alive and the reset below really destroys it.
    FAutoConsoleCommand Command("test.Weak.Command", "weak",
                                FConsoleCommandDelegate::CreateWeakLambda(Owner, [&] { ++*Owner; }));
    FStringOutputDevice Output;
    EXPECT_TRUE(IConsoleManager::Get().Exec(nullptr, "test.Weak.Command", Output));
    EXPECT_EQ(*Owner, 1);
    Owner.reset();
    // The command is still registered, so Exec finds it and returns true although its body is
    // skipped. If the body ran, it would dereference an empty pointer.
    EXPECT_TRUE(IConsoleManager::Get().Exec(nullptr, "test.Weak.Command", Output));
}

TEST(ConsoleManager, HelpListsEveryObjectWithItsHelpText)
{
    TAutoConsoleVariable<int32> Variable("test.Help.Variable", 0, "帮助文本 of a variable");
    FAutoConsoleCommand Command("test.Help.Command", "Help of a command.",
                                FConsoleCommandDelegate::CreateLambda([] {}));
    FStringOutputDevice Output;
    ASSERT_TRUE(IConsoleManager::Get().Exec(nullptr, "help", Output));
    const FWords& Lines = Output.GetLines();
    // Returns an iterator rather than a bool, so the same helper can test for presence and compare
    // positions.
    const auto Find = [&](const FString& Line) { return std::find(Lines.begin(), Lines.end(), Line); };
    EXPECT_NE(Find("test.Help.Variable - 帮助文本 of a variable"), Lines.end());
    EXPECT_NE(Find("test.Help.Command - Help of a command."), Lines.end());
    EXPECT_NE(Find("help - Lists every console variable and command with its help text."), Lines.end());
    // The variable was registered first but is listed second, so the list does not follow
    // registration order. The comparison means something only because both lines were found above;
    // a missing line would give the end iterator.
    EXPECT_LT(Find("test.Help.Command - Help of a command."),
              Find("test.Help.Variable - 帮助文本 of a variable"));
}

TEST(ConsoleManager, LogOutputDeviceWritesToTheLog)
{
    // The capture has to exist before the two messages are written, or they would not be in its
    // list.
    FScopedLogCapture Capture;
    GLog->Logf("[ExportMem] %d MB", 256);
    // Logf names no category and ends up in LogTemp, whereas Serialize passes its own category and
    // verbosity through.
    GLog->Serialize("own category", ELogVerbosity::Warning, "LogRenderExport");
    const std::vector<FCapturedLogLine> Lines = Capture.GetLines();
    ASSERT_EQ(Lines.size(), 2u);
    EXPECT_EQ(Lines[0].Category, "LogTemp");
    EXPECT_EQ(Lines[0].Text, "[ExportMem] 256 MB");
    EXPECT_EQ(Lines[1].Category, "LogRenderExport");
    EXPECT_EQ(Lines[1].Verbosity, ELogVerbosity::Warning);
}

TEST(ConsoleExecCmds, SplitsTheSwitchValueIntoLines)
{
    struct FCase
    {
        const char* Value;
        FWords Expected;
    };
    // Semicolons and commas both separate commands, spaces around a command are trimmed and empty
    // pieces are dropped. Quotes around the whole value are removed before splitting, so the first
    // row still gives two commands. Quotes inside a command protect a separator, as in
    // "C:/a;b.png", and stay in the result.
    const FCase Cases[] = {
        {"\"r.Foo 1; stat fps\"", {"r.Foo 1", "stat fps"}},
        {"r.Foo 1, r.Bar 2", {"r.Foo 1", "r.Bar 2"}},
        {"a;b,c", {"a", "b", "c"}},
        {" ; ,, a ;; ", {"a"}},
        {"", {}},
        {"\"\"", {}},
        {"single", {"single"}},
        {"RenderExport.CaptureStill 1920 1080 1 1 0 png \"C:/a;b.png\"; quit",
         {"RenderExport.CaptureStill 1920 1080 1 1 0 png \"C:/a;b.png\"", "quit"}},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Value);
        EXPECT_EQ(ParseExecCmds(Case.Value), Case.Expected);
    }
}

TEST(ConsoleExecCmds, SplitsConsoleLinesIntoWords)
{
    struct FCase
    {
        const char* Line;
        FWords Expected;
    };
    // Quotes switch the meaning of spaces but do not end a word, so pre"fix and"post becomes the
    // single word "prefix andpost". An empty pair of quotes gives an empty word, and a quote that
    // is never closed runs to the end of the line.
    const FCase Cases[] = {
        {"a b  c", {"a", "b", "c"}},
        {"\t a \t", {"a"}},
        {"cmd \"two words\" x", {"cmd", "two words", "x"}},
        {"cmd \"\"", {"cmd", ""}},
        {"cmd pre\"fix and\"post", {"cmd", "prefix andpost"}},
        {"cmd \"unterminated quote", {"cmd", "unterminated quote"}},
        {"", {}},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Line);
        EXPECT_EQ(SplitConsoleArguments(Case.Line), Case.Expected);
    }
}
