/*
 * Exposes reflected engine classes and enums to one script context. A name read from the UE global
 * goes through FindType to GetClassFunction, which builds a constructor from the reflection data
 * once and caches it. A script object carries its FWrapper in internal field 0, and
 * WrapperOfObject leads from a native object back to that wrapper, so the object keeps one script
 * identity. Getters, setters and calls find their property or function in the callback data,
 * resolve the native object, then convert with ToReflected and ToJs. OnEnvironmentTearDown resets
 * V8 handles, so it has to run while the isolate still exists.
 */
#include "ReflectionBridge.h"

#include "BridgeRecordViews.h"
#include "BridgeSupport.h"
#include "String/Printf.h"
#include "UObject/Class.h"
#include "UObject/ObjectGlobals.h"
#include "UObject/Property.h"
#include "UObject/ReflectedValue.h"
#include "UObject/UObjectIterator.h"

#include <exception>
#include <utility>

namespace puerts
{
using namespace Bridge;

// Ties one script object to one native object. Wrappers owns it; internal field 0, the weak
// callback parameter and WrapperOfObject hold raw pointers to it, so it must stay at one address
// until it is erased.
struct FReflectionBridge::FWrapper
{
    FReflectionBridge* Bridge = nullptr;
    // The address used as key in WrapperOfObject. It is kept apart from Object because the entry
    // must still be found after the native object has died; it is compared, not dereferenced.
    const UObject* Key = nullptr;
    FWeakObjectPtr Object;
    // Copied at binding time, since the error for a destroyed object needs the class name when the
    // object can no longer be asked.
    FString ClassName;
    // Weak once bound, so the bridge itself does not keep the script object alive.
    v8::Global<v8::Object> Handle;
    // Made by `new` from script: kept alive until the wrapper is collected.
    bool bRooted = false;
};

// Callback data of a class constructor. V8 holds only the raw address, so the bridge keeps each
// binding in its own allocation, which does not move when the vector grows.
struct FReflectionBridge::FClassBinding
{
    FReflectionBridge* Bridge = nullptr;
    UClass* Class = nullptr;
};

// Callback data of one accessor or function. Either Property or Function is set, never both, and
// the callback it is registered with decides which one is read.
struct FReflectionBridge::FMemberBinding
{
    FReflectionBridge* Bridge = nullptr;
    const FProperty* Property = nullptr;
    const UFunction* Function = nullptr;
    FString OwnerName;
};

// The V8 entry points; each reads its binding from the callback data.
class FReflectionBridge::FCallbacks
{
public:
    // Runs for `new UE.X()`. Wrappers that WrapObject makes for existing objects come from the
    // instance template and do not pass through here.
    static void Construct(const v8::FunctionCallbackInfo<v8::Value>& Info)
    {
        auto* Binding = static_cast<FClassBinding*>(Info.Data().As<v8::External>()->Value());
        v8::Isolate* Isolate = Info.GetIsolate();
        const FString& Name = Binding->Class->GetName();
        if (!Info.IsConstructCall())
        {
            ThrowTypeError(Isolate, "Class constructor " + Name + " cannot be invoked without 'new'");
            return;
        }
        // Cleared before the first check that can fail after `new`, so an object whose
        // construction throws reads as having no wrapper instead of holding an undefined pointer.
        Info.This()->SetAlignedPointerInInternalField(0, nullptr);
        if (Binding->Class->IsAbstract())
        {
            ThrowTypeError(Isolate, Name + " is abstract and cannot be made with new");
            return;
        }
        UObject* Object = StaticConstructObject(Binding->Class, nullptr, FString(), RF_NoFlags);
        if (!Object)
        {
            ThrowError(Isolate, "could not make a " + Name);
            return;
        }
        // Rooted, because a fresh object may have no native reference yet and the next native
        // collection could otherwise destroy it under its script wrapper.
        Binding->Bridge->BindWrapper(Info.This(), Object, true);
    }

