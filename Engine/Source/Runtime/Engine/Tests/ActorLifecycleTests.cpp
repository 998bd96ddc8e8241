/*
 * Drives worlds through spawning, begin play, ticking, destruction and cleanup, and checks the
 * order in which actors, components, timers and subsystems are called. The recording actors and
 * components write each callback as a line of text to one shared log, GetEngineTestLog(), which
 * the tests compare with an expected sequence. Spawning into a running world already fills that
 * log, so a test interested in later events clears it first. FTestWorldScope supplies a world that
 * has begun play unless it is constructed with false. Objects that may be freed are followed
 * through weak pointers, because a raw pointer cannot be asked anything after CollectGarbage.
 */
#include "EngineTestObjects.h"

#include "Components/BoxComponent.h"
#include "Components/ChildActorComponent.h"
#include "Engine/Level.h"
#include "Engine/WorldDelegates.h"
#include "GameFramework/Pawn.h"
#include "GameFramework/PlayerController.h"
#include "TimerManager.h"
#include "UObject/GarbageCollection.h"
#include "UObject/StrongObjectPtr.h"
#include "UObject/WeakObjectPtr.h"
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <utility>

using testing::ElementsAre;

namespace
{
// The name matters because log entries carry it: an actor spawned as "A" shows up as "BeginPlay
// A". Every other spawn parameter keeps its default.
FActorSpawnParameters Named(const char* Name)
{
    FActorSpawnParameters Params;
    Params.Name = Name;
    return Params;
}
} // namespace

TEST(ActorLifecycle, SpawnIntoBegunWorldBeginsPlayComponentsFirst)
{
    FTestWorldScope World;
    ARecordingActor* Actor = World->SpawnActor<ARecordingActor>(Named("A"));
    ASSERT_NE(Actor, nullptr);
    EXPECT_TRUE(Actor->HasActorBegunPlay());
    EXPECT_EQ(Actor->GetWorld(), World.Get());
    EXPECT_EQ(Actor->GetRootComponent(), Actor->Root);
    EXPECT_TRUE(Actor->Root->IsRegistered());
    EXPECT_TRUE(Actor->Child->IsRegistered());
    // Begin play runs inside SpawnActor, so the log is complete without any tick. The actor's
    // entry comes before those of its components.
    EXPECT_THAT(GetEngineTestLog().Entries, ElementsAre("BeginPlay A", "BeginPlay Root", "BeginPlay Child"));
}

TEST(ActorLifecycle, SpawnBeforePlayWaitsForWorldBeginPlay)
{
    FTestWorldScope World(false);
    ARecordingActor* Actor = World->SpawnActor<ARecordingActor>(Named("A"));
    ASSERT_NE(Actor, nullptr);
    EXPECT_FALSE(Actor->HasActorBegunPlay());
    EXPECT_TRUE(GetEngineTestLog().Entries.empty());
    World->BeginPlay();
    EXPECT_TRUE(Actor->HasActorBegunPlay());
    // A repeated BeginPlay must do nothing; a second pass would double the three entries expected
    // below.
    World->BeginPlay();
    EXPECT_THAT(GetEngineTestLog().Entries, ElementsAre("BeginPlay A", "BeginPlay Root", "BeginPlay Child"));
}

TEST(ActorLifecycle, SpawnRefusesMissingAbstractAndNonActorClasses)
{
    FTestWorldScope World;
    EXPECT_EQ(World->SpawnActor(nullptr), nullptr);
    EXPECT_EQ(World->SpawnActor(URecordingSceneComponent::StaticClass()), nullptr);
    // This class has a pure virtual Tick and is no actor class either.
    EXPECT_EQ(World->SpawnActor(UTickableWorldSubsystem::StaticClass()), nullptr);
    // A refused spawn must not leave a half-made actor in the world's list.
    EXPECT_TRUE(World->GetActors().empty());
}

