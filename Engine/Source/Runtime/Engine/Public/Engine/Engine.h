// UEngine: the one engine object (GEngine). Makes the game instance and the viewport client,
// enters maps, runs the game part of each frame and answers the engine's console commands.
// Game thread.
#pragma once
#include "CoreTypes.h"
#include "Math/IntPoint.h"
#include "UObject/Object.h"

class FOutputDevice;
class FReferenceCollector;
class UGameInstance;
class UGameUserSettings;
class UGameViewportClient;
class UWorld;

class UEngine : public UObject
{
    VELMORA_CLASS(UEngine, UObject)

    // Makes the game instance (GameInstanceClass), runs its Init (which creates its subsystems),
    // makes the local player and the viewport client with a viewport of ViewportSize.
    virtual void Init();
    // Enters the first map and starts the game instance (StartGameInstance, ending in OnStart).
    void Start(const FString& MapName = FString());
    // Replaces the world in play by a new, empty one named after MapName ("Untitled" when empty):
    // pre-load-map, cleanup of the old world, the game mode of GameModeClass (when set), the local
    // player's controller of the game mode's controller class and its pawn, the new world begins
    // play, post-load-map.
    UWorld* LoadMap(const FString& MapName);

    // The game part of one frame, in this order: world tick, tickable objects (while the world in
    // play is paused, only those that tick when paused), viewport client tick, viewport draw, then
    // a requested garbage collection.
    virtual void Tick(float DeltaSeconds, bool bIdleMode);
    // Actors of the world in play end play, then the game instance shuts down, then the world is
    // cleaned up. Once only.
    virtual void PreExit();

    // "quit" and "exit" ask the engine loop to end; other lines go to the console manager. A
    // command it does not know calls the Exec function of that name (any case) of the game
    // instance, else of the world's first player controller, with the remaining words as
    // arguments. True when the line was handled.
    bool Exec(UWorld* InWorld, const FString& Cmd, FOutputDevice& Ar);

    // Requests a collection; ConditionalCollectGarbage (or the end of the frame) runs it.
    void ForceGarbageCollection(bool bFullPurge = false);
    void ConditionalCollectGarbage();

    UWorld* GetCurrentPlayWorld() const;
    // Local players of the game instance the viewport client shows; 0 for another client.
    int32 GetNumGamePlayers(const UGameViewportClient* InViewportClient) const;
    // The world of Object through its outer chain, or null.
    UWorld* GetWorldFromContextObject(const UObject* Object) const;

    UClass* GameInstanceClass = nullptr;
    UClass* GameViewportClientClass = nullptr;
    // When set, the pawn class every map's game mode gives the player.
    UClass* DefaultPawnClass = nullptr;
    // AGameModeBase or a subclass; null enters maps without a game mode.
    UClass* GameModeClass = nullptr;
    // Small, since the CPU renderer draws the world into it every frame; -ResX/-ResY change it.
    FIntPoint ViewportSize{320, 180};

    UGameInstance* GameInstance = nullptr;
    UGameViewportClient* GameViewport = nullptr;

    // The user's resolution and window mode; made on first use, starting at the viewport size.
    UGameUserSettings* GetGameUserSettings();
    // Frame time in milliseconds, smoothed each frame as 0.75 x the previous average + 0.25 x the
    // latest frame (the first frame seeds it); 0 before the first frame.
    float GetAverageFrameTimeMs() const { return AverageFrameTimeMs; }

    void AddReferencedObjects(FReferenceCollector& Collector) override;

private:
    UWorld* PlayWorld = nullptr;
    UGameUserSettings* GameUserSettings = nullptr;
    float AverageFrameTimeMs = 0.f;
    bool bHasFrameTime = false;
    bool bStarted = false;
    bool bPreExited = false;
};

// The engine object while the engine runs; null before Init and after shut-down.
extern UEngine* GEngine;
