// Views on native mesh records. A view names a value inside a record by its path from the record
// (field, element, field, ...), so it stays right when a script replaces an array under it; reads go
// to the shared record, and the first write copies it, so what a native call returned is never
// changed behind its back.
#include "BridgeRecordViews.h"

#include "BridgeSupport.h"
#include "ReflectionBridge.h"

#include "UObject/Class.h"
#include "UObject/Property.h"
#include "UObject/ReflectedValue.h"

#include <string>
#include <unordered_map>
#include <vector>

namespace puerts
{
using namespace Bridge;

namespace
{
// The record itself: shared with the native value it came from until a script edits it.
struct FRecordRoot
{
    // Type of the bytes behind Shared or Owned; Write copies the record through this struct's
    // operations.
    const UScriptStruct* Struct = nullptr;
    // Set until the first write, then released, so an edited record no longer keeps the native
    // value alive.
    std::shared_ptr<const void> Shared;
    // Empty until the first write. From then on both Read and Write use this copy, for each view
    // that holds the same root.
    std::shared_ptr<void> Owned;
    v8::Isolate* Isolate = nullptr;
    // Amount reported to V8 when the record crossed. It is not recomputed after edits, because the
    // destructor must give back exactly what was added.
    int64 ExternalBytes = 0;

    // Runs when the last holder lets go. That can be a view or a reflected value made by
    // TryStructFromView, so the isolate must still be alive at that point.
    ~FRecordRoot()
    {
        if (ExternalBytes > 0)
            Isolate->AdjustAmountOfExternalAllocatedMemory(-ExternalBytes);
    }
    const void* Read() const { return Owned ? Owned.get() : Shared.get(); }
    void* Write()
    {
        if (!Owned)
        {
            // The copy reads from Shared, so it has to be made before Shared is reset. Later
            // writes find Owned set and edit it in place: a script that changes 1000 fields pays
            // for one copy. Pointers obtained from Read before this call do not point into the
            // copy and must be resolved again.
            Owned = Struct->GetOps().MakeCopy(Shared.get());
            Shared.reset();
        }
        return Owned.get();
    }
};

// One step of a path: the field Property of the struct reached so far, or (Index >= 0) element Index
// of the array Property reached so far.
struct FStep
{
    const FProperty* Property = nullptr;
    // -1 marks a field step. Zero or more makes Property the array itself, not its element
    // property, because Resolve needs the array's own accessors.
    int32 Index = -1;
};

// About the bytes a record holds, so the script heap's collector weighs views by what they keep.
int64 EstimateBytes(const UScriptStruct* Struct, const void* Data, int32 Depth = 0)
{
    // Counts array contents only; plain fields and structs held directly as fields add nothing. An
    // array of 1000 structs that are not viewed and an array of 3000 integers give 1000 * 16 +
    // 3000 * 8 = 40000.
    int64 Bytes = 0;
    for (const FProperty* Field : Struct->GetAllProperties())
    {
        if (Field->GetKind() != EPropertyKind::Array)
            continue;
        const auto* Array = static_cast<const FArrayProperty*>(Field);
        const void* Value = Field->ContainerPtrToValuePtr(Data);
        const int32 Num = Array->Num(Value);
        const FProperty* Inner = Array->GetInner();
        // Depth stops the descent into nested records: calls at depth 0 to 3 go into the elements,
        // and at depth 4 a struct array falls back to the flat 16 bytes per element.
        if (Inner->GetKind() == EPropertyKind::Struct && Depth < 4)
        {
            const UScriptStruct* InnerStruct = static_cast<const FStructProperty*>(Inner)->GetStruct();
            if (FRecordViews::IsViewedStruct(InnerStruct))
            {
                // Elements of viewed structs hold arrays of their own with differing lengths, so
                // each one is measured instead of multiplying one estimate by Num.
                for (int32 Index = 0; Index < Num; ++Index)
                    Bytes += EstimateBytes(InnerStruct, Array->GetElementPtr(Value, Index), Depth + 1);
                continue;
            }
            // Widened before multiplying: 200 million elements times 16 is 3.2 billion, more than
            // an int32 holds.
            Bytes += int64(Num) * 16;
            continue;
        }
        Bytes += int64(Num) * 8;
    }
    return Bytes;
}
} // namespace

// State behind one script object. The object's internal field 0 and the weak callback both hold
// its raw address, so an FView must not move; Live owns it through a unique_ptr until the object
// is collected.
struct FRecordViews::FView
{
    // Shared by the views reached from one record, so an edit through one of them shows in the
    // others.
    std::shared_ptr<FRecordRoot> Root;
    // Walked again from the start of the record on each access. No pointer into the record is kept
    // here, since a write may replace the whole record or an array inside it.
    std::vector<FStep> Steps;
    // What the path reaches: a struct (Struct set) or an array (Array set).
    const UScriptStruct* Struct = nullptr;
    const FArrayProperty* Array = nullptr;
    // Made weak in MakeView, so it tracks the script object without keeping it alive.
    v8::Global<v8::Object> Handle;
    // Lets the static OnCollected find the map that owns this view.
    FRecordViews::FImpl* Owner = nullptr;
};

// Turns script property access into reads and writes of record memory. Two templates carry the V8
// interceptors, one for structs and one for arrays. An interceptor takes the FView from its
// holder, resolves the path and either converts the value or hands out a longer path as a new
// view.
class FRecordViews::FImpl
{
public:
    explicit FImpl(FReflectionBridge& InBridge) : Bridge(InBridge), Isolate(InBridge.GetIsolate())
    {
        // The interceptors are static functions, so they get this object through the callback
        // data. Its address must therefore stay fixed, which holds because FRecordViews keeps it
        // behind a unique_ptr.
        const v8::Local<v8::External> Self = v8::External::New(Isolate, this);
        const v8::Local<v8::FunctionTemplate> StructClass = v8::FunctionTemplate::New(Isolate);
        // Slot 0 holds the FView pointer. Having an internal field also makes IsPlainObject refuse
        // a view, so conversions cannot mistake it for an ordinary object of fields.
        StructClass->InstanceTemplate()->SetInternalFieldCount(1);
        // Symbols bypass the handler and take the ordinary lookup. The null slot is the deleter.
        StructClass->InstanceTemplate()->SetHandler(v8::NamedPropertyHandlerConfiguration(
            &GetField, &SetField, &QueryField, nullptr, &EnumerateFields, Self,
            v8::PropertyHandlerFlags::kOnlyInterceptStrings));
        StructTemplate.Reset(Isolate, StructClass);
        const v8::Local<v8::FunctionTemplate> ArrayClass = v8::FunctionTemplate::New(Isolate);
        ArrayClass->InstanceTemplate()->SetInternalFieldCount(1);
        // Named handlers cover length alone and list no names; the indices come from the indexed
        // handler below. Symbol lookups pass by, so Symbol.iterator is found on the array
        // prototype.
        ArrayClass->InstanceTemplate()->SetHandler(v8::NamedPropertyHandlerConfiguration(
            &GetArrayName, &SetArrayName, &QueryArrayName, nullptr, nullptr, Self,
            v8::PropertyHandlerFlags::kOnlyInterceptStrings));
        ArrayClass->InstanceTemplate()->SetHandler(v8::IndexedPropertyHandlerConfiguration(
            &GetElement, &SetElement, &QueryElement, nullptr, &EnumerateElements, Self));
        ArrayTemplate.Reset(Isolate, ArrayClass);
        // Array views take the array methods (length, indices and iteration are the view's own).
        const v8::Local<v8::Context> Context = Bridge.GetContext();
        // Fetched once, so a script that later replaces the global Array does not affect views
        // made afterwards. The bridge's context must already exist when this constructor runs.
        const v8::Local<v8::Value> ArrayConstructor =
            Context->Global()->Get(Context, ToV8(Isolate, "Array")).ToLocalChecked();
        ArrayPrototype.Reset(Isolate, ArrayConstructor.As<v8::Object>()
                                          ->Get(Context, ToV8(Isolate, "prototype"))
                                          .ToLocalChecked()
                                          .As<v8::Object>());
    }