TEST(ActorLifecycle, SpawnPlacesRootAtTransformAndKeepsOwner)
{
    FTestWorldScope World;
    AActor* Owner = World->SpawnActor<ARecordingActor>(Named("Owner"));
    FActorSpawnParameters Params = Named("Owned");
    Params.Owner = Owner;
    // Rotation, translation and scale all differ from identity, so losing any one of them during
    // the spawn would fail the Equals check.
    const FTransform Where(FRotator(0, 90, 0), FVector(1, 2, 3), FVector(2, 2, 2));
    ARecordingActor* Actor =
        World->SpawnActor<ARecordingActor>(ARecordingActor::StaticClass(), Where, Params);
    ASSERT_NE(Actor, nullptr);
    EXPECT_EQ(Actor->GetOwner(), Owner);
    EXPECT_TRUE(Actor->GetActorTransform().Equals(Where));
}

TEST(ActorLifecycle, DestroyEndsPlayThenFiresOnDestroyedOnce)
{
    FTestWorldScope World;
    ARecordingActor* Actor = World->SpawnActor<ARecordingActor>(Named("A"));
    GetEngineTestLog().Entries.clear();
    // Events records the delegates while the shared log records the actor's own callbacks. Each is
    // checked for its own order; the order between the two is not compared.
    std::vector<FString> Events;
    Actor->OnEndPlay.AddLambda(
        [&Events](AActor* Which, EEndPlayReason Reason) {
            Events.push_back("OnEndPlay " + Which->GetName() + " " +
                             std::to_string(static_cast<int>(Reason)));
        });
    Actor->OnDestroyed.AddLambda([&Events](AActor* Which)
                                 { Events.push_back("OnDestroyed " + Which->GetName()); });

    EXPECT_TRUE(Actor->Destroy());
    // Destroying again, through the actor or through the world, still reports success but must
    // fire nothing more, so both records below hold one round of events.
    EXPECT_TRUE(Actor->Destroy());
    EXPECT_TRUE(World->DestroyActor(Actor));

    // The 0 is the numeric value of the end-play reason that a plain Destroy passes on.
    EXPECT_THAT(Events, ElementsAre("OnEndPlay A 0", "OnDestroyed A"));
    // Destroyed comes last, after the actor and both of its components have ended play.
    EXPECT_THAT(GetEngineTestLog().Entries,
                ElementsAre("EndPlay A", "EndPlay Root", "EndPlay Child", "Destroyed A"));
    EXPECT_TRUE(Actor->IsActorBeingDestroyed());
    EXPECT_TRUE(World->GetActors().empty());
    // The world's view and the level's own array must both let go of the actor, or it would stay
    // reachable for the collector.
    EXPECT_TRUE(World->PersistentLevel->Actors.empty());
}

TEST(ActorLifecycle, DestroyedActorAndComponentsAreCollected)
{
    FTestWorldScope World;
    ARecordingActor* Kept = World->SpawnActor<ARecordingActor>(Named("Kept"));
    ARecordingActor* Gone = World->SpawnActor<ARecordingActor>(Named("Gone"));
    // The weak pointers are taken while all the objects are alive. The Kept pair is the control:
    // it shows that collection spares what the world still references and does not simply sweep
    // everything.
    TWeakObjectPtr<AActor> WeakKept(Kept);
    TWeakObjectPtr<AActor> WeakGone(Gone);
    TWeakObjectPtr<USceneComponent> WeakGoneChild(Gone->Child);
    TWeakObjectPtr<USceneComponent> WeakKeptChild(Kept->Child);

    Gone->Destroy();
    CollectGarbage();

    EXPECT_FALSE(WeakGone.IsValid());
    EXPECT_FALSE(WeakGoneChild.IsValid());
    EXPECT_TRUE(WeakKept.IsValid());
    EXPECT_TRUE(WeakKeptChild.IsValid());
}

