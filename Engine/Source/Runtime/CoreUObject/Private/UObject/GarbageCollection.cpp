/*
 * Frees objects that nothing reaches, with a full mark and sweep on the game thread. Marking
 * starts from root objects, the asset table and the registered referencers, then follows outers,
 * reflected properties and AddReferencedObjects until no new object turns up. Unmarked objects are
 * then destroyed in three passes. Requests, hold counts and the collecting flag live in the object
 * context; a collection that cannot run now leaves a request behind, which the last scope guard or
 * ConditionalCollectGarbage picks up.
 */
#include "UObject/GarbageCollection.h"

#include "UObject/Class.h"
#include "UObject/ObjectContext.h"
#include "UObject/Property.h"

#include "Misc/AssertionMacros.h"
#include "ThreadingBase.h"

namespace
{
// Keeps one mark per object slot and an explicit stack of objects still to be scanned, so long
// reference chains do not deepen the call stack.
class FMarkingCollector final : public FReferenceCollector
{
public:
    explicit FMarkingCollector(size_t NumSlots) : Marks(NumSlots, 0) {}

    void AddReferencedObject(UObject*& Object) override
    {
        if (!Object)
        {
            return;
        }
        // Object is the holder's own pointer, so clearing it leaves the holder with null instead
        // of a dangling address. A rooted object is marked even if it is garbage, because it will
        // survive.
        if (Object->IsGarbage() && !Object->IsRooted())
        {
            Object = nullptr; // the garbage object is destroyed by this collection
            return;
        }
        Mark(Object);
    }

    // The pointer comes by value and cannot be cleared for the holder, so even a garbage object
    // has to be kept alive here.
    void AddStableReference(const UObject* Object) override
    {
        if (Object)
        {
            Mark(Object);
        }
    }

    void Mark(const UObject* Object)
    {
        const size_t Index = static_cast<size_t>(FUObjectInternals::GetIndex(Object));
        // Slots can be added after the marks were sized. With 100 marks, index 120 grows the array
        // to 121, and the entries in between start unmarked.
        if (Index >= Marks.size())
        {
            Marks.resize(Index + 1, 0);
        }
        // Marking before pushing puts an object on the stack at most once, so reference cycles
        // end.
        if (!Marks[Index])
        {
            Marks[Index] = 1;
            Pending.push_back(const_cast<UObject*>(Object));
        }
    }

    void Drain()
    {
        while (!Pending.empty())
        {
            UObject* Object = Pending.back();
            Pending.pop_back();
            // An object keeps its outer alive, so Outer pointers never dangle.
            AddStableReference(Object->GetOuter());
            for (const FProperty* Property : Object->GetClass()->GetReferenceProperties())
            {
                Property->AddReferencedObjects(Property->ContainerPtrToValuePtr(Object), *this);
            }
            Object->AddReferencedObjects(*this);
        }
    }

