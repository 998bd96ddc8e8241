// The pawn's components, camera, flight and depth of field, and its reflection.
#include "DravikCharacter.h"

#include "VelmoraGameInstance.h"

#include "Camera/CameraComponent.h"
#include "Components/CapsuleComponent.h"
#include "Components/InputComponent.h"
#include "Engine/PostProcessVolume.h"
#include "Engine/World.h"
#include "GameFramework/PlayerController.h"
#include "GameFramework/SpringArmComponent.h"
#include "Kismet/GameplayStatics.h"
#include "Materials/Material.h"
#include "Materials/MaterialInstanceDynamic.h"
#include "String/StringUtils.h"
#include "UObject/GarbageCollection.h"
#include "UObject/ReflectionBuilder.h"

#include <cmath>

// Only the pitch lock is registered as a property. The axis inputs and MoveRate are set through
// functions of ADravikCharacter.
VELMORA_REGISTER_CLASS(UDravikMovementComponent, "Velmora")
{
    Class.Property("IsLockMouseY", &UDravikMovementComponent::IsLockMouseY);
}

// The quoted names are registered separately from the C++ identifiers, so renaming a member leaves
// its registered name as it was. Pure is Callable plus one more flag and is given only to queries;
// a few getters, such as GetActorFOV and GetDOFMID, are registered as plain Callable.
VELMORA_REGISTER_CLASS(ADravikCharacter, "Velmora")
{
    constexpr EFunctionFlags Callable = EFunctionFlags::Public | EFunctionFlags::ScriptCallable;
    constexpr EFunctionFlags Pure = Callable | EFunctionFlags::Pure;
    Class.Property("DOFLoc", &ADravikCharacter::DOFLoc).Property("bSetDOF", &ADravikCharacter::bSetDOF);
    Class.Property("PPV", &ADravikCharacter::PPV, EPropertyFlags::Private)
        .Property("DOFMID", &ADravikCharacter::DOFMID, EPropertyFlags::Private)
        .Property("MultiSelectionBoxActor", &ADravikCharacter::MultiSelectionBoxActor)
        .Property("OnRuntimeGizmoSelectionChanged", &ADravikCharacter::OnRuntimeGizmoSelectionChanged)
        .Property("OnRuntimeGizmoBeginDrag", &ADravikCharacter::OnRuntimeGizmoBeginDrag)
        .Property("OnRuntimeGizmoDragDelta", &ADravikCharacter::OnRuntimeGizmoDragDelta)
        .Property("OnRuntimeGizmoDragEnd", &ADravikCharacter::OnRuntimeGizmoDragEnd)
        .Property("OnRuntimeGizmoEndMove", &ADravikCharacter::OnRuntimeGizmoEndMove);
    Class.Function("GetCameraComponent", &ADravikCharacter::GetCameraComponent, Callable);
    Class.Function("GetActorFOV", &ADravikCharacter::GetActorFOV, Callable);
    Class.Function("SetActorFOV", &ADravikCharacter::SetActorFOV, {"Fov"}, Callable);
    Class.Function("SetMoveRate", &ADravikCharacter::SetMoveRate, {"Rate"}, Callable);
    Class.Function("SetViewModel", &ADravikCharacter::SetViewModel, {"Model"}, Callable);
    Class.Function("InitDOFMID", &ADravikCharacter::InitDOFMID, {"InPPV"}, Callable);
    Class.Function("GetDOFMID", &ADravikCharacter::GetDOFMID, Callable);
    Class.Function("PushDOFFocalDistanceForCamera", &ADravikCharacter::PushDOFFocalDistanceForCamera,
                   {"CameraLocation"}, Callable);
    Class.Function("SetDOFBlur", &ADravikCharacter::SetDOFBlur, {"V"}, Callable);
    Class.Function("SetDOFWidth", &ADravikCharacter::SetDOFWidth, {"V"}, Callable);
    Class.Function("SetDOFTransWidth", &ADravikCharacter::SetDOFTransWidth, {"V"}, Callable);
    Class.Function("GetIsRuntimeGizmoSelectable", &ADravikCharacter::GetIsRuntimeGizmoSelectable, {"Actor"},
                   Callable);
    Class.Function("IsActorSelectedInRuntimeGizmo", &ADravikCharacter::IsActorSelectedInRuntimeGizmo,
                   {"Actor"}, Pure);
    Class.Function("GetRuntimeGizmoTarget", &ADravikCharacter::GetRuntimeGizmoTarget, Pure);
    Class.Function("GetRuntimeGizmoTargets", &ADravikCharacter::GetRuntimeGizmoTargets, Pure);
    Class.Function("GetRuntimeGizmoActiveAxis", &ADravikCharacter::GetRuntimeGizmoActiveAxis, Pure);
    Class.Function("IsRuntimeGizmoEnabled", &ADravikCharacter::IsRuntimeGizmoEnabled, Pure);
    Class.Function("IsRuntimeGizmoShown", &ADravikCharacter::IsRuntimeGizmoShown, Pure);
    Class.Function("GetRuntimeGizmoMoveCollisionEnabled",
                   &ADravikCharacter::GetRuntimeGizmoMoveCollisionEnabled, Pure);
    Class.Function("SetRuntimeGizmoMoveCollisionEnabled",
                   &ADravikCharacter::SetRuntimeGizmoMoveCollisionEnabled, {"bEnable"}, Callable);
    Class.Function("SetRuntimeGizmoEnabled", &ADravikCharacter::SetRuntimeGizmoEnabled, {"bEnable"},
                   Callable);
    Class.Function("GetSearchType", &ADravikCharacter::GetSearchType, Pure);
    Class.Function("SetSearchType", &ADravikCharacter::SetSearchType, {"InType"}, Callable);
    Class.Function("SelectRuntimeGizmoActor", &ADravikCharacter::SelectRuntimeGizmoActor, {"Actor"},
                   Callable);
    Class.Function("ShowRuntimeGizmoForActors", &ADravikCharacter::ShowRuntimeGizmoForActors, {"Actors"},
                   Callable);
    Class.Function("ClearRuntimeGizmoSelection", &ADravikCharacter::ClearRuntimeGizmoSelection, Callable);
    Class.Function("RefreshRuntimeGizmoTargets", &ADravikCharacter::RefreshRuntimeGizmoTargets, Callable);
    Class.Function("UpdateRTGizmoMultiSelectionBox", &ADravikCharacter::UpdateRTGizmoMultiSelectionBox,
                   Callable);
    Class.Function("SuppressNextRuntimeGizmoSelection", &ADravikCharacter::SuppressNextRuntimeGizmoSelection,
                   Callable);
    Class.Function("SetRuntimeGizmoIsDragging", &ADravikCharacter::SetRuntimeGizmoIsDragging, {"bDragging"},
                   Callable);
    Class.Function("MoveSelectedRuntimeGizmoActorToLocation",
                   &ADravikCharacter::MoveSelectedRuntimeGizmoActorToLocation, {"Actor", "Location"},
                   Callable);
    Class.Function("ApplyRuntimeGizmoRotationDelta", &ADravikCharacter::ApplyRuntimeGizmoRotationDelta,
                   {"AngleDeltaDegrees"}, Callable);
    Class.Function("ApplyRuntimeGizmoScaleDelta", &ADravikCharacter::ApplyRuntimeGizmoScaleDelta,
                   {"WorldScaleDelta"}, Callable);
    Class.Function("MirrorRuntimeGizmoTarget", &ADravikCharacter::MirrorRuntimeGizmoTarget, {"AxisIndex"},
                   Callable);
    Class.Function("AlignRuntimeGizmoTargetToFloor", &ADravikCharacter::AlignRuntimeGizmoTargetToFloor,
                   Callable);
}

