// Creating and finding objects: NewObject, the transient package, FindObject by path, and the
// asset registry LoadObject reads. Game thread.
#pragma once
#include "CoreTypes.h"
#include "UObject/Class.h"
#include "UObject/Object.h"
#include <string>

class UPackage;

// The outer of objects made without one; never collected.
UPackage* GetTransientPackage();

// Makes an object of Class (which must not be abstract) inside Outer (the transient package
// when null). An empty or taken name becomes "<Name>_<N>", unique within the outer. Null (with
// a log line) when Class is null or abstract.
UObject* StaticConstructObject(UClass* Class, UObject* Outer, const FString& Name, EObjectFlags Flags);

template <class T> T* NewObject(UObject* Outer = nullptr)
{
    return static_cast<T*>(StaticConstructObject(T::StaticClass(), Outer, FString(), RF_NoFlags));
}

template <class T> T* NewObject(UObject* Outer, const FString& Name, EObjectFlags Flags = RF_NoFlags)
{
    return static_cast<T*>(StaticConstructObject(T::StaticClass(), Outer, Name, Flags));
}

template <class T> T* NewObject(UObject* Outer, const char* Name, EObjectFlags Flags = RF_NoFlags)
{
    return NewObject<T>(Outer, FString(Name ? Name : ""), Flags);
}

// Class must be T or derive from it; null otherwise.
template <class T>
T* NewObject(UObject* Outer, UClass* Class, const FString& Name = FString(), EObjectFlags Flags = RF_NoFlags)
{
    if (!Class || !Class->IsChildOf(T::StaticClass()))
    {
        return nullptr;
    }
    return static_cast<T*>(StaticConstructObject(Class, Outer, Name, Flags));
}

// With Outer null, Name is a full path ("/Script/Module.Class", "/Engine/Transient.Foo_0");
// otherwise a name inside Outer. Only live objects of Class (or a subclass) are found.
UObject* StaticFindObject(const UClass* Class, const UObject* Outer, const FString& Name);

template <class T> T* FindObject(const UObject* Outer, const FString& Name)
{
    return static_cast<T*>(StaticFindObject(T::StaticClass(), Outer, Name));
}

// Finds a registered asset or a live object by path ("/Game/Mesh.Mesh" or
// "StaticMesh'/Game/Mesh.Mesh'"); otherwise, with Outer null, reads the package file FileName, or
// the one a "/Game/..." path names, through the package loader (when one is set) and registers
// the object under its path. Null when absent, unreadable or of another class.
UObject* StaticLoadObject(const UClass* Class, const UObject* Outer, const FString& Name,
                          const FString& FileName = FString());

template <class T> T* LoadObject(const UObject* Outer, const FString& Name)
{
    return static_cast<T*>(StaticLoadObject(T::StaticClass(), Outer, Name));
}

// Registered assets stay alive until unregistered. A path can hold one asset; registering a
// second replaces the first.
void RegisterAsset(const FString& Path, UObject* Asset);
void UnregisterAsset(const FString& Path);

// A registered asset by path (class-quoted form accepted); never loads. Null when absent.
UObject* FindRegisteredAsset(const FString& Path);

// Reads one package file into an object; the module that knows the asset classes sets it at
// start-up. ObjectPath is "/Game/Dir/Name.Name"; FileName, when not empty, is the file to read.
using FPackageLoadFunction = UObject* (*)(const UClass* Class, const FString& ObjectPath,
                                          const FString& FileName);
void SetPackageLoadFunction(FPackageLoadFunction Function);