    bool IsMarked(int32 Index) const
    {
        // An index beyond the marks was never reached, so it counts as unmarked.
        return static_cast<size_t>(Index) < Marks.size() && Marks[static_cast<size_t>(Index)];
    }

private:
    std::vector<uint8> Marks;
    std::vector<UObject*> Pending;
};

bool IsRoot(const UObject& Object, int32 StrongRefs, EObjectFlags KeepFlags)
{
    // Without the RF_NoFlags test the meaning of "keep nothing extra" would depend on how
    // HasAnyFlags treats an empty mask.
    return Object.IsRooted() || StrongRefs > 0 || Object.HasAnyFlags(RF_ClassDefaultObject) ||
           (KeepFlags != RF_NoFlags && Object.HasAnyFlags(KeepFlags));
}

void RunCollection(FUObjectContext& Context, EObjectFlags KeepFlags)
{
    // While this is set, a nested CollectGarbage only records a request. The old request is
    // cleared at the start, not the end, so one raised during this pass survives it.
    Context.bCollecting = true;
    Context.bGCRequested = false;

    const int32 NumSlots = Context.Objects.Num();
    FMarkingCollector Collector(static_cast<size_t>(NumSlots));
    for (int32 Index = 0; Index < NumSlots; ++Index)
    {
        const FObjectSlot& Slot = Context.Objects[Index];
        UObject* Object = Slot.Object.load(std::memory_order_relaxed);
        if (Object && IsRoot(*Object, Slot.StrongRefs, KeepFlags))
        {
            // Roots go straight to Mark and skip the garbage test, so a garbage object with a
            // strong reference keeps its memory.
            Collector.Mark(Object);
        }
    }
    for (auto It = Context.Assets.begin(); It != Context.Assets.end();)
    {
        UObject* Asset = It->second;
        // Asset is a local copy. If the collector clears it because the object is garbage, the
        // table entry is erased too, so no path leads to a deleted object.
        Collector.AddReferencedObject(Asset);
        It = Asset ? std::next(It) : Context.Assets.erase(It);
    }
    // Copy: a referencer may unregister itself while it reports.
    const auto Referencers = Context.Referencers;
    for (const auto& Entry : Referencers)
    {
        Entry.second(Collector);
    }
    Collector.Drain();

    std::vector<UObject*> Unreachable;
    // The count is read again, because referencers may have added slots while marking.
    for (int32 Index = 0; Index < Context.Objects.Num(); ++Index)
    {
        UObject* Object = Context.Objects[Index].Object.load(std::memory_order_relaxed);
        if (Object && !Collector.IsMarked(Index))
        {
            // Name lookups and object iterators skip objects with this flag, so the destroy
            // callbacks below cannot find them again that way.
            FUObjectInternals::SetInternalFlags(Object, EInternalObjectFlags::Unreachable);
            Unreachable.push_back(Object);
        }
    }
    // All objects begin destruction before any finishes, and all finish before any is deleted,
    // so BeginDestroy and FinishDestroy may still touch other unreachable objects.
    for (UObject* Object : Unreachable)
    {
        Object->ConditionalBeginDestroy();
    }
    for (UObject* Object : Unreachable)
    {
        Object->ConditionalFinishDestroy();
    }
    for (UObject* Object : Unreachable)
    {
        // The destructor removes the object from the name table and frees its slot, which may then
        // be reused.
        delete Object;
    }

    ++Context.GCCount;
    Context.bCollecting = false;
}
} // namespace

FGCRoots::FHandle FGCRoots::Add(FReferencer Referencer)
{
    FUObjectContext& Context = GetObjectContext();
    const FHandle Handle = Context.NextReferencerHandle++;
    Context.Referencers.emplace(Handle, std::move(Referencer));
    return Handle;
}

void FGCRoots::Remove(FHandle Handle)
{
    GetObjectContext().Referencers.erase(Handle);
}

bool CollectGarbage(EObjectFlags KeepFlags, bool bPerformFullPurge)
{
    // Collections always purge fully: there is no incremental sweep to spread over frames.
    (void)bPerformFullPurge;
    FUObjectContext& Context = GetObjectContext();
    checkf(IsInGameThread(), "%s", "CollectGarbage runs on the game thread");
    // Both cases return false without collecting, so a caller must not assume that its objects are
    // gone.
    if (Context.GCHoldCount > 0 || Context.bCollecting)
    {
        // Held off, or asked for from inside a destructor: run at the next opportunity.
        Context.bGCRequested = true;
        return false;
    }
    RunCollection(Context, KeepFlags);
    return true;
}

void ForceGarbageCollection(bool bFullPurge)
{
    (void)bFullPurge;
    GetObjectContext().bGCRequested = true;
}

bool ConditionalCollectGarbage()
{
    // Returns true only if a collection was requested and actually ran; with no request,
    // CollectGarbage is not called.
    return IsGarbageCollectionRequested() && CollectGarbage();
}

bool IsGarbageCollectionRequested()
{
    return GetObjectContext().bGCRequested;
}

bool IsGarbageCollecting()
{
    return GetObjectContext().bCollecting;
}

int32 GetGarbageCollectionCount()
{
    return GetObjectContext().GCCount;
}

FGCScopeGuard::FGCScopeGuard()
{
    ++GetObjectContext().GCHoldCount;
}

FGCScopeGuard::~FGCScopeGuard()
{
    FUObjectContext& Context = GetObjectContext();
    // Off the game thread the request stays pending for the game thread's next conditional step.
    if (--Context.GCHoldCount == 0 && IsInGameThread() && Context.bGCRequested && !Context.bCollecting)
    {
        RunCollection(Context, RF_NoFlags);
    }
}