// A strong pointer keeps the actor's memory, not its validity.
TEST(ActorLifecycle, DestroyedActorIsInvalidWhileStronglyHeld)
{
    FTestWorldScope World;
    TStrongObjectPtr<ARecordingActor> Held(World->SpawnActor<ARecordingActor>(Named("Held")));
    const TWeakObjectPtr<AActor> Weak(Held.Get());

    EXPECT_TRUE(Held->Destroy());
    // Validity ends at Destroy itself, before any collection has run, and the weak pointer agrees
    // although the strong one still holds the object.
    EXPECT_FALSE(IsValid(Held.Get()));
    EXPECT_FALSE(Weak.IsValid());
    CollectGarbage();
    EXPECT_TRUE(Held->IsActorBeingDestroyed()); // the memory is still there to ask
    Held.Reset();
}

TEST(ActorLifecycle, DestroyActorOfAnotherWorldOrNullIsRefused)
{
    FTestWorldScope First;
    FTestWorldScope Second;
    ARecordingActor* Actor = First->SpawnActor<ARecordingActor>(Named("A"));
    EXPECT_FALSE(Second->DestroyActor(Actor));
    EXPECT_FALSE(Second->DestroyActor(nullptr));
    // The refused calls must leave the actor untouched in the world that owns it.
    EXPECT_FALSE(Actor->IsActorBeingDestroyed());
}

TEST(ActorLifecycle, WorldTickTicksActorsThenComponentsThenSubsystems)
{
    FTestWorldScope World;
    ARecordingActor* First = World->SpawnActor<ARecordingActor>(Named("First"));
    ARecordingActor* Second = World->SpawnActor<ARecordingActor>(Named("Second"));
    // The actor and its two components each have a tick switch of their own. All three are turned
    // off so that Second adds nothing to the log.
    Second->SetActorTickEnabled(false);
    Second->Root->SetComponentTickEnabled(false);
    Second->Child->SetComponentTickEnabled(false);
    ASSERT_NE(First, nullptr);
    GetEngineTestLog().Entries.clear();

    World->Tick(LEVELTICK_All, 0.5f);

    EXPECT_THAT(GetEngineTestLog().Entries,
                ElementsAre("Tick First", "TickComponent Root", "TickComponent Child", "WorldSubsystemTick"));
    // 0.5 is exact in both float and double, so one step from zero gives exactly this time. A step
    // such as 0.1f would carry a rounding error into the double.
    EXPECT_DOUBLE_EQ(World->GetTimeSeconds(), 0.5);
}

TEST(ActorLifecycle, ActorDestroyedAndCollectedDuringTheTickPassIsSkipped)
{
    FTestWorldScope World;
    ARecordingActor* First = World->SpawnActor<ARecordingActor>(Named("First"));
    ARecordingActor* Second = World->SpawnActor<ARecordingActor>(Named("Second"));
    ASSERT_NE(Second, nullptr);
    const TWeakObjectPtr<ARecordingActor> WeakSecond(Second);
    // Scripts can run a full collection from inside a tick; the pass must not reach freed actors.
    // A new actor then usually takes the freed memory, which a stale pointer would tick at once.
    bool bDone = false;
    // The hook runs inside First's tick, when the pass has yet to reach Second. The exchange lets
    // its body run only once: on another call Second would be a dangling pointer handed to
    // DestroyActor.
    First->TickHook = [&]
    {
        if (std::exchange(bDone, true))
        {
            return;
        }
        World->DestroyActor(Second);
        CollectGarbage();
        World->SpawnActor<ARecordingActor>(Named("Third"));
    };
    GetEngineTestLog().Entries.clear();

    World->Tick(LEVELTICK_All, 0.5f);

    // Second may already be freed here, so only the weak pointer can be asked about it.
    EXPECT_FALSE(WeakSecond.IsValid());
    for (const FString& Entry : GetEngineTestLog().Entries)
    {
        EXPECT_EQ(Entry.find("Tick Second"), FString::npos) << Entry;
        // An actor spawned in the middle of the pass must not join it, even when it occupies the
        // memory of one that was in the list.
        EXPECT_EQ(Entry.find("Tick Third"), FString::npos) << "spawned during the pass: " << Entry;
    }
}

