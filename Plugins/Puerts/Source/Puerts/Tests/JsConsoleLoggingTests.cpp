// console.* reaches the engine log through the default logger, or a logger of the caller's.
#include "JsEnv.h"
#include "JsTestSupport.h"
#include "String/Printf.h"

#include <gtest/gtest.h>

namespace puerts::Tests
{
// Runs one script per console method and checks text, category and verbosity of the resulting log
// line. Note that info maps to Display, while log maps to Log.
TEST(JsEnvConsole, LevelsMapToLogVerbosities)
{
    struct FCase
    {
        const char* Method;
        ELogVerbosity Verbosity;
    };
    const FCase Cases[] = {
        {"log", ELogVerbosity::Log},
        {"info", ELogVerbosity::Display},
        {"warn", ELogVerbosity::Warning},
        {"error", ELogVerbosity::Error},
    };
    FTempProject Project;
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Method);
        Project.WriteScript("Main.js",
                            Printf("console.%s('level', '%s', 7, { a: 1 });", Case.Method, Case.Method));
        // A new capture and environment for each case keep the previous case's lines out of the
        // search. The environment is declared last, so it is destroyed while the capture still
        // exists.
        FScopedLogCapture Capture;
        FJsEnv Env;
        Env.Start("Main");
        // The arguments are joined by spaces and the object is printed as Node's inspect does, so
        // "warn" gives "level warn 7 { a: 1 }".
        const FString Expected = Printf("level %s 7 { a: 1 }", Case.Method);
        const FCapturedLogLine Line = FindLine(Capture, Expected);
        EXPECT_EQ(Line.Text, Expected);
        EXPECT_EQ(Line.Category, "LogPuerts");
        EXPECT_EQ(Line.Verbosity, Case.Verbosity);
    }
}

TEST(JsEnvConsole, FormatsLikeNodeAndKeepsUtf8)
{
    FTempProject Project;
    // Covers placeholders, text outside ASCII, and a call without arguments, which must still
    // produce an empty line.
    Project.WriteScript("Main.js",
                        "console.log('%s=%d', 'count', 42); console.log('中文 ✓'); console.log();");
    FScopedLogCapture Capture;
    FJsEnv Env;
    Env.Start("Main");
    EXPECT_TRUE(Capture.Contains("count=42"));
    EXPECT_TRUE(Capture.Contains("中文 ✓"));
    EXPECT_TRUE(Capture.Contains(""));
}

namespace
{
// Stores each message with a prefix for the method that received it. Lines is mutable because the
// ILogger methods are const.
class FRecordingLogger : public ILogger
{
public:
    void Log(const FString& Message) const override { Lines.push_back("log:" + Message); }
    void Info(const FString& Message) const override { Lines.push_back("info:" + Message); }
    void Warn(const FString& Message) const override { Lines.push_back("warn:" + Message); }
    void Error(const FString& Message) const override { Lines.push_back("error:" + Message); }
    mutable std::vector<FString> Lines;
};
} // namespace

TEST(JsEnvConsole, DebugEnvironmentUsesTheGivenLogger)
{
    FTempProject Project;
    Project.WriteScript("Main.js",
                        "console.log('a'); console.info('b'); console.warn('c'); console.error('d');");
    const auto Logger = std::make_shared<FRecordingLogger>();
    FScopedLogCapture Capture;
    FJsEnv Env(std::make_shared<DefaultJSModuleLoader>("JavaScript"), Logger, 0);
    Env.Start("Main");
    // Takes the last four entries, so messages logged before the script's own do not disturb the
    // comparison. The logger must hold at least four.
    const std::vector<FString> Script(Logger->Lines.end() - 4, Logger->Lines.end());
    EXPECT_EQ(Script, (std::vector<FString>{"log:a", "info:b", "warn:c", "error:d"}));
    // With a logger supplied, the script's output must not reach the engine log as well.
    EXPECT_FALSE(Capture.Contains("a"));
}
} // namespace puerts::Tests
