// ULocalPlayer: the one player on this machine, owned by the game instance, with the controller
// it plays through in the current world. Game thread.
#pragma once
#include "UObject/Object.h"

class APlayerController;
class FSceneView;
class FSceneViewFamily;
class FViewport;
class FReferenceCollector;
class UGameInstance;
class UWorld;

class ULocalPlayer : public UObject
{
    VELMORA_CLASS(ULocalPlayer, UObject)

    UGameInstance* GetGameInstance() const;
    // Spawns this player's controller, of ControllerClass (APlayerController for null or a class that is no
    // controller), in InWorld; replaces (destroys) one held for another world.
    APlayerController* SpawnPlayActor(UWorld* InWorld, UClass* ControllerClass = nullptr);
    APlayerController* GetPlayerController() const { return PlayerController; }
    UWorld* GetWorld() const override;
    // The player's view of this frame: the view target's camera (location, rotation, horizontal
    // field of view; outside (0, 180) the camera manager's default) over the whole of Viewport, or of
    // the game viewport when null, with the renderer's projection. False without a controller or a
    // viewport of some size. Sets the view's family when one is given.
    bool CalcSceneView(FSceneView& OutView, const FSceneViewFamily* ViewFamily = nullptr,
                       FViewport* Viewport = nullptr) const;
    // Near clipping distance of the player's views, in cm.
    static constexpr double NearClippingPlane = 10.0;
    void AddReferencedObjects(FReferenceCollector& Collector) override;

private:
    APlayerController* PlayerController = nullptr;
};
