// Dynamic delegates bound to script functions: single-cast by assignment, multicast through the
// Add / Remove / Clear / Broadcast handle of the property.
#include "ReflectionBridge.h"

#include "BridgeSupport.h"
#include "JsScriptCallScope.h"
#include "UObject/Class.h"
#include "UObject/Property.h"
#include "UObject/ReflectedValue.h"

#include <utility>
#include <vector>

namespace puerts
{
using namespace Bridge;

// What a native delegate calls: a script function of one environment. The bridge cuts it loose
// at teardown, after which a call reports an error instead of touching the gone isolate.
struct FJsFunctionHandle
{
    // Entries script unbound are dropped only while no handler runs: a handler that unbinds
    // itself must not free the binding it is running in.
    struct FActiveCall
    {
        // Counts running handlers for as long as the object lives, nested ones included, so every
        // return path of Call restores the count. Reaching zero drops nothing by itself: unbound
        // entries wait for the next NoteScriptBindingChange outside a handler.
        explicit FActiveCall(FReflectionBridge& InBridge) : Bridge(InBridge) { ++Bridge.ActiveHandlerCalls; }
        ~FActiveCall() { --Bridge.ActiveHandlerCalls; }
        FReflectionBridge& Bridge;
    };

    // Null once ReleaseDelegates has run. Native code may still hold the handle then, so this is
    // tested before Isolate or Function is used.
    FReflectionBridge* Bridge = nullptr;
    v8::Isolate* Isolate = nullptr;
    // A strong reference: the script function cannot be collected while the handle holds it.
    v8::Global<v8::Function> Function;
    // May be null; arguments then reach script as undefined and the return value is ignored.
    const UFunction* Signature = nullptr;

