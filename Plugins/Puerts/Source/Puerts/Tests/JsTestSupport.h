// Shared test fixtures: frame pumping and a test bridge; projects come from TempProject.h.
#pragma once
#include "CoreTypes.h"
#include "JsNativeBridge.h"
#include "Logging/LogCapture.h"
#include "TempProject.h"
#include <functional>
#include <map>
#include <v8.h>

class UObject;

namespace puerts::Tests
{
// Pumps frames until a line with exactly Text was logged; false when it did not come within a
// bounded number of frames (timers need real time to fall due, so frames run back to back).
bool PumpUntilLogged(const FScopedLogCapture& Capture, const FString& Text);
// Runs this many frames of every environment.
void PumpFrames(int32 Frames);
// True when some recorded line contains Fragment.
bool LogContains(const FScopedLogCapture& Capture, const FString& Fragment);
// The first recorded line containing Fragment, or empty.
FCapturedLogLine FindLine(const FScopedLogCapture& Capture, const FString& Fragment);

// Stand-in for the reflection bridge: a test registers an opaque key and the JS value it maps to.
class FTestBridge : public IJsNativeBridge
{
public:
    using FValueMaker = std::function<v8::Local<v8::Value>(v8::Isolate*, v8::Local<v8::Context>)>;

    // The bridge made for each environment reads this table; tests fill it before creating one.
    static std::map<UObject*, FValueMaker>& Objects();
    static int32& TearDownCount();
    // Installs a factory that makes FTestBridge instances; the destructor puts the default back.
    struct FInstall
    {
        FInstall();
        ~FInstall();
    };

    v8::Local<v8::Value> ToJsValue(v8::Isolate* Isolate, v8::Local<v8::Context> Context,
                                   UObject* Object) override;
    void OnEnvironmentTearDown(v8::Isolate* Isolate) override;
};

// Removes the installed bridge while it lives; the destructor puts the default back.
struct FNoBridge
{
    FNoBridge() { SetNativeBridgeFactory(nullptr); }
    ~FNoBridge() { SetNativeBridgeFactory(MakeReflectionBridgeFactory()); }
};

// An opaque object key for the test bridge; never dereferenced.
UObject* FakeObject(int32 Index);

using FNativeCallback = std::function<void(const v8::FunctionCallbackInfo<v8::Value>&)>;
// A JS function that calls Callback; Callback must outlive the environment.
v8::Local<v8::Function> MakeFunction(v8::Isolate* Isolate, v8::Local<v8::Context> Context,
                                     FNativeCallback* Callback);
} // namespace puerts::Tests