// ---------------------------------------------------------------------------------------------------
// Movement component

UDravikMovementComponent::UDravikMovementComponent()
{
    PrimaryComponentTick.bCanEverTick = true;
}

// Turns the forward and right inputs into one heading in whole degrees, adds the control yaw and
// takes cosine and sine for X and Y. Only the signs of the inputs count, so a half-pressed axis
// gives the same direction and length as a full one. Forward with right is (0 + 90) / 2 = 45, back
// with right 135, back with left 225.
FVector UDravikMovementComponent::ComputeMoveDirection() const
{
    // Needed because the headings below have no value for "no input": a zero would be taken for
    // back or left and the pawn would drift.
    if (ForwardInput == 0.0f && RightInput == 0.0f)
    {
        return FVector::ZeroVector;
    }
    // Headings of the keyboard values; other values take the sign.
    const int32 ForwardHeading = ForwardInput > 0.0f ? 0 : 180;
    const int32 RightHeading = RightInput > 0.0f ? 90 : 270;
    int32 Heading = 0;
    if (ForwardInput != 0.0f && RightInput != 0.0f)
    {
        // Forward with left is 0 + 270 + 360, so that the mean lies between them (315).
        const int32 Sum =
            ForwardHeading + RightHeading + (ForwardHeading == 0 && RightHeading == 270 ? 360 : 0);
        Heading = Sum / 2;
    }
    else
    {
        Heading = ForwardInput != 0.0f ? ForwardHeading : RightHeading;
    }
    const APawn* Pawn = GetPawnOwner();
    // Without a pawn the heading is measured from the world's X axis.
    const FRotator Control = Pawn ? Pawn->GetControlRotation() : FRotator::ZeroRotator;
    constexpr double DegToRad = 0.017453293;
    const double Angle = (Heading + Control.Yaw) * DegToRad;
    FVector Direction(std::cos(Angle), std::sin(Angle), 0.0);
    if (ForwardInput != 0.0f)
    {
        // fmod keeps the sign of its argument, so both ends are checked to bring the pitch into
        // -180 up to 180: 350 becomes -10 and -350 becomes 10.
        double Pitch = std::fmod(Control.Pitch, 360.0);
        if (Pitch < -180.0)
        {
            Pitch += 360.0;
        }
        if (Pitch >= 180.0)
        {
            Pitch -= 360.0;
        }
        // Backward flips the sign, so backing away while looking down climbs. X and Y keep a joint
        // length of 1 whatever the pitch is: at 30 degrees Z is 0.5 and the whole vector about
        // 1.12 long. With sideways input alone this step is skipped and Z stays 0.
        Direction.Z = (ForwardInput > 0.0f ? 1.0 : -1.0) * std::sin(Pitch * DegToRad);
    }
    return Direction;
}

