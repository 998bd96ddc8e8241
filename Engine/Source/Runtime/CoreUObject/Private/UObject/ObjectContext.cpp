/*
 * Creates and serves the one object context. The first GetObjectContext call allocates it and
 * builds the core package and the seven classes that describe the object system, linking their
 * class pointers afterwards because they depend on each other. From then on, constructors and
 * destructors keep the object array and the name table in step through Register and Unregister.
 * The iterator walks the same array and filters by flags and class.
 */
#include "UObject/ObjectContext.h"

#include "CoreUObjectLog.h"
#include "UObject/Class.h"
#include "UObject/Package.h"
#include "UObject/UObjectIterator.h"

namespace
{
FUObjectContext* GContext = nullptr;

// Makes an object before its class may exist, so the pending entry carries a null class that the
// caller must fill in later. The Native and RootSet flags keep it alive through every collection,
// and RemoveFromRoot leaves it rooted.
template <class T> T* ConstructBootstrapObject(FUObjectContext& Context, UObject* Outer, const FString& Name)
{
    // The UObject constructor run by the next line consumes this entry, so nothing may construct
    // another object in between.
    Context.PendingObjects.push_back({nullptr, Outer, Name, RF_Public});
    T* Object = new T();
    FUObjectInternals::SetInternalFlags(Object, EInternalObjectFlags::Native | EInternalObjectFlags::RootSet);
    return Object;
}

UClass* MakeBootstrapClass(FUObjectContext& Context, UPackage* Package, const char* Name, UClass* Super,
                           UClass::FConstructor Constructor)
{
    UClass* Class = ConstructBootstrapObject<UClass>(Context, Package, Name);
    // Super is stored as passed, so the parent class must have been made already.
    Class->SetSuperStruct(Super);
    Class->SetModuleName("CoreUObject");
    Class->SetConstructor(Constructor);
    return Class;
}

// The object system's own classes describe each other, so they are made by hand in one step
// before any other type registers.
void Bootstrap(FUObjectContext& Context)
{
    UPackage* Package = ConstructBootstrapObject<UPackage>(Context, nullptr, "/Script/CoreUObject");
    // Parents come before children: Object, then Field, then Struct, then Class. Moving a line
    // above its parent would pass a null superclass.
    Context.ObjectClass =
        MakeBootstrapClass(Context, Package, "Object", nullptr, [] { return new UObject(); });
    Context.FieldClass = MakeBootstrapClass(Context, Package, "Field", Context.ObjectClass,
                                            [] { return static_cast<UObject*>(new UField()); });
    Context.StructClass = MakeBootstrapClass(Context, Package, "Struct", Context.FieldClass,
                                             [] { return static_cast<UObject*>(new UStruct()); });
    Context.ClassClass = MakeBootstrapClass(Context, Package, "Class", Context.StructClass,
                                            [] { return static_cast<UObject*>(new UClass()); });
    Context.ScriptStructClass = MakeBootstrapClass(Context, Package, "ScriptStruct", Context.StructClass,
                                                   [] { return static_cast<UObject*>(new UScriptStruct()); });
    Context.EnumClass = MakeBootstrapClass(Context, Package, "Enum", Context.FieldClass,
                                           [] { return static_cast<UObject*>(new UEnum()); });
    Context.PackageClass = MakeBootstrapClass(Context, Package, "Package", Context.ObjectClass,
                                              [] { return static_cast<UObject*>(new UPackage()); });
    // Only now do the package and class descriptions exist, so the class pointers left null above
    // can be set. ClassClass is in the list as well and becomes its own class.
    FUObjectInternals::SetClass(Package, Context.PackageClass);
    for (UClass* Class : {Context.ObjectClass, Context.FieldClass, Context.StructClass, Context.ClassClass,
                          Context.ScriptStructClass, Context.EnumClass, Context.PackageClass})
    {
        FUObjectInternals::SetClass(Class, Context.ClassClass);
    }
    // This package is made after PackageClass, so its class can be set at once.
    Context.TransientPackage = ConstructBootstrapObject<UPackage>(Context, nullptr, "/Engine/Transient");
    FUObjectInternals::SetClass(Context.TransientPackage, Context.PackageClass);
}
} // namespace