    // Converts the arguments by the signature's parameters, runs the function and converts its
    // result back. On failure it returns false with the reason in OutError.
    bool Call(std::vector<FReflectedValue>& Args, FReflectedValue* OutReturn, FString& OutError) const
    {
        if (!Bridge)
        {
            OutError = "the script environment of this handler has stopped";
            return false;
        }
        FJsScriptCallScope Scope(Isolate);
        if (!Scope.IsValid())
        {
            OutError = "the script environment of this handler does not run scripts";
            return false;
        }
        // Counted from before argument conversion until after the return value is converted, since
        // script can run during either and unbind this handler.
        FActiveCall Active(*Bridge);
        v8::HandleScope Handles(Isolate);
        const v8::Local<v8::Context> Context = Scope.GetContext();
        std::vector<v8::Local<v8::Value>> Argv;
        Argv.reserve(Args.size());
        // Arguments beyond the signature's parameters are passed as undefined, which keeps the
        // count and positions script sees equal to Args.
        for (size_t Index = 0; Index < Args.size(); ++Index)
        {
            const int32 ParamIndex = static_cast<int32>(Index);
            Argv.push_back(Signature && ParamIndex < Signature->NumParms()
                               ? Bridge->ToJs(*Signature->GetParam(ParamIndex), Args[Index])
                               : v8::Local<v8::Value>(v8::Undefined(Isolate)));
        }
        // No TryCatch here: an exception escapes to the call scope, which reports it as uncaught.
        v8::Local<v8::Value> Result;
        // An empty result means the call did not complete, so there is no value to convert.
        if (!v8::Local<v8::Function>::New(Isolate, Function)
                 ->Call(Context, v8::Undefined(Isolate), static_cast<int>(Argv.size()), Argv.data())
                 .ToLocal(&Result))
        {
            OutError = "the script handler threw";
            return false;
        }
        const FProperty* ReturnProperty = Signature ? Signature->GetReturnProperty() : nullptr;
        // A signature without a return property, or a caller that passes no OutReturn, lets the
        // script's result go unread.
        if (OutReturn && ReturnProperty &&
            !Bridge->ToReflected(*ReturnProperty, Result, *OutReturn, OutError))
        {
            OutError = "the script handler's return value " + OutError;
            return false;
        }
        return true;
    }
};

// Finds or creates the one delegate for a function and signature pair. Remove relies on this:
// passing the same function again must yield the delegate that Add bound. The same function under
// another signature gets its own entry, because its arguments convert differently.
FScriptDelegate FReflectionBridge::DelegateForFunction(v8::Local<v8::Function> Function,
                                                       const UFunction* Signature)
{
    for (const std::unique_ptr<FDelegateEntry>& Entry : Delegates)
    {
        if (Entry->Signature == Signature && Entry->Function == Function)
        {
            return Entry->Delegate;
        }
    }
    auto Entry = std::make_unique<FDelegateEntry>();
    Entry->Function.Reset(Isolate, Function);
    Entry->Signature = Signature;
    Entry->Handle = std::make_shared<FJsFunctionHandle>();
    Entry->Handle->Bridge = this;
    Entry->Handle->Isolate = Isolate;
    Entry->Handle->Function.Reset(Isolate, Function);
    Entry->Handle->Signature = Signature;
    // Kept as a weak reference so that teardown can still reach a handle whose entry was dropped
    // while native code holds its delegate.
    Handles.push_back(Entry->Handle);
    // Both callbacks share ownership of the handle, not of the entry, so the delegate outlives the
    // entry. The second one reports the binding as dead once Bridge is null.
    Entry->Delegate.BindNative([Handle = Entry->Handle](std::vector<FReflectedValue>& Args,
                                                        FReflectedValue* OutReturn, FString& OutError)
                               { return Handle->Call(Args, OutReturn, OutError); },
                               [Handle = Entry->Handle] { return Handle->Bridge != nullptr; });
    Delegates.push_back(std::move(Entry));
    // Entry was moved from on the line before, so the delegate is read from its new place in the
    // list.
    return Delegates.back()->Delegate;
}

// Maps a delegate back to the function script passed in. One with no entry here, such as a purely
// native binding, reads as null.
v8::Local<v8::Value> FReflectionBridge::FunctionOfDelegate(const FScriptDelegate& Delegate) const
{
    for (const std::unique_ptr<FDelegateEntry>& Entry : Delegates)
    {
        if (Entry->Delegate == Delegate)
        {
            return v8::Local<v8::Function>::New(Isolate, Entry->Function);
        }
    }
    return v8::Null(Isolate);
}

// Teardown, to be run while the isolate still exists because it resets V8 handles. Handles are cut
// loose first, through the weak list, which also covers those whose entries are already gone; the
// entries follow.
void FReflectionBridge::ReleaseDelegates()
{
    for (const std::weak_ptr<FJsFunctionHandle>& Weak : Handles)
    {
        if (const std::shared_ptr<FJsFunctionHandle> Handle = Weak.lock())
        {
            Handle->Bridge = nullptr;
            Handle->Function.Reset();
        }
    }
    Handles.clear();
    for (const std::unique_ptr<FDelegateEntry>& Entry : Delegates)
    {
        Entry->Function.Reset();
    }
    Delegates.clear();
}

// Adjusts each entry's count by the difference between two values of a property. With Before [A]
// and After [A, B], A gets +1 and -1 and stays as it was, while B gains one. An unchanged list
// therefore changes no count.
void FReflectionBridge::NoteScriptBindingChange(const FReflectedValue& Before, const FReflectedValue& After)
{
    // A single-cast value is one delegate; a multicast value is an array of them.
    const auto ForEachDelegate = [](const FReflectedValue& Value, auto&& Visit)
    {
        if (const FScriptDelegate* Single = Value.GetDelegate())
        {
            Visit(*Single);
        }
        for (const FReflectedValue& Item : Value.GetItems())
        {
            if (const FScriptDelegate* Delegate = Item.GetDelegate())
            {
                Visit(*Delegate);
            }
        }
    };
    const auto Adjust = [this](const FScriptDelegate& Delegate, int32 Change)
    {
        // Delegates that match no entry, such as native ones in the same list, are passed over.
        for (const std::unique_ptr<FDelegateEntry>& Entry : Delegates)
        {
            if (Entry->Delegate == Delegate)
            {
                Entry->ScriptBindings += Change;
            }
        }
    };
    ForEachDelegate(After, [&](const FScriptDelegate& Delegate) { Adjust(Delegate, 1); });
    ForEachDelegate(Before, [&](const FScriptDelegate& Delegate) { Adjust(Delegate, -1); });
    // Dropping waits until both passes are done, so an entry is judged by its net count. Inside a
    // handler it is put off to a later change.
    if (ActiveHandlerCalls == 0)
    {
        DropUnboundDelegates();
    }
}

void FReflectionBridge::DropUnboundDelegates()
{
    // A dropped entry's handle lives on in any binding native code still holds.
    std::erase_if(Delegates,
                  [](const std::unique_ptr<FDelegateEntry>& Entry) { return Entry->ScriptBindings <= 0; });
    // Runs after the entries are erased: their shared references must go first for the handles to
    // count as expired.
    std::erase_if(Handles, [](const std::weak_ptr<FJsFunctionHandle>& Handle) { return Handle.expired(); });
}

namespace
{
// Slots in the handle object; MakeMulticastHandle reserves exactly these two and fills them.
constexpr int PropertyField = 0;
constexpr int OwnerField = 1;

struct FMulticastCall
{
    const FMulticastDelegateProperty* Property = nullptr;
    UObject* Owner = nullptr;
    FReflectionBridge* Bridge = nullptr;
};

// Reads the handle's property and live owner; throws and returns false when the owner is gone.
bool ResolveMulticast(const v8::FunctionCallbackInfo<v8::Value>& Info, FMulticastCall& Out)
{
    Out.Bridge = static_cast<FReflectionBridge*>(Info.Data().As<v8::External>()->Value());
    Out.Property = static_cast<const FMulticastDelegateProperty*>(
        Info.This()->GetAlignedPointerFromInternalField(PropertyField));
    bool bIsWrapper = false;
    // The owner is looked up through its wrapper on each call, because script can keep a handle
    // longer than the native object lives.
    Out.Owner = Out.Bridge->UnwrapObject(Info.This()->GetInternalField(OwnerField), bIsWrapper);
    if (!Out.Owner)
    {
        ThrowError(Info.GetIsolate(),
                   "invalid object: the native owner of " + Out.Property->GetName() + " was destroyed");
        return false;
    }
    return true;
}

} // namespace

class FMulticastCallbacks
{
public:
    static void Add(const v8::FunctionCallbackInfo<v8::Value>& Info) { Change(Info, true); }
    static void Remove(const v8::FunctionCallbackInfo<v8::Value>& Info) { Change(Info, false); }

