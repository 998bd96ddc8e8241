/*
 * Checks the collision settings of primitive components and the render and physics state they
 * create, dirty and destroy. Render changes are observed through one global delegate, which the
 * tests either filter down to a single component or record in full. Most render tests follow the
 * same path: build a small world, register the component, change it, then compare the recorded
 * events with the component's own flags. Registration is the turning point, because before it
 * setters announce nothing and there is no state to recreate.
 */
#include "Components/BoxComponent.h"
#include "Components/PrimitiveComponent.h"
#include "Components/StaticMeshComponent.h"
#include "Engine/StaticMesh.h"
#include "Engine/StaticMeshActor.h"
#include "StaticMeshResources.h"

#include "Engine/World.h"
#include "GameFramework/Actor.h"
#include "Logging/LogCapture.h"
#include "Materials/Material.h"
#include "UObject/ObjectGlobals.h"
#include "UObject/ReflectedValue.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace
{
// Records what the renderer's scene would hear, for one component.
class FRenderStateRecorder
{
public:
    // Events sent before construction are missed, so tests choose what to ignore by where they
    // declare the recorder. The lambda captures this, so the recorder has to stay at one address
    // while subscribed.
    explicit FRenderStateRecorder(const UPrimitiveComponent* InWatched) : Watched(InWatched)
    {
        Handle = FPrimitiveRenderStateDelegates::OnRenderStateChanged.AddLambda(
            [this](UPrimitiveComponent* Component, ERenderStateChange Change)
            {
                if (Component == Watched)
                {
                    Changes.push_back(Change);
                }
            });
    }
    // The delegate is global and outlives the recorder; without the removal it would go on calling
    // a lambda that points at a dead object.
    ~FRenderStateRecorder() { FPrimitiveRenderStateDelegates::OnRenderStateChanged.Remove(Handle); }
    // The changes seen since the last call.
    std::vector<ERenderStateChange> Take() { return std::exchange(Changes, {}); }

private:
    // Compared by address and never dereferenced, so the recorder itself doesn't need the
    // component to stay alive.
    const UPrimitiveComponent* Watched;
    FDelegateHandle Handle;
    std::vector<ERenderStateChange> Changes;
};

// A world with one actor whose root is a component of T, registered.
template <class T> struct FOneComponentWorld
{
    // Members are initialised in declaration order, and Actor's initialiser uses World, so World
    // must stay first.
    UWorld* World = UWorld::CreateWorld(EWorldType::Game, "Primitive");
    AActor* Actor = World->SpawnActor<AActor>();
    T* Component = nullptr;

    // Makes the component the root but doesn't call RegisterComponent. Tests do that themselves,
    // which lets them look at the state before registration as well.
    FOneComponentWorld()
    {
        Component = NewObject<T>(Actor, "Primitive");
        Actor->SetRootComponent(Component);
    }
    // A recorder declared after this object is destroyed before it, so it doesn't hear the events
    // of this cleanup.
    ~FOneComponentWorld() { World->CleanupWorld(); }
};

using EChange = ERenderStateChange;
} // namespace

TEST(PrimitiveComponent, CollisionResponsesPerChannel)
{
    UBoxComponent* Proxy = NewObject<UBoxComponent>();
    // The move-collision proxy setup: query only, world dynamic, ignore all but two channels.
    Proxy->SetCollisionEnabled(ECollisionEnabled::QueryOnly);
    // The blanket ignore has to come before the two exceptions, as it overwrites the response of
    // every channel.
    Proxy->SetCollisionObjectType(ECC_WorldDynamic);
    Proxy->SetCollisionResponseToAllChannels(ECR_Ignore);
    Proxy->SetCollisionResponseToChannel(ECC_GameTraceChannel1, ECR_Block);
    Proxy->SetCollisionResponseToChannel(ECC_WorldDynamic, ECR_Overlap);

    struct FCase
    {
        ECollisionChannel Channel;
        ECollisionResponse Expected;
    };
    // Covers both exceptions, channels left at ignore, and ECC_MAX, which names no real channel
    // and reads as ignore.
    const FCase Cases[] = {{ECC_GameTraceChannel1, ECR_Block},   {ECC_WorldDynamic, ECR_Overlap},
                           {ECC_WorldStatic, ECR_Ignore},        {ECC_Pawn, ECR_Ignore},
                           {ECC_GameTraceChannel18, ECR_Ignore}, {ECC_MAX, ECR_Ignore}};
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(static_cast<int>(Case.Channel));
        EXPECT_EQ(Proxy->GetCollisionResponseToChannel(Case.Channel), Case.Expected);
    }
    EXPECT_TRUE(Proxy->IsQueryCollisionEnabled());
    EXPECT_EQ(Proxy->GetCollisionObjectType(), ECC_WorldDynamic);
    // Setting collision values one by one leaves the component without a named profile, which is
    // reported as "Custom".
    EXPECT_EQ(Proxy->GetCollisionProfileName(), "Custom");

    // Capture starts here so that just the two refused calls are counted. Channel 40 is out of
    // range: each setter logs one line, and the object type stays as it was.
    FScopedLogCapture Log;
    Proxy->SetCollisionResponseToChannel(static_cast<ECollisionChannel>(40), ECR_Block);
    Proxy->SetCollisionObjectType(static_cast<ECollisionChannel>(40));
    EXPECT_EQ(Log.GetLines().size(), 2u);
    EXPECT_EQ(Proxy->GetCollisionObjectType(), ECC_WorldDynamic);
}

