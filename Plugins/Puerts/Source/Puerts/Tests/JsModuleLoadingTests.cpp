// Module resolution and loading: the default loader's search rules, require from script, and Start
// by name or by full path.
#include "JsEnv.h"
#include "JSModuleLoader.h"
#include "JsTestSupport.h"

#include <gtest/gtest.h>

namespace puerts::Tests
{
// Writes small script trees to a temporary project and checks which file a module name leads to.
// The loader is first asked directly through Search, then the same rules are observed from script
// through require and through Start. Results come back as captured log lines or as paths passed to
// the source-loaded callback. Cases that run script use a new environment each, so module caches
// and globals do not carry over.
TEST(DefaultJSModuleLoader, SearchTable)
{
    FTempProject Project;
    // File names are appended without a separator, so the expectations hold only while the root
    // ends in a slash.
    const FString Root = Project.GetScriptRoot();
    Project.WriteScript("Main.js", "");
    Project.WriteScript("lib/index.js", "");
    Project.WriteScript("lib/math.js", "");
    Project.WriteScript("data.json", "{}");
    Project.WriteScript("exact", "");
    // Written with Write rather than WriteScript, which places it outside the script root; only a
    // full path can lead to it.
    const FString Outside = Project.Write("Elsewhere/Tool.js", "");
    DefaultJSModuleLoader Loader("JavaScript");
    EXPECT_EQ(Loader.GetScriptRootDir(), Root);

    struct FCase
    {
        // RequiringDir is the folder of the module that asks, not of the one wanted. It decides
        // relative names, while bare names start from the root.
        const char* Name;
        FString RequiringDir;
        FString ModuleName;
        FString Expected; // empty: not found
    };
    // Two cases show the split. From lib, "./math" becomes lib/math.js, but "./Main" is looked for
    // in lib alone and fails although Main.js exists in the root. The bare name "Main" from the
    // same folder succeeds.
    const FCase Cases[] = {
        {"bare name gets .js", Root + "lib", "Main", Root + "Main.js"},
        {"bare name with extension", Root + "lib", "Main.js", Root + "Main.js"},
        {"bare folder gets index.js", Root + "lib", "lib", Root + "lib/index.js"},
        {"bare path below the root", Root + "lib", "lib/math", Root + "lib/math.js"},
        {"exact file wins over .js", Root, "exact", Root + "exact"},
        {"json by its file name", Root, "data.json", Root + "data.json"},
        {"relative to the requiring folder", Root + "lib", "./math", Root + "lib/math.js"},
        {"parent of the requiring folder", Root + "lib", "../Main", Root + "Main.js"},
        {"dot is the folder's index", Root + "lib", ".", Root + "lib/index.js"},
        {"full path as it stands", Root, Outside, Outside},
        {"full path is collapsed", Root, Project.GetRoot() + "/Elsewhere/../Elsewhere/Tool", Outside},
        {"missing bare name", Root, "Nope", ""},
        {"relative name is not taken from the root", Root + "lib", "./Main", ""},
        {"empty name", Root, "", ""},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        FString Found;
        // An empty Expected doubles as the expected return value false. What Found holds after a
        // failure is left unchecked, so callers should not rely on it.
        EXPECT_EQ(Loader.Search(Case.RequiringDir, Case.ModuleName, Found), !Case.Expected.empty());
        if (!Case.Expected.empty())
        {
            EXPECT_EQ(Found, Case.Expected);
        }
    }
}

TEST(JsEnvModules, RequireResolvesRelativeToTheModuleAndBareNamesFromTheRoot)
{
    struct FCase
    {
        const char* Name;
        FString MainSource;
        FString Expected;
    };
    // In the cycle case, cycleA sets early to "partial" and requires cycleB, which requires cycleA
    // again and receives its unfinished exports. It reads "partial" there instead of recursing,
    // and cycleA passes that on as seen.
    const FCase Cases[] = {
        {"relative from a nested module", "console.log(require('./sub/deep/user').viaRelative);",
         "relative 3"},
        {"bare name from a nested module", "console.log(require('./sub/deep/user').viaRoot);", "root index"},
        {"Node built-in", "console.log(require('path').join('a', 'b'));", "a/b"},
        {"Node built-in with prefix", "console.log(typeof require('node:util').format);", "function"},
        {"built-in wins over a script of that name", "console.log(typeof require('events'));", "function"},
        {"module cache", "require('./counter'); require('counter'); console.log(globalThis.loads);", "1"},
        {"cycle sees partial exports", "console.log(require('./cycleA').seen);", "partial"},
        {"json module", "console.log(require('./settings.json').answer);", "42"},
        {"module globals", "console.log(require('./sub/deep/where').here);", "where.js deep"},
    };
    FTempProject Project;
    // From sub/deep, two steps up reach the root, so the relative path finds lib/math.js and
    // yields "relative 3". The bare name "lib" ignores the nesting and finds lib/index.js.
    Project.WriteScript("sub/deep/user.js",
                        "exports.viaRelative = 'relative ' + require('../../lib/math').three;\n"
                        "exports.viaRoot = require('lib').name;");
    Project.WriteScript("sub/deep/where.js",
                        "const path = require('path');\n"
                        "exports.here = path.basename(__filename) + ' ' + path.basename(__dirname);");
    Project.WriteScript("lib/math.js", "module.exports = { three: 3 };");
    Project.WriteScript("lib/index.js", "exports.name = 'root index';");
    // Exports a string, so typeof would print "string" if this script were chosen over the
    // built-in, whose export is a function.
    Project.WriteScript("events.js", "module.exports = 'script, not the built-in';");
    // Counts executions rather than require calls. The module cache case names this file as
    // "./counter" and as "counter"; both must resolve to one cache entry, leaving 1 where a second
    // run would give 2.
    Project.WriteScript("counter.js", "globalThis.loads = (globalThis.loads || 0) + 1;");
    Project.WriteScript("cycleA.js",
                        "exports.early = 'partial'; exports.seen = require('./cycleB').seenFromB;");
    Project.WriteScript("cycleB.js", "exports.seenFromB = require('./cycleA').early;");
    Project.WriteScript("settings.json", "{\"answer\": 42}");
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        // Overwrites the previous case's module, so it has to happen before this pass starts its
        // environment.
        Project.WriteScript("Main.js", Case.MainSource);
        FScopedLogCapture Capture;
        FJsEnv Env;
        Env.Start("Main");
        EXPECT_TRUE(Capture.Contains(Case.Expected));
        // Guards against a module that logs the expected text and then fails.
        EXPECT_FALSE(LogContains(Capture, "Failed to start module"));
    }
}