    // Shared body of Add and Remove. It reads the list before and after the change and counts the
    // difference, so the counts follow what the property really holds, not what was asked for.
    static void Change(const v8::FunctionCallbackInfo<v8::Value>& Info, bool bAdd)
    {
        FMulticastCall Call;
        if (!ResolveMulticast(Info, Call))
        {
            return;
        }
        // A call without arguments lands here too, since a missing argument reads as undefined.
        if (!Info[0]->IsFunction())
        {
            ThrowTypeError(Info.GetIsolate(), Call.Property->GetName() + (bAdd ? ".Add" : ".Remove") +
                                                  ": parameter 'Handler' expects a function, got " +
                                                  DescribeJsType(Info[0]));
            return;
        }
        const FScriptDelegate Delegate = Call.Bridge->DelegateForFunction(
            Info[0].As<v8::Function>(), Call.Property->GetSignatureFunction());
        const FReflectedValue Before = Call.Property->GetValueInContainer(Call.Owner);
        if (bAdd)
        {
            Call.Property->AddDelegate(Call.Owner, Delegate);
        }
        else
        {
            Call.Property->RemoveDelegate(Call.Owner, Delegate);
        }
        Call.Bridge->NoteScriptBindingChange(Before, Call.Property->GetValueInContainer(Call.Owner));
    }

    static void Clear(const v8::FunctionCallbackInfo<v8::Value>& Info)
    {
        FMulticastCall Call;
        if (ResolveMulticast(Info, Call))
        {
            // Must be read before the clear, or the bindings being removed could no longer be
            // counted down. The empty After value then takes one off for each.
            const FReflectedValue Before = Call.Property->GetValueInContainer(Call.Owner);
            Call.Property->ClearDelegate(Call.Owner);
            Call.Bridge->NoteScriptBindingChange(Before, FReflectedValue());
        }
    }

