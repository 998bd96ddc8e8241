/*
 * Implements the recording objects: each override writes a line to one shared log and passes the
 * call on to its base class where there is base work to do. Tests read that log to check which
 * callbacks ran and in what order. FTestWorldScope supplies the world they run in and controls its
 * life from creation to garbage collection.
 */
#include "EngineTestObjects.h"

#include "UObject/GarbageCollection.h"
#include "UObject/ReflectionBuilder.h"

FEngineTestLog& GetEngineTestLog()
{
    // Built on the first call and shared by the whole process, so entries outlast a test until
    // something clears them.
    static FEngineTestLog Log;
    return Log;
}

VELMORA_REGISTER_CLASS(URecordingSceneComponent, "EngineTests") {}

URecordingSceneComponent::URecordingSceneComponent()
{
    PrimaryComponentTick.bCanEverTick = true;
}

void URecordingSceneComponent::BeginPlay()
{
    Super::BeginPlay();
    GetEngineTestLog().Add("BeginPlay " + GetName());
}

void URecordingSceneComponent::EndPlay(EEndPlayReason EndPlayReason)
{
    // Logged before the base call, the reverse of BeginPlay above, so the entry comes ahead of
    // anything the base class sets off.
    GetEngineTestLog().Add("EndPlay " + GetName());
    Super::EndPlay(EndPlayReason);
}

void URecordingSceneComponent::TickComponent(float DeltaTime, ELevelTick TickType,
                                             FActorComponentTickFunction* ThisTickFunction)
{
    Super::TickComponent(DeltaTime, TickType, ThisTickFunction);
    GetEngineTestLog().Add("TickComponent " + GetName());
}

VELMORA_REGISTER_CLASS(ARecordingActor, "EngineTests") {}

ARecordingActor::ARecordingActor()
{
    PrimaryActorTick.bCanEverTick = true;
    Root = CreateDefaultSubobject<URecordingSceneComponent>("Root");
    Child = CreateDefaultSubobject<URecordingSceneComponent>("Child");
    Child->SetupAttachment(Root);
}

void ARecordingActor::Tick(float DeltaSeconds)
{
    Super::Tick(DeltaSeconds);
    GetEngineTestLog().Add("Tick " + GetName());
    // An empty std::function throws when called, so actors without a hook must skip this. Entries
    // caused by the hook follow the actor's own Tick entry.
    if (TickHook)
    {
        TickHook();
    }
}

void ARecordingActor::BeginPlay()
{
    GetEngineTestLog().Add("BeginPlay " + GetName());
    Super::BeginPlay();
}

void ARecordingActor::EndPlay(EEndPlayReason EndPlayReason)
{
    GetEngineTestLog().Add("EndPlay " + GetName());
    Super::EndPlay(EndPlayReason);
}

void ARecordingActor::Destroyed()
{
    GetEngineTestLog().Add("Destroyed " + GetName());
    Super::Destroyed();
}

VELMORA_REGISTER_CLASS(UTestGameInstanceSubsystem, "EngineTests") {}

void UTestGameInstanceSubsystem::Initialize(FSubsystemCollectionBase& Collection)
{
    Super::Initialize(Collection);
    // Uses the class name, so the entry does not depend on how the instance was named.
    GetEngineTestLog().Add("Initialize " + GetClass()->GetName());
}

void UTestGameInstanceSubsystem::Deinitialize()
{
    GetEngineTestLog().Add("Deinitialize " + GetClass()->GetName());
    Super::Deinitialize();
}

VELMORA_REGISTER_CLASS(UTestDeclinedSubsystem, "EngineTests") {}

bool UTestDeclinedSubsystem::ShouldCreateSubsystem([[maybe_unused]] UObject* Outer) const
{
    return false;
}

VELMORA_REGISTER_CLASS(UTestWorldSubsystem, "EngineTests") {}

void UTestWorldSubsystem::Tick([[maybe_unused]] float DeltaTime)
{
    ++TickCount;
    GetEngineTestLog().Add("WorldSubsystemTick");
}

FTestWorldScope::FTestWorldScope(bool bBeginPlay) : World(UWorld::CreateWorld(EWorldType::Game, "TestWorld"))
{
    // The raw pointer in this scope does not keep the world alive through a collection; the root
    // set does.
    World->AddToRoot();
    // Cleared between creation and BeginPlay: entries from setting up the world are dropped, those
    // from beginning play are kept.
    GetEngineTestLog().Entries.clear();
    if (bBeginPlay)
    {
        World->BeginPlay();
    }
}

FTestWorldScope::~FTestWorldScope()
{
    // The order matters: clean up while the world is still rooted, then unroot it, then collect so
    // that it does not linger into the next test.
    World->CleanupWorld();
    World->RemoveFromRoot();
    CollectGarbage();
}
