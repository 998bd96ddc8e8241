/*
 * Pumps script environments frame by frame for the tests and supplies a native bridge whose
 * objects come from a lookup table. The table and the teardown count are process-wide statics, so
 * a test creates an FInstall before its environment: that zeroes the count and sets the factory.
 * Its destructor restores the default factory and empties the table.
 */
#include "JsTestSupport.h"

#include "JsEnvRegistry.h"

#include <chrono>

namespace puerts::Tests
{
bool PumpUntilLogged(const FScopedLogCapture& Capture, const FString& Text)
{
    // Generous: a 0 ms timer is due after 1 ms; the bound only stops a broken test from hanging.
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!Capture.Contains(Text))
    {
        if (std::chrono::steady_clock::now() > Deadline)
            return false;
        FJsEnvRegistry::TickAll();
    }
    return true;
}

void PumpFrames(int32 Frames)
{
    for (int32 Frame = 0; Frame < Frames; ++Frame)
        FJsEnvRegistry::TickAll();
}

bool LogContains(const FScopedLogCapture& Capture, const FString& Fragment)
{
    return !FindLine(Capture, Fragment).Text.empty();
}

FCapturedLogLine FindLine(const FScopedLogCapture& Capture, const FString& Fragment)
{
    for (const FCapturedLogLine& Line : Capture.GetLines())
    {
        if (Line.Text.find(Fragment) != FString::npos)
            return Line;
    }
    return {};
}

std::map<UObject*, FTestBridge::FValueMaker>& FTestBridge::Objects()
{
    static std::map<UObject*, FValueMaker> Table;
    return Table;
}

int32& FTestBridge::TearDownCount()
{
    static int32 Count = 0;
    return Count;
}

FTestBridge::FInstall::FInstall()
{
    TearDownCount() = 0;
    SetNativeBridgeFactory([](v8::Isolate*, v8::Local<v8::Context>)
                           { return std::make_unique<FTestBridge>(); });
}

FTestBridge::FInstall::~FInstall()
{
    SetNativeBridgeFactory(MakeReflectionBridgeFactory());
    // Makers may capture a test's locals by reference, so none may stay behind after the install
    // scope.
    Objects().clear();
}

v8::Local<v8::Value> FTestBridge::ToJsValue(v8::Isolate* Isolate, v8::Local<v8::Context> Context,
                                            UObject* Object)
{
    const auto Found = Objects().find(Object);
    // An unregistered object gives an empty handle, which is not the same as a JS null.
    if (Found == Objects().end())
        return v8::Local<v8::Value>();
    return Found->second(Isolate, Context);
}

void FTestBridge::OnEnvironmentTearDown(v8::Isolate* Isolate)
{
    // Teardowns that arrive with no context entered are not counted.
    if (Isolate->InContext())
        ++TearDownCount();
}

UObject* FakeObject(int32 Index)
{
    // Only the addresses matter: each index from 0 to 15 gives a distinct, stable key.
    static char Keys[16];
    return reinterpret_cast<UObject*>(&Keys[Index]);
}

v8::Local<v8::Function> MakeFunction(v8::Isolate* Isolate, v8::Local<v8::Context> Context,
                                     FNativeCallback* Callback)
{
    // The lambda captures nothing, so it converts to the plain function pointer V8 takes; Callback
    // travels as a raw pointer in the function's data.
    const auto Trampoline = [](const v8::FunctionCallbackInfo<v8::Value>& Info)
    { (*static_cast<FNativeCallback*>(Info.Data().As<v8::External>()->Value()))(Info); };
    return v8::FunctionTemplate::New(Isolate, Trampoline, v8::External::New(Isolate, Callback))
        ->GetFunction(Context)
        .ToLocalChecked();
}
} // namespace puerts::Tests
