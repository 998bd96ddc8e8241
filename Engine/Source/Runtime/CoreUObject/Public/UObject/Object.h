// UObject: the base of every reflected, garbage-collected engine object. Game thread only.
#pragma once
#include "CoreTypes.h"
#include "UObject/ObjectMacros.h"
#include <string>
#include <vector>

class FReferenceCollector;
class FReflectedValue;
class UFunction;
class UPackage;
class UWorld;
class FProperty;

class UObject
{
public:
    // Objects are made by NewObject, which hands name, outer, class and flags to this constructor.
    UObject();
    virtual ~UObject();
    UObject(const UObject&) = delete;
    UObject& operator=(const UObject&) = delete;

    static UClass* StaticClass();

    const FString& GetName() const { return Name; }
    // "/Script/Module.Class", "/Engine/Transient.Object_3", "Package.Outer:Inner" for subobjects.
    FString GetPathName() const;
    UObject* GetOuter() const { return Outer; }
    UClass* GetClass() const { return Class; }
    UPackage* GetPackage() const;
    UObject* GetTypedOuter(const UClass* Target) const;
    template <class T> T* GetTypedOuter() const;
    // The world this object belongs to, found through the outer chain; worlds answer themselves.
    virtual UWorld* GetWorld() const;
    // Index in the object array; stable while the object lives, reused after it is destroyed.
    int32 GetUniqueID() const { return InternalIndex; }

    bool IsA(const UClass* SomeBase) const;
    template <class T> bool IsA() const { return IsA(T::StaticClass()); }

    EObjectFlags GetFlags() const { return Flags; }
    bool HasAnyFlags(EObjectFlags Test) const { return (Flags & Test) != RF_NoFlags; }
    void SetFlags(EObjectFlags NewFlags) { Flags |= NewFlags; }
    void ClearFlags(EObjectFlags OldFlags) { Flags &= ~OldFlags; }
    bool HasAnyInternalFlags(EInternalObjectFlags Test) const { return EnumHasAnyFlags(InternalFlags, Test); }

    // Root-set objects survive every collection until removed again.
    void AddToRoot();
    void RemoveFromRoot();
    bool IsRooted() const { return HasAnyInternalFlags(EInternalObjectFlags::RootSet); }
    // Garbage objects read as invalid at once; references to them are cleared by the next
    // collection, which then destroys them. Refused (with a log line) for rooted objects.
    void MarkAsGarbage();
    bool IsGarbage() const { return HasAnyInternalFlags(EInternalObjectFlags::Garbage); }
    bool IsUnreachable() const { return HasAnyInternalFlags(EInternalObjectFlags::Unreachable); }

    // Run BeginDestroy / FinishDestroy once each; false when already done.
    bool ConditionalBeginDestroy();
    bool ConditionalFinishDestroy();

    // Reflected function of this object's class or a super class, or null.
    UFunction* FindFunction(const FString& FunctionName) const;
    // Calls a reflected function by name with script values; out parameters are written back
    // into InOutArgs. False (with OutError) when the function is missing or arguments do not fit.
    bool CallFunctionByName(const FString& FunctionName, std::vector<FReflectedValue>& InOutArgs,
                            FReflectedValue* OutReturn = nullptr, FString* OutError = nullptr);
    // Calls Function on this object with optional arguments; false when it is null or fails.
    bool ProcessEvent(UFunction* Function, std::vector<FReflectedValue>* InOutArgs);

    // Objects that exist only while editing content; none do in a running program.
    virtual bool IsEditorOnly() const { return false; }

    // Reports references the reflected properties do not show; call Super's version.
    virtual void AddReferencedObjects(FReferenceCollector& Collector);

protected:
    // Called by the garbage collector before the object is deleted; call Super's version.
    virtual void BeginDestroy();
    virtual void FinishDestroy();

private:
    friend struct FUObjectContext;
    friend class FUObjectInternals;

    FString Name;
    UObject* Outer = nullptr;
    UClass* Class = nullptr;
    EObjectFlags Flags = RF_NoFlags;
    EInternalObjectFlags InternalFlags = EInternalObjectFlags::None;
    int32 InternalIndex = INDEX_NONE;
};

// True for a live object that is neither garbage nor waiting for destruction.
inline bool IsValid(const UObject* Object)
{
    return Object &&
           !Object->HasAnyInternalFlags(EInternalObjectFlags::Garbage | EInternalObjectFlags::Unreachable);
}

template <class T> T* Cast(UObject* Object)
{
    return Object && Object->IsA(T::StaticClass()) ? static_cast<T*>(Object) : nullptr;
}

template <class T> const T* Cast(const UObject* Object)
{
    return Object && Object->IsA(T::StaticClass()) ? static_cast<const T*>(Object) : nullptr;
}

template <class T> T* UObject::GetTypedOuter() const
{
    return static_cast<T*>(GetTypedOuter(T::StaticClass()));
}
