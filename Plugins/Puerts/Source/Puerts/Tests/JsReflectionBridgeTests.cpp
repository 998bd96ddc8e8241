// The reflection bridge seen from native code: installed by default, delegates fired from outside
// any script call, and what an environment's end does to handlers and objects made by script.
#include "BridgeTestObjects.h"
#include "JsEnv.h"
#include "JsTestSupport.h"
#include "Logging/LogCapture.h"
#include "UObject/GarbageCollection.h"

#include <gtest/gtest.h>

namespace puerts::Tests
{
namespace
{
// A native object the test keeps alive itself, released at the end of the test.
template <class T> struct FRootedObject
{
    // Rooting keeps the object through collections even though no other object refers to it.
    FRootedObject() : Object(NewObject<T>()) { Object->AddToRoot(); }
    ~FRootedObject()
    {
        // Unrooting must come first; a collection run while the object is still rooted would not
        // free it.
        Object->RemoveFromRoot();
        CollectGarbage();
    }
    T* operator->() const { return Object; }
    T* Object;
};
} // namespace

TEST(JsReflectionBridge, IsTheDefaultBridgeForNamedObjects)
{
    FTempProject Project;
    Project.WriteScript("Main.js", "const node = puerts.getNamedObject('Node');\n"
                                   "console.log('seen', node.Count, node instanceof UE.BridgeTestNode);\n"
                                   "node.Count = 5;");
    // Declared ahead of the environment, so the native object outlives the script that refers to
    // it and can still be read after the environment is gone.
    FRootedObject<UBridgeTestNode> Node;
    // Checks both directions: script must read this 4, and its assignment of 5 must reach the
    // native field rather than a copy.
    Node->Count = 4;
    FScopedLogCapture Capture;
    {
        FJsEnv Env;
        Env.Start("Main", {{"Node", Node.Object}});
    }
    EXPECT_TRUE(Capture.Contains("seen 4 true"));
    EXPECT_EQ(Node->Count, 5);
}

TEST(JsReflectionBridge, AnUncaughtArgumentErrorIsLoggedAndTheEnvironmentRunsOn)
{
    FTempProject Project;
    Project.WriteScript("Main.js", "puerts.getNamedObject('Node').Add('x', 1);");
    Project.WriteScript("Next.js", "console.log('next', puerts.getNamedObject('Node').Add(2, 3));");
    FRootedObject<UBridgeTestNode> Node;
    FScopedLogCapture Capture;
    FJsEnv Env;
    Env.Start("Main", {{"Node", Node.Object}});
    const FCapturedLogLine Line = FindLine(Capture, "Failed to start module");
    // rfind with start position 0 can match only at the beginning, so this is a prefix test; the
    // stack may follow the message.
    EXPECT_EQ(
        Line.Text.rfind("Failed to start module \"Main\": TypeError: Add: parameter 'A' expects an integer, "
                        "got string",
                        0),
        0u)
        << Line.Text;
    // Start is called again on the same environment, and the named object is passed again with it.
    // Add(2, 3) printing 5 shows that the failed call left the bridge usable.
    Env.Start("Next", {{"Node", Node.Object}});
    EXPECT_TRUE(Capture.Contains("next 5"));
}

TEST(JsReflectionBridge, NativeFiredHandlersRunAndAThrowIsReportedAsUncaught)
{
    FTempProject Project;
    // The throwing handler is one of several on OnEvent, so the log shows whether its failure
    // keeps the others from running, in whatever order they are called.
    Project.WriteScript(
        "Main.js", "const node = puerts.getNamedObject('Node');\n"
                   "node.OnValue = (value) => console.log('value', value);\n"
                   "node.OnEvent.Add((name, count) => console.log('event', name, count));\n"
                   "node.OnEvent.Add(() => { throw new Error('native fired boom'); });\n"
                   "node.OnEvent.Add((name) => Promise.resolve().then(() => console.log('later', name)));");
    FRootedObject<UBridgeTestNode> Node;
    FScopedLogCapture Capture;
    FJsEnv Env;
    Env.Start("Main", {{"Node", Node.Object}});
    // Fired after Start has returned, so no script is on the stack and an exception has no script
    // caller to reach; it has to be reported as uncaught.
    Node->FireValue(3);
    Node->FireEvent("e", 2);
    EXPECT_TRUE(Capture.Contains("value 3"));
    EXPECT_TRUE(Capture.Contains("event e 2"));
    // Microtasks queued by a handler run when the native call into script ends.
    EXPECT_TRUE(Capture.Contains("later e"));
    const FCapturedLogLine Line = FindLine(Capture, "native fired boom");
    EXPECT_EQ(Line.Text.rfind("Uncaught exception: Error: native fired boom", 0), 0u) << Line.Text;
    EXPECT_EQ(Line.Verbosity, ELogVerbosity::Error);
}

// The node is rooted and survives the environment, so its delegates are still there to be fired
// when the script functions behind them are gone.
TEST(JsReflectionBridge, HandlersOfAGoneEnvironmentFailWithoutCallingIt)
{
    FTempProject Project;
    Project.WriteScript("Main.js", "const node = puerts.getNamedObject('Node');\n"
                                   "node.OnValue = (value) => console.log('value', value);\n"
                                   "node.OnEvent.Add((name) => console.log('event', name));");
    FRootedObject<UBridgeTestNode> Node;
    FScopedLogCapture Capture;
    {
        FJsEnv Env;
        Env.Start("Main", {{"Node", Node.Object}});
    }
    EXPECT_FALSE(Node->OnValue.IsBound()); // the binding died with its environment
    // Must return false rather than enter the destroyed environment. The value 1 would show up as
    // "value 1" if the handler still ran.
    EXPECT_FALSE(Node->OnValue.ExecuteIfBound(1));
    EXPECT_FALSE(Node->OnEvent.IsBound());
    // Broadcasting with no live handler left must simply do nothing.
    Node->FireEvent("gone", 0);
    EXPECT_FALSE(LogContains(Capture, "value 1"));
    EXPECT_FALSE(LogContains(Capture, "event gone"));
}

TEST(JsReflectionBridge, ObjectsMadeWithNewAreReleasedWithTheEnvironment)
{
    FTempProject Project;
    // The global variable keeps the script object reachable, so the first collection must leave
    // the native object alone. Host.Track lets native code watch it, and must not keep it alive or
    // the last check would fail.
    Project.WriteScript("Main.js", "globalThis.kept = new UE.BridgeTestNode();\n"
                                   "puerts.getNamedObject('Host').Track(kept);");
    FRootedObject<UBridgeTestHost> Host;
    {
        FJsEnv Env;
        Env.Start("Main", {{"Host", Host.Object}});
        // Collecting while the environment lives separates an object held by script from one that
        // merely had not been collected yet.
        CollectGarbage();
        EXPECT_TRUE(Host->IsTrackedAlive());
    }
    // The environment has ended but the native object goes away only with a collection, so one is
    // forced before looking.
    CollectGarbage();
    EXPECT_FALSE(Host->IsTrackedAlive());
}
} // namespace puerts::Tests