TEST(ActorLifecycle, CleanupEndsPlayWithReasonAndFiresWorldCleanupOnce)
{
    UWorld* World = UWorld::CreateWorld(EWorldType::Game, "CleanupWorld");
    // This test looks after the world by itself: the root set keeps it from being collected until
    // RemoveFromRoot at the end.
    World->AddToRoot();
    World->BeginPlay();
    ARecordingActor* Actor = World->SpawnActor<ARecordingActor>(Named("A"));
    std::vector<int> Reasons;
    Actor->OnEndPlay.AddLambda([&Reasons](AActor*, EEndPlayReason Reason)
                               { Reasons.push_back(static_cast<int>(Reason)); });
    int32 Cleanups = 0;
    // The delegate is shared by all worlds, hence the comparison with World before counting.
    const FDelegateHandle Handle = FWorldDelegates::OnWorldCleanup.AddLambda(
        [&](UWorld* Cleaned, bool, bool)
        {
            if (Cleaned == World)
            {
                ++Cleanups;
            }
        });

    World->CleanupWorld(EEndPlayReason::LevelTransition);
    // The second cleanup gives a different reason on purpose: if it ran again, Quit would appear
    // in Reasons and the count would reach 2.
    World->CleanupWorld(EEndPlayReason::Quit);

    EXPECT_THAT(Reasons, ElementsAre(static_cast<int>(EEndPlayReason::LevelTransition)));
    EXPECT_EQ(Cleanups, 1);
    EXPECT_TRUE(World->IsTearingDown());
    EXPECT_EQ(World->SpawnActor<ARecordingActor>(), nullptr);
    // The lambda refers to locals of this test, so it has to be removed before they go out of
    // scope; a later world's cleanup would otherwise call it with dangling references.
    FWorldDelegates::OnWorldCleanup.Remove(Handle);
    World->RemoveFromRoot();
    CollectGarbage();
}

TEST(ActorLifecycle, ComponentsMadeAtRunTimeJoinTheirActor)
{
    FTestWorldScope World;
    AActor* Actor = World->SpawnActor<AActor>(Named("Bare"));
    ASSERT_NE(Actor, nullptr);
    EXPECT_EQ(Actor->GetRootComponent(), nullptr);
    // A bare actor has no root component to carry its location, so the move is refused.
    EXPECT_FALSE(Actor->SetActorLocation(FVector(1, 0, 0)));

    // Creating the component with the actor as its outer is enough to list it and make it the
    // root. Registration remains a separate step.
    auto* Root = NewObject<URecordingSceneComponent>(Actor, "LateRoot");
    EXPECT_EQ(Actor->GetRootComponent(), Root);
    EXPECT_EQ(Actor->FindComponentByClass<URecordingSceneComponent>(), Root);
    EXPECT_FALSE(Root->IsRegistered());
    GetEngineTestLog().Entries.clear();
    // The actor has already begun play, so a component registered late begins play at once.
    Root->RegisterComponent();
    EXPECT_TRUE(Root->IsRegistered());
    EXPECT_THAT(GetEngineTestLog().Entries, ElementsAre("BeginPlay LateRoot"));

    // A component of another actor cannot become the root.
    AActor* Other = World->SpawnActor<ARecordingActor>(Named("Other"));
    EXPECT_FALSE(Actor->SetRootComponent(Other->GetRootComponent()));

    GetEngineTestLog().Entries.clear();
    // Destroying the component ends its play, clears the root and takes it out of the actor's
    // list, leaving the actor bare again.
    Root->DestroyComponent();
    EXPECT_THAT(GetEngineTestLog().Entries, ElementsAre("EndPlay LateRoot"));
    EXPECT_EQ(Actor->GetRootComponent(), nullptr);
    EXPECT_TRUE(Actor->GetComponents().empty());
}

