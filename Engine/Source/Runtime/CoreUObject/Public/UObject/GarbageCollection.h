// Mark-and-sweep garbage collection over the object array. Marks from the root set, strong
// pointers, registered roots and assets, follows the outer chain, reflected object properties
// and AddReferencedObjects; destroys the rest (BeginDestroy, FinishDestroy, delete). Game thread.
#pragma once
#include "CoreTypes.h"
#include "UObject/ObjectMacros.h"
#include <functional>
#include <type_traits>
#include <vector>

class UObject;

class FReferenceCollector
{
public:
    virtual ~FReferenceCollector() = default;
    // Keeps Object alive; a reference to a garbage object is cleared instead.
    virtual void AddReferencedObject(UObject*& Object) = 0;
    // Keeps Object alive where the reference cannot be cleared (e.g. a set element).
    virtual void AddStableReference(const UObject* Object) = 0;

    template <class T>
    requires(std::is_convertible_v<T*, const UObject*> &&
             !std::is_same_v<std::remove_cv_t<T>, UObject>) void AddReferencedObject(T*& Object)
    {
        UObject* Base = const_cast<UObject*>(static_cast<const UObject*>(Object));
        AddReferencedObject(Base);
        if (!Base)
        {
            Object = nullptr;
        }
    }
    template <class T> void AddReferencedObjects(std::vector<T*>& Objects)
    {
        for (T*& Object : Objects)
        {
            AddReferencedObject(Object);
        }
    }
};

// Native owners that keep objects alive without being objects themselves (engine, worlds).
class FGCRoots
{
public:
    using FHandle = uint64;
    using FReferencer = std::function<void(FReferenceCollector&)>;
    // The callback runs at every collection while registered.
    static FHandle Add(FReferencer Referencer);
    static void Remove(FHandle Handle);
};

// Runs a collection now, or, while a collection is held off or already running, requests one.
// Objects carrying any of KeepFlags survive. Returns true when it ran.
bool CollectGarbage(EObjectFlags KeepFlags = RF_NoFlags, bool bPerformFullPurge = true);
// Requests a collection; the next ConditionalCollectGarbage runs it. Purges are always full here.
void ForceGarbageCollection(bool bFullPurge = false);
// Runs a requested collection at once; the engine calls it each frame. True when one ran.
bool ConditionalCollectGarbage();
bool IsGarbageCollectionRequested();
bool IsGarbageCollecting();
// Number of collections run so far.
int32 GetGarbageCollectionCount();

// While any guard lives, collections wait; a request made meanwhile runs when the last goes, if
// that is on the game thread, else at the next ConditionalCollectGarbage. Any thread.
class FGCScopeGuard
{
public:
    FGCScopeGuard();
    ~FGCScopeGuard();
    FGCScopeGuard(const FGCScopeGuard&) = delete;
    FGCScopeGuard& operator=(const FGCScopeGuard&) = delete;
};
