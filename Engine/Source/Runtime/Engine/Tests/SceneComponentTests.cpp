/*
 * Checks how attached scene components and actors combine transforms, detach, list their
 * attachments and pass on visibility. The transform tests share one numeric setup: a parent that
 * is moved, turned and scaled, and a child that starts with no attachment, so a wrong order of
 * scale, rotation and translation gives a different number. Attachment rules then decide whether
 * the child's relative or world values survive the change of parent. The visibility and mobility
 * tests instead use the dirty counters of the recording components, where a change must count once
 * and a repeated value not at all.
 */
#include "EngineTestObjects.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace
{
// Exact in double for these inputs; the tolerance only absorbs the quaternion round trip.
constexpr double Tolerance = 1e-9;

// Compares the axes one by one with non-fatal checks, so a single failure still reports the other
// two.
void ExpectNear(const FVector& Actual, const FVector& Expected)
{
    EXPECT_NEAR(Actual.X, Expected.X, Tolerance);
    EXPECT_NEAR(Actual.Y, Expected.Y, Tolerance);
    EXPECT_NEAR(Actual.Z, Expected.Z, Tolerance);
}

// Plain pointers to actors spawned in the world given to MakePair. The pair owns nothing, so use
// it only while that world is alive.
struct FPair
{
    ARecordingActor* ParentActor;
    ARecordingActor* ChildActor;
};

// Parent at (100,0,0), yawed 90 degrees, scale 2; child alone at (10,0,0).
FPair MakePair(UWorld* World)
{
    auto* Parent = World->SpawnActor<ARecordingActor>();
    auto* Child = World->SpawnActor<ARecordingActor>();
    // Both transforms are set before anything is attached, so they are world transforms. The
    // child's later relative values depend on the attachment rule alone.
    Parent->SetActorTransform(FTransform(FRotator(0, 90, 0), FVector(100, 0, 0), FVector(2, 2, 2)));
    Child->SetActorTransform(FTransform(FRotator::ZeroRotator, FVector(10, 0, 0), FVector::OneVector));
    return {Parent, Child};
}
} // namespace

TEST(SceneComponent, AttachmentRulesTable)
{
    struct FCase
    {
        const char* Name;
        FAttachmentTransformRules Rules;
        FVector ExpectedWorld;
        // World scale is relative scale times parent scale. Keep relative gives 1 * 2 = 2, while
        // keep world must store a relative scale of 0.5 so that 0.5 * 2 stays 1.
        FVector ExpectedScale;
    };
    // Keep relative: (10,0,0) scaled by 2 and turned onto +Y, plus the parent's location.
    const FCase Cases[] = {
        {"keep relative", FAttachmentTransformRules::KeepRelativeTransform, {100, 20, 0}, {2, 2, 2}},
        {"keep world", FAttachmentTransformRules::KeepWorldTransform, {10, 0, 0}, {1, 1, 1}},
        {"snap without scale",
         FAttachmentTransformRules::SnapToTargetNotIncludingScale,
         {100, 0, 0},
         {1, 1, 1}},
        {"snap with scale", FAttachmentTransformRules::SnapToTargetIncludingScale, {100, 0, 0}, {2, 2, 2}},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        // Each row needs a new world because attaching changes the child's parent and transform,
        // which would spoil the starting values of the next row.
        FTestWorldScope World;
        FPair Pair = MakePair(World.Get());
        ASSERT_TRUE(Pair.ChildActor->AttachToActor(Pair.ParentActor, Case.Rules));
        EXPECT_EQ(Pair.ChildActor->GetAttachParentActor(), Pair.ParentActor);
        ExpectNear(Pair.ChildActor->GetActorLocation(), Case.ExpectedWorld);
        ExpectNear(Pair.ChildActor->GetActorScale3D(), Case.ExpectedScale);
    }
}