    ~FImpl()
    {
        // Resetting a weak handle cancels its callback, so OnCollected cannot run later for a view
        // that clear() has freed.
        for (auto& Entry : Live)
            Entry.second->Handle.Reset();
        Live.clear();
    }

    // Exactly one of Struct and Array is expected to be set; it picks the template and tells later
    // code what the path reaches. Each call creates a new script object, so reading the same field
    // twice gives two views that are not === to each other but reach the same memory.
    v8::Local<v8::Object> MakeView(std::shared_ptr<FRecordRoot> Root, std::vector<FStep> Steps,
                                   const UScriptStruct* Struct, const FArrayProperty* Array)
    {
        const v8::Local<v8::Context> Context = Bridge.GetContext();
        const v8::Local<v8::FunctionTemplate> Class = (Struct ? StructTemplate : ArrayTemplate).Get(Isolate);
        const v8::Local<v8::Object> Object = Class->InstanceTemplate()->NewInstance(Context).ToLocalChecked();
        // Generic methods such as map and forEach work through length and indices, which the
        // interceptors answer, so they run on a view as they do on a real array.
        if (Array)
            Object->SetPrototype(Context, ArrayPrototype.Get(Isolate)).Check();
        auto View = std::make_unique<FView>();
        View->Root = std::move(Root);
        View->Steps = std::move(Steps);
        View->Struct = Struct;
        View->Array = Array;
        View->Owner = this;
        View->Handle.Reset(Isolate, Object);
        View->Handle.SetWeak(View.get(), &OnCollected, v8::WeakCallbackType::kParameter);
        Object->SetAlignedPointerInInternalField(0, View.get());
        // Key for the map, so OnCollected can erase by address. Moving the unique_ptr leaves the
        // FView where it is, and the pointers stored above stay valid.
        FView* Raw = View.get();
        Live.emplace(Raw, std::move(View));
        return Object;
    }

