// ADravikCharacter: the user's pawn. A free-flying camera with field of view and depth of field, and
// the only road from the mouse to the run-time transform gizmo: click selection, drag reports to the
// scripts, and the transform commands (move, rotate, scale, mirror, align to floor).
// UDravikMovementComponent flies it with the movement axes and turns the view with the mouse while
// the cursor is hidden. Game thread.
#pragma once
#include "CoreTypes.h"
#include "GameFramework/Pawn.h"
#include "GameFramework/PawnMovementComponent.h"
#include "Math/Box.h"
#include "Math/Quat.h"
#include "Math/Rotator.h"
#include "Math/Vector.h"
#include "Math/Vector2D.h"
#include "UObject/DynamicDelegates.h"
#include "UObject/WeakObjectPtr.h"
#include <vector>

class APlayerController;
class APostProcessVolume;
class UCameraComponent;
class UCapsuleComponent;
class UDravikMovementComponent;
class UMaterialInstanceDynamic;
class URTGizmoSubsystem;
class USpringArmComponent;
class UWorld;
struct FCollisionQueryParams;

// The list arrives by reference, so a handler that needs it after the broadcast must copy it.
DECLARE_DYNAMIC_MULTICAST_DELEGATE_OneParam(FOnRuntimeGizmoSelectionChanged, const std::vector<AActor*>&,
                                            SelectedActors);
// The vector alone does not show which mode it belongs to, so ModeIndex travels with it here and
// in the delta event.
DECLARE_DYNAMIC_MULTICAST_DELEGATE_TwoParams(FOnRuntimeGizmoBeginDrag, const FVector&, StartValue, int32,
                                             ModeIndex);
DECLARE_DYNAMIC_MULTICAST_DELEGATE_TwoParams(FOnRuntimeGizmoDragDelta, const FVector&, DragDelta, int32,
                                             ModeIndex);
DECLARE_DYNAMIC_MULTICAST_DELEGATE_OneParam(FOnRuntimeGizmoDragEnd, bool, IsDragging);
DECLARE_DYNAMIC_MULTICAST_DELEGATE_OneParam(FOnRuntimeGizmoEndMove, const std::vector<AActor*>&, MovedActors);

// Keeps its flight and mouse state in public fields, which other code can change between ticks.
// The fields check nothing themselves, so range limits have to be applied by whoever writes them.
class UDravikMovementComponent : public UPawnMovementComponent
{
    VELMORA_CLASS(UDravikMovementComponent, UPawnMovementComponent)
    UDravikMovementComponent();

    // Flies the pawn with the stored axis values, then runs the mouse look.
    void TickComponent(float DeltaTime, ELevelTick TickType,
                       FActorComponentTickFunction* ThisTickFunction) override;
    // The unnormalised flight direction of the movement axes and the view's yaw and pitch.
    FVector ComputeMoveDirection() const;
    // Units per second: MoveRate x 0.25 x BaseSpeed.
    float GetSpeed() const { return MoveRate * 0.25f * BaseSpeed; }

    float BaseSpeed = 600.0f;
    // At 4 the factor 0.25 in GetSpeed cancels out and the speed equals BaseSpeed: 4 x 0.25 x 600
    // = 600. A rate of 8 gives 1200, a rate of 0 stops the flight, and a negative rate gives a
    // negative speed.
    float MoveRate = 4.0f;
    bool IsLockMouseY = false;
    // Because the direction is not normalised, forward 1 and right 1 together give a vector about
    // 1.41 long, not 1.
    float ForwardInput = 0.0f;
    float RightInput = 0.0f;
    float UpInput = 0.0f;
    bool bMouseLocked = false;
    // (0, 0) is a real position too, so this value cannot show by itself whether a position was
    // stored; read it together with bMouseLocked.
    FVector2D LockedMousePosition = FVector2D(0, 0);

private:
    void UpdateMouseLook();
};

// Joins three groups of state: camera and depth of field, the gizmo selection, and the drag in
// progress. Nearly all of it is public, so code outside can write a field without going through
// the matching method; keep related fields in step when doing so. Selected actors are held weakly
// and can vanish between two frames.
class ADravikCharacter : public APawn
{
    VELMORA_CLASS(ADravikCharacter, APawn)
    ADravikCharacter();

    // Base tick, depth of field, then the gizmo's pointer input.
    void Tick(float DeltaSeconds) override;
    void SetupPlayerInputComponent(UInputComponent* PlayerInputComponent) override;

