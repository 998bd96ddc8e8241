// Reachability, destruction order, weak pointers and held-off collections.
#include "TestObjects.h"

#include "Logging/LogCapture.h"
#include "UObject/GarbageCollection.h"
#include "UObject/StrongObjectPtr.h"
#include "UObject/UObjectIterator.h"
#include "UObject/WeakObjectPtr.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <optional>
#include <thread>

namespace
{
// Each test starts and ends with nothing left over from the others.
class GarbageCollection : public ::testing::Test
{
protected:
    // The collection comes first because destroying leftovers may itself write to the lifecycle
    // log, which has to be empty when the test body starts.
    void SetUp() override
    {
        CollectGarbage();
        GetTestLifecycleLog().Entries.clear();
    }
    void TearDown() override { CollectGarbage(); }

    // The caller must call RemoveFromRoot before the test ends, or the node outlives TearDown and
    // shows up in later tests.
    UTestNode* MakeRootedNode()
    {
        UTestNode* Root = NewObject<UTestNode>();
        Root->AddToRoot();
        return Root;
    }
};

// Every row links one new object in a different way, collects, and checks whether that link alone
// kept it alive. The links are then undone and a second collection must take the object, which
// shows that nothing else was holding it.
TEST_F(GarbageCollection, ReachabilityTable)
{
    struct FCase
    {
        const char* Name;
        // Links a new object to the rooted node (or not) and returns it.
        std::function<UObject*(UTestNode& Root)> Link;
        bool bSurvives;
    };
    // Declared outside the table because two rows capture these by reference, and the hold must
    // last after the row's lambda has returned.
    FGCRoots::FHandle RootsHandle = 0;
    TStrongObjectPtr<UTestNode> Strong;
    const FCase Cases[] = {
        {"unreferenced", [](UTestNode&) { return NewObject<UTestNode>(); }, false},
        {"rooted",
         [](UTestNode&)
         {
             UObject* O = NewObject<UTestNode>();
             O->AddToRoot();
             return O;
         },
         true},
        {"object property", [](UTestNode& Root) { return Root.Next = NewObject<UTestNode>(); }, true},
        {"array property",
         [](UTestNode& Root)
         {
             Root.Children.push_back(NewObject<UTestNode>());
             return Root.Children.back();
         },
         true},
        {"map value", [](UTestNode& Root) { return Root.Named["a"] = NewObject<UTestNode>(); }, true},
        {"set element",
         [](UTestNode& Root)
         {
             UObject* O = NewObject<UTestNode>();
             Root.Members.insert(O);
             return O;
         },
         true},
        {"map key",
         [](UTestNode& Root)
         {
             UObject* O = NewObject<UTestNode>();
             Root.Scores[O] = 1;
             return O;
         },
         true},
        {"struct field", [](UTestNode& Root) { return Root.Holder.Ref = NewObject<UTestNode>(); }, true},
        {"AddReferencedObjects", [](UTestNode& Root) { return Root.Native = NewObject<UTestNode>(); }, true},
        {"weak only",
         [](UTestNode& Root)
         {
             UObject* O = NewObject<UTestNode>();
             // The weak pointer is a member of a rooted node and still does not count as a
             // reference.
             Root.Weak = O;
             return O;
         },
         false},
        {"inner keeps its outer",
         [](UTestNode& Root)
         {
             // Outer itself is returned, since nothing points to it directly: it is reached from
             // Root through Next to the inner object and from there to its outer.
             UTestNode* Outer = NewObject<UTestNode>();
             Root.Next = NewObject<UTestNode>(Outer);
             return Outer;
         },
         true},
        {"outer does not keep its inner", [](UTestNode& Root) { return NewObject<UTestNode>(&Root); }, false},
        {"chain of two",
         [](UTestNode& Root)
         {
             Root.Next = NewObject<UTestNode>();
             Root.Next->Next = NewObject<UTestNode>();
             return Root.Next->Next;
         },
         true},
        {"registered root",
         [&](UTestNode&)
         {
             UTestNode* O = NewObject<UTestNode>();
             // Keeps O alive through a callback that reports it to the collector, with no property
             // or root flag involved. The handle is kept for the cleanup below.
             RootsHandle =
                 FGCRoots::Add([O](FReferenceCollector& Collector) { Collector.AddStableReference(O); });
             return O;
         },
         true},
        {"strong pointer",
         [&](UTestNode&)
         {
             Strong.Reset(NewObject<UTestNode>());
             return Strong.Get();
         },
         true},
        {"registered asset",
         [](UTestNode&)
         {
             UObject* O = NewObject<UTestNode>();
             RegisterAsset("/Game/Test.Asset", O);
             return O;
         },
         true},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        UTestNode* Root = MakeRootedNode();
        // Watched through a weak pointer so that the test adds no reference of its own and can ask
        // about the object after it may have been destroyed.
        TWeakObjectPtr<UObject> Target = Case.Link(*Root);
        ASSERT_TRUE(Target.IsValid());
        EXPECT_TRUE(CollectGarbage());
        EXPECT_EQ(Target.IsValid(), Case.bSurvives);
        EXPECT_TRUE(IsValid(Root));

        // Undo every kind of root so the next case starts clean.
        if (UObject* Survivor = Target.Get())
        {
            // Called for any survivor, though only the "rooted" row set the flag.
            Survivor->RemoveFromRoot();
        }
        Root->RemoveFromRoot();
        // This cleanup runs after every row, so it also meets links that were never made: the
        // handle is 0 before the "registered root" row and already removed after it, and the asset
        // path is mostly unregistered.
        FGCRoots::Remove(RootsHandle);
        Strong.Reset();
        UnregisterAsset("/Game/Test.Asset");
        CollectGarbage();
        EXPECT_FALSE(Target.IsValid());
    }
}

// Each node is referenced by the other, so counting references would keep both forever. They die
// because no root reaches them.
TEST_F(GarbageCollection, CycleWithoutRootDies)
{
    UTestNode* A = NewObject<UTestNode>();
    UTestNode* B = NewObject<UTestNode>();
    A->Next = B;
    B->Next = A;
    B->Children.push_back(A);
    TWeakObjectPtr<UTestNode> WeakA = A, WeakB = B;
    CollectGarbage();
    EXPECT_FALSE(WeakA.IsValid());
    EXPECT_FALSE(WeakB.IsValid());
}

// Destruction runs in two passes over the whole set of dead objects. Only the kind of each entry
// is checked, because the order of A and B within a pass is not promised, even though A refers to
// B.
TEST_F(GarbageCollection, AllBeginDestroyBeforeAnyFinishes)
{
    UTestNode* A = NewObject<UTestNode>(nullptr, "OrderA");
    UTestNode* B = NewObject<UTestNode>(nullptr, "OrderB");
    A->bLogDestruction = B->bLogDestruction = true;
    A->Next = B;
    CollectGarbage();
    const std::vector<FString>& Log = GetTestLifecycleLog().Entries;
    ASSERT_EQ(Log.size(), 4u);
    EXPECT_EQ(Log[0].substr(0, 5), "Begin");
    EXPECT_EQ(Log[1].substr(0, 5), "Begin");
    EXPECT_EQ(Log[2].substr(0, 6), "Finish");
    EXPECT_EQ(Log[3].substr(0, 6), "Finish");
}

TEST_F(GarbageCollection, ReusedSlotDoesNotReviveWeakPointer)
{
    UTestNode* Old = NewObject<UTestNode>();
    // Read now because Old is a dangling pointer once the collection has run.
    const int32 OldIndex = Old->GetUniqueID();
    TWeakObjectPtr<UTestNode> WeakOld = Old;
    CollectGarbage();
    EXPECT_FALSE(WeakOld.IsValid());
    // Stale differs from never set: the serial number is still stored, but it no longer resolves
    // to a live object.
    EXPECT_TRUE(WeakOld.IsStale());

    // The freed slot is handed to the next object made.
    UTestNode* Newer = NewObject<UTestNode>();
    // Asserted, because without the same slot the next check would prove nothing. With it, the
    // index matches and only the serial number tells the two objects apart.
    ASSERT_EQ(Newer->GetUniqueID(), OldIndex);
    EXPECT_EQ(WeakOld.Get(), nullptr);
    EXPECT_EQ(TWeakObjectPtr<UTestNode>(Newer).Get(), Newer);
}

// The renderer resolves weak bindings off the game thread while the game thread makes objects;
// the object array must not move under it.
TEST_F(GarbageCollection, WeakPointerResolvesOnAnotherThreadWhileObjectsAreMade)
{
    // The strong pointer keeps the object alive for the whole test, so the only right answer for
    // the reader is this object.
    TStrongObjectPtr<UTestNode> Held(NewObject<UTestNode>());
    const TWeakObjectPtr<UTestNode> Weak = Held.Get();
    std::atomic<bool> bDone = false;
    std::atomic<int32> Mismatches = 0;
    std::thread Reader(
        [&]
        {
            while (!bDone.load())
            {
                // Counts both a null and a wrong object. The counter is atomic because the main
                // thread reads it too.
                if (Weak.Get() != Held.Get())
                {
                    ++Mismatches;
                }
            }
        });
    // More than one chunk of slots, so the array grows while the reader runs.
    for (int32 Made = 0; Made < 70000; ++Made)
    {
        // The results are dropped on purpose; TearDown collects these objects.
        NewObject<UTestNode>();
    }
    // Must be set before the join, or the reader would loop forever and the join would never
    // return.
    bDone = true;
    Reader.join();
    EXPECT_EQ(Mismatches.load(), 0);
}

// Doomed is referenced from a rooted node in every kind of property, each of which would normally
// keep it alive. Being garbage outweighs those references: the collector clears them and destroys
// the object.
TEST_F(GarbageCollection, GarbageIsClearedFromReferencesAndDestroyed)
{
    UTestNode* Root = MakeRootedNode();
    UTestNode* Doomed = NewObject<UTestNode>();
    Root->Next = Doomed;
    Root->Children = {Doomed, nullptr};
    Root->Members.insert(Doomed);
    Root->Scores[Doomed] = 3;
    // A live key beside the garbage one, to show that only the garbage entry is taken out of the
    // map.
    Root->Scores[Root] = 4;
    Root->Named["x"] = Doomed;
    Root->Holder.Ref = Doomed;
    TWeakObjectPtr<UTestNode> Weak = Doomed;

    Doomed->MarkAsGarbage();
    EXPECT_FALSE(IsValid(Doomed));
    EXPECT_FALSE(Weak.IsValid()); // invalid at once, before any collection

    CollectGarbage();
    EXPECT_EQ(Root->Next, nullptr);
    EXPECT_EQ(Root->Children[0], nullptr);
    // The set loses the element instead of holding a null, unlike the plain references, which are
    // set to null.
    EXPECT_TRUE(Root->Members.empty());
    EXPECT_EQ(Root->Scores, (std::map<UObject*, int32>{{Root, 4}})); // the garbage key's entry is erased
    EXPECT_EQ(Root->Named["x"], nullptr);
    EXPECT_EQ(Root->Holder.Ref, nullptr);
    EXPECT_TRUE(Weak.IsStale());
    Root->RemoveFromRoot();
}

// The refusal is logged and leaves the object valid, so a rooted object has to be taken off the
// root before it can be marked.
TEST_F(GarbageCollection, MarkAsGarbageRefusedForRootedObject)
{
    UTestNode* Root = MakeRootedNode();
    FScopedLogCapture Log;
    Root->MarkAsGarbage();
    EXPECT_TRUE(Log.Contains("MarkAsGarbage refused for " + Root->GetPathName() +
                             ": it is rooted or a class default"));
    EXPECT_TRUE(IsValid(Root));
    CollectGarbage();
    EXPECT_TRUE(IsValid(Root));
    Root->RemoveFromRoot();
}

// A strong pointer keeps the memory, not the validity.
TEST_F(GarbageCollection, StronglyHeldGarbageIsInvalidAtOnceAndFreedWhenReleased)
{
    UTestNode* Root = MakeRootedNode();
    TStrongObjectPtr<UTestNode> Held(NewObject<UTestNode>());
    Held->bLogDestruction = true;
    // Copied while the object exists, because the log is compared after it has been destroyed.
    const FString Name = Held->GetName();
    Root->Next = Held.Get();
    const TWeakObjectPtr<UTestNode> Weak = Held.Get();

    Held->MarkAsGarbage();
    EXPECT_FALSE(IsValid(Held.Get()));
    EXPECT_FALSE(Weak.IsValid());

    CollectGarbage();
    // The property is cleared in the first collection although the object is still in memory, so
    // Root does not see garbage while someone else holds it.
    EXPECT_EQ(Root->Next, nullptr);
    EXPECT_TRUE(GetTestLifecycleLog().Entries.empty()); // still held: not destroyed

    Held.Reset();
    CollectGarbage();
    // One Begin and one Finish, both written after the strong pointer let go.
    EXPECT_EQ(GetTestLifecycleLog().Entries, (std::vector<FString>{"Begin " + Name, "Finish " + Name}));
    EXPECT_TRUE(Weak.IsStale());
    Root->RemoveFromRoot();
}

// Guards nest. A collection asked for under a guard is remembered, and the release of the last
// guard runs it.
TEST_F(GarbageCollection, GuardDelaysCollectionUntilLastGuardGoes)
{
    TWeakObjectPtr<UTestNode> Weak = NewObject<UTestNode>();
    {
        FGCScopeGuard Outer;
        {
            FGCScopeGuard Inner;
            // Returns false because nothing was collected, but leaves the request pending.
            EXPECT_FALSE(CollectGarbage());
            EXPECT_TRUE(IsGarbageCollectionRequested());
        }
        EXPECT_TRUE(Weak.IsValid()); // the outer guard still holds it off
        // The pending request does not override the guard, so the conditional step is refused as
        // well.
        EXPECT_FALSE(ConditionalCollectGarbage());
        EXPECT_TRUE(Weak.IsValid());
    }
    // No collection was called here: the outer guard's destructor ran the pending one, which also
    // cleared the request.
    EXPECT_FALSE(Weak.IsValid());
    EXPECT_FALSE(IsGarbageCollectionRequested());
}

TEST_F(GarbageCollection, GuardReleasedOffTheGameThreadLeavesTheRequestPending)
{
    TWeakObjectPtr<UTestNode> Weak = NewObject<UTestNode>();
    // An optional lets the guard be made on one thread and released on another, independent of any
    // scope.
    std::optional<FGCScopeGuard> Guard;
    // Joined at once, so the guard is certainly in place before the collection is asked for.
    std::thread([&] { Guard.emplace(); }).join();
    const int32 Before = GetGarbageCollectionCount();
    EXPECT_FALSE(CollectGarbage());

    std::thread([&] { Guard.reset(); }).join();
    // Releasing the last guard on another thread must not collect there. The request stays pending
    // until the game thread reaches its conditional step below.
    EXPECT_EQ(GetGarbageCollectionCount(), Before);
    EXPECT_TRUE(IsGarbageCollectionRequested());
    EXPECT_TRUE(Weak.IsValid());

    EXPECT_TRUE(ConditionalCollectGarbage());
    EXPECT_FALSE(Weak.IsValid());
}

TEST_F(GarbageCollection, ForcedCollectionRunsAtConditionalStep)
{
    EXPECT_FALSE(ConditionalCollectGarbage()); // nothing requested
    TWeakObjectPtr<UTestNode> Weak = NewObject<UTestNode>();
    // Only records a request; the object stays valid until the conditional step runs.
    ForceGarbageCollection(true);
    EXPECT_TRUE(Weak.IsValid());
    EXPECT_TRUE(ConditionalCollectGarbage());
    EXPECT_FALSE(Weak.IsValid());
}

// A request made while a collection is running does not nest or repeat it. The count grows by one,
// the request stays pending, and the next conditional step raises the count to Before + 2.
TEST_F(GarbageCollection, RequestFromDestructorWaitsForNextStep)
{
    const int32 Before = GetGarbageCollectionCount();
    NewObject<UTestCollectOnDestroy>();
    TWeakObjectPtr<UTestNode> Bystander = NewObject<UTestNode>();
    EXPECT_TRUE(CollectGarbage());
    EXPECT_EQ(GetGarbageCollectionCount(), Before + 1);
    // The unrelated object goes in the first collection, so the request did not cut that one
    // short.
    EXPECT_FALSE(Bystander.IsValid());
    EXPECT_TRUE(IsGarbageCollectionRequested());
    EXPECT_TRUE(ConditionalCollectGarbage());
    EXPECT_EQ(GetGarbageCollectionCount(), Before + 2);
}

TEST_F(GarbageCollection, ExplicitBeginDestroyInvalidatesAndCollects)
{
    UTestNode* Root = MakeRootedNode();
    UTestNode* Request = NewObject<UTestNode>();
    Request->bLogDestruction = true;
    Root->Next = Request;
    TWeakObjectPtr<UTestNode> Weak = Request;
    const FString Name = Request->GetName();
    EXPECT_TRUE(Request->ConditionalBeginDestroy());
    // The second call reports false because destruction has already begun. The log checked below
    // holds a single Begin, so the collector does not start it again either.
    EXPECT_FALSE(Request->ConditionalBeginDestroy());
    EXPECT_FALSE(Weak.IsValid());
    CollectGarbage();
    EXPECT_EQ(Root->Next, nullptr);
    EXPECT_EQ(GetTestLifecycleLog().Entries, (std::vector<FString>{"Begin " + Name, "Finish " + Name}));
    Root->RemoveFromRoot();
}

TEST_F(GarbageCollection, StrongPointerCopiesKeepObjectUntilLastGoes)
{
    TWeakObjectPtr<UTestNode> Weak;
    {
        TStrongObjectPtr<UTestNode> First(NewObject<UTestNode>());
        Weak = First.Get();
        {
            TStrongObjectPtr<UTestNode> Second = First;
            // Second holds the object in its own right, so resetting First does not release it.
            First.Reset();
            CollectGarbage();
            EXPECT_TRUE(Weak.IsValid());
        }
        // Second went out of scope with the block above, and this collection finds no holder left.
        CollectGarbage();
        EXPECT_FALSE(Weak.IsValid());
    }
}

// Expects an exact set, which relies on SetUp having removed the nodes of earlier tests.
TEST_F(GarbageCollection, IteratorSkipsClassDefaultsAndGarbage)
{
    UTestNode* Live = NewObject<UTestNode>();
    UTestLeaf* Leaf = NewObject<UTestLeaf>();
    UTestNode* Garbage = NewObject<UTestNode>();
    // Marked but not collected, so it still occupies a slot and the iterator has to skip it by its
    // flag.
    Garbage->MarkAsGarbage();
    // Makes sure that a class default exists; otherwise skipping it would not be tested.
    UObject* Default = UTestNode::StaticClass()->GetDefaultObject();
    ASSERT_NE(Default, nullptr);
    EXPECT_TRUE(Default->HasAnyFlags(RF_ClassDefaultObject));

    std::vector<UTestNode*> Seen;
    for (TObjectIterator<UTestNode> It; It; ++It)
    {
        Seen.push_back(*It);
    }
    // Leaf is included because subclasses count. The order is left open, since objects are visited
    // by slot and slots are reused.
    EXPECT_THAT(Seen, ::testing::UnorderedElementsAre(Live, Leaf));
}
} // namespace