    // Returns the live native object behind `this`, or null with a script exception already
    // pending. Callers must return at once on null and must not throw again.
    static UObject* ResolveSelf(const v8::FunctionCallbackInfo<v8::Value>& Info)
    {
        // The templates' signatures let only the bridge's wrappers through; the field count is
        // checked as well, since reading a missing internal field aborts the process.
        if (Info.This()->InternalFieldCount() < 1)
        {
            ThrowTypeError(Info.GetIsolate(), "Illegal invocation");
            return nullptr;
        }
        auto* Wrapper = static_cast<FWrapper*>(Info.This()->GetAlignedPointerFromInternalField(0));
        // Null in two cases: the field was never bound, or the native object has been destroyed
        // since. Both give the same error, and the class name is known only in the second.
        UObject* Object = Wrapper ? Wrapper->Object.Get() : nullptr;
        if (!Object)
        {
            ThrowError(Info.GetIsolate(), "invalid object: the native " +
                                              (Wrapper ? Wrapper->ClassName : FString("object")) +
                                              " behind this wrapper was destroyed");
        }
        return Object;
    }

    static void GetProperty(const v8::FunctionCallbackInfo<v8::Value>& Info)
    {
        auto* Binding = static_cast<FMemberBinding*>(Info.Data().As<v8::External>()->Value());
        UObject* Self = ResolveSelf(Info);
        if (!Self)
        {
            return;
        }
        const FProperty& Property = *Binding->Property;
        // A multicast delegate is handed out as a handle tied to this wrapper instead of a
        // converted value.
        if (Property.GetKind() == EPropertyKind::MulticastDelegate)
        {
            Info.GetReturnValue().Set(Binding->Bridge->MakeMulticastHandle(Info.This(), Property));
            return;
        }
        Info.GetReturnValue().Set(Binding->Bridge->ToJs(Property, Property.GetValueInContainer(Self)));
    }

    // Checks run from cheap to costly: live object, then read-only flag, then conversion, then the
    // store. Each failure throws a TypeError that starts with the owner and property, such as
    // "Actor.Health: ...".
    static void SetProperty(const v8::FunctionCallbackInfo<v8::Value>& Info)
    {
        auto* Binding = static_cast<FMemberBinding*>(Info.Data().As<v8::External>()->Value());
        v8::Isolate* Isolate = Info.GetIsolate();
        UObject* Self = ResolveSelf(Info);
        if (!Self)
        {
            return;
        }
        const FProperty& Property = *Binding->Property;
        const FString Where = Binding->OwnerName + "." + Property.GetName();
        if (Property.HasAnyPropertyFlags(EPropertyFlags::ReadOnly))
        {
            ThrowTypeError(Isolate, Where + " is read-only");
            return;
        }
        FReflectedValue Value;
        FString Error;
        const bool bDelegate = Property.GetKind() == EPropertyKind::Delegate ||
                               Property.GetKind() == EPropertyKind::MulticastDelegate;
        // The old binding must be read before the store overwrites it, because
        // NoteScriptBindingChange compares the state before with the state after. Other kinds skip
        // this extra read.
        const FReflectedValue Before = bDelegate ? Property.GetValueInContainer(Self) : FReflectedValue();
        // The store is tried only when the conversion succeeded; whichever of the two fails fills
        // Error for the message below.
        if (!Binding->Bridge->ToReflected(Property, Info[0], Value, Error) ||
            !Property.SetValueInContainer(Self, Value, &Error))
        {
            ThrowTypeError(Isolate, Where + ": " + Error);
            return;
        }
        if (bDelegate)
        {
            // The new state is read back from the property and not taken from Value, so the
            // bookkeeping sees what was really stored.
            Binding->Bridge->NoteScriptBindingChange(Before, Property.GetValueInContainer(Self));
        }
    }

    static void CallMember(const v8::FunctionCallbackInfo<v8::Value>& Info)
    {
        auto* Binding = static_cast<FMemberBinding*>(Info.Data().As<v8::External>()->Value());
        if (UObject* Self = ResolveSelf(Info))
        {
            Call(Info, *Binding, Self);
        }
    }

    // Statics have no receiver to resolve, so Call gets a null Self.
    static void CallStatic(const v8::FunctionCallbackInfo<v8::Value>& Info)
    {
        Call(Info, *static_cast<FMemberBinding*>(Info.Data().As<v8::External>()->Value()), nullptr);
    }

