// The bridge's script tests: every exported function of a "*Tests.js" module under Tests/Scripts
// becomes one GoogleTest case (suite "JsBridge<Module>"), run in a fresh environment by
// Scripts/TestRunner.js with a UBridgeTestHost as the named object "Host".
#include "BridgeTestObjects.h"
#include "JsEnv.h"
#include "JsEnvRegistry.h"
#include "JsTestSupport.h"
#include "Logging/LogCapture.h"
#include "UObject/GarbageCollection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <utility>
#include <vector>

namespace puerts::Tests
{
namespace
{
const FString ScriptsDir = PUERTS_TEST_SCRIPTS_DIR;
// Bounds a continuation chain that never ends; tests need a handful of frames.
constexpr int32 MaxFrames = 50;

struct FScriptRun
{
    bool bFinished = false;
    FString Error;
    std::vector<FString> TestNames;
    FString Log;
};

FScriptRun RunScript(const FString& ModulePath, const FString& TestName)
{
    FTempProject Project;
    FScopedLogCapture Capture;
    UBridgeTestHost* Host = NewObject<UBridgeTestHost>();
    Host->AddToRoot();
    Host->ModulePath = ModulePath;
    Host->TestName = TestName;
    Host->Capture = &Capture;
    FScriptRun Run;
    {
        FJsEnv Env;
        Env.Start(ScriptsDir + "/TestRunner.js", {{"Host", Host}});
        // Each frame first collects script garbage, then native garbage, so a continuation sees
        // what both collectors left.
        for (int32 Frame = 0; Frame < MaxFrames && !Host->bFinished; ++Frame)
        {
            Env.LowMemoryNotification();
            CollectGarbage();
            FJsEnvRegistry::TickAll();
        }
        Run.bFinished = Host->bFinished;
        Run.Error = Host->Error;
        Run.TestNames = Host->TestNames;
    }
    Host->Capture = nullptr;
    Host->RemoveFromRoot();
    CollectGarbage();
    for (const FCapturedLogLine& Line : Capture.GetLines())
    {
        Run.Log += Line.Text + "\n";
    }
    return Run;
}

class FJsBridgeScriptTest : public testing::Test
{
public:
    FJsBridgeScriptTest(FString InModulePath, FString InTestName)
        : ModulePath(std::move(InModulePath)), TestName(std::move(InTestName))
    {
    }

    void TestBody() override
    {
        const FScriptRun Run = RunScript(ModulePath, TestName);
        ASSERT_TRUE(Run.bFinished) << "the script test did not finish; its log:\n" << Run.Log;
        EXPECT_EQ(Run.Error, "") << "its log:\n" << Run.Log;
    }

private:
    FString ModulePath;
    FString TestName;
};

// A module that cannot be listed still shows up, as one failing case.
class FJsBridgeModuleLoadTest : public testing::Test
{
public:
    explicit FJsBridgeModuleLoadTest(FString InLog) : Log(std::move(InLog)) {}
    void TestBody() override { ADD_FAILURE() << "the module did not list its tests; its log:\n" << Log; }

private:
    FString Log;
};

void RegisterScriptTests()
{
    std::vector<std::filesystem::path> Modules;
    for (const auto& Entry : std::filesystem::directory_iterator(ScriptsDir))
    {
        const FString Name = Entry.path().filename().string();
        if (Name.size() > 8 && Name.ends_with("Tests.js"))
        {
            Modules.push_back(Entry.path());
        }
    }
    std::sort(Modules.begin(), Modules.end());
    for (const std::filesystem::path& Module : Modules)
    {
        const FString Stem = Module.stem().string();
        const FString Suite = "JsBridge" + Stem.substr(0, Stem.size() - 5);
        const FString Path = Module.string();
        const FScriptRun Listing = RunScript(Path, "");
        if (!Listing.bFinished || !Listing.Error.empty() || Listing.TestNames.empty())
        {
            testing::RegisterTest(Suite.c_str(), "ListsItsTests", nullptr, nullptr, __FILE__, __LINE__,
                                  [Log = Listing.Log + Listing.Error]() -> testing::Test*
                                  { return new FJsBridgeModuleLoadTest(Log); });
            continue;
        }
        for (const FString& TestName : Listing.TestNames)
        {
            testing::RegisterTest(Suite.c_str(), TestName.c_str(), nullptr, nullptr, Path.c_str(), 1,
                                  [Path, TestName]() -> testing::Test*
                                  { return new FJsBridgeScriptTest(Path, TestName); });
        }
    }
}
} // namespace
} // namespace puerts::Tests

// The script tests are known only once their modules have been listed, so they are registered
// here, before the run.
int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    puerts::Tests::RegisterScriptTests();
    return RUN_ALL_TESTS();
}
