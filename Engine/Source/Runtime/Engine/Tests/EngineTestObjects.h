// Recording actors, components and subsystems the engine tests build their worlds from.
#pragma once
#include "Components/SceneComponent.h"
#include "Engine/GameInstance.h"
#include "Engine/World.h"
#include "GameFramework/Actor.h"
#include "Subsystems/GameInstanceSubsystem.h"
#include "Subsystems/WorldSubsystem.h"
#include <functional>
#include <string>
#include <vector>

// What the recording objects saw, in order; each test resets it.
struct FEngineTestLog
{
    std::vector<FString> Entries;
    void Add(const FString& Entry) { Entries.push_back(Entry); }
};
FEngineTestLog& GetEngineTestLog();

class URecordingSceneComponent : public USceneComponent
{
    VELMORA_CLASS(URecordingSceneComponent, USceneComponent)
    URecordingSceneComponent();

    void BeginPlay() override;
    void EndPlay(EEndPlayReason EndPlayReason) override;
    void TickComponent(float DeltaTime, ELevelTick TickType,
                       FActorComponentTickFunction* ThisTickFunction) override;
    void MarkRenderStateDirty() override { ++RenderStateDirtyCount; }

    int32 RenderStateDirtyCount = 0;
};

// Root plus one child component, both recording.
class ARecordingActor : public AActor
{
    VELMORA_CLASS(ARecordingActor, AActor)
    ARecordingActor();

    void Tick(float DeltaSeconds) override;

    // Runs inside Tick, after it is logged.
    std::function<void()> TickHook;
    URecordingSceneComponent* Root = nullptr;
    URecordingSceneComponent* Child = nullptr;

protected:
    void BeginPlay() override;
    void EndPlay(EEndPlayReason EndPlayReason) override;
    void Destroyed() override;
};

class UTestGameInstanceSubsystem : public UGameInstanceSubsystem
{
    VELMORA_CLASS(UTestGameInstanceSubsystem, UGameInstanceSubsystem)
    void Initialize(FSubsystemCollectionBase& Collection) override;
    void Deinitialize() override;
};

// Declines every outer, so no instance of it ever exists.
class UTestDeclinedSubsystem : public UGameInstanceSubsystem
{
    VELMORA_CLASS(UTestDeclinedSubsystem, UGameInstanceSubsystem)
    bool ShouldCreateSubsystem(UObject* Outer) const override;
};

class UTestWorldSubsystem : public UTickableWorldSubsystem
{
    VELMORA_CLASS(UTestWorldSubsystem, UTickableWorldSubsystem)
    void Tick(float DeltaTime) override;
    int32 TickCount = 0;
};

// A rooted world in play for one test; cleaned up and collected at the end.
class FTestWorldScope
{
public:
    explicit FTestWorldScope(bool bBeginPlay = true);
    ~FTestWorldScope();
    UWorld* operator->() const { return World; }
    UWorld* Get() const { return World; }

private:
    UWorld* World;
};
