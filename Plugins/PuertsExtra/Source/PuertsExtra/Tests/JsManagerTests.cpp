/*
 * Runs small scripts through a UJsManager in a temporary project and judges them mainly by what
 * they log. Each run creates an environment with its own id, starts the module before returning
 * and keeps the environment until it is shut down. A test therefore writes its scripts first,
 * opens a log capture, and only then runs a module. The fixture supplies the project, a rooted
 * engine and a rooted manager, and shuts the environments down before releasing them.
 */
#include "JsManager.h"

#include "TempProject.h"

#include "Engine/Engine.h"
#include "JsEnvRegistry.h"
#include "Logging/LogCapture.h"
#include "UObject/GarbageCollection.h"
#include "UObject/ObjectGlobals.h"
#include "UObject/WeakObjectPtr.h"
#include <gtest/gtest.h>

namespace
{
// Finds Fragment anywhere within a line, with letter case respected. This suits messages whose
// remainder varies, such as a script error's details or the inspector's port.
bool LogHas(const FScopedLogCapture& Capture, const FString& Fragment)
{
    for (const FCapturedLogLine& Line : Capture.GetLines())
    {
        if (Line.Text.find(Fragment) != FString::npos)
        {
            return true;
        }
    }
    return false;
}

class JsManagerTest : public testing::Test
{
protected:
    void SetUp() override
    {
        Engine = NewObject<UEngine>(nullptr, "JsManagerTestEngine", RF_Transient);
        Engine->AddToRoot();
        GEngine = Engine;
        Manager = NewObject<UJsManager>(nullptr, "JsManagerUnderTest", RF_Transient);
        Manager->AddToRoot();
    }
    void TearDown() override
    {
        // Environments go first, while the manager and the engine are still rooted. The project
        // folder is a member, so it outlives this whole function.
        Manager->ShutdownAllJavascript();
        Manager->RemoveFromRoot();
        GEngine = nullptr;
        Engine->RemoveFromRoot();
        CollectGarbage();
    }

    FTempProject Project{"VelmoraPuertsExtraTest"};
    UEngine* Engine = nullptr;
    UJsManager* Manager = nullptr;
};

TEST_F(JsManagerTest, IdsGrowAndAreNotReused)
{
    Project.WriteScript("Main.js", "console.log('main ran');");
    FScopedLogCapture Capture;
    EXPECT_EQ(Manager->RunJavascript("Main"), 1u);
    EXPECT_EQ(Manager->RunJavascript("Main"), 2u);
    EXPECT_EQ(Manager->NumEnvironments(), 2);
    // Shutting down empties the manager and the registry but does not reset the id counter: the
    // next run gets 3, so an old id can never address a newer environment.
    Manager->ShutdownAllJavascript();
    EXPECT_EQ(Manager->NumEnvironments(), 0);
    EXPECT_EQ(puerts::FJsEnvRegistry::Num(), 0);
    EXPECT_EQ(Manager->RunJavascript("Main"), 3u);
    EXPECT_EQ(Manager->IdIndex, 3u);
    EXPECT_TRUE(Capture.Contains("main ran"));
}

TEST_F(JsManagerTest, ModuleTopLevelRunsBeforeTheCallReturns)
{
    Project.WriteScript("Main.js", "console.log('started from ' + __filename);");
    FScopedLogCapture Capture;
    Manager->RunJavascript("Main");
    // Read right after the call with no tick in between, so the output can only come from the
    // module's synchronous start. The script's __filename is the full path in the project's script
    // folder.
    EXPECT_TRUE(Capture.Contains("started from " + Project.GetRoot() + "/Content/JavaScript/Main.js"));
}

TEST_F(JsManagerTest, ScriptFailuresAreLoggedAndTheEnvironmentStays)
{
    Project.WriteScript("Throws.js", "throw new Error('broken at top level');");
    Project.WriteScript("Syntax.js", "function (");
    struct FCase
    {
        const char* Module;
        const char* Fragment;
    };
    // Covers a file that does not exist, an error thrown while running and a text that cannot be
    // parsed.
    const FCase Cases[] = {
        {"Missing", "Failed to start module \"Missing\""},
        {"Throws", "broken at top level"},
        {"Syntax", "SyntaxError"},
    };
    int32 Expected = 0;
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Module);
        // A fresh capture per case, so that a message from an earlier failure cannot pass for this
        // one.
        FScopedLogCapture Capture;
        Manager->RunJavascript(Case.Module);
        // A failed start still leaves its environment registered, so the count climbs 1, 2, 3 and
        // the caller has to shut these down too.
        EXPECT_EQ(Manager->NumEnvironments(), ++Expected);
        EXPECT_TRUE(LogHas(Capture, Case.Fragment));
    }
}

TEST_F(JsManagerTest, ShutdownRunsAFullCollectionOnlyForAKnownId)
{
    Project.WriteScript("Main.js", "");
    const uint32 Id = Manager->RunJavascript("Main");
    // Nothing refers to this object, so it serves as a probe: it stays valid until a collection
    // runs.
    UObject* Loose = NewObject<UObject>(nullptr, "LooseObject");
    TWeakObjectPtr<UObject> Watch(Loose);

    const int32 Before = GetGarbageCollectionCount();
    // An id that was never given out must leave the environment, the collection count and the
    // probe as they are.
    Manager->ShutdownJavascript(Id + 100);
    EXPECT_EQ(GetGarbageCollectionCount(), Before) << "an unknown id runs no collection";
    EXPECT_EQ(Manager->NumEnvironments(), 1);
    EXPECT_TRUE(Watch.IsValid());

    Manager->ShutdownJavascript(Id);
    EXPECT_EQ(Manager->NumEnvironments(), 0);
    EXPECT_EQ(GetGarbageCollectionCount(), Before + 1);
    EXPECT_FALSE(Watch.IsValid()) << "the collection ran before the call returned";

    // Differs from the single shutdown: it collects even when there is nothing to shut down,
    // giving the second collection since Before.
    Manager->ShutdownAllJavascript();
    EXPECT_EQ(GetGarbageCollectionCount(), Before + 2) << "also without environments";
}

