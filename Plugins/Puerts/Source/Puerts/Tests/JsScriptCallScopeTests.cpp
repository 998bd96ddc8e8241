// Native code calling into script on its own (as a delegate bound to a JS function will).
#include "JsEnv.h"
#include "JsEnvRegistry.h"
#include "JsScriptCallScope.h"
#include "JsTestSupport.h"

#include <gtest/gtest.h>

namespace puerts::Tests
{
namespace
{
// Hands script a host object: host.keep(fn) stores fn for native code, host.shutdown() drops
// the environment.
class FKeptCallbackHost
{
public:
    // Takes a reference to the test's pointer, which may still be empty: the environment is
    // created later and shutdown resets it through this reference. The registered factory captures
    // this, so the host must stay at its address while the bridge can call it.
    explicit FKeptCallbackHost(std::unique_ptr<FJsEnv>& InEnv) : Env(InEnv)
    {
        FTestBridge::Objects()[FakeObject(0)] = [this](v8::Isolate* Isolate, v8::Local<v8::Context> Context)
        {
            const v8::Local<v8::Object> Host = v8::Object::New(Isolate);
            // Hands over pointers to the callback members below, so the script functions depend on
            // this host staying alive.
            const auto Set = [&](const char* Name, FNativeCallback* Callback)
            {
                Host->Set(Context, v8::String::NewFromUtf8(Isolate, Name).ToLocalChecked(),
                          MakeFunction(Isolate, Context, Callback))
                    .Check();
            };
            Set("keep", &Keep);
            Set("shutdown", &Shutdown);
            return Host;
        };
    }

    // Calls the kept function inside a call scope; false when the scope was not valid.
    bool CallKept()
    {
        // Enters the isolate through nothing but the stored pointer. It must be tested before use,
        // because the environment may have ended since keep was called.
        FJsScriptCallScope Scope(KeptIsolate);
        if (!Scope.IsValid())
            return false;
        // The local handle keeps the function alive for the call after the global one is reset,
        // and it needs the scope above to exist.
        const v8::Local<v8::Function> Callback = Kept.Get(KeptIsolate);
        // Let go first: the call may tear the environment down once the scope ends.
        Kept.Reset();
        // An empty result from Call means that the function threw; its return value is not used.
        const bool bReturned =
            !Callback->Call(Scope.GetContext(), v8::Undefined(KeptIsolate), 0, nullptr).IsEmpty();
        // Stored in a member because the scope ends on return, and with it the environment may go.
        LogWhenCallReturned = bReturned ? "returned" : "threw";
        return true;
    }

    std::unique_ptr<FJsEnv>& Env;
    v8::Isolate* KeptIsolate = nullptr;
    v8::Global<v8::Function> Kept;
    // Stays -1 unless shutdown runs, so it cannot be mistaken for a real environment count.
    int32 LiveWhenShutdownReturned = -1;
    FString LogWhenCallReturned;
    // These lambdas capture this, so a copied host would carry callbacks that still write to the
    // original.
    FNativeCallback Keep = [this](const v8::FunctionCallbackInfo<v8::Value>& Info)
    {
        KeptIsolate = Info.GetIsolate();
        // The argument is cast without a check, so script must pass a function.
        Kept.Reset(KeptIsolate, Info[0].As<v8::Function>());
    };
    FNativeCallback Shutdown = [this](const v8::FunctionCallbackInfo<v8::Value>&)
    {
        // Called from inside running script. The owner pointer is emptied at once, but the
        // environment has to survive until the call scope ends, which the count on the next line
        // records.
        Env.reset();
        LiveWhenShutdownReturned = FJsEnvRegistry::Num();
    };
};
} // namespace

TEST(JsScriptCallScope, RunsQueuedWorkAndDefersATeardownUntilItEnds)
{
    FTempProject Project;
    Project.WriteScript("Main.js",
                        "const host = puerts.getNamedObject('Host');\n"
                        "host.keep(() => {\n"
                        "  host.shutdown();\n"
                        "  console.log('after shutdown');\n"
                        "  Promise.resolve().then(() => console.log('microtask after the call'));\n"
                        "});");
    FTestBridge::FInstall Install;
    // Starts empty because the host needs a reference to it, while the environment needs the
    // host's factory registered before Start.
    std::unique_ptr<FJsEnv> Env;
    FKeptCallbackHost Host(Env);
    FScopedLogCapture Capture;
    Env = std::make_unique<FJsEnv>();
    Env->Start("Main", {{"Host", FakeObject(0)}});
    // A fatal check: without a kept function, CallKept would have nothing to call.
    ASSERT_FALSE(Host.Kept.IsEmpty());

    EXPECT_TRUE(Host.CallKept());
    EXPECT_EQ(Host.LogWhenCallReturned, "returned");
    EXPECT_TRUE(Capture.Contains("after shutdown"));
    // Queued after the shutdown request, yet it must still run. Leaving the scope therefore drains
    // microtasks first and destroys the environment afterwards.
    EXPECT_TRUE(Capture.Contains("microtask after the call"));
    // Together with the next check this pins the moment of teardown: 1 live environment inside the
    // call, 0 once CallKept has returned.
    EXPECT_EQ(Host.LiveWhenShutdownReturned, 1);
    EXPECT_EQ(FJsEnvRegistry::Num(), 0);
    EXPECT_EQ(FTestBridge::TearDownCount(), 1);

    // The isolate is gone: a later scope for it enters nothing.
    FJsScriptCallScope Late(Host.KeptIsolate);
    // KeptIsolate now dangles and serves only as a value to look up, so validity has to be decided
    // without reading through it.
    EXPECT_FALSE(Late.IsValid());
}

TEST(JsScriptCallScope, ReportsAnEscapingExceptionAsUncaught)
{
    FTempProject Project;
    Project.WriteScript("Main.js",
                        "puerts.getNamedObject('Host').keep(() => { throw new Error('from a delegate'); });");
    Project.WriteScript("Alive.js", "console.log('still alive');");
    FTestBridge::FInstall Install;
    std::unique_ptr<FJsEnv> Env;
    FKeptCallbackHost Host(Env);
    FScopedLogCapture Capture;
    Env = std::make_unique<FJsEnv>();
    Env->Start("Main", {{"Host", FakeObject(0)}});

    // True means only that the scope was valid; the exception itself shows up in
    // LogWhenCallReturned and in the log.
    EXPECT_TRUE(Host.CallKept());
    EXPECT_EQ(Host.LogWhenCallReturned, "threw");
    const FCapturedLogLine Line = FindLine(Capture, "Uncaught exception: Error: from a delegate");
    EXPECT_EQ(Line.Verbosity, ELogVerbosity::Error);
    // The location must survive the trip through native code, so the line still points to the
    // script that threw.
    EXPECT_NE(Line.Text.find("Main.js:1"), FString::npos) << Line.Text;
    // Unlike a shutdown, an escaped exception must leave the environment able to start further
    // modules.
    Env->Start("Alive");
    EXPECT_TRUE(Capture.Contains("still alive"));
}
} // namespace puerts::Tests