TEST(ActorLifecycle, PlayerControllerJoinsWorldAndPossessesOnePawn)
{
    FTestWorldScope World;
    EXPECT_EQ(World->GetFirstPlayerController(), nullptr);
    auto* Controller = World->SpawnActor<APlayerController>(Named("PC"));
    auto* PawnA = World->SpawnActor<APawn>(Named("PawnA"));
    auto* PawnB = World->SpawnActor<APawn>(Named("PawnB"));
    EXPECT_EQ(World->GetFirstPlayerController(), Controller);

    Controller->Possess(PawnA);
    // Possessing a second pawn releases the first. Both directions of the link are checked, since
    // a one-sided update would leave PawnA naming a controller that no longer drives it.
    Controller->Possess(PawnB);
    EXPECT_EQ(Controller->GetPawn(), PawnB);
    EXPECT_EQ(PawnA->GetController(), nullptr);
    EXPECT_EQ(PawnB->GetController(), Controller);

    // Destroying the controller must also clear the pawn's reference to it, as well as the world's
    // record of its player controllers.
    Controller->Destroy();
    EXPECT_EQ(World->GetFirstPlayerController(), nullptr);
    EXPECT_EQ(PawnB->GetController(), nullptr);
}

TEST(ActorLifecycle, ComponentsBoundingBoxCountsRegisteredPrimitivesByCollision)
{
    FTestWorldScope World;
    AActor* Actor = World->SpawnActor<AActor>();
    // With no primitives the result is marked invalid, which keeps it distinct from a real box at
    // the origin.
    EXPECT_FALSE(Actor->GetComponentsBoundingBox(true).IsValid);

    auto MakeBox = [Actor](const FVector& Location, const FVector& Extent, bool bCollision, bool bRegister)
    {
        auto* Box = NewObject<UBoxComponent>(Actor);
        Box->SetBoxExtent(Extent);
        Box->SetRelativeLocation(Location);
        Box->SetCollisionEnabled(bCollision ? ECollisionEnabled::QueryAndPhysics
                                            : ECollisionEnabled::NoCollision);
        if (bRegister)
        {
            Box->RegisterComponent();
        }
        return Box;
    };
    // The first box sits at the origin and spans -1 to 1 on each axis. The second has no collision
    // and spans 8 to 12 in X and -2 to 2 in Y and Z. The third is never registered; if it were
    // counted, the minimum X would drop to -51.
    MakeBox(FVector(0, 0, 0), FVector(1, 1, 1), true, true);
    MakeBox(FVector(10, 0, 0), FVector(2, 2, 2), false, true);
    MakeBox(FVector(-50, 0, 0), FVector(1, 1, 1), true, false);

    struct FCase
    {
        const char* Name;
        bool bNonColliding;
        FBox Expected;
    };
    // Adding the non-colliding box joins -1..1 with 8..12 in X, giving -1..12, and widens Y and Z
    // to -2..2.
    const FCase Cases[] = {
        {"colliding only", false, FBox(FVector(-1, -1, -1), FVector(1, 1, 1))},
        {"non-colliding too", true, FBox(FVector(-1, -2, -2), FVector(12, 2, 2))},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        const FBox Box = Actor->GetComponentsBoundingBox(Case.bNonColliding);
        EXPECT_TRUE(Box.IsValid);
        EXPECT_EQ(Box.Min, Case.Expected.Min);
        EXPECT_EQ(Box.Max, Case.Expected.Max);
    }

    // A child actor's primitives count only when asked for.
    auto* ChildComponent = NewObject<UChildActorComponent>(Actor);
    ChildComponent->SetChildActorClass(AActor::StaticClass());
    // Registering the component is what spawns the child actor, so the class has to be set first.
    ChildComponent->RegisterComponent();
    AActor* Child = ChildComponent->GetChildActor();
    ASSERT_NE(Child, nullptr);
    auto* ChildBox = NewObject<UBoxComponent>(Child);
    ChildBox->SetBoxExtent(FVector(1, 1, 1));
    Child->SetRootComponent(ChildBox);
    ChildBox->RegisterComponent();
    ChildBox->SetWorldLocation(FVector(0, 0, 100));
    EXPECT_EQ(Actor->GetComponentsBoundingBox(true).Max, FVector(12, 2, 2));
    // The child's box is centred at Z 100 with extent 1, so its top at 101 raises only the maximum
    // Z.
    EXPECT_EQ(Actor->GetComponentsBoundingBox(true, true).Max, FVector(12, 2, 101));
}

