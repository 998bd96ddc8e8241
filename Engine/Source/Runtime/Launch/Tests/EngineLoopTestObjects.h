// Recording stand-ins for every stage of an engine frame and of start-up and shut-down.
#pragma once
#include "Engine/GameInstance.h"
#include "Engine/GameViewportClient.h"
#include "GameFramework/Actor.h"
#include "GameFramework/GameModeBase.h"
#include "GameFramework/Pawn.h"
#include "GameFramework/PlayerController.h"
#include "Subsystems/WorldSubsystem.h"
#include "Tickable.h"
#include <functional>
#include <string>
#include <vector>

// What the recording objects saw, in order; each test resets it.
std::vector<FString>& EngineLoopEvents();

class URecordingGameInstance : public UGameInstance
{
    VELMORA_CLASS(URecordingGameInstance, UGameInstance)
    void Init() override;
    void Shutdown() override;

protected:
    void OnStart() override;
};

class URecordingViewportClient : public UGameViewportClient
{
    VELMORA_CLASS(URecordingViewportClient, UGameViewportClient)
    void Tick(float DeltaTime) override;

    // Runs inside the draw stage, for tests that act at the end of the frame.
    std::function<void()> OnDraw;

protected:
    void Draw(FViewport* InViewport) override;
};

class URecordingLoopWorldSubsystem : public UTickableWorldSubsystem
{
    VELMORA_CLASS(URecordingLoopWorldSubsystem, UTickableWorldSubsystem)
    void Tick(float DeltaTime) override;
};

// A game mode that names its own pawn and controller classes.
class ALaunchTestPawn : public APawn
{
    VELMORA_CLASS(ALaunchTestPawn, APawn)
};

class ALaunchTestController : public APlayerController
{
    VELMORA_CLASS(ALaunchTestController, APlayerController)
};

class ALaunchTestGameMode : public AGameModeBase
{
    VELMORA_CLASS(ALaunchTestGameMode, AGameModeBase)
    ALaunchTestGameMode();
};

// No pawn, and a controller class that is no controller: the player gets a plain controller that
// possesses nothing.
class ALaunchTestPawnlessGameMode : public AGameModeBase
{
    VELMORA_CLASS(ALaunchTestPawnlessGameMode, AGameModeBase)
    ALaunchTestPawnlessGameMode();
};

class ARecordingActor : public AActor
{
    VELMORA_CLASS(ARecordingActor, AActor)

protected:
    void EndPlay(EEndPlayReason EndPlayReason) override;
};

class FRecordingTickable : public FTickableGameObject
{
public:
    void Tick(float DeltaTime) override;
    std::function<void()> OnTick;
};