TEST(SceneComponent, MovingParentMovesChildren)
{
    FTestWorldScope World;
    FPair Pair = MakePair(World.Get());
    ASSERT_TRUE(
        Pair.ChildActor->AttachToActor(Pair.ParentActor, FAttachmentTransformRules::KeepWorldTransform));
    // Keep world solves for the relative location: (10,0,0) - (100,0,0) = (-90,0,0), turned back
    // by 90 degrees gives (0,90,0), and divided by scale 2 gives (0,45,0).
    ExpectNear(Pair.ChildActor->Root->GetRelativeLocation(), FVector(0, 45, 0));

    Pair.ParentActor->SetActorLocation(FVector(200, 0, 0));
    // The relative location stays (0,45,0). Scaled it is (0,90,0), turned by 90 degrees it is
    // (-90,0,0), and added to the parent's 200 it lands on 110.
    ExpectNear(Pair.ChildActor->GetActorLocation(), FVector(110, 0, 0));
    // The child's own child component follows through two levels.
    ExpectNear(Pair.ChildActor->Child->GetComponentLocation(), FVector(110, 0, 0));

    // Relative (0,45,0) at scale 2 turned by 180 degrees of yaw points down -Y.
    Pair.ParentActor->SetActorRotation(FRotator(0, 180, 0));
    ExpectNear(Pair.ChildActor->GetActorLocation(), FVector(200, -90, 0));
}

TEST(SceneComponent, WorldSettersRoundTripThroughParent)
{
    FTestWorldScope World;
    FPair Pair = MakePair(World.Get());
    ASSERT_TRUE(
        Pair.ChildActor->AttachToActor(Pair.ParentActor, FAttachmentTransformRules::KeepRelativeTransform));
    const FTransform Target(FRotator(0, 30, 0), FVector(-5, 7, 9), FVector(3, 3, 3));
    // A world setter on an attached actor has to convert into parent space first. Here the
    // location becomes (3.5,52.5,4.5), the yaw 30 - 90 = -60 and the scale 3 / 2 = 1.5, and
    // reading back must undo all three.
    Pair.ChildActor->SetActorTransform(Target);
    EXPECT_TRUE(Pair.ChildActor->GetActorTransform().Equals(Target, 1e-6));
    ExpectNear(Pair.ChildActor->Root->GetRelativeScale3D(), FVector(1.5, 1.5, 1.5));
}

TEST(SceneComponent, DetachRulesTable)
{
    struct FCase
    {
        const char* Name;
        FDetachmentTransformRules Rules;
        // Keep world leaves the child where the attachment had put it. Keep relative reuses the
        // relative (10,0,0) as a world location, so the child jumps back.
        FVector ExpectedWorld;
    };
    const FCase Cases[] = {
        {"keep world", FDetachmentTransformRules::KeepWorldTransform, {100, 20, 0}},
        {"keep relative", FDetachmentTransformRules::KeepRelativeTransform, {10, 0, 0}},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        FTestWorldScope World;
        FPair Pair = MakePair(World.Get());
        ASSERT_TRUE(Pair.ChildActor->AttachToActor(Pair.ParentActor,
                                                   FAttachmentTransformRules::KeepRelativeTransform));
        Pair.ChildActor->DetachFromActor(Case.Rules);
        EXPECT_EQ(Pair.ChildActor->GetAttachParentActor(), nullptr);
        // The one remaining entry is the parent actor's own child component, which detaching
        // another actor must not remove.
        EXPECT_TRUE(Pair.ParentActor->GetRootComponent()->GetAttachChildren().size() == 1u);
        ExpectNear(Pair.ChildActor->GetActorLocation(), Case.ExpectedWorld);
    }
}

TEST(SceneComponent, AttachmentCyclesAndSelfAreRefused)
{
    FTestWorldScope World;
    FPair Pair = MakePair(World.Get());
    USceneComponent* Root = Pair.ParentActor->Root;
    USceneComponent* Child = Pair.ParentActor->Child;
    // Child already hangs below Root, so this attachment would close a loop, and any walk up the
    // parents would never end.
    EXPECT_FALSE(Root->AttachToComponent(Child, FAttachmentTransformRules::KeepWorldTransform));
    EXPECT_FALSE(Root->AttachToComponent(Root, FAttachmentTransformRules::KeepWorldTransform));
    EXPECT_FALSE(Root->AttachToComponent(nullptr, FAttachmentTransformRules::KeepWorldTransform));
    // The refusals must leave the hierarchy as it was: Root still has no parent and Child is still
    // below it.
    EXPECT_EQ(Root->GetAttachParent(), nullptr);
    EXPECT_TRUE(Child->IsAttachedTo(Root));
}

