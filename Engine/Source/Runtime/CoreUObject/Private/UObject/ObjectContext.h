// The object system's process-wide state: the object array, the name table, construction
// hand-over, assets, native GC roots and collection state. One owner, reached through
// GetObjectContext(). Game thread.
#pragma once
#include "CoreTypes.h"
#include "UObject/GarbageCollection.h"
#include "UObject/Object.h"
#include "UObject/ObjectArray.h"
#include <atomic>
#include <functional>
#include <map>
#include <unordered_map>
#include <vector>

class UPackage;

struct FObjectNameKey
{
    const UObject* Outer;
    FString Name;
    bool operator==(const FObjectNameKey&) const = default;
};

struct FObjectNameKeyHash
{
    size_t operator()(const FObjectNameKey& Key) const
    {
        return std::hash<const void*>()(Key.Outer) ^ (std::hash<FString>()(Key.Name) * 31u);
    }
};

// What StaticConstructObject hands to the UObject constructor.
struct FPendingObject
{
    UClass* Class;
    UObject* Outer;
    FString Name;
    EObjectFlags Flags;
};

struct FUObjectContext
{
    FObjectArray Objects;
    std::unordered_map<FObjectNameKey, UObject*, FObjectNameKeyHash> NameTable;
    std::vector<FPendingObject> PendingObjects;

    std::map<FString, UObject*> Assets;
    std::map<FGCRoots::FHandle, FGCRoots::FReferencer> Referencers;
    FGCRoots::FHandle NextReferencerHandle = 1;
    // Guards may be taken and released on any thread.
    std::atomic<int32> GCHoldCount = 0;
    bool bGCRequested = false;
    bool bCollecting = false;
    int32 GCCount = 0;

    UPackage* TransientPackage = nullptr;

    // Classes of the object system itself, made before anything else can be.
    UClass* ObjectClass = nullptr;
    UClass* FieldClass = nullptr;
    UClass* StructClass = nullptr;
    UClass* ClassClass = nullptr;
    UClass* ScriptStructClass = nullptr;
    UClass* EnumClass = nullptr;
    UClass* PackageClass = nullptr;

    void Register(UObject* Object);
    void Unregister(UObject* Object);
    UObject* FindByName(const UObject* Outer, const FString& Name) const;
};

// Made on first use, during static initialisation of the first reflected type; never freed, so
// objects still alive at exit can be torn down in any order without touching freed state.
FUObjectContext& GetObjectContext();

// Reaches UObject's private state for the object system's own code.
class FUObjectInternals
{
public:
    static void SetClass(UObject* Object, UClass* Class) { Object->Class = Class; }
    static void SetInternalFlags(UObject* Object, EInternalObjectFlags Flags)
    {
        Object->InternalFlags |= Flags;
    }
    static void ClearInternalFlags(UObject* Object, EInternalObjectFlags Flags)
    {
        Object->InternalFlags &= ~Flags;
    }
    static int32 GetIndex(const UObject* Object) { return Object->InternalIndex; }
    static void BeginDestroy(UObject* Object) { Object->BeginDestroy(); }
    static void FinishDestroy(UObject* Object) { Object->FinishDestroy(); }
};