TEST(PrimitiveComponent, CollisionProfiles)
{
    struct FCase
    {
        const char* Profile;
        bool bKnown;
        ECollisionEnabled Enabled;
        ECollisionChannel ObjectType;
        ECollisionResponse Response;
    };
    // A known profile replaces the enabled state, object type and responses together. The last two
    // rows, one of them an empty name, expect exactly the values set before the call.
    const FCase Cases[] = {
        {"BlockAllDynamic", true, ECollisionEnabled::QueryAndPhysics, ECC_WorldDynamic, ECR_Block},
        {"BlockAll", true, ECollisionEnabled::QueryAndPhysics, ECC_WorldStatic, ECR_Block},
        {"NoCollision", true, ECollisionEnabled::NoCollision, ECC_WorldStatic, ECR_Ignore},
        {"NoSuchProfile", false, ECollisionEnabled::QueryOnly, ECC_Pawn, ECR_Overlap},
        {"", false, ECollisionEnabled::QueryOnly, ECC_Pawn, ECR_Overlap},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Profile);
        UStaticMeshComponent* Component = NewObject<UStaticMeshComponent>();
        // These starting values differ from those of all three known profiles, so a profile that
        // failed to apply can't pass unnoticed, and an unknown one visibly changes nothing.
        Component->SetCollisionEnabled(ECollisionEnabled::QueryOnly);
        Component->SetCollisionObjectType(ECC_Pawn);
        Component->SetCollisionResponseToAllChannels(ECR_Overlap);
        FScopedLogCapture Log;
        Component->SetCollisionProfileName(Case.Profile, true);
        // An unknown profile costs one log line and a known one none. The setters above run before
        // the capture begins.
        EXPECT_EQ(Log.GetLines().size(), Case.bKnown ? 0u : 1u);
        EXPECT_EQ(Component->GetCollisionProfileName(),
                  Case.bKnown ? FString(Case.Profile) : FString("Custom"));
        EXPECT_EQ(Component->GetCollisionEnabled(), Case.Enabled);
        EXPECT_EQ(Component->GetCollisionObjectType(), Case.ObjectType);
        // No line here sets the camera channel by itself, so it stands for the responses as a
        // whole.
        EXPECT_EQ(Component->GetCollisionResponseToChannel(ECC_Camera), Case.Response);
    }
}

TEST(PrimitiveComponent, ScriptsReachCollisionByName)
{
    UBoxComponent* Box = NewObject<UBoxComponent>();
    // The enum arguments travel as their names, so the call by name has to turn the strings into
    // enum values before the setter can run.
    std::vector<FReflectedValue> Args = {FReflectedValue(FString("ECC_GameTraceChannel1")),
                                         FReflectedValue(FString("ECR_Ignore"))};
    FString Error;
    ASSERT_TRUE(Box->CallFunctionByName("SetCollisionResponseToChannel", Args, nullptr, &Error)) << Error;
    EXPECT_EQ(Box->GetCollisionResponseToChannel(ECC_GameTraceChannel1), ECR_Ignore);
    std::vector<FReflectedValue> ProfileArgs = {FReflectedValue(FString("NoCollision"))};
    ASSERT_TRUE(Box->CallFunctionByName("SetCollisionProfileName", ProfileArgs, nullptr, &Error)) << Error;
    // Applying the profile also switches collision off, beyond changing the responses.
    EXPECT_FALSE(Box->IsCollisionEnabled());
}