TEST(WorldTimers, NextTickTimersRunOnceAfterActorsAndChainToTheFollowingTick)
{
    FTestWorldScope World;
    World->SpawnActor<ARecordingActor>(Named("A"));
    FTimerManager& Timers = World->GetTimerManager();
    Timers.SetTimerForNextTick(
        [&Timers]
        {
            GetEngineTestLog().Add("Timer");
            // This timer is set while the timers are being run, so it must wait for the following
            // tick; the exact list expected after the first tick would expose it running early.
            Timers.SetTimerForNextTick([] { GetEngineTestLog().Add("Chained"); });
        });
    GetEngineTestLog().Entries.clear();

    World->Tick(LEVELTICK_All, 0.1f);
    // Timers run after actors and components but before the world's subsystems.
    EXPECT_THAT(GetEngineTestLog().Entries, ElementsAre("Tick A", "TickComponent Root", "TickComponent Child",
                                                        "Timer", "WorldSubsystemTick"));
    GetEngineTestLog().Entries.clear();
    World->Tick(LEVELTICK_All, 0.1f);
    // Two more ticks show both halves of the rule: the chained timer runs in the first of them and
    // is not repeated in the second.
    World->Tick(LEVELTICK_All, 0.1f);
    EXPECT_EQ(std::count(GetEngineTestLog().Entries.begin(), GetEngineTestLog().Entries.end(), "Chained"), 1);
    EXPECT_EQ(std::count(GetEngineTestLog().Entries.begin(), GetEngineTestLog().Entries.end(), "Timer"), 0);

    // Cleanup drops what is still pending.
    Timers.SetTimerForNextTick([] { GetEngineTestLog().Add("Never"); });
    World->CleanupWorld();
    EXPECT_EQ(Timers.GetNumPendingTimers(), 0);
}

TEST(ActorLifecycle, ComponentsAddedByClassBecomeRootOrAttachAndRegister)
{
    FTestWorldScope World;
    AActor* Actor = World->SpawnActor<AActor>();
    EXPECT_EQ(Actor->AddComponentByClass(nullptr, false, FTransform(), false), nullptr);
    EXPECT_EQ(Actor->AddComponentByClass(AActor::StaticClass(), false, FTransform(), false), nullptr);

    // The actor has no root yet, so the first component added takes that place.
    auto* Root = Cast<UBoxComponent>(
        Actor->AddComponentByClass(UBoxComponent::StaticClass(), false, FTransform(), false));
    ASSERT_NE(Root, nullptr);
    EXPECT_EQ(Actor->GetRootComponent(), Root);
    EXPECT_TRUE(Root->IsRegistered());
    // The actor is moved before the child is added, so the child's transform can be seen to be
    // relative to the root: (100, 0, 0) plus (0, 0, 50) gives (100, 0, 50).
    Actor->SetActorLocation(FVector(100, 0, 0));

    auto* Child = Cast<UBoxComponent>(Actor->AddComponentByClass(UBoxComponent::StaticClass(), false,
                                                                 FTransform(FVector(0, 0, 50)), false));
    ASSERT_NE(Child, nullptr);
    EXPECT_EQ(Child->GetAttachParent(), Root);
    EXPECT_EQ(Child->GetComponentLocation(), FVector(100, 0, 50));

    // With both flags true the component is neither attached nor registered; the caller is left to
    // do both.
    auto* Loose = Cast<UBoxComponent>(
        Actor->AddComponentByClass(UBoxComponent::StaticClass(), true, FTransform(), true));
    ASSERT_NE(Loose, nullptr);
    EXPECT_EQ(Loose->GetAttachParent(), nullptr);
    EXPECT_FALSE(Loose->IsRegistered());
    // Root, Child and Loose are counted, so an unregistered component still belongs to the actor,
    // while the two refused calls added nothing.
    EXPECT_EQ(Actor->GetComponents().size(), 3u);
}