    FView* ViewOf(v8::Local<v8::Value> Value) const
    {
        if (!Value->IsObject())
            return nullptr;
        const v8::Local<v8::Object> Object = Value.As<v8::Object>();
        // Checked before the internal field is read, because other native objects may keep
        // something else in that slot. The templates belong to this instance, so a view handed out
        // by another bridge is not recognized.
        if (!StructTemplate.Get(Isolate)->HasInstance(Object) &&
            !ArrayTemplate.Get(Isolate)->HasInstance(Object))
            return nullptr;
        return static_cast<FView*>(Object->GetAlignedPointerFromInternalField(0));
    }

    // The viewed value in place, or null when the path no longer leads anywhere (an element past
    // the end of an array a script shortened). bWrite copies a shared record first.
    static void* Resolve(const FView& View, bool bWrite)
    {
        // The path A[2].B is the steps {A, -1}, {A, 2}, {B, -1}: offset to array A, take its
        // element 2, offset to field B. The const_cast only serves the common return type; callers
        // that pass bWrite as false must treat the result as read-only.
        void* Ptr = bWrite ? View.Root->Write() : const_cast<void*>(View.Root->Read());
        for (const FStep& Step : View.Steps)
        {
            if (!Ptr)
                return nullptr;
            if (Step.Index < 0)
            {
                Ptr = Step.Property->ContainerPtrToValuePtr(Ptr);
                continue;
            }
            const auto* Array = static_cast<const FArrayProperty*>(Step.Property);
            // Checked on each access because the array may have been replaced since the view was
            // made. With length 2, a view of element 2 resolves to null; it works again if a
            // longer array is assigned.
            if (Step.Index >= Array->Num(Ptr))
                return nullptr;
            Ptr = Array->GetElementPtr(Ptr, Step.Index);
        }
        return Ptr;
    }

