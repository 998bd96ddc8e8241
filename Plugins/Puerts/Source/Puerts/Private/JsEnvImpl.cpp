/*
 * Runs one Node.js environment from creation to teardown. Create builds it, runs the bootstrap
 * script and keeps the returned entry points, through which Start, WaitDebugger and the inspector
 * calls reach script; Tick drives the event loop. Script calls back through NativeLog,
 * NativeSearch and NativeLoad. CallDepth counts the calls in progress, and a teardown requested
 * while it is above zero waits until the outermost one has closed its scope. FJsScriptCallScope
 * gives native code outside this class the same entry and the same counting.
 */
#include "JsEnvImpl.h"

#include "JsBootstrap.h"
#include "JsScriptCallScope.h"
#include "NodeProcess.h"
#include "String/Printf.h"

#include <uv.h>

#include <optional>
#include <string>

namespace puerts
{
namespace
{
constexpr int32 MaxPort = 65535;

// Text that is too long or fails to convert becomes an empty string. The size is compared before
// the cast to int, so the cast cannot overflow. The caller needs an open handle scope.
v8::Local<v8::String> ToV8String(v8::Isolate* Isolate, std::string_view Text)
{
    v8::Local<v8::String> Result;
    if (Text.size() > static_cast<size_t>(v8::String::kMaxLength) ||
        !v8::String::NewFromUtf8(Isolate, Text.data(), v8::NewStringType::kNormal,
                                 static_cast<int>(Text.size()))
             .ToLocal(&Result))
        return v8::String::Empty(Isolate);
    return Result;
}

// Converting can run script, such as an object's toString; if that throws, the result is empty.
// Passing the length keeps embedded zero bytes.
FString ToUtf8(v8::Isolate* Isolate, v8::Local<v8::Value> Value)
{
    const v8::String::Utf8Value Utf8(Isolate, Value);
    return *Utf8 != nullptr ? FString(*Utf8, Utf8.length()) : FString();
}

// RunBootstrap attaches the environment's raw pointer to each native function. It holds because
// the destructor tears the script side down before the object goes away.
FJsEnvImpl* FromData(const v8::FunctionCallbackInfo<v8::Value>& Info)
{
    return static_cast<FJsEnvImpl*>(Info.Data().As<v8::External>()->Value());
}
} // namespace

// Enters the isolate and context for one call into script and counts it, so a teardown
// requested meanwhile waits for the outermost call to return.
class FJsEnvImpl::FCallScope
{
public:
    // Needs a live Setup, whose isolate and context it reads.
    explicit FCallScope(FJsEnvImpl& InEnv)
        : Env(InEnv), Isolate(InEnv.Setup->isolate()), Locker(Isolate), IsolateScope(Isolate),
          HandleScope(Isolate), Context(InEnv.Setup->context()), ContextScope(Context)
    {
        ++Env.CallDepth;
    }
    // The count drops before the members unlock and leave the isolate, so a teardown check belongs
    // after the whole scope has closed, not inside it.
    ~FCallScope() { --Env.CallDepth; }
    FCallScope(const FCallScope&) = delete;
    FCallScope& operator=(const FCallScope&) = delete;