    static void Broadcast(const v8::FunctionCallbackInfo<v8::Value>& Info)
    {
        FMulticastCall Call;
        if (!ResolveMulticast(Info, Call))
        {
            return;
        }
        v8::Isolate* Isolate = Info.GetIsolate();
        const UFunction& Signature = *Call.Property->GetSignatureFunction();
        const FString Name = Call.Property->GetName() + ".Broadcast";
        // Only a surplus is refused here. Missing arguments read as undefined, and ToReflected
        // decides whether the parameter accepts that.
        if (Info.Length() > Signature.NumParms())
        {
            ThrowTypeError(Isolate, Name + " takes " + std::to_string(Signature.NumParms()) +
                                        " arguments, got " + std::to_string(Info.Length()));
            return;
        }
        std::vector<FReflectedValue> Args(static_cast<size_t>(Signature.NumParms()));
        // All arguments are converted before the first handler runs, so a bad one throws without a
        // partial broadcast.
        for (int32 Index = 0; Index < Signature.NumParms(); ++Index)
        {
            const FProperty& Param = *Signature.GetParam(Index);
            FString Error;
            if (!Call.Bridge->ToReflected(Param, Info[Index], Args[static_cast<size_t>(Index)], Error))
            {
                ThrowTypeError(Isolate, Name + ": parameter '" + Param.GetName() + "' " + Error);
                return;
            }
        }
        // A copy of the list: handlers added or removed meanwhile count from the next broadcast.
        const FReflectedValue Bindings = Call.Property->GetValueInContainer(Call.Owner);
        for (const FReflectedValue& Item : Bindings.GetItems())
        {
            if (const FScriptDelegate* Delegate = Item.GetDelegate(); Delegate && Delegate->IsBound())
            {
                // Each handler gets its own argument vector, so an element one of them replaces is
                // not passed on to the next.
                std::vector<FReflectedValue> CallArgs = Args;
                Delegate->ProcessDelegate(CallArgs);
            }
        }
    }
};

// Builds the object script sees for a multicast property. Property must really be a multicast one,
// as the cast below is unchecked.
v8::Local<v8::Object> FReflectionBridge::MakeMulticastHandle(v8::Local<v8::Object> OwnerWrapper,
                                                             const FProperty& Property)
{
    const v8::Local<v8::Context> Current = GetContext();
    // The template is built on first use and then shared by all handles of this bridge; only the
    // two internal fields differ between them.
    if (MulticastTemplate.IsEmpty())
    {
        const v8::Local<v8::External> Self = v8::External::New(Isolate, this);
        const v8::Local<v8::FunctionTemplate> Template = v8::FunctionTemplate::New(Isolate);
        Template->SetClassName(ToV8(Isolate, "MulticastDelegate"));
        Template->InstanceTemplate()->SetInternalFieldCount(2);
        // V8 checks the receiver against this signature and throws when a method is called on some
        // other object. The callbacks depend on that, as they read the internal fields of This()
        // without a check.
        const v8::Local<v8::Signature> Signature = v8::Signature::New(Isolate, Template);
        const auto AddMethod = [&](const char* Name, v8::FunctionCallback Callback)
        {
            Template->PrototypeTemplate()->Set(ToV8(Isolate, Name),
                                               v8::FunctionTemplate::New(Isolate, Callback, Self, Signature,
                                                                         0, v8::ConstructorBehavior::kThrow));
        };
        AddMethod("Add", &FMulticastCallbacks::Add);
        AddMethod("Remove", &FMulticastCallbacks::Remove);
        AddMethod("Clear", &FMulticastCallbacks::Clear);
        AddMethod("Broadcast", &FMulticastCallbacks::Broadcast);
        MulticastTemplate.Reset(Isolate, Template);
    }
    const v8::Local<v8::Object> Handle = v8::Local<v8::FunctionTemplate>::New(Isolate, MulticastTemplate)
                                             ->InstanceTemplate()
                                             ->NewInstance(Current)
                                             .ToLocalChecked();
    Handle->SetAlignedPointerInInternalField(
        PropertyField,
        const_cast<FMulticastDelegateProperty*>(static_cast<const FMulticastDelegateProperty*>(&Property)));
    // Storing the wrapper instead of the native pointer keeps the wrapper alive with the handle
    // and lets ResolveMulticast notice a destroyed owner.
    Handle->SetInternalField(OwnerField, OwnerWrapper);
    return Handle;
}
} // namespace puerts