    // Camera and movement.
    UCameraComponent* GetCameraComponent() const { return CameraComponent; }
    float GetActorFOV() const;
    void SetActorFOV(float Fov);
    void SetMoveRate(float Rate);
    void SetViewModel(uint8 Model);
    void MoveForward(float Value);
    void MoveRight(float Value);
    void MoveUp(float Value);

    // Depth of field.
    void InitDOFMID(APostProcessVolume* InPPV);
    // Null until a material instance has been assigned, so callers must check it.
    UMaterialInstanceDynamic* GetDOFMID() const { return DOFMID; }
    void PushDOFFocalDistanceForCamera(FVector CameraLocation);
    void SetDOFBlur(float V);
    void SetDOFWidth(float V);
    void SetDOFTransWidth(float V);

    // Selection.
    bool GetIsRuntimeGizmoSelectable(AActor* Actor) const;
    bool IsActorSelectedInRuntimeGizmo(AActor* Actor) const;
    // Returns null both when nothing was selected and when the selected actor has since been
    // destroyed.
    AActor* GetRuntimeGizmoTarget() const { return RuntimeGizmoTarget.Get(); }
    // Builds a new list of plain pointers on each call. Use it at once and ask again later rather
    // than storing it, since the pointers do not notice when an actor is destroyed.
    std::vector<AActor*> GetRuntimeGizmoTargets() const { return GetEffectiveRuntimeGizmoTargets(); }
    int32 GetRuntimeGizmoActiveAxis() const;
    bool IsRuntimeGizmoEnabled() const;
    bool IsRuntimeGizmoShown() const;
    bool GetRuntimeGizmoMoveCollisionEnabled() const;
    void SetRuntimeGizmoMoveCollisionEnabled(bool bEnable);
    bool SetRuntimeGizmoEnabled(bool bEnable);
    int32 GetSearchType() const { return SearchType; }
    void SetSearchType(int32 InType);
    bool SelectRuntimeGizmoActor(AActor* Actor);
    bool ShowRuntimeGizmoForActors(const std::vector<AActor*>& Actors);
    bool ToggleRuntimeGizmoSelection(AActor* Actor);
    void ClearRuntimeGizmoSelection();
    void RefreshRuntimeGizmoTargets();
    void UpdateRTGizmoMultiSelectionBox();
    void SuppressNextRuntimeGizmoSelection();

    // Drag reports and transform commands.
    void SetRuntimeGizmoIsDragging(bool bDragging);
    bool MoveSelectedRuntimeGizmoActorToLocation(AActor* Actor, FVector Location);
    void ApplyRuntimeGizmoRotationDelta(float AngleDeltaDegrees);
    void ApplyRuntimeGizmoScaleDelta(const FVector& WorldScaleDelta);
    bool MirrorRuntimeGizmoTarget(int32 AxisIndex);
    bool AlignRuntimeGizmoTargetToFloor();
    void BroadcastRuntimeGizmoEndMove();

    // Input handlers.
    void OnLeftMouseButtonPressed();
    void OnLeftMouseButtonReleased();
    void OnEscapePressed();

    // Native parts, public for the light icons and tests.
    URTGizmoSubsystem* GetRuntimeGizmoSubsystem() const;
    std::vector<AActor*> GetEffectiveRuntimeGizmoTargets() const;
    bool SelectRuntimeGizmoActorInternal(AActor* Actor);
    void ResetRuntimeGizmoSelection();
    void NotifyRuntimeGizmoSelectionChanged();
    void ProcessRuntimeGizmoInput();
    AActor* PickRuntimeGizmoActorUnderCursor(const FVector& RayOrigin, const FVector& RayDirection) const;
    std::vector<AActor*> CollectSearchTypeActors(AActor* ClickedActor) const;
    bool UpdateRuntimeGizmoView(APlayerController* Controller) const;
    void ReportRuntimeGizmoDragBegin();
    void ReportRuntimeGizmoDragDelta();
    static void RefreshGizmoMoveCollisionFor(AActor* Actor);
    void RefreshWorldGizmoMoveCollision() const;
    static void SetRuntimeGizmoHighlight(AActor* Actor, bool bOn);
    // Read OutValue only when the function returns true; the bool is what tells a found tag from a
    // missing one.
    static bool FindActorTagValue(const AActor* Actor, const FString& Prefix, FString& OutValue);
    static bool IsLightActor(const AActor* Actor);
    bool IsEditorModeActive() const;
    bool IsSettingMaterialActive() const;
    // Box is passed by reference and carries over from call to call, so one box can collect
    // several actors. The caller has to start it off empty.
    static void AccumulateMeshComponentBounds(const AActor* Actor, FBox& Box);
    static FBox ComputeActorSelectionBounds(const AActor* Actor);
    static bool ComputeMedianBoundsCenter(const std::vector<AActor*>& Actors, FVector& OutCenter);
    static bool FindFloorSupport(UWorld* World, const FBox& Box, const FCollisionQueryParams& Params,
                                 FVector& OutPoint);

