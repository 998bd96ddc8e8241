// Named native objects handed to Start reach the module through the installed bridge.
#include "JsEnv.h"
#include "JsTestSupport.h"

#include <gtest/gtest.h>

namespace puerts::Tests
{
namespace
{
// Passes native pointers to Start under names and checks what script gets back for them. The test
// bridge maps a fake address to a factory, and MakeTagged builds the object such a factory
// returns, with a tag that identifies it in the log. Factories must be registered before Start,
// while the bridge is installed. A second test removes the bridge and expects undefined plus an
// error line.
v8::Local<v8::Value> MakeTagged(v8::Isolate* Isolate, v8::Local<v8::Context> Context, const char* Tag)
{
    const v8::Local<v8::Object> Object = v8::Object::New(Isolate);
    Object
        ->Set(Context, v8::String::NewFromUtf8(Isolate, "tag").ToLocalChecked(),
              v8::String::NewFromUtf8(Isolate, Tag).ToLocalChecked())
        .Check();
    return Object;
}
} // namespace

TEST(JsEnvNamedObjects, ReachTheModuleThroughTheBridge)
{
    // Held for the whole test, so the bridge is still installed when the environment ends and the
    // teardown can be counted.
    FTestBridge::FInstall Install;
    FTestBridge::Objects()[FakeObject(0)] = [](v8::Isolate* Isolate, v8::Local<v8::Context> Context)
    { return MakeTagged(Isolate, Context, "engine"); };
    FTestBridge::Objects()[FakeObject(1)] = [](v8::Isolate* Isolate, v8::Local<v8::Context> Context)
    { return MakeTagged(Isolate, Context, "manager"); };

    FTempProject Project;
    // Separates three kinds of absence: a name passed with a null pointer gives null, a name that
    // was not passed gives undefined, and a pointer without a registered factory also gives
    // undefined.
    Project.WriteScript("Main.js", "const get = puerts.getNamedObject;\n"
                                   "console.log(get('Engine').tag, get('JsManager').tag);\n"
                                   "console.log('null', get('Nothing') === null);\n"
                                   "console.log('unknown', get('NeverPassed') === undefined);\n"
                                   "console.log('unmapped', get('Unmapped') === undefined);\n"
                                   "console.log('nested', require('./other').seen);");
    // Named objects must be reachable from required modules too, not just from the one given to
    // Start.
    Project.WriteScript("other.js", "exports.seen = puerts.getNamedObject('Engine').tag;");
    FScopedLogCapture Capture;
    {
        FJsEnv Env;
        Env.Start("Main", {{"Engine", FakeObject(0)},
                           {"JsManager", FakeObject(1)},
                           {"Nothing", nullptr},
                           {"Unmapped", FakeObject(2)}});
        // Zero while the environment lives; the closing brace below destroys it and triggers the
        // teardown counted at the end.
        EXPECT_EQ(FTestBridge::TearDownCount(), 0);
    }
    for (const char* Expected :
         {"engine manager", "null true", "unknown true", "unmapped true", "nested engine"})
        EXPECT_TRUE(Capture.Contains(Expected)) << Expected;
    // The bridge was asked to let go of its handles with the isolate still entered.
    EXPECT_EQ(FTestBridge::TearDownCount(), 1);
}

TEST(JsEnvNamedObjects, WithoutABridgeTheyAreUndefinedAndSaySo)
{
    // Has to be in place before the environment starts, since it takes away the bridge that would
    // otherwise convert the pointer.
    FNoBridge NoBridge;
    FTempProject Project;
    Project.WriteScript("Main.js", "console.log('engine', puerts.getNamedObject('Engine'));");
    FScopedLogCapture Capture;
    FJsEnv Env;
    Env.Start("Main", {{"Engine", FakeObject(0)}});
    EXPECT_TRUE(Capture.Contains("engine undefined"));
    const FCapturedLogLine Line = FindLine(Capture, "No native bridge is installed");
    // Compares the full text, because the message must name the object concerned.
    EXPECT_EQ(Line.Text,
              "No native bridge is installed: the named object \"Engine\" reaches script as undefined");
    EXPECT_EQ(Line.Verbosity, ELogVerbosity::Error);
}
} // namespace puerts::Tests
