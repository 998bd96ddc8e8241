// The seam through which the reflection bridge hands native objects to scripts. Game thread.
// Each environment gets its own bridge from the installed factory, so wrapper caches and
// persistent handles are per isolate.
#pragma once
#include <functional>
#include <memory>
#include <v8-forward.h>

class UObject;

namespace puerts
{
class IJsNativeBridge
{
public:
    virtual ~IJsNativeBridge() = default;

    // Called inside the environment's isolate, handle scope and context; Object is never null
    // (null objects reach script as null without asking the bridge).
    virtual v8::Local<v8::Value> ToJsValue(v8::Isolate* Isolate, v8::Local<v8::Context> Context,
                                           UObject* Object) = 0;
    // Called with the isolate still entered, before the environment goes: release every
    // persistent handle here.
    virtual void OnEnvironmentTearDown(v8::Isolate* Isolate) = 0;
};

using FJsNativeBridgeFactory =
    std::function<std::unique_ptr<IJsNativeBridge>(v8::Isolate* Isolate, v8::Local<v8::Context> Context)>;

// Game thread. Installs the factory used by environments created afterwards; an empty function
// removes it (tests reset it this way). Environments already alive keep the bridge they got.
void SetNativeBridgeFactory(FJsNativeBridgeFactory Factory);
// Any thread. Makes the factory of the reflection bridge (README.md, "The reflection bridge"),
// the one installed by default.
FJsNativeBridgeFactory MakeReflectionBridgeFactory();
} // namespace puerts