// Moves the pawn by the inputs that the Move functions stored, then turns it by the mouse. The
// move is swept, so that blocking geometry stops it.
void UDravikMovementComponent::TickComponent(float DeltaTime, ELevelTick /*TickType*/,
                                             FActorComponentTickFunction* /*ThisTickFunction*/)
{
    APawn* Pawn = GetPawnOwner();
    USceneComponent* Updated = GetUpdatedComponent();
    // Also leaves out the mouse look, which uses the pawn without a check of its own.
    if (!Pawn || !Updated)
    {
        return;
    }
    FVector Direction = ComputeMoveDirection();
    if (UpInput != 0.0f)
    {
        // Unlike the other two axes this one counts by its size, and it adds to the Z that the
        // pitch gave. Looking level and flying forward with UpInput 1 gives a Z of 1.
        Direction.Z += UpInput;
    }
    if (std::abs(Direction.X) > 1e-6 || std::abs(Direction.Y) > 1e-6 || std::abs(Direction.Z) > 1e-6)
    {
        const FVector Delta = Direction * static_cast<double>(GetSpeed()) * static_cast<double>(DeltaTime);
        // A rate or time a script made non-finite must not turn the pawn's place into NaN.
        if (!Delta.ContainsNaN())
        {
            FHitResult Hit;
            MoveUpdatedComponent(Delta, Updated->GetComponentQuat(), true, &Hit);
            if (Hit.IsValidBlockingHit())
            {
                // Each axis on its own, so that a blocked diagonal slides along the wall.
                MoveUpdatedComponent(FVector(Delta.X, 0, 0), Updated->GetComponentQuat(), true);
                MoveUpdatedComponent(FVector(0, Delta.Y, 0), Updated->GetComponentQuat(), true);
                MoveUpdatedComponent(FVector(0, 0, Delta.Z), Updated->GetComponentQuat(), true);
            }
        }
    }
    // Outside the movement branch, so the view still turns while the pawn stands still or a bad
    // Delta was dropped.
    UpdateMouseLook();
}