    // The script value of a value at Ptr described by Property, reached by Steps: a view for structs
    // and arrays of the record, the bridge's own conversion for everything else.
    v8::Local<v8::Value> ValueAt(const FView& From, std::vector<FStep> Steps, const FProperty& Property,
                                 const void* Ptr)
    {
        if (Property.GetKind() == EPropertyKind::Array)
        {
            const auto& Array = static_cast<const FArrayProperty&>(Property);
            // Byte arrays stay typed arrays, as they cross elsewhere.
            if (Array.GetInner()->GetKind() != EPropertyKind::UInt8 &&
                Array.GetInner()->GetKind() != EPropertyKind::Bool)
                return MakeView(From.Root, std::move(Steps), nullptr, &Array);
        }
        if (Property.GetKind() == EPropertyKind::Struct)
        {
            const UScriptStruct* Struct = static_cast<const FStructProperty&>(Property).GetStruct();
            // IsViewedStruct is not asked here: inside a record, a struct of any name becomes a
            // view unless it is a byte buffer. Otherwise Vertices[i].X = 1 would change a
            // temporary script object and not the record.
            if (!FReflectionBridge::IsByteBufferStruct(Struct))
                return MakeView(From.Root, std::move(Steps), Struct, nullptr);
        }
        // What comes back here is a snapshot. UInt8 and Bool arrays end up here too and are copied
        // by ToJs, so changing an element of the result does not reach the record until the array
        // is assigned back to its field.
        return Bridge.ToJs(Property, Property.GetValue(Ptr));
    }

    // Writes Value into the value at Ptr (already resolved for writing) as Property; throws on a bad
    // value and leaves the record as it was.
    bool WriteAt(const FProperty& Property, void* Ptr, v8::Local<v8::Value> Value, const FString& Where)
    {
        FReflectedValue Converted;
        FString Error;
        if (!Bridge.ToReflected(Property, Value, Converted, Error) ||
            !Property.SetValue(Ptr, Converted, Error))
        {
            ThrowTypeError(Isolate, Where + " " + Error);
            return false;
        }
        return true;
    }

    // Takes the value form of the callback info only. Query and enumerate callbacks carry other
    // info types and unpack the same External themselves.
    static FImpl& Self(const v8::PropertyCallbackInfo<v8::Value>& Info)
    {
        return *static_cast<FImpl*>(Info.Data().As<v8::External>()->Value());
    }
    // Holder is the object that carries the interceptor, while This may be a script object that
    // merely inherits from a view and has no internal field.
    template <typename TInfo> static FView* HolderView(const TInfo& Info)
    {
        return static_cast<FView*>(Info.Holder()->GetAlignedPointerFromInternalField(0));
    }

    // Struct views: the struct's fields.
    static void GetField(v8::Local<v8::Name> Name, const v8::PropertyCallbackInfo<v8::Value>& Info)
    {
        FImpl& Impl = Self(Info);
        FView* View = HolderView(Info);
        const FProperty* Field = View->Struct->FindPropertyByName(ToUtf8(Impl.Isolate, Name));
        // Leaving the return value unset tells V8 the access was not intercepted, so names such as
        // toString are still found on the prototype.
        if (!Field)
            return;
        const void* Ptr = Resolve(*View, false);
        if (!Ptr)
            return;
        std::vector<FStep> Steps = View->Steps;
        // Extends a copy of the path; the parent view keeps its own.
        Steps.push_back({Field, -1});
        Info.GetReturnValue().Set(
            Impl.ValueAt(*View, std::move(Steps), *Field, Field->ContainerPtrToValuePtr(Ptr)));
    }
    static void SetField(v8::Local<v8::Name> Name, v8::Local<v8::Value> Value,
                         const v8::PropertyCallbackInfo<v8::Value>& Info)
    {
        FImpl& Impl = Self(Info);
        FView* View = HolderView(Info);
        const FString FieldName = ToUtf8(Impl.Isolate, Name);
        const FProperty* Field = View->Struct->FindPropertyByName(FieldName);
        if (!Field)
            return;
        // Converted before the record is copied for writing, so a bad value changes nothing.
        FReflectedValue Converted;
        FString Error;
        // Conversion can run script through getters, and that script may edit this same record.
        // The write pointer is therefore resolved afterwards.
        if (!Impl.Bridge.ToReflected(*Field, Value, Converted, Error))
        {
            ThrowTypeError(Impl.Isolate, View->Struct->GetName() + "." + FieldName + " " + Error);
            // Setting a return value marks the store as handled; without it V8 would go on to
            // create an ordinary property on the view object.
            Info.GetReturnValue().Set(Value);
            return;
        }
        void* Ptr = Resolve(*View, true);
        if (!Ptr)
        {
            ThrowTypeError(Impl.Isolate, View->Struct->GetName() + "." + FieldName + ": the element is gone");
        }
        else if (!Field->SetValue(Field->ContainerPtrToValuePtr(Ptr), Converted, Error))
        {
            // Integer ranges are left to the property by ToReflected, so a number too large for
            // the field is reported here, after the record was copied for writing.
            ThrowTypeError(Impl.Isolate, View->Struct->GetName() + "." + FieldName + " " + Error);
        }
        Info.GetReturnValue().Set(Value);
    }
    static void QueryField(v8::Local<v8::Name> Name, const v8::PropertyCallbackInfo<v8::Integer>& Info)
    {
        FImpl& Impl = *static_cast<FImpl*>(Info.Data().As<v8::External>()->Value());
        // Answers from the struct type without resolving the path, so a view of a vanished element
        // still reports its fields, though they read as undefined. DontDelete without DontEnum
        // keeps the names visible to Object.keys.
        if (HolderView(Info)->Struct->FindPropertyByName(ToUtf8(Impl.Isolate, Name)))
            Info.GetReturnValue().Set(v8::Integer::New(Impl.Isolate, v8::DontDelete));
    }
    static void EnumerateFields(const v8::PropertyCallbackInfo<v8::Array>& Info)
    {
        FImpl& Impl = *static_cast<FImpl*>(Info.Data().As<v8::External>()->Value());
        const std::vector<const FProperty*> Fields = HolderView(Info)->Struct->GetAllProperties();
        const v8::Local<v8::Array> Names = v8::Array::New(Impl.Isolate, static_cast<int>(Fields.size()));
        const v8::Local<v8::Context> Context = Impl.Bridge.GetContext();
        for (size_t Index = 0; Index < Fields.size(); ++Index)
            Names->Set(Context, static_cast<uint32>(Index), ToV8(Impl.Isolate, Fields[Index]->GetName()))
                .Check();
        Info.GetReturnValue().Set(Names);
    }