    FJsEnvImpl& Env;
    v8::Isolate* const Isolate;
    // Members are built in declaration order and destroyed in reverse: the lock comes before
    // entering the isolate, and the handle scope before the context handle that lives in it.
    v8::Locker Locker;
    v8::Isolate::Scope IsolateScope;
    v8::HandleScope HandleScope;
    const v8::Local<v8::Context> Context;
    v8::Context::Scope ContextScope;
};

// Returns an object even when initialisation fails; such an environment is not registered, and its
// owner need not test for null.
std::shared_ptr<FJsEnvImpl> FJsEnvImpl::Create(FJsEnvOptions Options)
{
    std::shared_ptr<FJsEnvImpl> Env(new FJsEnvImpl(std::move(Options)));
    if (Env->Initialise())
        FNodeProcess::Get().Register(Env);
    return Env;
}

FJsEnvImpl::FJsEnvImpl(FJsEnvOptions InOptions) : Options(std::move(InOptions)) {}

// Does nothing more if a teardown has already run, since that leaves Setup null.
FJsEnvImpl::~FJsEnvImpl()
{
    TearDown();
}

// Each step relies on the ones before it, and a failing step gives back what was taken, so false
// means that Setup is null and no inspector claim is held.
bool FJsEnvImpl::Initialise()
{
    FNodeProcess& Process = FNodeProcess::Get();
    if (!Process.EnsureInitialised())
    {
        Options.Logger->Error("The script engine is not available: this environment cannot run scripts");
        return false;
    }
    // V8 flags apply to the whole process, so they also reach other environments. They are set
    // before this environment's isolate is created.
    if (!Options.Flags.empty())
        v8::V8::SetFlagsFromString(Options.Flags.c_str(), Options.Flags.size());

    if (Options.bDebug)
    {
        const int32 Port = Options.DebugPort;
        // Ports 0 and 65535 pass, -1 and 65536 do not. The range is tested first so that a bad
        // port never takes the inspector claim.
        if (Port < 0 || Port > MaxPort)
            Options.Logger->Error(Printf(
                "Debug port %d is outside 0..65535: this environment runs without an inspector", Port));
        else if (!Process.TryClaimInspector(this))
            Options.Logger->Error(Printf(
                "Debug port %d refused: another environment owns the inspector, so this one runs without it",
                Port));
        else
            bOwnsInspector = true;
    }

    // A second environment creating an inspector would abort the process, so only the owner gets one.
    const auto Flags = static_cast<node::EnvironmentFlags::Flags>(
        node::EnvironmentFlags::kNoGlobalSearchPaths |
        (bOwnsInspector ? node::EnvironmentFlags::kOwnsInspector
                        : node::EnvironmentFlags::kNoCreateInspector));
    std::vector<std::string> Errors;
    Setup = node::CommonEnvironmentSetup::Create(Process.GetPlatform(), &Errors,
                                                 std::vector<std::string>{"Velmora"},
                                                 std::vector<std::string>{}, Flags);
    if (!Setup)
    {
        for (const std::string& Error : Errors)
            Options.Logger->Error(Printf("Creating the script environment failed: %s", Error));
        // Without this the claim would stay with an environment that never came up, and no other
        // could have the inspector.
        if (bOwnsInspector)
            Process.ReleaseInspector(this);
        bOwnsInspector = false;
        return false;
    }

    // Node's own cross-thread wake-up (inspector messages, thread-safe callbacks) is not counted
    // as activity, and uv_run does not poll a loop with no activity: this handle keeps it polled.
    uv_async_init(Setup->event_loop(), &KeepLoopPolled, nullptr);
    // Tells TearDown that the handle is initialised and has to be closed before the loop is freed.
    bKeepLoopPolledOpen = true;

    // The default handler would end the whole program; here only this environment stops.
    node::SetProcessExitHandler(Setup->env(), [this](node::Environment* NodeEnv, int ExitCode)
                                { OnProcessExit(NodeEnv, ExitCode); });

    // By now the loop handle and perhaps the inspector claim exist, so the full teardown is needed
    // instead of a plain return.
    if (!RunBootstrap())
    {
        TearDown();
        return false;
    }
    // Comes last because it calls an entry point that the bootstrap returned. If the port cannot
    // be opened, the environment still counts as initialised and runs without a debugger.
    if (bOwnsInspector)
        OpenInspector();
    return true;
}

// Called from within script, so Setup must stay alive here. bExited is set before Stop so that the
// call Stop cuts short is not reported as a failure.
void FJsEnvImpl::OnProcessExit(node::Environment* NodeEnv, int ExitCode)
{
    Options.Logger->Warn(Printf("process.exit(%d) called: this environment stops running scripts", ExitCode));
    bExited = true;
    node::Stop(NodeEnv);
}

// Builds the native object, runs the bootstrap with it and keeps the returned entry points. A
// compile error, an exception or a result that is not an object makes it return false.
bool FJsEnvImpl::RunBootstrap()
{
    FCallScope Scope(*this);
    v8::Isolate* const Isolate = Scope.Isolate;
    const v8::Local<v8::Context> Context = Scope.Context;
    const v8::Local<v8::External> Self = v8::External::New(Isolate, this);

    const v8::Local<v8::Object> Native = v8::Object::New(Isolate);
    // Passes the environment pointer as the function's data, where FromData picks it up.
    const auto SetFunction = [&](const char* Name, v8::FunctionCallback Callback)
    {
        const v8::Local<v8::Function> Function =
            v8::FunctionTemplate::New(Isolate, Callback, Self)->GetFunction(Context).ToLocalChecked();
        Native->Set(Context, ToV8String(Isolate, Name), Function).Check();
    };
    SetFunction("log", &FJsEnvImpl::NativeLog);
    SetFunction("search", &FJsEnvImpl::NativeSearch);
    SetFunction("load", &FJsEnvImpl::NativeLoad);
    Native
        ->Set(Context, ToV8String(Isolate, "rootDir"),
              ToV8String(Isolate, Options.ModuleLoader->GetScriptRootDir()))
        .Check();

    v8::TryCatch TryCatch(Isolate);
    const v8::MaybeLocal<v8::Value> Result = node::LoadEnvironment(
        Setup->env(),
        [&](const node::StartExecutionCallbackInfo& Info) -> v8::MaybeLocal<v8::Value>
        {
            // These names must stay in the same order as the values in Arguments below, since they
            // are matched by position.
            v8::Local<v8::String> Parameters[] = {ToV8String(Isolate, "process"),
                                                  ToV8String(Isolate, "nodeRequire"),
                                                  ToV8String(Isolate, "native")};
            v8::ScriptOrigin Origin(Isolate, ToV8String(Isolate, "velmora:bootstrap"));
            v8::ScriptCompiler::Source Source(ToV8String(Isolate, GetBootstrapSource()), Origin);
            v8::Local<v8::Function> Body;
            if (!v8::ScriptCompiler::CompileFunction(Context, &Source, std::size(Parameters), Parameters)
                     .ToLocal(&Body))
                return {};
            v8::Local<v8::Value> Arguments[] = {Info.process_object, Info.native_require, Native};
            return Body->Call(Context, v8::Undefined(Isolate), std::size(Arguments), Arguments);
        });
    v8::Local<v8::Value> EntryObject;
    if (!Result.ToLocal(&EntryObject) || !EntryObject->IsObject())
    {
        ReportException("Bootstrapping the script environment", TryCatch);
        return false;
    }
    // A persistent handle, because the local one dies with this scope.
    EntryPoints.Reset(Isolate, EntryObject.As<v8::Object>());

    // Without a factory Bridge stays null, and ToJsValue then hands undefined to script for each
    // non-null object.
    if (const FJsNativeBridgeFactory& Factory = FNodeProcess::Get().GetBridgeFactory())
        Bridge = Factory(Isolate, Context);
    return true;
}

void FJsEnvImpl::OpenInspector()
{
    FCallScope Scope(*this);
    v8::TryCatch TryCatch(Scope.Isolate);
    v8::Local<v8::Value> Arguments[] = {v8::Integer::New(Scope.Isolate, Options.DebugPort)};
    v8::Local<v8::Value> Url;
    if (!GetEntryPoint("openInspector")
             ->Call(Scope.Context, v8::Undefined(Scope.Isolate), std::size(Arguments), Arguments)
             .ToLocal(&Url))
    {
        ReportException(Printf("Opening the inspector on port %d", Options.DebugPort).c_str(), TryCatch);
        return;
    }
    // Set only after a successful open, so TearDown does not close an inspector that never
    // listened.
    bInspectorOpen = true;
    const FString Address = ToUtf8(Scope.Isolate, Url);
    Options.Logger->Info(Printf("Inspector listening on %s", Address));
    // The inspector has no authentication of its own: loopback keeps other machines out, not
    // other users of this one.
    const size_t HostEnd = Address.find("127.0.0.1:");
    const FString Port = HostEnd == FString::npos
                             ? Printf("%d", Options.DebugPort)
                             : Address.substr(HostEnd + 10, Address.find('/', HostEnd + 10) - HostEnd - 10);
    Options.Logger->Warn(Printf("Script debugger open on 127.0.0.1 port %s: any local user can connect to it "
                                "and run script with this program's rights",
                                Port));
}

// The script's own start function catches and logs errors from the module, so the check here sees
// only what escapes it.
void FJsEnvImpl::Start(const FString& ModuleNameOrPath,
                       const std::vector<std::pair<FString, UObject*>>& Arguments)
{
    if (!CanCallIntoScript("Start"))
        return;
    {
        FCallScope Scope(*this);
        v8::Isolate* const Isolate = Scope.Isolate;
        const v8::Local<v8::Object> Named = v8::Object::New(Isolate);
        // Own data properties: a name such as "__proto__" must not reach a setter.
        for (const auto& [Name, Object] : Arguments)
            Named->CreateDataProperty(Scope.Context, ToV8String(Isolate, Name), ToJsValue(Object, Name))
                .Check();

        v8::Local<v8::Value> CallArguments[] = {ToV8String(Isolate, ModuleNameOrPath), Named};
        // Closing the callback scope runs process.nextTick work, microtasks and rejection reports,
        // as after a module run by node itself.
        node::CallbackScope CallbackScope(Isolate, v8::Object::New(Isolate), {0, 0});
        v8::TryCatch TryCatch(Isolate);
        if (GetEntryPoint("start")
                ->Call(Scope.Context, v8::Undefined(Isolate), std::size(CallArguments), CallArguments)
                .IsEmpty())
            ReportException(Printf("Start(\"%s\")", ModuleNameOrPath).c_str(), TryCatch);
    }
    // The block above has closed its scope, so CallDepth is back to its value before the call. If
    // the script destroyed the owning FJsEnv, the delayed teardown happens here.
    TearDownIfRequested();
}

// Blocks the calling thread until a debugger attaches; a positive Timeout is logged and otherwise
// ignored. Owning the inspector does not mean that it is listening: if opening it failed, the
// entry point throws and the result is false.
bool FJsEnvImpl::WaitDebugger(double Timeout)
{
    if (!CanCallIntoScript("WaitDebugger"))
        return false;
    if (!bOwnsInspector)
    {
        Options.Logger->Warn("WaitDebugger: this environment has no inspector, so no debugger can attach");
        return false;
    }
    if (Timeout > 0)
        Options.Logger->Warn(
            Printf("WaitDebugger: a time limit (%.3f s) is not supported; waiting until a debugger attaches",
                   Timeout));
    bool bAttached = false;
    {
        FCallScope Scope(*this);
        v8::TryCatch TryCatch(Scope.Isolate);
        // An empty result means that the call threw or was terminated.
        bAttached = !GetEntryPoint("waitForDebugger")
                         ->Call(Scope.Context, v8::Undefined(Scope.Isolate), 0, nullptr)
                         .IsEmpty();
        if (!bAttached)
            ReportException("WaitDebugger", TryCatch);
    }
    TearDownIfRequested();
    return bAttached;
}

void FJsEnvImpl::LowMemoryNotification()
{
    if (!CanCallIntoScript("LowMemoryNotification"))
        return;
    {
        // V8 needs the isolate locked and entered for the collection.
        FCallScope Scope(*this);
        Scope.Isolate->LowMemoryNotification();
    }
    TearDownIfRequested();
}

// Runs the work that is ready on the event loop, then the queued script work. It does nothing once
// the environment has exited or a teardown is pending.
void FJsEnvImpl::Tick()
{
    if (!Setup || bExited || bTearDownRequested)
        return;
    {
        FCallScope Scope(*this);
        // NOWAIT handles what is ready and returns without blocking the frame.
        uv_run(Setup->event_loop(), UV_RUN_NOWAIT);
        // A callback in the loop run may have called process.exit, after which no more script may
        // be started.
        if (!bExited)
        {
            // Work queued from native code since the last frame (microtasks, nextTick) runs here.
            node::CallbackScope CallbackScope(Scope.Isolate, v8::Object::New(Scope.Isolate), {0, 0});
        }
    }
    TearDownIfRequested();
}

// Freeing the isolate under a running script would crash when control returned to it. If a script
// run by Start destroys the FJsEnv, CallDepth is 1, so only the flag is set; Start then tears down
// at depth 0.
void FJsEnvImpl::RequestTearDown()
{
    if (CallDepth > 0)
    {
        bTearDownRequested = true;
        return;
    }
    TearDown();
}

// Called after a counted call has closed. A nested call that drops the depth from 2 to 1 leaves
// the teardown to the outer one.
void FJsEnvImpl::TearDownIfRequested()
{
    if (bTearDownRequested && CallDepth == 0)
        TearDown();
}

// The order matters: script-side handles go first, then the environment is stopped, the loop
// handle closed, Setup freed and the inspector claim released. A second call returns at once
// because Setup is null.
void FJsEnvImpl::TearDown()
{
    if (!Setup)
        return;
    {
        FCallScope Scope(*this);
        // After process.exit the environment is stopped, so its script can no longer be called to
        // close the inspector.
        if (bInspectorOpen && !bExited)
        {
            // Otherwise the teardown waits for every attached DevTools client to disconnect.
            v8::TryCatch TryCatch(Scope.Isolate);
            if (GetEntryPoint("closeInspector")
                    ->Call(Scope.Context, v8::Undefined(Scope.Isolate), 0, nullptr)
                    .IsEmpty())
                ReportException("Closing the inspector", TryCatch);
        }
        // The bridge is told while the isolate is still alive and entered. Its handles and
        // EntryPoints must be released before Setup disposes of the isolate.
        if (Bridge)
            Bridge->OnEnvironmentTearDown(Scope.Isolate);
        Bridge.reset();
        EntryPoints.Reset();
    }
    node::Stop(Setup->env());
    if (bKeepLoopPolledOpen)
    {
        // Closed after Stop so that the loop run finishing the close calls no script.
        uv_close(reinterpret_cast<uv_handle_t*>(&KeepLoopPolled), nullptr);
        // The call scope above is closed, so the isolate has to be locked and entered again for
        // this loop run.
        v8::Locker Locker(Setup->isolate());
        v8::Isolate::Scope IsolateScope(Setup->isolate());
        v8::HandleScope HandleScope(Setup->isolate());
        // uv_close only marks the handle; a turn of the loop completes the closing. The handle is
        // a member of this object, so the loop must let go of it first.
        uv_run(Setup->event_loop(), UV_RUN_NOWAIT);
        bKeepLoopPolledOpen = false;
    }
    Setup.reset();
    FNodeProcess& Process = FNodeProcess::Get();
    // Released only after Setup is gone, so a new owner cannot create its inspector while the old
    // one still exists.
    if (bOwnsInspector)
        Process.ReleaseInspector(this);
    bOwnsInspector = false;
    bInspectorOpen = false;
    Process.Unregister(this);
}

bool FJsEnvImpl::CanCallIntoScript(const char* What) const
{
    if (IsRunningScripts())
        return true;
    Options.Logger->Error(Printf("%s: this environment is not running scripts", What));
    return false;
}

// Gives a usable handle in each case: null for a null object, undefined when there is no bridge or
// the bridge returns nothing. Start relies on this, as it stores the value without testing it.
v8::Local<v8::Value> FJsEnvImpl::ToJsValue(UObject* Object, const FString& Name)
{
    v8::Isolate* const Isolate = Setup->isolate();
    if (Object == nullptr)
        return v8::Null(Isolate);
    if (!Bridge)
    {
        Options.Logger->Error(Printf(
            "No native bridge is installed: the named object \"%s\" reaches script as undefined", Name));
        return v8::Undefined(Isolate);
    }
    const v8::Local<v8::Value> Value = Bridge->ToJsValue(Isolate, Setup->context(), Object);
    return Value.IsEmpty() ? v8::Local<v8::Value>(v8::Undefined(Isolate)) : Value;
}

// Valid only between a successful bootstrap and the reset in TearDown. Name must be one of the
// functions the bootstrap returns, because the cast to a function is not checked.
v8::Local<v8::Function> FJsEnvImpl::GetEntryPoint(const char* Name)
{
    v8::Isolate* const Isolate = Setup->isolate();
    return EntryPoints.Get(Isolate)
        ->Get(Setup->context(), ToV8String(Isolate, Name))
        .ToLocalChecked()
        .As<v8::Function>();
}

// Stays silent when script was terminated or has exited, since that is a stop and not an error.
// Otherwise it logs the stack if there is one, else the exception as text.
void FJsEnvImpl::ReportException(const char* What, const v8::TryCatch& TryCatch)
{
    if (TryCatch.HasTerminated() || bExited)
        return;
    v8::Isolate* const Isolate = Setup->isolate();
    FString Text = "unknown error";
    v8::Local<v8::Value> Stack;
    if (TryCatch.StackTrace(Setup->context()).ToLocal(&Stack) && Stack->IsString())
        Text = ToUtf8(Isolate, Stack);
    else if (TryCatch.HasCaught())
        Text = ToUtf8(Isolate, TryCatch.Exception());
    Options.Logger->Error(Printf("%s failed: %s", What, Text));
}

// Takes the level and the text from script. A level that cannot be converted counts as 0, and an
// unknown one also goes to Log.
void FJsEnvImpl::NativeLog(const v8::FunctionCallbackInfo<v8::Value>& Info)
{
    FJsEnvImpl* const Env = FromData(Info);
    const FString Text = ToUtf8(Info.GetIsolate(), Info[1]);
    const ILogger& Logger = *Env->Options.Logger;
    switch (Info[0]->Int32Value(Info.GetIsolate()->GetCurrentContext()).FromMaybe(0))
    {
    case 1:
        Logger.Info(Text);
        break;
    case 2:
        Logger.Warn(Text);
        break;
    case 3:
        Logger.Error(Text);
        break;
    default:
        Logger.Log(Text);
        break;
    }
}

// When nothing is found the return value stays unset, so script sees undefined and throws
// MODULE_NOT_FOUND.
void FJsEnvImpl::NativeSearch(const v8::FunctionCallbackInfo<v8::Value>& Info)
{
    FJsEnvImpl* const Env = FromData(Info);
    v8::Isolate* const Isolate = Info.GetIsolate();
    FString FullPath;
    if (Env->Options.ModuleLoader->Search(ToUtf8(Isolate, Info[0]), ToUtf8(Isolate, Info[1]), FullPath))
        Info.GetReturnValue().Set(ToV8String(Isolate, FullPath));
}

// A failed read returns undefined, which script turns into its own error. The callback hears of
// the source before script compiles it.
void FJsEnvImpl::NativeLoad(const v8::FunctionCallbackInfo<v8::Value>& Info)
{
    FJsEnvImpl* const Env = FromData(Info);
    v8::Isolate* const Isolate = Info.GetIsolate();
    const FString FullPath = ToUtf8(Isolate, Info[0]);
    FString Source;
    if (!Env->Options.ModuleLoader->Load(FullPath, Source))
        return;
    if (Env->Options.OnSourceLoaded)
        Env->Options.OnSourceLoaded(FullPath);
    v8::Local<v8::String> Text;
    // ToV8String would turn an oversized source into an empty string, and the module would then
    // seem to load with no exports; here it throws instead.
    if (Source.size() > static_cast<size_t>(v8::String::kMaxLength) ||
        !v8::String::NewFromUtf8(Isolate, Source.data(), v8::NewStringType::kNormal,
                                 static_cast<int>(Source.size()))
             .ToLocal(&Text))
    {
        Isolate->ThrowError(ToV8String(Isolate, Printf("Module '%s' is too large to load", FullPath)));
        return;
    }
    Info.GetReturnValue().Set(Text);
}

struct FJsScriptCallScope::FState
{
    // Declared first so that it is destroyed last and keeps the environment alive under the two
    // scopes.
    std::shared_ptr<FJsEnvImpl> Env;
    // Optional, so that the scopes can be built in place by emplace and ended one by one in a
    // chosen order.
    std::optional<FJsEnvImpl::FCallScope> Call;
    std::optional<node::CallbackScope> Callback;
};

// Looks for the running environment that owns the isolate. If there is none, State stays null and
// nothing is entered.
FJsScriptCallScope::FJsScriptCallScope(v8::Isolate* Isolate)
{
    for (std::shared_ptr<FJsEnvImpl>& Env : FNodeProcess::Get().GetLiveEnvironments())
    {
        if (Env->GetIsolate() != Isolate || !Env->IsRunningScripts())
            continue;
        State = std::make_unique<FState>();
        State->Env = std::move(Env);
        // Must precede the callback scope, whose resource object needs an entered isolate and an
        // open handle scope.
        State->Call.emplace(*State->Env);
        State->Callback.emplace(Isolate, v8::Object::New(Isolate), node::async_context{0, 0});
        return;
    }
}

FJsScriptCallScope::~FJsScriptCallScope()
{
    if (!State)
        return;
    // In this order: script work queued by the call runs while the call still counts.
    State->Callback.reset();
    State->Call.reset();
    // Moved to a local so that the environment outlives State and still exists for the teardown
    // check.
    const std::shared_ptr<FJsEnvImpl> Env = std::move(State->Env);
    State.reset();
    Env->TearDownIfRequested();
}

// Requires that the constructor found an environment, as State is used without a test. The handle
// lives only as long as this scope.
v8::Local<v8::Context> FJsScriptCallScope::GetContext() const
{
    return State->Call->Context;
}
} // namespace puerts