// While the cursor is hidden it is held at one point. Each tick measures how far the mouse has
// left that point, turns the distance into yaw and pitch input and puts the cursor back. With the
// point at (400, 300) and the mouse at (420, 300), DX is 20 * 0.1 = 2. A visible cursor ends the
// lock and leaves the view alone.
void UDravikMovementComponent::UpdateMouseLook()
{
    const UWorld* World = GetWorld();
    APlayerController* Controller = World ? World->GetFirstPlayerController() : nullptr;
    if (!Controller)
    {
        return;
    }
    // The lock should be the opposite of a visible cursor, so equal values mean that the cursor
    // was shown or hidden since the last tick. The point is taken only at that change and then
    // stays fixed until the cursor is shown again.
    if (bMouseLocked == Controller->bShowMouseCursor)
    {
        bMouseLocked = !Controller->bShowMouseCursor;
        if (bMouseLocked)
        {
            double X = 0, Y = 0;
            Controller->GetMousePosition(X, Y);
            LockedMousePosition = FVector2D(X, Y);
        }
    }
    if (!bMouseLocked)
    {
        return;
    }
    double X = 0, Y = 0;
    // Falling back to the locked point makes both distances 0, so a failed read does not jerk the
    // view.
    if (!Controller->GetMousePosition(X, Y))
    {
        X = LockedMousePosition.X;
        Y = LockedMousePosition.Y;
    }
    const double DX = (X - LockedMousePosition.X) * 0.1;
    const double DY = (Y - LockedMousePosition.Y) * 0.1;
    if (std::abs(DX) > 1e-6 || std::abs(DY) > 1e-6)
    {
        // Whoever calls this must have made sure that there is a pawn; TickComponent does so at
        // its start.
        APawn* Pawn = GetPawnOwner();
        Pawn->AddControllerYawInput(static_cast<float>(DX));
        // Only the pitch input is left out. The cursor still goes back on both axes, so vertical
        // movement does not pile up and tilt the view once the lock is lifted.
        if (!IsLockMouseY)
        {
            Pawn->AddControllerPitchInput(static_cast<float>(DY));
        }
        Controller->SetMouseLocation(static_cast<int32>(LockedMousePosition.X),
                                     static_cast<int32>(LockedMousePosition.Y));
    }
}

// ---------------------------------------------------------------------------------------------------
// Pawn: components and camera

