/*
 * Gives a local player its controller in a world and builds the scene view that is rendered for
 * it. SpawnPlayActor has to succeed before CalcSceneView can, because the view point, the field of
 * view and the world all come from the controller. The viewport is either passed in or found
 * through the game instance, which is the player's outer. The controller is kept alive for garbage
 * collection by AddReferencedObjects.
 */
#include "Engine/LocalPlayer.h"
#include "Engine/PostProcessVolume.h"

#include "Engine/GameInstance.h"
#include "Engine/GameViewportClient.h"
#include "Engine/Viewport.h"
#include "GameFramework/PlayerController.h"
#include "SceneView.h"
#include "SceneViewMatrices.h"
#include <cmath>

#include "Engine/GameInstance.h"
#include "Engine/World.h"
#include "GameFramework/PlayerController.h"
#include "UObject/GarbageCollection.h"
#include "UObject/ReflectionBuilder.h"

VELMORA_REGISTER_CLASS(ULocalPlayer, "Engine")
{
    Class.Function("GetPlayerController", &ULocalPlayer::GetPlayerController, EFunctionFlags::ScriptCallable);
}

UGameInstance* ULocalPlayer::GetGameInstance() const
{
    // Works because UGameInstance::CreateLocalPlayer makes the player with the instance as its
    // outer; a player created elsewhere may get null.
    return GetTypedOuter<UGameInstance>();
}

APlayerController* ULocalPlayer::SpawnPlayActor(UWorld* InWorld, UClass* ControllerClass)
{
    if (!InWorld)
    {
        return nullptr;
    }
    // A controller belongs to one world, so after a change of world the old one is destroyed and a
    // new one is spawned below. In the same world the existing controller is reused, and
    // ControllerClass is then ignored.
    if (PlayerController && PlayerController->GetWorld() != InWorld)
    {
        PlayerController->Destroy();
        PlayerController = nullptr;
    }
    // IsValid also rejects a controller that is already being destroyed, which a plain null test
    // would let through.
    if (!IsValid(PlayerController))
    {
        FActorSpawnParameters Params;
        Params.ObjectFlags = RF_Transient;
        // A class that is no controller would spawn an actor nobody owns.
        UClass* Class = ControllerClass && ControllerClass->IsChildOf(APlayerController::StaticClass())
                            ? ControllerClass
                            : APlayerController::StaticClass();
        PlayerController = InWorld->SpawnActor<APlayerController>(Class, FTransform(), Params);
        if (PlayerController)
        {
            // Links the controller back to this player. It is skipped when the spawn failed, in
            // which case the function returns null.
            PlayerController->SetPlayer(this);
        }
    }
    return PlayerController;
}

bool ULocalPlayer::CalcSceneView(FSceneView& OutView, const FSceneViewFamily* ViewFamily,
                                 FViewport* Viewport) const
{
    // A caller without a viewport gets the game's own, and each link in the chain may be missing.
    if (!Viewport)
    {
        const UGameInstance* GameInstance = GetGameInstance();
        const UGameViewportClient* Client = GameInstance ? GameInstance->GetGameViewportClient() : nullptr;
        Viewport = Client ? Client->GetViewport() : nullptr;
    }
    if (!PlayerController || !Viewport)
    {
        return false;
    }
    const FIntPoint Size = Viewport->GetSizeXY();
    // An empty viewport has no aspect ratio to build a projection from. All the failing checks
    // come before the first write to OutView, so a false result leaves it unchanged.
    if (Size.X <= 0 || Size.Y <= 0)
    {
        return false;
    }
    FVector Location;
    FRotator Rotation;
    PlayerController->GetPlayerViewPoint(Location, Rotation);
    // Used as it stands when the controller has no camera manager.
    float FieldOfView = 90.0f;
    if (const APlayerCameraManager* Camera = PlayerController->PlayerCameraManager)
    {
        FieldOfView = Camera->GetFOVAngle();
    }
    // A field of view outside (0, 180) has no perspective; the default stands in.
    if (!std::isfinite(FieldOfView) || FieldOfView <= 0.0f || FieldOfView >= 180.0f)
    {
        FieldOfView = 90.0f;
    }
    OutView.Family = ViewFamily;
    OutView.ViewLocation = Location;
    OutView.ViewRotation = Rotation;
    OutView.UnscaledViewRect = FIntRect(0, 0, Size.X, Size.Y);
    // The matrix takes half the field of view in radians, hence the division by 360 instead of
    // 180: 90 degrees gives 90 * pi / 360, about 0.785, which is 45 degrees.
    OutView.ProjectionMatrix = MakeReversedZPerspectiveMatrix(FieldOfView * 3.14159265358979323846 / 360.0,
                                                              Size.X, Size.Y, NearClippingPlane);
    // The post-process volumes' materials as they reach the view point (the pawn's depth of field).
    OutView.FinalPostProcessSettings.Blendables.clear();
    // The blend only appends, so without the clear above a reused view would gather the same
    // materials again on each call. GetWorld is the controller's world, and the controller was
    // checked earlier.
    BlendPostProcessVolumes(GetWorld(), Location, OutView.FinalPostProcessSettings.Blendables);
    return true;
}

UWorld* ULocalPlayer::GetWorld() const
{
    // The player has no world of its own; until a controller is spawned the answer is null.
    return PlayerController ? PlayerController->GetWorld() : nullptr;
}

void ULocalPlayer::AddReferencedObjects(FReferenceCollector& Collector)
{
    Super::AddReferencedObjects(Collector);
    Collector.AddReferencedObject(PlayerController);
}