    // Shared by member and static calls: converts the arguments, invokes the function, writes out
    // values back into their boxes, then sets the return value. For f(5, box) where the second
    // parameter is an out parameter and box.value is 2, RefArgs becomes {1}, Args[1] starts as the
    // converted 2, and box.value receives whatever Args[1] holds after the call.
    static void Call(const v8::FunctionCallbackInfo<v8::Value>& Info, const FMemberBinding& Binding,
                     UObject* Self)
    {
        v8::Isolate* Isolate = Info.GetIsolate();
        FReflectionBridge& Bridge = *Binding.Bridge;
        const UFunction& Function = *Binding.Function;
        const FString& Name = Function.GetName();
        const int32 NumArgs = Info.Length();
        // Too many arguments are refused here. Too few are let through: Args has one entry for
        // each argument passed, so a call with one argument to a function of three hands Invoke a
        // single entry.
        if (NumArgs > Function.NumParms())
        {
            ThrowTypeError(Isolate,
                           Printf("%s takes %d arguments, got %d", Name, Function.NumParms(), NumArgs));
            return;
        }
        std::vector<FReflectedValue> Args(static_cast<size_t>(NumArgs));
        // Positions of arguments that came in a box. An out parameter passed as a plain value is
        // not listed, so its result is not written back to the script.
        std::vector<int32> RefArgs;
        for (int32 Index = 0; Index < NumArgs; ++Index)
        {
            const FProperty& Param = *Function.GetParam(Index);
            v8::Local<v8::Value> Arg = Info[Index];
            const bool bOut = Param.HasAnyPropertyFlags(EPropertyFlags::OutParam);
            if (bOut && Bridge.IsRefBox(Arg))
            {
                RefArgs.push_back(Index);
                Arg = Arg.As<v8::Object>()->Get(Bridge.GetContext(), ToV8(Isolate, "value")).ToLocalChecked();
            }
            // Left undefined: the script default, or for an out parameter a zero value.
            if (Arg->IsUndefined() && (bOut || Function.GetDefaultValueText(Param.GetName())))
            {
                // A declared default wins over the zero value: with one, the entry stays empty,
                // just as for an ordinary parameter left undefined.
                if (bOut && !Function.GetDefaultValueText(Param.GetName()))
                {
                    Args[static_cast<size_t>(Index)] = MakeZeroValue(Param);
                }
                continue;
            }
            FString Error;
            // Conversion happens before the call, so a bad argument stops it with no native effect
            // and no box changed.
            if (!Bridge.ToReflected(Param, Arg, Args[static_cast<size_t>(Index)], Error))
            {
                ThrowTypeError(Isolate, Name + ": parameter '" + Param.GetName() + "' " + Error);
                return;
            }
        }
        FReflectedValue Return;
        FString Error;
        bool bCalled = false;
        // Native exceptions end here as script errors, since a C++ exception must not unwind
        // through V8's frames. They throw a plain Error, while a call that Invoke refuses throws a
        // TypeError.
        try
        {
            bCalled = Function.Invoke(Self, Args, Function.GetReturnProperty() ? &Return : nullptr, &Error);
        }
        catch (const std::exception& Exception)
        {
            ThrowError(Isolate, Name + " failed: " + Exception.what());
            return;
        }
        if (!bCalled)
        {
            ThrowTypeError(Isolate, Error);
            return;
        }
        const v8::Local<v8::Context> Context = Bridge.GetContext();
        // Reached only after a successful call, so a failed one leaves the boxes with their old
        // contents. Info still holds the box itself; only the local Arg was replaced by its value.
        for (const int32 Index : RefArgs)
        {
            const FProperty& Param = *Function.GetParam(Index);
            Info[Index]
                .As<v8::Object>()
                ->Set(Context, ToV8(Isolate, "value"), Bridge.ToJs(Param, Args[static_cast<size_t>(Index)]))
                .Check();
        }
        if (const FProperty* ReturnProperty = Function.GetReturnProperty())
        {
            Info.GetReturnValue().Set(Bridge.ToJs(*ReturnProperty, Return));
        }
    }

