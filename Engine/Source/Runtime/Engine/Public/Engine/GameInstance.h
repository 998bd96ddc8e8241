// UGameInstance: the program's high-level state for one run, made by the engine at
// initialisation. Owns its subsystems and local player; knows the world in play. Game thread.
#pragma once
#include "CoreTypes.h"
#include "UObject/Object.h"
#include <memory>
#include <vector>

class APlayerController;
class FReferenceCollector;
class FSubsystemCollectionBase;
class UEngine;
class UGameInstanceSubsystem;
class UGameViewportClient;
class ULocalPlayer;
class UWorld;

class UGameInstance : public UObject
{
    VELMORA_CLASS(UGameInstance, UObject)
    UGameInstance();
    ~UGameInstance() override;

    // Creates the game-instance subsystems (Init calls it); once only.
    void InitializeSubsystems();
    // Called by the engine after construction; subclasses call Super's version first.
    virtual void Init();
    // Called by the engine once the first map has been entered; ends with OnStart.
    void StartGameInstance();
    // Called by the engine at exit; deinitialises the subsystems. Call Super's version last.
    virtual void Shutdown();

    UGameInstanceSubsystem* GetSubsystemBase(const UClass* SubsystemClass) const;
    template <class T> T* GetSubsystem() const { return static_cast<T*>(GetSubsystemBase(T::StaticClass())); }

    // The world in play, or null before the first map and after shut-down.
    UWorld* GetWorld() const override { return World; }
    void SetWorld(UWorld* InWorld) { World = InWorld; }
    UEngine* GetEngine() const;
    UGameViewportClient* GetGameViewportClient() const;

    // The local player, made on first request; its controller lives in the current world.
    ULocalPlayer* GetFirstGamePlayer() const;
    ULocalPlayer* CreateLocalPlayer();
    APlayerController* GetFirstLocalPlayerController() const;

    void AddReferencedObjects(FReferenceCollector& Collector) override;

protected:
    // The start hook: the engine has entered the first map. Empty in the base.
    virtual void OnStart() {}

private:
    std::unique_ptr<FSubsystemCollectionBase> Subsystems;
    UWorld* World = nullptr;
    std::vector<ULocalPlayer*> LocalPlayers;
    bool bShutDown = false;
};