    // Array views: length and elements.
    static int32 LengthOf(const FView& View)
    {
        const void* Ptr = Resolve(View, false);
        // A vanished array counts as empty, so loops over it end at once instead of throwing.
        return Ptr ? View.Array->Num(Ptr) : 0;
    }
    static void GetArrayName(v8::Local<v8::Name> Name, const v8::PropertyCallbackInfo<v8::Value>& Info)
    {
        FImpl& Impl = Self(Info);
        // Other names fall through to the array prototype, which is where the methods are found.
        if (ToUtf8(Impl.Isolate, Name) == "length")
            Info.GetReturnValue().Set(v8::Integer::New(Impl.Isolate, LengthOf(*HolderView(Info))));
    }
    static void SetArrayName(v8::Local<v8::Name> Name, v8::Local<v8::Value> Value,
                             const v8::PropertyCallbackInfo<v8::Value>& Info)
    {
        FImpl& Impl = Self(Info);
        // Only length is guarded. Methods that would resize the array, such as push, throw instead
        // of changing it.
        if (ToUtf8(Impl.Isolate, Name) != "length")
            return;
        ThrowTypeError(Impl.Isolate,
                       "a record's array keeps its length; assign the field a new array instead");
        Info.GetReturnValue().Set(Value);
    }
    static void QueryArrayName(v8::Local<v8::Name> Name, const v8::PropertyCallbackInfo<v8::Integer>& Info)
    {
        FImpl& Impl = *static_cast<FImpl*>(Info.Data().As<v8::External>()->Value());
        // Hidden from for-in and Object.keys, as on a real array.
        if (ToUtf8(Impl.Isolate, Name) == "length")
            Info.GetReturnValue().Set(v8::Integer::New(Impl.Isolate, v8::DontEnum | v8::DontDelete));
    }
    static void GetElement(uint32 Index, const v8::PropertyCallbackInfo<v8::Value>& Info)
    {
        FImpl& Impl = Self(Info);
        FView* View = HolderView(Info);
        const void* Ptr = Resolve(*View, false);
        // An index past the end is left unhandled and normally reads as undefined, like a real
        // array.
        if (!Ptr || Index >= static_cast<uint32>(View->Array->Num(Ptr)))
            return;
        const void* Element = View->Array->GetElementPtr(Ptr, static_cast<int32>(Index));
        std::vector<FStep> Steps = View->Steps;
        // Appends to the path of the array: for field A, whose path is {A, -1}, element 5 becomes
        // {A, -1}, {A, 5}.
        Steps.push_back({View->Array, static_cast<int32>(Index)});
        Info.GetReturnValue().Set(Impl.ValueAt(*View, std::move(Steps), *View->Array->GetInner(), Element));
    }
    static void SetElement(uint32 Index, v8::Local<v8::Value> Value,
                           const v8::PropertyCallbackInfo<v8::Value>& Info)
    {
        FImpl& Impl = Self(Info);
        FView* View = HolderView(Info);
        const int32 Length = LengthOf(*View);
        const FString Where = "element " + std::to_string(Index);
        // Index 3 on a length of 3 is refused, as is any index on a vanished array, whose length
        // is 0. Growing by index would need a resize, which views do not offer.
        if (Index >= static_cast<uint32>(Length))
        {
            ThrowTypeError(Impl.Isolate, Where + " is past the end (length " + std::to_string(Length) +
                                             "); assign the field a new array to grow it");
            Info.GetReturnValue().Set(Value);
            return;
        }
        const FProperty& Inner = *View->Array->GetInner();
        FReflectedValue Converted;
        FString Error;
        if (!Impl.Bridge.ToReflected(Inner, Value, Converted, Error))
        {
            ThrowTypeError(Impl.Isolate, Where + " " + Error);
            Info.GetReturnValue().Set(Value);
            return;
        }
        // The length check resolved the record for reading; this second walk makes the private
        // copy if needed and gives the element's address inside it.
        void* Ptr = Resolve(*View, true);
        if (Ptr &&
            !Inner.SetValue(View->Array->GetElementPtr(Ptr, static_cast<int32>(Index)), Converted, Error))
            ThrowTypeError(Impl.Isolate, Where + " " + Error);
        Info.GetReturnValue().Set(Value);
    }
    static void QueryElement(uint32 Index, const v8::PropertyCallbackInfo<v8::Integer>& Info)
    {
        FImpl& Impl = *static_cast<FImpl*>(Info.Data().As<v8::External>()->Value());
        // Indices past the end are reported as absent, so array methods that test for presence
        // agree with length.
        if (Index < static_cast<uint32>(LengthOf(*HolderView(Info))))
            Info.GetReturnValue().Set(v8::Integer::New(Impl.Isolate, v8::DontDelete));
    }
    static void EnumerateElements(const v8::PropertyCallbackInfo<v8::Array>& Info)
    {
        FImpl& Impl = *static_cast<FImpl*>(Info.Data().As<v8::External>()->Value());
        const int32 Length = LengthOf(*HolderView(Info));
        const v8::Local<v8::Array> Indices = v8::Array::New(Impl.Isolate, Length);
        const v8::Local<v8::Context> Context = Impl.Bridge.GetContext();
        for (int32 Index = 0; Index < Length; ++Index)
            Indices->Set(Context, static_cast<uint32>(Index), v8::Integer::New(Impl.Isolate, Index)).Check();
        Info.GetReturnValue().Set(Indices);
    }