ADravikCharacter::ADravikCharacter()
{
    PrimaryActorTick.bCanEverTick = true;
    CapsuleComponent = CreateDefaultSubobject<UCapsuleComponent>("CapsuleComponent");
    // Radius and half height are equal, which makes the capsule a sphere.
    CapsuleComponent->InitCapsuleSize(30.0f, 30.0f);
    CapsuleComponent->SetCollisionProfileName("CapsuleComponent");
    CapsuleComponent->bCanCharacterStepUpOn = false;
    CapsuleComponent->bShouldUpdatePhysicsVolume = true;
    CapsuleComponent->SetCanEverAffectNavigation(false);
    CapsuleComponent->bDynamicObstacle = true;
    SetRootComponent(CapsuleComponent);

    SpringArmComponent = CreateDefaultSubobject<USpringArmComponent>("SpringArmComponent");
    SpringArmComponent->SetupAttachment(CapsuleComponent);
    // With no arm length the view sits at the capsule itself. SetViewModel switches between this
    // and a view from behind.
    SpringArmComponent->TargetArmLength = 0.0f;
    // The arm takes the control rotation and the camera, attached to it, inherits the result. That
    // is why the camera's own flag is switched off below.
    SpringArmComponent->bUsePawnControlRotation = true;
    // Without this test the arm keeps its length even when something stands between pawn and
    // camera.
    SpringArmComponent->bDoCollisionTest = false;

    CameraComponent = CreateDefaultSubobject<UCameraComponent>("CameraComponent");
    CameraComponent->SetupAttachment(SpringArmComponent);
    CameraComponent->FieldOfView = 90.0f;
    CameraComponent->bUsePawnControlRotation = false;

    MovementComponent = CreateDefaultSubobject<UDravikMovementComponent>("MovementComponent");
    // The capsule is the root, so moving it carries the arm and the camera along.
    MovementComponent->SetUpdatedComponent(CapsuleComponent);
}

void ADravikCharacter::Tick(float DeltaSeconds)
{
    Super::Tick(DeltaSeconds);
    TickDepthOfField();
    ProcessRuntimeGizmoInput();
}

// The axis functions only store values in the movement component, which uses them in its own tick.
// The mouse button is bound for both press and release.
void ADravikCharacter::SetupPlayerInputComponent(UInputComponent* PlayerInputComponent)
{
    if (!PlayerInputComponent)
    {
        return;
    }
    PlayerInputComponent->BindAxis("MoveForward", this, &ADravikCharacter::MoveForward);
    PlayerInputComponent->BindAxis("MoveRight", this, &ADravikCharacter::MoveRight);
    PlayerInputComponent->BindAxis("MoveUp", this, &ADravikCharacter::MoveUp);
    PlayerInputComponent->BindKey(EKeys::LeftMouseButton, IE_Pressed, this,
                                  &ADravikCharacter::OnLeftMouseButtonPressed);
    PlayerInputComponent->BindKey(EKeys::LeftMouseButton, IE_Released, this,
                                  &ADravikCharacter::OnLeftMouseButtonReleased);
    PlayerInputComponent->BindKey(EKeys::Escape, IE_Pressed, this, &ADravikCharacter::OnEscapePressed);
}

float ADravikCharacter::GetActorFOV() const
{
    return CameraComponent ? CameraComponent->FieldOfView : 0.0f;
}

void ADravikCharacter::SetActorFOV(float Fov)
{
    if (CameraComponent)
    {
        CameraComponent->SetFieldOfView(Fov);
    }
}

// Rate is stored unchecked. TickComponent tests the finished Delta, so a non-finite rate costs the
// move and not the pawn's position.
void ADravikCharacter::SetMoveRate(float Rate)
{
    if (MovementComponent)
    {
        MovementComponent->MoveRate = Rate;
    }
}

// 0 puts the camera at the pawn, and any other value puts it 1000 units behind.
void ADravikCharacter::SetViewModel(uint8 Model)
{
    if (SpringArmComponent)
    {
        SpringArmComponent->TargetArmLength = Model != 0 ? 1000.0f : 0.0f;
        // Recomputes the arm now, so the camera does not wait for the arm's next update.
        SpringArmComponent->UpdateDesiredArmLocation();
    }
}

namespace
{
void StoreAxis(float& Field, float Value)
{
    if (Field != Value)
    {
        Field = Value;
    }
}
} // namespace