TEST(SceneComponent, AttachedActorsAreListedRecursivelyOnRequest)
{
    FTestWorldScope World;
    auto* A = World->SpawnActor<ARecordingActor>();
    auto* B = World->SpawnActor<ARecordingActor>();
    auto* C = World->SpawnActor<ARecordingActor>();
    ASSERT_TRUE(B->AttachToActor(A, FAttachmentTransformRules::KeepRelativeTransform));
    // C hangs on a component below B's root, not on the root itself. It must still count as
    // attached to B.
    ASSERT_TRUE(C->AttachToComponent(B->Child, FAttachmentTransformRules::KeepRelativeTransform));

    std::vector<AActor*> Direct;
    A->GetAttachedActors(Direct);
    EXPECT_THAT(Direct, testing::ElementsAre(B));
    std::vector<AActor*> All;
    // The recursive call reports B before C, and ElementsAre checks that order as well as the
    // contents.
    A->GetAttachedActors(All, true, true);
    EXPECT_THAT(All, testing::ElementsAre(B, C));
}

TEST(SceneComponent, VisibilityAndHiddenInGamePropagationTable)
{
    struct FCase
    {
        const char* Name;
        bool bHiddenInGame; // else the visible flag
        bool bPropagate;
        // Tells whether the child is still visible, and therefore also whether its render state
        // may be dirtied: an untouched child must keep a count of 0.
        bool bChildVisibleAfter;
    };
    const FCase Cases[] = {
        {"visibility propagated", false, true, false},
        {"visibility alone", false, false, true},
        {"hidden in game propagated", true, true, false},
        {"hidden in game alone", true, false, true},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        FTestWorldScope World;
        auto* Actor = World->SpawnActor<ARecordingActor>();
        URecordingSceneComponent* Root = Actor->Root;
        URecordingSceneComponent* Child = Actor->Child;
        if (Case.bHiddenInGame)
        {
            Root->SetHiddenInGame(true, Case.bPropagate);
        }
        else
        {
            Root->SetVisibility(false, Case.bPropagate);
        }
        EXPECT_FALSE(Root->IsVisible());
        EXPECT_EQ(Child->IsVisible(), Case.bChildVisibleAfter);
        EXPECT_EQ(Root->RenderStateDirtyCount, 1);
        EXPECT_EQ(Child->RenderStateDirtyCount, Case.bChildVisibleAfter ? 0 : 1);
        // Setting the same value again changes nothing and dirties nothing.
        if (Case.bHiddenInGame)
        {
            Root->SetHiddenInGame(true, false);
        }
        else
        {
            Root->SetVisibility(false, false);
        }
        EXPECT_EQ(Root->RenderStateDirtyCount, 1);
    }
}

TEST(SceneComponent, ActorHiddenAndMobilityDirtyRenderStateOnChangeOnly)
{
    FTestWorldScope World;
    auto* Actor = World->SpawnActor<ARecordingActor>();
    Actor->SetActorHiddenInGame(true);
    Actor->SetActorHiddenInGame(true);
    EXPECT_TRUE(Actor->IsHidden());
    // Two identical calls add one to each component's counter, because the second finds the flag
    // already set.
    EXPECT_EQ(Actor->Root->RenderStateDirtyCount, 1);
    EXPECT_EQ(Actor->Child->RenderStateDirtyCount, 1);

    Actor->Root->SetMobility(EComponentMobility::Static);
    Actor->Root->SetMobility(EComponentMobility::Static);
    EXPECT_EQ(Actor->Root->Mobility, EComponentMobility::Static);
    // One from hiding the actor plus one from the first mobility change. The repeated Static adds
    // nothing.
    EXPECT_EQ(Actor->Root->RenderStateDirtyCount, 2);
}

TEST(SceneComponent, DestroyedParentLeavesChildrenInPlace)
{
    FTestWorldScope World;
    FPair Pair = MakePair(World.Get());
    ASSERT_TRUE(
        Pair.ChildActor->AttachToActor(Pair.ParentActor, FAttachmentTransformRules::KeepRelativeTransform));
    Pair.ParentActor->Destroy();
    EXPECT_EQ(Pair.ChildActor->Root->GetAttachParent(), nullptr);
    // The same place as while attached, so destroying the parent detaches with the world transform
    // kept. Keeping the relative one would have moved the child to (10,0,0).
    ExpectNear(Pair.ChildActor->GetActorLocation(), FVector(100, 20, 0));
}