    // A value every property of the kind accepts, for out parameters the script left empty.
    static FReflectedValue MakeZeroValue(const FProperty& Property)
    {
        // Signed and unsigned kinds get differently typed zeros, with enums counted as signed.
        // Structs start as an empty map and sets as an empty array, the forms used here for
        // reflected values of those kinds.
        switch (Property.GetKind())
        {
        case EPropertyKind::Bool:
            return false;
        case EPropertyKind::Int8:
        case EPropertyKind::Int16:
        case EPropertyKind::Int32:
        case EPropertyKind::Int64:
        case EPropertyKind::Enum:
            return int64(0);
        case EPropertyKind::UInt8:
        case EPropertyKind::UInt16:
        case EPropertyKind::UInt32:
        case EPropertyKind::UInt64:
            return uint64(0);
        case EPropertyKind::Float:
        case EPropertyKind::Double:
            return 0.0;
        case EPropertyKind::String:
            return FString();
        case EPropertyKind::Struct:
        case EPropertyKind::Map:
            return FReflectedValue::MakeMap({});
        case EPropertyKind::Array:
        case EPropertyKind::Set:
            return FReflectedValue::MakeArray({});
        case EPropertyKind::Object:
        case EPropertyKind::WeakObject:
        case EPropertyKind::Class:
            return nullptr;
        case EPropertyKind::Delegate:
        case EPropertyKind::MulticastDelegate:
            return FReflectedValue();
        }
        return FReflectedValue();
    }

    // Interceptor for names read from UE. Leaving the return value unset tells V8 the name was not
    // handled, so an unknown type reads as undefined instead of throwing.
    static void GetUEMember(v8::Local<v8::Name> Name, const v8::PropertyCallbackInfo<v8::Value>& Info)
    {
        auto* Bridge = static_cast<FReflectionBridge*>(Info.Data().As<v8::External>()->Value());
        const v8::Local<v8::Value> Type = Bridge->FindType(ToUtf8(Info.GetIsolate(), Name));
        if (!Type.IsEmpty())
        {
            Info.GetReturnValue().Set(Type);
        }
    }