TEST(PrimitiveComponent, RenderStateFollowsRegistration)
{
    FOneComponentWorld<UStaticMeshComponent> Scene;
    UStaticMeshComponent* Component = Scene.Component;
    FRenderStateRecorder Recorder(Component);

    // Nothing is shown before registration, so changes are not announced.
    Component->SetCastShadow(false);
    EXPECT_TRUE(Recorder.Take().empty());
    EXPECT_FALSE(Component->IsRenderStateCreated());

    Component->RegisterComponent();
    // Registration announces one Created and no Dirty, even though the shadow setting was changed
    // earlier: the new state is built from the current values and starts clean.
    EXPECT_EQ(Recorder.Take(), std::vector<EChange>{EChange::Created});
    EXPECT_TRUE(Component->IsPhysicsStateCreated());
    EXPECT_FALSE(Component->IsRenderStateDirty());

    Component->UnregisterComponent();
    EXPECT_EQ(Recorder.Take(), std::vector<EChange>{EChange::Destroyed});
    EXPECT_FALSE(Component->IsRenderStateCreated());
    EXPECT_FALSE(Component->IsPhysicsStateCreated());
}

TEST(PrimitiveComponent, ChangesMarkTheRenderStateDirty)
{
    FOneComponentWorld<UStaticMeshComponent> Scene;
    UStaticMeshComponent* Component = Scene.Component;
    // Registered before the recorder exists, so the Created event doesn't end up in the first
    // row's changes.
    Component->RegisterComponent();
    FRenderStateRecorder Recorder(Component);
    UMaterial* Material = NewObject<UMaterial>();
    UStaticMesh* Mesh = NewObject<UStaticMesh>();

    struct FCase
    {
        const char* Name;
        std::function<void()> Change;
        bool bExpectDirty;
    };
    // Rows run in order on one component and build on each other. "custom depth again" and "same
    // material" expect no change because the row before already stored that value, so moving them
    // would alter their result.
    const FCase Cases[] = {
        {"custom depth on", [&] { Component->SetRenderCustomDepth(true); }, true},
        {"custom depth again", [&] { Component->SetRenderCustomDepth(true); }, false},
        {"stencil", [&] { Component->SetCustomDepthStencilValue(1); }, true},
        {"stencil clamped to 8 bits", [&] { Component->SetCustomDepthStencilValue(300); }, true},
        {"ray tracing", [&] { Component->SetVisibleInRayTracing(false); }, true},
        {"sort priority", [&] { Component->SetTranslucentSortPriority(5000); }, true},
        {"foreground", [&] { Component->SetDepthPriorityGroup(SDPG_Foreground); }, true},
        {"material", [&] { Component->SetMaterial(0, Material); }, true},
        {"same material", [&] { Component->SetMaterial(0, Material); }, false},
        {"mesh", [&] { Component->SetStaticMesh(Mesh); }, true},
        {"move", [&] { Component->SetWorldLocation(FVector(10, 0, 0)); }, true},
        {"hide", [&] { Component->SetVisibility(false); }, true},
        {"collision only", [&] { Component->SetCollisionEnabled(ECollisionEnabled::NoCollision); }, false},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        // The flag stays set until cleared; without this, rows that expect no change would still
        // see the dirt of an earlier one.
        Component->ClearRenderStateDirty();
        Case.Change();
        const std::vector<EChange> Seen = Recorder.Take();
        EXPECT_EQ(Component->IsRenderStateDirty(), Case.bExpectDirty);
        // A change that matters is announced exactly once, and one that doesn't is not announced
        // at all. Collision settings fall in the second group.
        EXPECT_EQ(Seen, Case.bExpectDirty ? std::vector<EChange>{EChange::Dirty} : std::vector<EChange>{});
    }
    // 300 is clamped to 255, where a plain cut to 8 bits would have stored 44.
    EXPECT_EQ(Component->CustomDepthStencilValue, 255);

    // A rebuilt mesh reaches every component that shows it.
    Component->ClearRenderStateDirty();
    // The component still shows Mesh from the "mesh" row and has since been hidden, yet new render
    // data must mark it dirty. One LOD with a single vertex is enough.
    auto RenderData = std::make_unique<FStaticMeshRenderData>();
    RenderData->LODResources.emplace_back().VertexBuffers.PositionVertexBuffer.Init({FVector3f(0, 0, 0)});
    Mesh->SetRenderData(std::move(RenderData));
    EXPECT_EQ(Recorder.Take(), std::vector<EChange>{EChange::Dirty});
}