TEST(JsEnvModules, StartTakesANameUnderTheRootOrAFullPath)
{
    FTempProject Project;
    // The script reports its own __filename, so the log tells apart two files that are both named
    // Main.js. WriteScript and Write return the full paths to compare with.
    const FString InRoot = Project.WriteScript("Main.js", "console.log('ran ' + __filename);");
    const FString Outside = Project.Write("Tools/Main.js", "console.log('ran ' + __filename);");
    struct FCase
    {
        const char* Name;
        FString Module;
        FString ExpectedFile;
    };
    const FCase Cases[] = {
        {"by name", "Main", InRoot},
        {"by name with extension", "Main.js", InRoot},
        {"by full path inside the root", InRoot, InRoot},
        {"by full path outside the root", Outside, Outside},
    };
    // A new environment per case makes the module run again; three of the cases name the same
    // file, which a shared module cache could answer without running it.
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        FScopedLogCapture Capture;
        FJsEnv Env;
        Env.Start(Case.Module);
        EXPECT_TRUE(Capture.Contains("ran " + Case.ExpectedFile));
    }
}

TEST(JsEnvOptions, FlagsReachTheScriptEngineAndAnExternalRuntimeIsRefused)
{
    FTempProject Project;
    Project.WriteScript("Main.js", "console.log('gc is', typeof gc);");
    FScopedLogCapture Capture;
    // Only its address matters: it is a non-null pointer where an external runtime would be
    // passed, and its value plays no part.
    int ExternalRuntime = 0;
    FJsEnv Env(std::make_shared<DefaultJSModuleLoader>("JavaScript"), std::make_shared<FDefaultLogger>(), 0,
               nullptr, "--expose-gc", &ExternalRuntime, nullptr);
    Env.Start("Main");
    // gc exists as a global function only when the engine received --expose-gc; otherwise typeof
    // would give "undefined". It also shows that the refused runtime does not stop the script.
    EXPECT_TRUE(Capture.Contains("gc is function"));
    EXPECT_EQ(FindLine(Capture, "An external runtime or context is not supported").Verbosity,
              ELogVerbosity::Error);
}

TEST(JsEnvModules, SourceLoadedCallbackSeesEveryModuleFileOnce)
{
    FTempProject Project;
    const FString Main = Project.WriteScript("Main.js", "require('./a'); require('./a');");
    const FString A = Project.WriteScript("a.js", "");
    // Declared before the environment because the callback holds a reference to it and must not
    // outlive it.
    std::vector<FString> Loaded;
    FScopedLogCapture Capture;
    FJsEnv Env(std::make_shared<DefaultJSModuleLoader>("JavaScript"), std::make_shared<FDefaultLogger>(), 0,
               [&](const FString& Path) { Loaded.push_back(Path); });
    Env.Start("Main");
    // Compares order and count: Main is reported before the module it requires, and the second
    // require of a.js is served from the cache without another call.
    EXPECT_EQ(Loaded, (std::vector<FString>{Main, A}));
}
} // namespace puerts::Tests