    // Looks a class up by path. A missing argument arrives as undefined and is refused as a wrong
    // type, while a path that leads to no class gives null, so scripts can test for it.
    static void FindClass(const v8::FunctionCallbackInfo<v8::Value>& Info)
    {
        auto* Bridge = static_cast<FReflectionBridge*>(Info.Data().As<v8::External>()->Value());
        v8::Isolate* Isolate = Info.GetIsolate();
        if (!Info[0]->IsString())
        {
            ThrowTypeError(Isolate,
                           "FindClass: parameter 'Path' expects a string, got " + DescribeJsType(Info[0]));
            return;
        }
        UObject* Found = StaticFindObject(UClass::StaticClass(), nullptr, ToUtf8(Isolate, Info[0]));
        if (UClass* Class = Cast<UClass>(Found))
        {
            Info.GetReturnValue().Set(Bridge->GetClassFunction(Class));
        }
        else
        {
            Info.GetReturnValue().SetNull();
        }
    }
};

// The order matters: class functions are tagged with ClassKey, so it must exist before any is
// made. The UObject template comes next, as it is the root from which the other class templates
// inherit and what UnwrapObject tests against.
FReflectionBridge::FReflectionBridge(v8::Isolate* InIsolate, v8::Local<v8::Context> InContext)
    : Isolate(InIsolate), Context(InIsolate, InContext)
{
    // A private symbol, which scripts cannot read or forge; the text is only its description.
    ClassKey.Reset(Isolate, v8::Private::New(Isolate, ToV8(Isolate, "velmora:class")));
    ObjectTemplate.Reset(Isolate, GetClassTemplate(UObject::StaticClass()));
    InstallGlobals(InContext);
    // Objects made by `new` from script stay alive while their wrapper does.
    RootsHandle = FGCRoots::Add(
        [this](FReferenceCollector& Collector)
        {
            for (const auto& Entry : Wrappers)
            {
                if (Entry.second->bRooted)
                {
                    if (UObject* Object = Entry.second->Object.Get())
                    {
                        Collector.AddReferencedObject(Object);
                    }
                }
            }
        });
}

// Covers a bridge destroyed without a teardown. After OnEnvironmentTearDown the handle is 0 and
// nothing is removed twice.
FReflectionBridge::~FReflectionBridge()
{
    if (RootsHandle)
    {
        FGCRoots::Remove(RootsHandle);
    }
}

void FReflectionBridge::InstallGlobals(v8::Local<v8::Context> InContext)
{
    const v8::Local<v8::External> Self = v8::External::New(Isolate, this);
    const v8::Local<v8::ObjectTemplate> UETemplate = v8::ObjectTemplate::New(Isolate);
    // Non-masking: the namespace's own members (FindClass) win over a type of the same name.
    UETemplate->SetHandler(v8::NamedPropertyHandlerConfiguration(
        &FCallbacks::GetUEMember, nullptr, nullptr, nullptr, nullptr, Self,
        static_cast<v8::PropertyHandlerFlags>(
            static_cast<int>(v8::PropertyHandlerFlags::kNonMasking) |
            static_cast<int>(v8::PropertyHandlerFlags::kOnlyInterceptStrings))));
    const v8::Local<v8::Object> UE = UETemplate->NewInstance(InContext).ToLocalChecked();
    UE->Set(InContext, ToV8(Isolate, "FindClass"),
            v8::FunctionTemplate::New(Isolate, &FCallbacks::FindClass, Self, {}, 1,
                                      v8::ConstructorBehavior::kThrow)
                ->GetFunction(InContext)
                .ToLocalChecked())
        .Check();
    InContext->Global()->Set(InContext, ToV8(Isolate, "UE"), UE).Check();

    // Out-parameter boxes are made by puerts.$ref; remember their prototype to recognise them.
    v8::Local<v8::Value> Puerts;
    v8::Local<v8::Value> MakeRef;
    // The puerts global has to be in place before the bridge is built. If it or $ref is missing,
    // RefPrototype stays empty and IsRefBox answers false for every value, so boxes go
    // unrecognised.
    if (InContext->Global()->Get(InContext, ToV8(Isolate, "puerts")).ToLocal(&Puerts) && Puerts->IsObject() &&
        Puerts.As<v8::Object>()->Get(InContext, ToV8(Isolate, "$ref")).ToLocal(&MakeRef) &&
        MakeRef->IsFunction())
    {
        v8::Local<v8::Value> Box;
        // Calls $ref with no arguments just to obtain a sample box whose prototype can be read.
        if (MakeRef.As<v8::Function>()->Call(InContext, v8::Undefined(Isolate), 0, nullptr).ToLocal(&Box) &&
            Box->IsObject())
        {
            RefPrototype.Reset(Isolate, Box.As<v8::Object>()->GetPrototype());
        }
    }
}

v8::Local<v8::Value> FReflectionBridge::ToJsValue(v8::Isolate*, v8::Local<v8::Context>, UObject* Object)
{
    return WrapObject(Object);
}

// Created on first use, so an environment that never needs record views does not pay for them.
FRecordViews& FReflectionBridge::GetRecordViews()
{
    if (!RecordViews)
    {
        RecordViews = std::make_unique<FRecordViews>(*this);
    }
    return *RecordViews;
}

// Drops everything that refers to the isolate or context. The bindings are left alone: they hold
// no V8 handles and go with the bridge itself.
void FReflectionBridge::OnEnvironmentTearDown(v8::Isolate*)
{
    RecordViews.reset();
    if (RootsHandle)
    {
        FGCRoots::Remove(RootsHandle);
        RootsHandle = 0;
    }
    ReleaseDelegates();
    for (auto& Entry : Wrappers)
    {
        // Resetting a handle also cancels its weak callback, so V8 cannot call OnWrapperCollected
        // with a wrapper that the clear below frees.
        Entry.second->Handle.Reset();
    }
    Wrappers.clear();
    WrapperOfObject.clear();
    Types.clear();
    ClassFunctions.clear();
    ClassTemplates.clear();
    MulticastTemplate.Reset();
    ObjectTemplate.Reset();
    RefPrototype.Reset();
    ClassKey.Reset();
    Context.Reset();
}

// Returns the existing wrapper while there is one, so the same native object compares equal with
// === in script. Null and invalid objects become script null.
v8::Local<v8::Value> FReflectionBridge::WrapObject(UObject* Object)
{
    if (!IsValid(Object))
    {
        return v8::Null(Isolate);
    }
    const auto Found = WrapperOfObject.find(Object);
    // A dead object's slot may hold a new object at the same address: that one gets its own wrapper.
    if (Found != WrapperOfObject.end() && Found->second->Object.Get() == Object)
    {
        return v8::Local<v8::Object>::New(Isolate, Found->second->Handle);
    }
    const v8::Local<v8::Context> Current = GetContext();
    // Called for its side effect: it makes and tags the constructor, so that a script reaching it
    // through the instance's `constructor` gets a function ClassFromFunction recognises.
    GetClassFunction(Object->GetClass());
    v8::Local<v8::Object> Instance;
    if (!GetClassTemplate(Object->GetClass())->InstanceTemplate()->NewInstance(Current).ToLocal(&Instance))
    {
        return v8::Null(Isolate);
    }
    // Not rooted: the object belongs to native code, and after its destruction the wrapper reports
    // an invalid object.
    BindWrapper(Instance, Object, false);
    return Instance;
}

// The flag separates two kinds of null: false means the value is no wrapper at all, true with a
// null result means a wrapper whose native object is gone or was never bound.
UObject* FReflectionBridge::UnwrapObject(v8::Local<v8::Value> Value, bool& bOutIsWrapper) const
{
    bOutIsWrapper = Value->IsObject() &&
                    v8::Local<v8::FunctionTemplate>::New(Isolate, ObjectTemplate)->HasInstance(Value);
    if (!bOutIsWrapper)
    {
        return nullptr;
    }
    // Reading field 0 is allowed only after the HasInstance test, which proves the object came
    // from a template that has the field.
    auto* Wrapper = static_cast<FWrapper*>(Value.As<v8::Object>()->GetAlignedPointerFromInternalField(0));
    return Wrapper ? Wrapper->Object.Get() : nullptr;
}

// Links both directions and hands ownership to Wrappers. Object must not be null, since its class
// name is read here.
void FReflectionBridge::BindWrapper(v8::Local<v8::Object> JsObject, UObject* Object, bool bRoot)
{
    auto Wrapper = std::make_unique<FWrapper>();
    Wrapper->Bridge = this;
    Wrapper->Key = Object;
    Wrapper->Object = Object;
    Wrapper->ClassName = Object->GetClass()->GetName();
    Wrapper->bRooted = bRoot;
    JsObject->SetAlignedPointerInInternalField(0, Wrapper.get());
    Wrapper->Handle.Reset(Isolate, JsObject);
    // From here on the garbage collector may take the script object; V8 then passes this FWrapper
    // to OnWrapperCollected.
    Wrapper->Handle.SetWeak(Wrapper.get(), &FReflectionBridge::OnWrapperCollected,
                            v8::WeakCallbackType::kParameter);
    // Assignment, not emplace: a dead object's entry at the same address must be replaced by the
    // new wrapper.
    WrapperOfObject[Object] = Wrapper.get();
    FWrapper* Key = Wrapper.get();
    Wrappers.emplace(Key, std::move(Wrapper));
}

void FReflectionBridge::OnWrapperCollected(const v8::WeakCallbackInfo<FWrapper>& Info)
{
    FWrapper* Wrapper = Info.GetParameter();
    // V8 requires the handle to be reset inside this callback, and other V8 calls are not allowed
    // here, so the rest touches only native maps.
    Wrapper->Handle.Reset();
    FReflectionBridge* Bridge = Wrapper->Bridge;
    const auto Found = Bridge->WrapperOfObject.find(Wrapper->Key);
    // The entry may already belong to a successor. If object A dies and B is created at the same
    // address and wrapped, the key leads to B's wrapper; collecting A's wrapper then must leave
    // that entry in place.
    if (Found != Bridge->WrapperOfObject.end() && Found->second == Wrapper)
    {
        Bridge->WrapperOfObject.erase(Found);
    }
    // Unroots an object made by `new`: the next native collection may destroy it.
    Bridge->Wrappers.erase(Wrapper);
}

// Builds the template for a class once, superclasses first by recursion. Only the class's own
// properties and member functions are added, since inherited ones are found along the prototype
// chain.
v8::Local<v8::FunctionTemplate> FReflectionBridge::GetClassTemplate(UClass* Class)
{
    const auto Found = ClassTemplates.find(Class);
    if (Found != ClassTemplates.end())
    {
        return v8::Local<v8::FunctionTemplate>::New(Isolate, Found->second);
    }
    ClassBindings.push_back(std::make_unique<FClassBinding>(FClassBinding{this, Class}));
    const v8::Local<v8::FunctionTemplate> Template = v8::FunctionTemplate::New(
        Isolate, &FCallbacks::Construct, v8::External::New(Isolate, ClassBindings.back().get()));
    Template->SetClassName(ToV8(Isolate, Class->GetName()));
    // One slot for the FWrapper pointer. The callbacks and UnwrapObject rely on it being there.
    Template->InstanceTemplate()->SetInternalFieldCount(1);
    if (UClass* Super = Class->GetSuperClass())
    {
        Template->Inherit(GetClassTemplate(Super));
    }
    // Makes V8 refuse a receiver that is not an instance of this class or of one derived from it,
    // so a getter borrowed with call() cannot run on an unrelated wrapper.
    const v8::Local<v8::Signature> Signature = v8::Signature::New(Isolate, Template);
    const v8::Local<v8::ObjectTemplate> Prototype = Template->PrototypeTemplate();
    const auto MakeBinding = [&](const FProperty* Property, const UFunction* Function)
    {
        MemberBindings.push_back(
            std::make_unique<FMemberBinding>(FMemberBinding{this, Property, Function, Class->GetName()}));
        return v8::External::New(Isolate, MemberBindings.back().get());
    };
    for (const std::unique_ptr<FProperty>& Property : Class->GetOwnProperties())
    {
        const v8::Local<v8::External> Data = MakeBinding(Property.get(), nullptr);
        Prototype->SetAccessorProperty(
            ToV8(Isolate, Property->GetName()),
            v8::FunctionTemplate::New(Isolate, &FCallbacks::GetProperty, Data, Signature, 0,
                                      v8::ConstructorBehavior::kThrow),
            v8::FunctionTemplate::New(Isolate, &FCallbacks::SetProperty, Data, Signature, 1,
                                      v8::ConstructorBehavior::kThrow));
    }
    for (const std::unique_ptr<UFunction>& Function : Class->GetOwnFunctions())
    {
        if (!Function->HasAnyFunctionFlags(EFunctionFlags::Static))
        {
            Prototype->Set(ToV8(Isolate, Function->GetName()),
                           v8::FunctionTemplate::New(Isolate, &FCallbacks::CallMember,
                                                     MakeBinding(nullptr, Function.get()), Signature,
                                                     Function->NumParms(), v8::ConstructorBehavior::kThrow));
        }
    }
    // Static functions of the class and its supers sit on the constructor itself.
    for (const UClass* Owner = Class; Owner; Owner = Owner->GetSuperClass())
    {
        for (const std::unique_ptr<UFunction>& Function : Owner->GetOwnFunctions())
        {
            // A super's static shadowed by one of the same name nearer the class is left out.
            if (Function->HasAnyFunctionFlags(EFunctionFlags::Static) &&
                Class->FindFunctionByName(Function->GetName()) == Function.get())
            {
                Template->Set(ToV8(Isolate, Function->GetName()),
                              v8::FunctionTemplate::New(
                                  Isolate, &FCallbacks::CallStatic, MakeBinding(nullptr, Function.get()), {},
                                  Function->NumParms(), v8::ConstructorBehavior::kThrow));
            }
        }
    }
    ClassTemplates.emplace(Class, v8::Global<v8::FunctionTemplate>(Isolate, Template));
    return Template;
}

// Gives the one constructor per class for this context, tagged with its UClass so that
// ClassFromFunction can go the other way.
v8::Local<v8::Function> FReflectionBridge::GetClassFunction(UClass* Class)
{
    const auto Found = ClassFunctions.find(Class);
    if (Found != ClassFunctions.end())
    {
        return v8::Local<v8::Function>::New(Isolate, Found->second);
    }
    const v8::Local<v8::Context> Current = GetContext();
    const v8::Local<v8::Function> Function = GetClassTemplate(Class)->GetFunction(Current).ToLocalChecked();
    Function
        ->SetPrivate(Current, v8::Local<v8::Private>::New(Isolate, ClassKey),
                     v8::External::New(Isolate, Class))
        .Check();
    ClassFunctions.emplace(Class, v8::Global<v8::Function>(Isolate, Function));
    return Function;
}

// Maps a constructor back to its class. Any function that GetClassFunction did not tag lacks the
// private value and gives null, as does a value that is no function.
UClass* FReflectionBridge::ClassFromFunction(v8::Local<v8::Value> Value) const
{
    if (!Value->IsFunction())
    {
        return nullptr;
    }
    v8::Local<v8::Value> Data;
    if (!Value.As<v8::Object>()
             ->GetPrivate(GetContext(), v8::Local<v8::Private>::New(Isolate, ClassKey))
             .ToLocal(&Data) ||
        !Data->IsExternal())
    {
        return nullptr;
    }
    return static_cast<UClass*>(Data.As<v8::External>()->Value());
}

// Finds a class or enum by its bare name; the first match in iteration order is kept under that
// name. A miss is not cached, so it scans every field object again next time, but a type that
// appears later can still be found.
v8::Local<v8::Value> FReflectionBridge::FindType(const FString& Name)
{
    const auto Found = Types.find(Name);
    if (Found != Types.end())
    {
        return v8::Local<v8::Value>::New(Isolate, Found->second);
    }
    for (FObjectIterator It(UField::StaticClass()); It; ++It)
    {
        if ((*It)->GetName() != Name)
        {
            continue;
        }
        v8::Local<v8::Value> Type;
        if (UClass* Class = Cast<UClass>(*It))
        {
            Type = GetClassFunction(Class);
        }
        else if (const UEnum* Enum = Cast<UEnum>(*It))
        {
            Type = MakeEnumObject(*Enum);
        }
        else
        {
            // Other fields, such as functions, can share the name; the search goes on past them.
            continue;
        }
        Types.emplace(Name, v8::Global<v8::Value>(Isolate, Type));
        return Type;
    }
    return {};
}

// Builds a plain object from names to numbers: entries Red = 0 and Green = 1 give { Red: 0, Green:
// 1 }. It is frozen last, because a frozen object takes no new properties, and the cached object
// is shared by all scripts in the context.
v8::Local<v8::Object> FReflectionBridge::MakeEnumObject(const UEnum& Enum)
{
    const v8::Local<v8::Context> Current = GetContext();
    const v8::Local<v8::Object> Object = v8::Object::New(Isolate);
    for (int32 Index = 0; Index < Enum.NumEnums(); ++Index)
    {
        Object
            ->CreateDataProperty(Current, ToV8(Isolate, Enum.GetNameStringByIndex(Index)),
                                 v8::Number::New(Isolate, static_cast<double>(Enum.GetValueByIndex(Index))))
            .Check();
    }
    Object->SetIntegrityLevel(Current, v8::IntegrityLevel::kFrozen).Check();
    return Object;
}

// Recognises a box by the identity of its prototype, so an object that merely has a `value`
// property does not count unless it shares that prototype.
bool FReflectionBridge::IsRefBox(v8::Local<v8::Value> Value) const
{
    return Value->IsObject() && !RefPrototype.IsEmpty() &&
           Value.As<v8::Object>()->GetPrototype()->StrictEquals(
               v8::Local<v8::Value>::New(Isolate, RefPrototype));
}

// The returned factory captures nothing and touches V8 only when called, so FNodeProcess can hold
// it as its default before V8 is initialised. Each call makes a separate bridge for the given
// context.
FJsNativeBridgeFactory MakeReflectionBridgeFactory()
{
    return [](v8::Isolate* Isolate, v8::Local<v8::Context> Context) -> std::unique_ptr<IJsNativeBridge>
    { return std::make_unique<FReflectionBridge>(Isolate, Context); };
}
} // namespace puerts