TEST(PrimitiveComponent, RecreatePhysicsStateNeedsRegistration)
{
    FOneComponentWorld<UBoxComponent> Scene;
    UBoxComponent* Box = Scene.Component;
    // Without registration there is nothing to rebuild, so the call leaves the generation at 0.
    // Registering then makes it 1 and the second call 2.
    Box->RecreatePhysicsState();
    EXPECT_FALSE(Box->IsPhysicsStateCreated());
    EXPECT_EQ(Box->GetPhysicsStateGeneration(), 0);
    Box->RegisterComponent();
    Box->RecreatePhysicsState();
    EXPECT_TRUE(Box->IsPhysicsStateCreated());
    EXPECT_EQ(Box->GetPhysicsStateGeneration(), 2);
}

TEST(BoxComponent, ExtentScalesWithTheComponent)
{
    FOneComponentWorld<UBoxComponent> Scene;
    UBoxComponent* Box = Scene.Component;
    Box->RegisterComponent();
    Box->SetBoxExtent(FVector(10, 20, 1), false);
    // Scale multiplies the extent by its absolute value: (10, 20, 1) with (2, 1, -3) gives (20,
    // 20, 3). The mirrored Z axis must not produce a negative extent, and the unscaled extent
    // stays as set.
    Box->SetWorldTransform(FTransform(FQuat::Identity, FVector(100, 0, 0), FVector(2, 1, -3)));
    EXPECT_EQ(Box->GetUnscaledBoxExtent(), FVector(10, 20, 1));
    EXPECT_EQ(Box->GetScaledBoxExtent(), FVector(20, 20, 3));
    EXPECT_EQ(Box->GetBounds().Origin, FVector(100, 0, 0));
    EXPECT_EQ(Box->GetBounds().BoxExtent, FVector(20, 20, 3));
}

TEST(StaticMeshActor, SpawnRegistersItsMeshWithTheWorld)
{
    UWorld* World = UWorld::CreateWorld(EWorldType::Game, "MeshActors");
    std::vector<std::pair<UPrimitiveComponent*, EChange>> Seen;
    // Records events of all components, since the mesh component to watch doesn't exist until the
    // actor is spawned.
    const FDelegateHandle Handle = FPrimitiveRenderStateDelegates::OnRenderStateChanged.AddLambda(
        [&](UPrimitiveComponent* Component, EChange Change) { Seen.emplace_back(Component, Change); });

    AStaticMeshActor* Actor = World->SpawnActor<AStaticMeshActor>();
    ASSERT_NE(Actor, nullptr);
    UStaticMeshComponent* Mesh = Actor->GetStaticMeshComponent();
    ASSERT_NE(Mesh, nullptr);
    EXPECT_EQ(Actor->GetRootComponent(), Mesh);
    EXPECT_TRUE(Mesh->IsRegistered());
    EXPECT_EQ(Mesh->GetWorld(), World);
    // Spawning alone must register the mesh component, with Created as the sole event and no
    // separate RegisterComponent call.
    ASSERT_EQ(Seen.size(), 1u);
    EXPECT_EQ(Seen[0], std::make_pair(static_cast<UPrimitiveComponent*>(Mesh), EChange::Created));

    Actor->SetMobility(EComponentMobility::Static);
    // Mobility set on the actor reaches its mesh component.
    EXPECT_EQ(Mesh->Mobility, EComponentMobility::Static);

    // Drops whatever came before, so the check below sees just the events of destruction.
    Seen.clear();
    World->DestroyActor(Actor);
    ASSERT_FALSE(Seen.empty());
    // Compares the last event alone: other changes may come first, but nothing may follow
    // Destroyed.
    EXPECT_EQ(Seen.back(), std::make_pair(static_cast<UPrimitiveComponent*>(Mesh), EChange::Destroyed));
    FPrimitiveRenderStateDelegates::OnRenderStateChanged.Remove(Handle);
    World->CleanupWorld();
}
