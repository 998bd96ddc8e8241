/*
 * Gives each object its identity and its lifetime steps. The constructor takes name, outer, class
 * and flags from the context's pending entry and registers the object, and the destructor undoes
 * the registration. Path, package, typed outer and world queries climb the outer chain.
 * Destruction goes through BeginDestroy and then FinishDestroy, each guarded by a flag so it runs
 * once.
 */
#include "UObject/Object.h"

#include "CoreUObjectLog.h"
#include "UObject/Class.h"
#include "UObject/ObjectContext.h"
#include "UObject/Package.h"
#include "UObject/ReflectedValue.h"

UObject::UObject()
{
    FUObjectContext& Context = GetObjectContext();
    if (Context.PendingObjects.empty())
    {
        // Objects must come from NewObject so that name, outer and class are known.
        UE_LOG(LogUObject, Fatal, "A UObject was constructed without NewObject");
    }
    // Pending entries form a stack. This base constructor takes its entry before any derived
    // constructor body runs, so objects created there push and pop entries of their own.
    FPendingObject Pending = std::move(Context.PendingObjects.back());
    Context.PendingObjects.pop_back();
    Name = std::move(Pending.Name);
    Outer = Pending.Outer;
    Class = Pending.Class;
    Flags = Pending.Flags;
    // Registration comes last because the name table key is built from the outer and name set
    // above.
    Context.Register(this);
}

UObject::~UObject()
{
    // The name still exists at this point. The outer may already have been deleted in the same
    // collection, but only its address is used as a key.
    GetObjectContext().Unregister(this);
}

FString UObject::GetPathName() const
{
    if (!Outer)
    {
        return Name;
    }
    const UClass* PackageClass = UPackage::StaticClass();
    // Subobjects of a package's top-level objects use ':' so their paths stay unambiguous.
    const bool bSubobject = Outer->GetClass() != PackageClass && Outer->GetOuter() &&
                            Outer->GetOuter()->GetClass() == PackageClass;
    // For package /Game/Chair with top-level object Chair, a child Mesh becomes
    // /Game/Chair.Chair:Mesh. A child Part of Mesh gets a dot again, giving
    // /Game/Chair.Chair:Mesh.Part.
    return Outer->GetPathName() + (bSubobject ? ":" : ".") + Name;
}

UPackage* UObject::GetPackage() const
{
    const UObject* Top = this;
    while (Top->Outer)
    {
        Top = Top->Outer;
    }
    // The outermost object need not be a package; in that case the result is null.
    return Top->IsA(UPackage::StaticClass()) ? static_cast<UPackage*>(const_cast<UObject*>(Top)) : nullptr;
}

UObject* UObject::GetTypedOuter(const UClass* Target) const
{
    // The search starts at the outer, so an object never returns itself even if it matches Target.
    for (UObject* Current = Outer; Current; Current = Current->Outer)
    {
        if (Current->IsA(Target))
        {
            return Current;
        }
    }
    return nullptr;
}

UWorld* UObject::GetWorld() const
{
    return Outer ? Outer->GetWorld() : nullptr;
}

bool UObject::IsA(const UClass* SomeBase) const
{
    // Class is null for the object system's first objects until bootstrap fills it in, so it is
    // tested here.
    return Class && SomeBase && Class->IsChildOf(SomeBase);
}

void UObject::AddToRoot()
{
    InternalFlags |= EInternalObjectFlags::RootSet;
}

void UObject::RemoveFromRoot()
{
    // Native objects keep their root flag, as the object system holds plain pointers to them for
    // the whole run.
    if (!HasAnyInternalFlags(EInternalObjectFlags::Native))
    {
        InternalFlags &= ~EInternalObjectFlags::RootSet;
    }
}

void UObject::MarkAsGarbage()
{
    // A strong pointer keeps the memory, not the validity: a strongly held object still becomes
    // garbage and is freed once its last strong pointer lets go.
    if (IsRooted() || HasAnyFlags(RF_ClassDefaultObject))
    {
        UE_LOG(LogUObject, Warning, "MarkAsGarbage refused for %s: it is rooted or a class default",
               GetPathName());
        return;
    }
    InternalFlags |= EInternalObjectFlags::Garbage;
}

bool UObject::ConditionalBeginDestroy()
{
    if (HasAnyFlags(RF_BeginDestroyed))
    {
        return false;
    }
    // The flag is set before the virtual call, so a call back into this function from BeginDestroy
    // returns false instead of recursing.
    SetFlags(RF_BeginDestroyed);
    // An object on its way out must not be handed out again by weak pointers or references.
    if (!IsRooted() && GetObjectContext().Objects[InternalIndex].StrongRefs == 0)
    {
        InternalFlags |= EInternalObjectFlags::Garbage;
    }
    BeginDestroy();
    return true;
}

bool UObject::ConditionalFinishDestroy()
{
    // Finishing is refused until destruction has begun, and refused again once it is done.
    if (HasAnyFlags(RF_FinishDestroyed) || !HasAnyFlags(RF_BeginDestroyed))
    {
        return false;
    }
    SetFlags(RF_FinishDestroyed);
    FinishDestroy();
    return true;
}

UFunction* UObject::FindFunction(const FString& FunctionName) const
{
    return Class ? Class->FindFunctionByName(FunctionName) : nullptr;
}

bool UObject::CallFunctionByName(const FString& FunctionName, std::vector<FReflectedValue>& InOutArgs,
                                 FReflectedValue* OutReturn, FString* OutError)
{
    const UFunction* Function = FindFunction(FunctionName);
    if (!Function)
    {
        if (OutError)
        {
            *OutError = "no function " + FunctionName + " on " + (Class ? Class->GetName() : FString("?"));
        }
        return false;
    }
    return Function->Invoke(this, InOutArgs, OutReturn, OutError);
}

bool UObject::ProcessEvent(UFunction* Function, std::vector<FReflectedValue>* InOutArgs)
{
    if (!Function)
    {
        return false;
    }
    std::vector<FReflectedValue> NoArgs;
    // A null argument list is passed on as an empty one, and Invoke's result is returned
    // unchanged.
    return Function->Invoke(this, InOutArgs ? *InOutArgs : NoArgs);
}

// The collector visits reflected reference properties by itself, so an override needs to report
// only references held elsewhere.
void UObject::AddReferencedObjects(FReferenceCollector&) {}

void UObject::BeginDestroy() {}

void UObject::FinishDestroy() {}