// While a material is being set or a gizmo is dragged, a 0 is stored instead of leaving the call
// out. Otherwise the last value would stay in ForwardInput and the pawn would fly on by itself.
void ADravikCharacter::MoveForward(float Value)
{
    if (MovementComponent)
    {
        StoreAxis(MovementComponent->ForwardInput,
                  IsSettingMaterialActive() || bRuntimeGizmoIsDragging ? 0.0f : Value);
    }
}

// Positive values become heading 90 and negative ones 270 in ComputeMoveDirection. The same two
// conditions force a 0.
void ADravikCharacter::MoveRight(float Value)
{
    if (MovementComponent)
    {
        StoreAxis(MovementComponent->RightInput,
                  IsSettingMaterialActive() || bRuntimeGizmoIsDragging ? 0.0f : Value);
    }
}

// The stored value goes into the vertical part of the move as it is, so its size sets the climbing
// speed.
void ADravikCharacter::MoveUp(float Value)
{
    if (MovementComponent)
    {
        StoreAxis(MovementComponent->UpInput,
                  IsSettingMaterialActive() || bRuntimeGizmoIsDragging ? 0.0f : Value);
    }
}

// Without a world, or with a game instance of another class, the answer is false.
bool ADravikCharacter::IsEditorModeActive() const
{
    const UWorld* World = GetWorld();
    const UVelmoraGameInstance* Instance =
        World ? Cast<UVelmoraGameInstance>(World->GetGameInstance()) : nullptr;
    return Instance && Instance->IsEditorModeEnabled();
}

// False when there is no world or fitting game instance, so in that case the Move functions let
// the input through.
bool ADravikCharacter::IsSettingMaterialActive() const
{
    const UWorld* World = GetWorld();
    const UVelmoraGameInstance* Instance =
        World ? Cast<UVelmoraGameInstance>(World->GetGameInstance()) : nullptr;
    return Instance && Instance->IsSettingMaterial();
}

// ---------------------------------------------------------------------------------------------------
// Depth of field

void ADravikCharacter::SetDOFScalar(const char* Name, float Value)
{
    // Without a material instance the value is dropped here. Blur and widths survive because their
    // setters also keep them in fields, which InitDOFMID sends later.
    if (DOFMID)
    {
        DOFMID->SetScalarParameterValue(Name, Value);
    }
}

// Ties the pawn to a volume: finds the first blendable built on M_Blur, swaps in a dynamic
// instance and sends it the stored settings. A repeated call for the same volume does nothing once
// the instance exists, so no second instance is stacked on the first. If no blendable fits, DOFMID
// stays null and TickDepthOfField tries again each tick, which picks up a material added later.
void ADravikCharacter::InitDOFMID(APostProcessVolume* InPPV)
{
    if (!InPPV || (DOFMID && InPPV == PPV))
    {
        return;
    }
    PPV = InPPV;
    DOFMID = nullptr;
    // Taken by reference because the entry in the volume itself is replaced below.
    for (FWeightedBlendable& Blendable : PPV->Settings.WeightedBlendables.Array)
    {
        UMaterialInterface* Material = Cast<UMaterialInterface>(Blendable.Object);
        if (!Material)
        {
            continue;
        }
        // Comparing the base lets instances of M_Blur match too. The new instance is made from
        // Material and not from Base, so it starts from the values set on that instance.
        const UMaterial* Base = Material->GetBaseMaterial();
        if (Base && StringUtils::Equals(Base->GetName(), "M_Blur", ESearchCase::IgnoreCase))
        {
            DOFMID = UMaterialInstanceDynamic::Create(Material, this);
            // Puts the instance into the volume. Without this step the scalars would be set on an
            // object that the volume does not use.
            Blendable.Object = DOFMID;
            break;
        }
    }
    if (!DOFMID)
    {
        return;
    }
    // The parameter name has to keep this exact spelling, the same as in SetDOFBlur, or the two
    // would address different parameters.
    SetDOFScalar("Instensity", DOFBlur);
    SetDOFScalar("Width", DOFWidth);
    SetDOFScalar("TransitionWidth", DOFTransWidth);
    // Reads the value the instance currently yields and sets it on the instance itself. A
    // parameter that cannot be read is set to 0.
    for (const char* Name : {"KernelScale", "KernelTapCap"})
    {
        float Value = 0.0f;
        if (!DOFMID->GetScalarParameterValue(Name, Value))
        {
            Value = 0.0f;
        }
        DOFMID->SetScalarParameterValue(Name, Value);
    }
}