TEST_F(JsManagerTest, DebugSettingsChooseTheEnvironment)
{
    Project.WriteScript("Main.js", "console.log('main ran');");
    Project.WriteScript("Tool.js", "console.log('tool ran');");
    // Only Main asks for an inspector; Tool's WaitDebug without Debug must neither open one nor wait.
    Project.Write("DebugConfig.json", R"({"MAIN": {"debug": true}, "tool": {"WaitDebug": true}})");
    {
        FScopedLogCapture Capture;
        // If WaitDebug took effect without Debug, this call would wait for a debugger and the test
        // would not go on.
        Manager->RunJavascript("Tool");
        EXPECT_TRUE(Capture.Contains("tool ran"));
        EXPECT_FALSE(LogHas(Capture, "Inspector listening"));
    }
    {
        FScopedLogCapture Capture;
        // The settings are found although the file spells the module MAIN and the option debug. No
        // port is given, so a free one is picked and the check below stops before the number.
        Manager->RunJavascript("Main");
        EXPECT_TRUE(Capture.Contains("main ran"));
        EXPECT_TRUE(LogHas(Capture, "Inspector listening on ws://127.0.0.1:"));
    }
}

TEST_F(JsManagerTest, GetCurWorldFollowsTheOuter)
{
    // The manager was created without an outer, so there is no world to find.
    EXPECT_EQ(Manager->GetCurWorld(), nullptr);
    EXPECT_TRUE(UJsManager::StaticClass()->FindFunctionByName("RunJavascript") != nullptr);
    // The reflected path leaves out the U prefix of the C++ class name.
    EXPECT_EQ(UJsManager::StaticClass()->GetPathName(), "/Script/PuertsExtra.JsManager");
}

TEST_F(JsManagerTest, AScriptThatShutsDownItsOwnEnvironmentFinishesItsRun)
{
    // The script removes its own environment while still running in it. The manager forgets it at
    // once, but the teardown has to wait until the call returns, or the next line of the script
    // would run in a destroyed environment.
    Project.WriteScript("All.js", "const m = puerts.getNamedObject('JsManager');\n"
                                  "m.ShutdownAllJavascript();\n"
                                  "console.log('still running after ShutdownAllJavascript');\n"
                                  "setTimeout(() => console.log('timer of a dead environment'), 0);");
    // The id is fixed at 2 because the run of All before it took 1; the order of the two runs
    // matters.
    Project.WriteScript("One.js", "const m = puerts.getNamedObject('JsManager');\n"
                                  "m.ShutdownJavascript(2);\n"
                                  "console.log('still running after ShutdownJavascript');");
    FScopedLogCapture Capture;
    Manager->RunJavascript("All");
    EXPECT_TRUE(Capture.Contains("still running after ShutdownAllJavascript"));
    EXPECT_EQ(Manager->NumEnvironments(), 0);
    EXPECT_EQ(puerts::FJsEnvRegistry::Num(), 0) << "torn down once its call returned";

    Manager->RunJavascript("One");
    EXPECT_TRUE(Capture.Contains("still running after ShutdownJavascript"));
    EXPECT_EQ(Manager->NumEnvironments(), 0);
    // Gives the zero-delay timer ample chance to fire if it had survived its environment.
    for (int32 Frame = 0; Frame < 20; ++Frame)
    {
        puerts::FJsEnvRegistry::TickAll();
    }
    EXPECT_FALSE(Capture.Contains("timer of a dead environment"));
}

TEST_F(JsManagerTest, ScriptsReachTheManagerThroughReflection)
{
    // Scripts look the manager up as JsManager, although the fixture named the object
    // JsManagerUnderTest. The script writes a property, reads the counter, passes text where a
    // number is needed and starts a second module from within the first.
    Project.WriteScript("Main.js",
                        "const m = puerts.getNamedObject('JsManager');\n"
                        "m.IsEditor = true;\n"
                        "console.log('id index ' + m.IdIndex + ', world ' + m.GetCurWorld());\n"
                        "try { m.ShutdownJavascript('x'); } catch (e) { console.log('caught ' + e.name); }\n"
                        "console.log('tool id ' + m.RunJavascript('Tool'));");
    Project.WriteScript("Tool.js", "console.log('tool ran');");
    FScopedLogCapture Capture;
    EXPECT_EQ(Manager->RunJavascript("Main"), 1u);
    EXPECT_TRUE(Manager->IsEditor);
    // The counter already reads 1 inside the first module, so the id is assigned before the script
    // starts.
    EXPECT_TRUE(Capture.Contains("id index 1, world null"));
    EXPECT_TRUE(Capture.Contains("caught TypeError")) << "a wrong argument type is a script error";
    EXPECT_TRUE(Capture.Contains("tool ran"));
    EXPECT_TRUE(Capture.Contains("tool id 2"));
    // The nested run has an environment of its own, and the caught TypeError shut nothing down, so
    // both remain.
    EXPECT_EQ(Manager->NumEnvironments(), 2);
}
} // namespace