    // Components.
    UCapsuleComponent* CapsuleComponent = nullptr;
    USpringArmComponent* SpringArmComponent = nullptr;
    UCameraComponent* CameraComponent = nullptr;
    UDravikMovementComponent* MovementComponent = nullptr;

    // Depth of field.
    FVector DOFLoc = FVector::ZeroVector;
    // DOFLoc starts at the origin, which is also a valid place, so a separate flag is needed to
    // tell a set location from an unset one.
    bool bSetDOF = false;
    APostProcessVolume* PPV = nullptr;
    UMaterialInstanceDynamic* DOFMID = nullptr;
    float DOFBlur = 0.3f;
    float DOFWidth = 0.0f;
    float DOFTransWidth = 0.0f;

    // Selection.
    TWeakObjectPtr<AActor> RuntimeGizmoTarget;
    // A destroyed actor leaves a null entry behind instead of shortening the list. The size is
    // therefore not the number of living targets, and each entry must be resolved and checked
    // before use.
    std::vector<TWeakObjectPtr<AActor>> RuntimeGizmoTargets;
    AActor* MultiSelectionBoxActor = nullptr;
    // Weak as well, so remembering an earlier selection does not keep its actors alive.
    std::vector<TWeakObjectPtr<AActor>> LastNotifiedSelection;
    bool bLeftMouseDown = false;
    bool bLeftMousePressed = false;
    // A flag and not a count: several requests made before the next selection merge into one.
    bool bSuppressNextSelection = false;
    int32 SearchType = 2;
    FOnRuntimeGizmoSelectionChanged OnRuntimeGizmoSelectionChanged;

    // Drag.
    bool bRuntimeGizmoIsDragging = false;
    // Zero is only the value before the first drag and not a marker, since an actor may stand at
    // the origin; bRuntimeGizmoIsDragging tells whether a drag is running.
    FVector DragStartLocation = FVector::ZeroVector;
    FRotator DragStartRotation = FRotator::ZeroRotator;
    FQuat DragLastRotation = FQuat::Identity;
    FVector DragRotationAxis = FVector::ZeroVector;
    // A rotator can hold more than a full turn: 370 degrees stays 370, while a quaternion would
    // give the same orientation as 10. Converting this sum to a quaternion and back would lose
    // whole turns.
    FRotator DragRotationAccumulated = FRotator::ZeroRotator;
    // -1 is not a valid index and stands for no axis, so test for it before indexing a vector with
    // this value.
    int32 DragAxisIndex = -1;
    // Both start scales begin at one instead of zero, so dividing by them or multiplying with them
    // before a drag has set them changes nothing.
    FVector DragStartActorScale = FVector::OneVector;
    FVector DragStartGizmoScale = FVector::OneVector;
    FOnRuntimeGizmoBeginDrag OnRuntimeGizmoBeginDrag;
    FOnRuntimeGizmoDragDelta OnRuntimeGizmoDragDelta;
    FOnRuntimeGizmoDragEnd OnRuntimeGizmoDragEnd;
    FOnRuntimeGizmoEndMove OnRuntimeGizmoEndMove;

    // Tells the garbage collector about objects held through plain pointers. A new raw object
    // pointer in this class needs reporting here too unless something else keeps the object alive;
    // the weak pointers must stay out.
    void AddReferencedObjects(FReferenceCollector& Collector) override;

private:
    void TickDepthOfField();
    void SetDOFScalar(const char* Name, float Value);
    void EndDrag();
    void DestroyMultiSelectionBox();
    bool ReselectTargets(const std::vector<AActor*>& Targets);
    // These three return plain values with no success flag, so the result alone cannot show that
    // there was no target.
    FVector PrimaryTargetLocation() const;
    FQuat PrimaryTargetQuat() const;
    FVector PrimaryTargetScale() const;

    // Starts at the largest 64-bit value, which a real count does not reach in practice. The first
    // comparison with an actual count, even 0, therefore shows a difference.
    uint64 VolumeSearchSpawnCount = ~0ull;
};
