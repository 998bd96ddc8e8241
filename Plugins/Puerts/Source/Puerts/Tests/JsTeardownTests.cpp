// An environment destroyed from inside one of its own script calls goes only after that call has
// returned; the script finishes its current run and the process goes on.
#include "JsEnv.h"
#include "JsEnvRegistry.h"
#include "JsTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace puerts::Tests
{
TEST(JsEnvTeardown, FromInsideItsOwnCallIsDeferredUntilTheCallReturns)
{
    struct FCase
    {
        const char* Name;
        FString Source;
        bool bNeedsFrames;
    };
    const FCase Cases[] = {
        {"during Start", "puerts.getNamedObject('Host').shutdown(); console.log('after shutdown');", false},
        {"in a microtask at the end of Start",
         "Promise.resolve().then(() => { puerts.getNamedObject('Host').shutdown(); console.log('after "
         "shutdown'); });",
         false},
        {"in a timer",
         "const host = puerts.getNamedObject('Host');\n"
         "setTimeout(() => { host.shutdown(); console.log('after shutdown'); }, 0);",
         true},
    };
    FTempProject Project;
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        Project.WriteScript("Main.js", Case.Source);
        std::unique_ptr<FJsEnv> Env;
        int32 LiveWhenShutdownReturned = -1;
        FNativeCallback Shutdown = [&](const v8::FunctionCallbackInfo<v8::Value>&)
        {
            Env.reset();
            LiveWhenShutdownReturned = FJsEnvRegistry::Num();
        };
        FTestBridge::FInstall Install;
        FTestBridge::Objects()[FakeObject(0)] = [&](v8::Isolate* Isolate, v8::Local<v8::Context> Context)
        {
            const v8::Local<v8::Object> Host = v8::Object::New(Isolate);
            Host->Set(Context, v8::String::NewFromUtf8(Isolate, "shutdown").ToLocalChecked(),
                      MakeFunction(Isolate, Context, &Shutdown))
                .Check();
            return Host;
        };

        FScopedLogCapture Capture;
        Env = std::make_unique<FJsEnv>();
        Env->Start("Main", {{"Host", FakeObject(0)}});
        if (Case.bNeedsFrames)
        {
            EXPECT_TRUE(PumpUntilLogged(Capture, "after shutdown"));
        }
        EXPECT_EQ(Env, nullptr);
        EXPECT_TRUE(Capture.Contains("after shutdown"));
        // Still alive while the script ran on, gone once its call returned.
        EXPECT_EQ(LiveWhenShutdownReturned, 1);
        EXPECT_EQ(FJsEnvRegistry::Num(), 0);
        EXPECT_EQ(FTestBridge::TearDownCount(), 1);
        PumpFrames(2);
    }
}

TEST(JsEnvTeardown, OutsideAnyCallIsImmediate)
{
    FTempProject Project;
    Project.WriteScript("Main.js", "setInterval(() => {}, 1000);");
    auto Env = std::make_unique<FJsEnv>();
    Env->Start("Main");
    EXPECT_EQ(FJsEnvRegistry::Num(), 1);
    Env.reset();
    EXPECT_EQ(FJsEnvRegistry::Num(), 0);
    PumpFrames(2);
}
namespace
{
// Says on stderr when it is told to let go, so the parent can see the exit-time teardown ran.
class FAnnouncingBridge : public IJsNativeBridge
{
public:
    v8::Local<v8::Value> ToJsValue(v8::Isolate*, v8::Local<v8::Context>, UObject*) override { return {}; }
    void OnEnvironmentTearDown(v8::Isolate*) override { std::fputs("bridge released at exit\n", stderr); }
};
} // namespace

TEST(JsEnvTeardown, AnEnvironmentStillAliveAtExitIsTornDownCleanly)
{
    // A child process (a re-run of this test binary) leaves an environment with a pending timer
    // alive and exits; the exit-time teardown must release it without a crash or an abort.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    FTempProject Project;
    Project.WriteScript("Main.js", "setInterval(() => {}, 1000);");
    EXPECT_EXIT(
        {
            SetNativeBridgeFactory([](v8::Isolate*, v8::Local<v8::Context>)
                                   { return std::make_unique<FAnnouncingBridge>(); });
            FJsEnv* const Leaked = new FJsEnv();
            Leaked->Start("Main");
            PumpFrames(1);
            // std::exit skips the child's own fixture destructor.
            std::filesystem::remove_all(Project.GetRoot());
            std::exit(7);
        },
        testing::ExitedWithCode(7), "bridge released at exit");
}
} // namespace puerts::Tests
