/*
 * Checks how JSON text becomes the debug settings of one script module, and when a script name may
 * be replaced by a file path. The first test hands text straight to ParseScriptDebugSettings, and
 * the second takes the same settings through a DebugConfig.json in a temporary project. The third
 * calls ResolveScriptStartTarget against real files. The temporary project has to exist before the
 * functions that read from disk are called. Bad input never stops the caller: it gives default
 * values, in most cases with a warning, or the unchanged name.
 */
#include "ScriptDebugSettings.h"

#include "TempProject.h"

#include "Logging/LogCapture.h"
#include <gtest/gtest.h>

namespace
{
// The braces for Expected in the table fill Port, Debug and WaitDebug in that order. bWarns says
// whether reading the text must log a warning, which tells an accepted default from a refused
// value.
struct FSettingsCase
{
    const char* Name;
    const char* Config;
    FScriptDebugSettings Expected;
    bool bWarns;
};

TEST(ScriptDebugSettingsTest, ParsesTheModuleEntry)
{
    // A bad port costs only itself: 9229.5 gives port 0 and a warning, while Debug in the same
    // entry is still read as true. A boolean given as text reads as false without a warning. A
    // null entry counts as no entry, whereas a number in its place is warned about.
    const FSettingsCase Cases[] = {
        {"no entry for the module", R"({"Other": {"Debug": true}})", {0, false, false}, false},
        {"all three settings",
         R"({"Main": {"Port": 9229, "Debug": true, "WaitDebug": true}})",
         {9229, true, true},
         false},
        {"module name in another case",
         R"({"main": {"Debug": true, "Port": 8080}})",
         {8080, true, false},
         false},
        {"setting names in any case",
         R"({"MAIN": {"port": 7000, "DEBUG": true, "waitdebug": true}})",
         {7000, true, true},
         false},
        {"debug without a port", R"({"Main": {"Debug": true}})", {0, true, false}, false},
        {"wait without debug is read as given", R"({"Main": {"WaitDebug": true}})", {0, false, true}, false},
        {"null entry", R"({"Main": null})", {0, false, false}, false},
        {"highest port", R"({"Main": {"Port": 65535}})", {65535, false, false}, false},
        {"fractional port", R"({"Main": {"Port": 9229.5, "Debug": true}})", {0, true, false}, true},
        {"negative port", R"({"Main": {"Port": -1, "Debug": true}})", {0, true, false}, true},
        {"port above 65535", R"({"Main": {"Port": 70000}})", {0, false, false}, true},
        {"port as text", R"({"Main": {"Port": "9229"}})", {0, false, false}, true},
        {"huge port", R"({"Main": {"Port": 1e300}})", {0, false, false}, true},
        {"booleans as text read false", R"({"Main": {"Debug": "true"}})", {0, false, false}, false},
        {"entry not an object", R"({"Main": 5})", {0, false, false}, true},
        {"malformed text", R"({"Main": {"Debug": tru)", {0, false, false}, true},
        {"array at top level", R"([1, 2])", {0, false, false}, true},
        {"empty file", "", {0, false, false}, true},
    };
    for (const FSettingsCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        // A new capture for each case keeps one case's warning from being counted for the next.
        FScopedLogCapture Capture;
        const FScriptDebugSettings Settings = ParseScriptDebugSettings(Case.Config, "Main");
        EXPECT_EQ(Settings.Port, Case.Expected.Port);
        EXPECT_EQ(Settings.Debug, Case.Expected.Debug);
        EXPECT_EQ(Settings.WaitDebug, Case.Expected.WaitDebug);
        bool bWarned = false;
        for (const FCapturedLogLine& Line : Capture.GetLines())
        {
            // Category, level and file name must all match, so an unrelated log line does not
            // count. The comparison below works both ways and also fails on a warning where none
            // is due.
            bWarned |= Line.Category == "LogPuertsExtra" && Line.Verbosity == ELogVerbosity::Warning &&
                       Line.Text.find("DebugConfig.json") != FString::npos;
        }
        EXPECT_EQ(bWarned, Case.bWarns);
    }
}

TEST(ScriptDebugSettingsTest, ReadsTheProjectFile)
{
    FTempProject Project{"VelmoraPuertsExtraTest"};
    FScopedLogCapture Capture;
    // This read has to come before the file is written below, as it covers a project without one.
    EXPECT_FALSE(ReadScriptDebugSettings("Main").Debug) << "no file gives the defaults";
    EXPECT_TRUE(Capture.GetLines().empty()) << "a missing file is not an error";

    // The file says "main" and the caller asks for "Main", so the lookup that ignores case is
    // covered through the file as well.
    Project.Write("DebugConfig.json", R"({"main": {"Debug": true, "Port": 9300}})");
    const FScriptDebugSettings Settings = ReadScriptDebugSettings("Main");
    EXPECT_TRUE(Settings.Debug);
    EXPECT_EQ(Settings.Port, 9300);
    EXPECT_FALSE(ReadScriptDebugSettings("Other").Debug);
}

TEST(ScriptStartTargetTest, StartsByPathOnlyInsideTheScriptFolder)
{
    FTempProject Project{"VelmoraPuertsExtraTest"};
    // WriteScript returns the path of the file it made, and that path is the expected result.
    // Outside.js and Secret.js are really created, one and two levels above the script folder. A
    // refused case therefore shows the folder rule at work and not just a file that was not found.
    const FString MainPath = Project.WriteScript("Main.js", "");
    const FString ToolPath = Project.WriteScript("ui/Tool.js", "");
    Project.Write("Content/Outside.js", "");
    Project.Write("Secret.js", "");
    struct FCase
    {
        const char* Name;
        bool bByPath;
        FString Expected;
    };
    // A refused or missing name comes back exactly as given. What counts is where the path ends
    // up, not whether it contains "..": "ui/../Main" stays inside and resolves to Main.js, while
    // "ui/../../Outside" climbs one level too far. With bByPath false the name is kept even though
    // the file exists.
    const FCase Cases[] = {
        {"Main", true, MainPath},
        {"ui/Tool", true, ToolPath},
        {"ui/../Main", true, MainPath},
        {"Missing", true, "Missing"},
        {"Main", false, "Main"},
        {"../Outside", true, "../Outside"},
        {"../../Secret", true, "../../Secret"},
        {"ui/../../Outside", true, "ui/../../Outside"},
        {"", true, ""},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        EXPECT_EQ(ResolveScriptStartTarget(Case.Name, Case.bByPath), Case.Expected);
    }
}
} // namespace