// Finds a volume, ties the pawn to it and sends the focal distance. All three can happen in one
// tick, so a volume just found takes effect at once.
void ADravikCharacter::TickDepthOfField()
{
    // The search repeats every tick while no volume exists; without a spawn since the last search it
    // would find the same nothing.
    const UWorld* World = GetWorld();
    if (!PPV && World && World->GetActorSpawnCount() != VolumeSearchSpawnCount)
    {
        // Stored before the search, so that a search without result also counts as done for this
        // number of spawns.
        VolumeSearchSpawnCount = World->GetActorSpawnCount();
        std::vector<AActor*> Volumes;
        UGameplayStatics::GetAllActorsOfClass(this, APostProcessVolume::StaticClass(), Volumes);
        if (!Volumes.empty())
        {
            // Only the first volume returned is used, however many there are.
            PPV = Cast<APostProcessVolume>(Volumes.front());
        }
    }
    if (PPV && !DOFMID)
    {
        InitDOFMID(PPV);
    }
    if (DOFMID)
    {
        const FVector PawnLocation =
            GetRootComponent() ? GetRootComponent()->GetComponentLocation() : FVector();
        // The straight distance from the pawn to DOFLoc: a pawn at (0, 0, 0) and a DOFLoc of (300,
        // 400, 0) give 500. With bSetDOF off, 0 is sent each tick, so an earlier distance does not
        // linger.
        SetDOFScalar("FocalDistance", bSetDOF ? static_cast<float>((PawnLocation - DOFLoc).Size()) : 0.0f);
    }
}

// Sends the same distance as TickDepthOfField, but measured from the given point. The value lasts
// until the next tick, which measures from the pawn again. No volume is searched for here, so the
// call has no effect before PPV is set.
void ADravikCharacter::PushDOFFocalDistanceForCamera(FVector CameraLocation)
{
    if (!DOFMID && PPV)
    {
        InitDOFMID(PPV);
    }
    if (DOFMID)
    {
        SetDOFScalar("FocalDistance", bSetDOF ? static_cast<float>((CameraLocation - DOFLoc).Size()) : 0.0f);
    }
}

// The field is written even without an instance, so a blur set before any volume exists is applied
// when InitDOFMID runs.
void ADravikCharacter::SetDOFBlur(float V)
{
    DOFBlur = V;
    SetDOFScalar("Instensity", V);
}

// Kept in the field for the same reason as the blur, and lost to no later change of volume.
void ADravikCharacter::SetDOFWidth(float V)
{
    DOFWidth = V;
    SetDOFScalar("Width", V);
}

// DOFTransWidth is also what a new instance starts with after a change of volume.
void ADravikCharacter::SetDOFTransWidth(float V)
{
    DOFTransWidth = V;
    SetDOFScalar("TransitionWidth", V);
}

// Names the volume, the material instance and the selection box to the garbage collector, so that
// they count as referenced by this pawn. The call to Super adds what the base class holds.
void ADravikCharacter::AddReferencedObjects(FReferenceCollector& Collector)
{
    Super::AddReferencedObjects(Collector);
    Collector.AddReferencedObject(PPV);
    Collector.AddReferencedObject(DOFMID);
    Collector.AddReferencedObject(MultiSelectionBoxActor);
}