FUObjectContext& GetObjectContext()
{
    if (!GContext)
    {
        // The pointer must be assigned before Bootstrap runs. The UObject constructor calls
        // GetObjectContext itself, and with a null pointer it would start a second bootstrap.
        GContext = new FUObjectContext();
        Bootstrap(*GContext);
    }
    return *GContext;
}

void FUObjectContext::Register(UObject* Object)
{
    Object->InternalIndex = Objects.Add(Object);
    // An existing entry with the same outer and name is overwritten, so the table names the latest
    // object.
    NameTable[{Object->Outer, Object->Name}] = Object;
}

void FUObjectContext::Unregister(UObject* Object)
{
    auto Found = NameTable.find({Object->Outer, Object->Name});
    // The entry is erased only if it still points to this object; another one may have taken the
    // same key since.
    if (Found != NameTable.end() && Found->second == Object)
    {
        NameTable.erase(Found);
    }
    const int32 Index = Object->InternalIndex;
    // The slot is freed only while it still holds this object, so a second call cannot free
    // another object's slot. The index is then reset to show that the object has none.
    if (Index >= 0 && Index < Objects.Num() && Objects[Index].Object.load() == Object)
    {
        Objects.Free(Index);
    }
    Object->InternalIndex = INDEX_NONE;
}

// Returns whatever is registered, garbage included; callers that need a live object must test for
// that.
UObject* FUObjectContext::FindByName(const UObject* Outer, const FString& Name) const
{
    auto Found = NameTable.find({Outer, Name});
    return Found != NameTable.end() ? Found->second : nullptr;
}

// These core classes come straight from the context, so asking for one is enough to trigger the
// bootstrap.
UClass* UObject::StaticClass()
{
    return GetObjectContext().ObjectClass;
}
UClass* UField::StaticClass()
{
    return GetObjectContext().FieldClass;
}
UClass* UStruct::StaticClass()
{
    return GetObjectContext().StructClass;
}
UClass* UClass::StaticClass()
{
    return GetObjectContext().ClassClass;
}
UClass* UScriptStruct::StaticClass()
{
    return GetObjectContext().ScriptStructClass;
}
UClass* UEnum::StaticClass()
{
    return GetObjectContext().EnumClass;
}
UClass* UPackage::StaticClass()
{
    return GetObjectContext().PackageClass;
}

UPackage* GetTransientPackage()
{
    return GetObjectContext().TransientPackage;
}

namespace ObjectArrayAccess
{
int32 Num()
{
    return GetObjectContext().Objects.Num();
}

UObject* At(int32 Index)
{
    const FUObjectContext& Context = GetObjectContext();
    // A freed slot holds null, so callers must expect null even for an index below Num().
    return Index >= 0 && Index < Context.Objects.Num() ? Context.Objects[Index].Object.load() : nullptr;
}
} // namespace ObjectArrayAccess

// Unreachable objects are excluded whatever the caller passes, as they are about to be deleted.
// The first Advance puts the iterator on its first match, or on null if there is none.
FObjectIterator::FObjectIterator(const UClass* InClass, bool bInIncludeDerived, EObjectFlags InExclusionFlags,
                                 EInternalObjectFlags InInternalExclusionFlags)
    : Class(InClass), bIncludeDerived(bInIncludeDerived), ExclusionFlags(InExclusionFlags),
      InternalExclusionFlags(InInternalExclusionFlags | EInternalObjectFlags::Unreachable)
{
    Advance();
}

void FObjectIterator::Advance()
{
    Current = nullptr;
    // The count is read at each step, so objects added during a loop can still be visited if their
    // slot lies ahead.
    const int32 Count = ObjectArrayAccess::Num();
    while (++Index < Count)
    {
        UObject* Object = ObjectArrayAccess::At(Index);
        if (!Object || Object->HasAnyFlags(ExclusionFlags) ||
            Object->HasAnyInternalFlags(InternalExclusionFlags))
        {
            continue;
        }
        // With derived classes included an IsA match is enough; otherwise the class must be
        // exactly the same. A null Class accepts every object.
        if (Class && (bIncludeDerived ? !Object->IsA(Class) : Object->GetClass() != Class))
        {
            continue;
        }
        Current = Object;
        return;
    }
}