    static void OnCollected(const v8::WeakCallbackInfo<FView>& Info)
    {
        FView* View = Info.GetParameter();
        // V8 requires the handle to be reset inside this callback. The erase then destroys the
        // view and, if it was the last holder, the record, so View must not be used after it.
        View->Handle.Reset();
        View->Owner->Live.erase(View);
    }

    // Borrowed, not owned: the interceptors use it for conversions, so the bridge must outlive
    // script access to the views.
    FReflectionBridge& Bridge;
    v8::Isolate* Isolate;
    // Both templates also serve as the type check in ViewOf.
    v8::Global<v8::FunctionTemplate> StructTemplate;
    v8::Global<v8::FunctionTemplate> ArrayTemplate;
    v8::Global<v8::Object> ArrayPrototype;
    // Owns the views. An entry leaves when its script object is collected or when this object is
    // destroyed.
    std::unordered_map<FView*, std::unique_ptr<FView>> Live;
};

FRecordViews::FRecordViews(FReflectionBridge& InBridge) : Impl(std::make_unique<FImpl>(InBridge)) {}

// Defined here because FImpl is an incomplete type in the header and the unique_ptr needs its full
// definition to delete it.
FRecordViews::~FRecordViews() = default;

bool FRecordViews::IsViewedStruct(const UScriptStruct* Struct)
{
    if (!Struct)
        return false;
    // Matches exact names, with and without the F prefix. Renaming one of these structs, or adding
    // one without listing it here, makes it cross as a plain script object; EstimateBytes also
    // uses this list to decide where to descend.
    const FString& Name = Struct->GetName();
    return Name == "FReturnedData" || Name == "FMeshInfo2" || Name == "FTempData" || Name == "FMeshData" ||
           Name == "ReturnedData" || Name == "MeshInfo2" || Name == "TempData" || Name == "MeshData";
}

v8::Local<v8::Value> FRecordViews::MakeRecordView(const UScriptStruct* Struct,
                                                  std::shared_ptr<const void> Data)
{
    // A fresh root per crossing: if the same native value is handed to script twice, edits to one
    // record do not show in the other.
    auto Root = std::make_shared<FRecordRoot>();
    Root->Struct = Struct;
    Root->Shared = std::move(Data);
    Root->Isolate = Impl->Isolate;
    // Data must not be null, since the estimate reads the arrays inside it; ToJs checks this
    // before calling.
    Root->ExternalBytes = EstimateBytes(Struct, Root->Read());
    if (Root->ExternalBytes > 0)
        Impl->Isolate->AdjustAmountOfExternalAllocatedMemory(Root->ExternalBytes);
    // An empty path stands for the whole record.
    return Impl->MakeView(std::move(Root), {}, Struct, nullptr);
}

bool FRecordViews::TryStructFromView(const UScriptStruct* Expected, v8::Local<v8::Value> Value,
                                     FReflectedValue& Out, FString& OutError, bool& bOutWasView)
{
    const FView* View = Impl->ViewOf(Value);
    // An array view counts as no view here. The caller then goes on to its ordinary checks, which
    // refuse it as a native object.
    bOutWasView = View && View->Struct;
    if (!bOutWasView)
        return true;
    // Compared by identity: a struct with the same fields but another type is refused.
    if (View->Struct != Expected)
    {
        OutError = "expects a " + Expected->GetName() + ", got a " + View->Struct->GetName();
        return false;
    }
    const void* Ptr = FImpl::Resolve(*View, false);
    if (!Ptr)
    {
        OutError = "got an element that is gone";
        return false;
    }
    // Shares the record: the callee takes its own copy of the struct, never one per element.
    Out = FReflectedValue::MakeStruct(Expected, std::shared_ptr<const void>(View->Root, Ptr));
    return true;
}

bool FRecordViews::TryArrayFromView(const FProperty& ArrayProperty, v8::Local<v8::Value> Value,
                                    FReflectedValue& Out, FString& OutError, bool& bOutWasView)
{
    const FView* View = Impl->ViewOf(Value);
    bOutWasView = View && View->Array;
    if (!bOutWasView)
        return true;
    const FProperty* Inner = static_cast<const FArrayProperty&>(ArrayProperty).GetInner();
    const FProperty* ViewInner = View->Array->GetInner();
    // The parameter and the record field have separate property objects, so the element kinds are
    // compared and, for structs, the struct types. A view of Int32 elements is refused where Float
    // elements are expected.
    const bool bSameElements = Inner->GetKind() == ViewInner->GetKind() &&
                               (Inner->GetKind() != EPropertyKind::Struct ||
                                static_cast<const FStructProperty*>(Inner)->GetStruct() ==
                                    static_cast<const FStructProperty*>(ViewInner)->GetStruct());
    const void* Ptr = FImpl::Resolve(*View, false);
    if (!bSameElements || !Ptr)
    {
        OutError =
            bSameElements ? FString("got an array that is gone") : FString("got an array of other elements");
        return false;
    }
    // Read through the view's own property, since that is the one describing the memory at Ptr.
    Out = View->Array->GetValue(Ptr);
    return true;
}
} // namespace puerts
