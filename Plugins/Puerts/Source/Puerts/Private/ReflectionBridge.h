// The reflection bridge: one JS wrapper per native object, reflected properties and functions,
// classes and enums under the global UE, struct, enum and container marshalling, and dynamic
// delegates bound to JS functions. One bridge per environment. Game thread.
#pragma once
#include "CoreTypes.h"
#include "JsNativeBridge.h"
#include "UObject/GarbageCollection.h"
#include "UObject/ScriptDelegates.h"
#include "UObject/WeakObjectPtr.h"
#include <memory>
#include <unordered_map>
#include <v8.h>
#include <vector>

class FProperty;
class FReflectedValue;
class UClass;
class UEnum;
class UFunction;
class UScriptStruct;

namespace puerts
{
struct FJsFunctionHandle;
class FRecordViews;

class FReflectionBridge : public IJsNativeBridge
{
public:
    FReflectionBridge(v8::Isolate* InIsolate, v8::Local<v8::Context> Context);
    ~FReflectionBridge() override;

    v8::Local<v8::Value> ToJsValue(v8::Isolate* InIsolate, v8::Local<v8::Context> Context,
                                   UObject* Object) override;
    void OnEnvironmentTearDown(v8::Isolate* InIsolate) override;

    // Script value to reflected value, as Property expects it. False with OutError in the form
    // "expects <type>, got <script type>".
    bool ToReflected(const FProperty& Property, v8::Local<v8::Value> Value, FReflectedValue& Out,
                     FString& OutError);
    // Reflected value (read from Property's kind) to script value.
    v8::Local<v8::Value> ToJs(const FProperty& Property, const FReflectedValue& Value);

    // FArrayBuffer and FArrayBufferValue cross as script buffers, not as objects of fields.
    static bool IsByteBufferStruct(const UScriptStruct* Struct);
    bool ByteBufferToReflected(const UScriptStruct* Struct, v8::Local<v8::Value> Value, FReflectedValue& Out,
                               FString& OutError);
    v8::Local<v8::Value> ByteBufferToJs(const UScriptStruct* Struct, const FReflectedValue& Value);

    // The wrapper of Object (made on first use; null for a null or dead object).
    v8::Local<v8::Value> WrapObject(UObject* Object);
    // The live object behind a wrapper, or null; bOutIsWrapper tells a dead wrapper from a value
    // that is no wrapper at all.
    UObject* UnwrapObject(v8::Local<v8::Value> Value, bool& bOutIsWrapper) const;
    // The UE.<Name> constructor of Class.
    v8::Local<v8::Function> GetClassFunction(UClass* Class);
    UClass* ClassFromFunction(v8::Local<v8::Value> Value) const;

    // The one binding of Function for delegates of Signature; equal each time, so removable.
    FScriptDelegate DelegateForFunction(v8::Local<v8::Function> Function, const UFunction* Signature);

    // Accounts a script change of a delegate property, given its value before and after. Entries
    // script no longer binds anywhere are dropped at such a change made while no handler runs
    // (a binding native code still holds keeps working).
    void NoteScriptBindingChange(const FReflectedValue& Before, const FReflectedValue& After);

    // Views on the mesh records that cross to script (BridgeRecordViews.h), made on first use.
    FRecordViews& GetRecordViews();

    v8::Isolate* GetIsolate() const { return Isolate; }
    v8::Local<v8::Context> GetContext() const { return Context.Get(Isolate); }

private:
    struct FWrapper;
    struct FClassBinding;
    struct FMemberBinding;
    struct FDelegateEntry
    {
        v8::Global<v8::Function> Function;
        const UFunction* Signature = nullptr;
        // One binding per function and signature, so Remove finds what Add added.
        FScriptDelegate Delegate;
        std::shared_ptr<FJsFunctionHandle> Handle;
        // Delegate properties script has bound this entry to and not yet unbound it from.
        int32 ScriptBindings = 0;
    };
    class FCallbacks;
    friend class FCallbacks;
    friend struct FJsFunctionHandle;

    v8::Local<v8::FunctionTemplate> GetClassTemplate(UClass* Class);
    void BindWrapper(v8::Local<v8::Object> JsObject, UObject* Object, bool bRoot);
    static void OnWrapperCollected(const v8::WeakCallbackInfo<FWrapper>& Info);
    void InstallGlobals(v8::Local<v8::Context> Context);
    v8::Local<v8::Value> FindType(const FString& Name);
    v8::Local<v8::Object> MakeEnumObject(const UEnum& Enum);
    bool IsRefBox(v8::Local<v8::Value> Value) const;

    v8::Local<v8::Value> FunctionOfDelegate(const FScriptDelegate& Delegate) const;
    // obj.OnX for a multicast property: Add / Remove / Clear / Broadcast on the owner's list.
    v8::Local<v8::Object> MakeMulticastHandle(v8::Local<v8::Object> OwnerWrapper, const FProperty& Property);
    void ReleaseDelegates();
    void DropUnboundDelegates();

    v8::Isolate* Isolate;
    v8::Global<v8::Context> Context;
    v8::Global<v8::FunctionTemplate> ObjectTemplate;
    v8::Global<v8::Private> ClassKey;
    v8::Global<v8::Value> RefPrototype;
    v8::Global<v8::FunctionTemplate> MulticastTemplate;
    std::unordered_map<const UClass*, v8::Global<v8::FunctionTemplate>> ClassTemplates;
    std::unordered_map<const UClass*, v8::Global<v8::Function>> ClassFunctions;
    std::unordered_map<FString, v8::Global<v8::Value>> Types;
    std::unordered_map<FWrapper*, std::unique_ptr<FWrapper>> Wrappers;
    std::unordered_map<const UObject*, FWrapper*> WrapperOfObject;
    std::vector<std::unique_ptr<FClassBinding>> ClassBindings;
    std::vector<std::unique_ptr<FMemberBinding>> MemberBindings;
    std::vector<std::unique_ptr<FDelegateEntry>> Delegates;
    // Every handle made, also those whose entry was dropped while native code still holds them:
    // all are cut loose at teardown.
    std::vector<std::weak_ptr<FJsFunctionHandle>> Handles;
    int32 ActiveHandlerCalls = 0;
    FGCRoots::FHandle RootsHandle = 0;
    bool bTornDown = false;
    std::unique_ptr<FRecordViews> RecordViews;
};
} // namespace puerts
