// Script errors are logged with message and stack through the environment's logger, and the
// process (and, except after process.exit, the environment) keeps running.
#include "JsEnv.h"
#include "JsEnvRegistry.h"
#include "JsTestSupport.h"

#include <gtest/gtest.h>

namespace puerts::Tests
{
// Makes scripts fail in different ways and checks the resulting log line, then starts another
// module to see whether the environment survived. Errors raised while the module loads are
// expected in the log when Start returns; those from timers need frames first. process.exit is the
// exception: it ends script in its own environment and leaves a second one running. New captures
// and environments per case keep one failure from satisfying another's check.
TEST(JsEnvScriptErrors, AreLoggedAndTheEnvironmentKeepsRunning)
{
    struct FCase
    {
        // ExpectedFragment picks the log line, and ExpectedStackFragment must then appear in that
        // same line. An empty stack fragment matches any line, since find returns 0 for it.
        const char* Name;
        FString Module;
        FString MainSource;
        bool bNeedsFrames;
        FString ExpectedFragment;
        FString ExpectedStackFragment;
    };
    // Stack positions follow from the sources: the top-level throw comes after a leading line
    // break and is reported as Main.js:2, while the one-line scripts give Main.js:1. The rejection
    // needs no frames because it is reported by the time Start returns.
    const FCase Cases[] = {
        {"module not found", "Nope", "", false,
         "Failed to start module \"Nope\": Error: Cannot find module 'Nope'", ""},
        {"throw at top level", "Main", "\n  throw new Error('boom at top');", false,
         "Failed to start module \"Main\": Error: boom at top", "Main.js:2"},
        {"missing dependency", "Main", "require('./missing');", false,
         "Failed to start module \"Main\": Error: Cannot find module './missing'", "Main.js:1"},
        {"syntax error", "Main", "function (", false, "Failed to start module \"Main\": ", "SyntaxError"},
        {"throw of a non-error", "Main", "throw 42;", false, "Failed to start module \"Main\": 42", ""},
        {"malformed json", "Main", "require('./bad.json');", false, "bad.json: Unexpected token", ""},
        {"throw in a timer", "Main", "setTimeout(() => { throw new Error('late'); }, 0);", true,
         "Uncaught exception: Error: late", "Main.js:1"},
        {"unhandled rejection", "Main", "Promise.reject(new Error('nobody listens'));", false,
         "Unhandled promise rejection: Error: nobody listens", "Main.js:1"},
    };
    FTempProject Project;
    Project.WriteScript("Alive.js", "console.log('still alive');");
    Project.WriteScript("bad.json", "{ not json");
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        // Written even when the case starts "Nope", whose failure comes from the name and not from
        // this file.
        Project.WriteScript("Main.js", Case.MainSource);
        FScopedLogCapture Capture;
        FJsEnv Env;
        Env.Start(Case.Module);
        if (Case.bNeedsFrames)
        {
            const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            // Ticks until the error is logged or time runs out; in the latter case the fatal check
            // below stops the test.
            while (!LogContains(Capture, Case.ExpectedFragment) &&
                   std::chrono::steady_clock::now() < Deadline)
                FJsEnvRegistry::TickAll();
        }
        const FCapturedLogLine Line = FindLine(Capture, Case.ExpectedFragment);
        ASSERT_FALSE(Line.Text.empty());
        EXPECT_EQ(Line.Category, "LogPuerts");
        EXPECT_EQ(Line.Verbosity, ELogVerbosity::Error);
        // Message and stack have to be in a single log entry, so the location is searched for in
        // the line already found.
        EXPECT_NE(Line.Text.find(Case.ExpectedStackFragment), FString::npos) << Line.Text;

        Env.Start("Alive");
        EXPECT_TRUE(Capture.Contains("still alive"));
    }
}

TEST(JsEnvScriptErrors, ProcessExitStopsOnlyThatEnvironment)
{
    struct FCase
    {
        const char* Name;
        FString Source;
        // Set when the exit happens inside a timer, where Start returns before the script has
        // logged anything.
        bool bNeedsFrames;
    };
    const FCase Cases[] = {
        {"during Start", "console.log('before'); process.exit(3); console.log('after');", false},
        {"in a timer",
         "setTimeout(() => { console.log('before'); process.exit(3); console.log('after'); }, 0);", true},
    };
    FTempProject Project;
    Project.WriteScript("Alive.js", "console.log('still alive');");
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        Project.WriteScript("Main.js", Case.Source);
        FScopedLogCapture Capture;
        // Both environments live at once, so an exit that stopped script across the process would
        // show in the second one.
        FJsEnv Exiting;
        FJsEnv Other;
        Exiting.Start("Main");
        if (Case.bNeedsFrames)
        {
            EXPECT_TRUE(PumpUntilLogged(Capture, "before"));
        }
        EXPECT_TRUE(Capture.Contains("before"));
        // The call to process.exit must not return to script, so the statement after it stays
        // unexecuted.
        EXPECT_FALSE(Capture.Contains("after"));
        EXPECT_EQ(FindLine(Capture, "process.exit(3) called").Verbosity, ELogVerbosity::Warning);

        // The exited environment still exists, and frames keep coming until its owner destroys it,
        // so pumping must cope with it.
        PumpFrames(3);
        Exiting.Start("Alive");
        // Has to precede the start in the other environment: both run the same module into the
        // same capture, and its line would hide the difference.
        EXPECT_FALSE(Capture.Contains("still alive"));
        EXPECT_TRUE(LogContains(Capture, "Start: this environment is not running scripts"));
        Other.Start("Alive");
        EXPECT_TRUE(Capture.Contains("still alive"));
    }
}
} // namespace puerts::Tests
