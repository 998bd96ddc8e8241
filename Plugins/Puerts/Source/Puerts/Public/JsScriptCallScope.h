// The entry for native code that calls into script outside any script call of its own, such as a
// delegate bound to a JS function. Game thread.
#pragma once
#include <memory>
#include <v8-forward.h>

namespace puerts
{
// While it lives, the environment that owns Isolate is entered (locker, isolate, handle scope and
// context) and counts as being in a call, so a teardown requested meanwhile waits for this scope
// to end. Leaving it runs the nextTick queue and microtasks, reports an exception that escaped
// the call as uncaught, and then performs a teardown that was requested during the call.
// IsValid() is false, and nothing is entered, when Isolate belongs to no environment that still
// runs scripts.
class FJsScriptCallScope
{
public:
    explicit FJsScriptCallScope(v8::Isolate* Isolate);
    ~FJsScriptCallScope();
    FJsScriptCallScope(const FJsScriptCallScope&) = delete;
    FJsScriptCallScope& operator=(const FJsScriptCallScope&) = delete;

    bool IsValid() const { return State != nullptr; }
    // The environment's context; only while IsValid().
    v8::Local<v8::Context> GetContext() const;

private:
    struct FState;
    std::unique_ptr<FState> State;
};
} // namespace puerts
