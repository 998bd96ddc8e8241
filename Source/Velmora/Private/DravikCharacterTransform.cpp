// The pawn's drag reports, transform commands, mirroring and align-to-floor.
#include "DravikCharacter.h"

#include "RTGizmoSubsystem.h"
#include "RuntimeGizmoTypes.h"

#include "BaseGizmos/TransformProxy.h"
#include "CollisionQueryParams.h"
#include "CollisionShape.h"
#include "Components/MeshComponent.h"
#include "Components/PrimitiveComponent.h"
#include "Engine/HitResult.h"
#include "Engine/World.h"
#include "HAL/IConsoleManager.h"
#include "Logging/LogMacros.h"
#include "Math/Matrix.h"
#include "String/Printf.h"

#include <algorithm>
#include <cmath>

namespace
{
// Values of GetTransformMode() that the drag reports switch on; other modes send no report. The
// number sent with a report is one lower: 0 for a move, 1 for a rotation, 2 for a scale.
constexpr uint8 TranslateMode = 1;
constexpr uint8 RotateMode = 2;
constexpr uint8 ScaleMode = 3;

// Tells helper components from real geometry. Counting them in the bounds would make an actor look
// larger than what the user sees.
bool HasExcludedTag(const UActorComponent* Component)
{
    return Component->ComponentHasTag(RTGizmoNames::MoveCollisionProxyTag) ||
           Component->ComponentHasTag(RTGizmoNames::OutlineProxyTag) ||
           Component->ComponentHasTag(RTGizmoNames::LightEditorHelperTag);
}

// Tests each component and not the length. It serves as a "not practically zero" check for axes
// and normals, and a NaN component never passes.
bool AnyAbove(const FVector& V, double Limit)
{
    return std::abs(V.X) > Limit || std::abs(V.Y) > Limit || std::abs(V.Z) > Limit;
}

// Looked up on each call, so the debug output can be switched while the program runs. An
// unregistered variable counts as off.
bool AlignDebugOn()
{
    const IConsoleVariable* Variable = IConsoleManager::Get().FindConsoleVariable("r.AlignFloor.DebugDraw");
    return Variable && Variable->GetInt() != 0;
}

// Storage belongs to the caller because the default case returns a pointer into it. It must
// outlive the returned name; the fixed names do not use it.
const char* ChannelName(ECollisionChannel Channel, FString& Storage)
{
    switch (Channel)
    {
    case ECC_GameTraceChannel1:
        return "MoveProxy";
    case ECC_WorldStatic:
        return "WorldStatic";
    case ECC_WorldDynamic:
        return "WorldDynamic";
    case ECC_Visibility:
        return "Visibility";
    default:
        Storage = Printf("Channel%d", static_cast<int32>(Channel));
        return Storage.c_str();
    }
}

FString VectorText(const FVector& V)
{
    return Printf("X=%3.3f Y=%3.3f Z=%3.3f", V.X, V.Y, V.Z);
}
} // namespace

// ---------------------------------------------------------------------------------------------------
// Primary target

FVector ADravikCharacter::PrimaryTargetLocation() const
{
    const AActor* Target = RuntimeGizmoTarget.Get();
    return Target && Target->GetRootComponent() ? Target->GetRootComponent()->GetComponentLocation()
                                                : FVector::ZeroVector;
}

FQuat ADravikCharacter::PrimaryTargetQuat() const
{
    const AActor* Target = RuntimeGizmoTarget.Get();
    return Target && Target->GetRootComponent() ? Target->GetRootComponent()->GetComponentQuat()
                                                : FQuat::Identity;
}

FVector ADravikCharacter::PrimaryTargetScale() const
{
    const AActor* Target = RuntimeGizmoTarget.Get();
    return Target && Target->GetRootComponent() ? Target->GetActorScale3D() : FVector::ZeroVector;
}

// ---------------------------------------------------------------------------------------------------
// Drag reports

void ADravikCharacter::ReportRuntimeGizmoDragBegin()
{
    bRuntimeGizmoIsDragging = true;
    URTGizmoSubsystem* Gizmo = GetRuntimeGizmoSubsystem();
    if (!RuntimeGizmoTarget.IsValid() || !Gizmo)
    {
        return;
    }
    switch (Gizmo->GetTransformMode())
    {
    case TranslateMode:
        DragStartLocation = PrimaryTargetLocation();
        OnRuntimeGizmoBeginDrag.Broadcast(DragStartLocation, 0);
        break;
    case RotateMode:
    {
        const FQuat Current = PrimaryTargetQuat();
        DragStartRotation = Current.Rotator();
        // Start and last rotation are kept apart: the start serves the fallback that compares
        // whole rotations, the last one the sum built up step by step.
        DragLastRotation = Current;
        DragRotationAccumulated = FRotator::ZeroRotator;
        DragAxisIndex = Gizmo->ActiveAxisIndex;
        // An axis index outside 0 to 2 leaves the axis at zero, which later sends the delta report
        // down its fallback path.
        DragRotationAxis = DragAxisIndex == 0   ? FVector(1, 0, 0)
                           : DragAxisIndex == 1 ? FVector(0, 1, 0)
                           : DragAxisIndex == 2 ? FVector(0, 0, 1)
                                                : FVector::ZeroVector;
        // In pivot mode 1 the axis belongs to the gizmo and is turned into world space; otherwise
        // the world axis is used as it stands. With the gizmo yawed by 90 degrees, axis 0 changes
        // from (1,0,0) to (0,1,0).
        if (AnyAbove(DragRotationAxis, 0.0001) && Gizmo->GetTargetPivotMode() == 1)
        {
            DragRotationAxis = Gizmo->GetGizmoTransform().GetRotation().RotateVector(DragRotationAxis);
        }
        if (DragRotationAxis.SizeSquared() > 1e-8)
        {
            DragRotationAxis = DragRotationAxis / DragRotationAxis.Size();
        }
        // The vector carries pitch, yaw and roll in X, Y and Z, the same order that the delta
        // reports use.
        OnRuntimeGizmoBeginDrag.Broadcast(
            FVector(DragStartRotation.Pitch, DragStartRotation.Yaw, DragStartRotation.Roll), 1);
        break;
    }
    case ScaleMode:
        DragStartActorScale = PrimaryTargetScale();
        // Both scales are stored, since one actor is reported by its own scale and a group by the
        // gizmo's. The choice here must match the one in ReportRuntimeGizmoDragDelta, or start and
        // delta would describe different things.
        DragStartGizmoScale = Gizmo->GetGizmoTransform().GetScale3D();
        OnRuntimeGizmoBeginDrag.Broadcast(
            RuntimeGizmoTargets.size() <= 1 ? DragStartActorScale : DragStartGizmoScale, 2);
        break;
    default:
        break;
    }
}

// Each report holds the total change since the drag began, not the change since the last frame. A
// listener should apply it to the starting value and not add the reports up.
void ADravikCharacter::ReportRuntimeGizmoDragDelta()
{
    URTGizmoSubsystem* Gizmo = GetRuntimeGizmoSubsystem();
    if (!Gizmo)
    {
        return;
    }
    switch (Gizmo->GetTransformMode())
    {
    case TranslateMode:
        OnRuntimeGizmoDragDelta.Broadcast(PrimaryTargetLocation() - DragStartLocation, 0);
        break;
    case RotateMode:
    {
        FQuat Current = PrimaryTargetQuat();
        const float Dot = static_cast<float>(Current.X) * static_cast<float>(DragLastRotation.X) +
                          static_cast<float>(Current.Y) * static_cast<float>(DragLastRotation.Y) +
                          static_cast<float>(Current.Z) * static_cast<float>(DragLastRotation.Z) +
                          static_cast<float>(Current.W) * static_cast<float>(DragLastRotation.W);
        // A quaternion and its negative are the same rotation. Flipping the sign when the dot
        // product is negative makes the step from the last frame take the short way round.
        if (Dot < 0.0f)
        {
            Current = -Current;
        }
        if (DragAxisIndex >= 0 && DragAxisIndex <= 2 && AnyAbove(DragRotationAxis, 0.0001))
        {
            // The rotation made since the last frame, in world space, matching the world-space
            // axis. T is the part of it that lies along that axis; turning about other directions
            // is left out of the angle.
            const FQuat Delta = Current * DragLastRotation.Inverse();
            const float T = static_cast<float>(Delta.X * DragRotationAxis.X + Delta.Y * DragRotationAxis.Y +
                                               Delta.Z * DragRotationAxis.Z);
            const float W = static_cast<float>(Delta.W);
            const float S = std::sqrt(T * T + W * W);
            // Both parts near zero mean that the step holds no usable turn about the axis, and
            // dividing by S would fail. The sum then stays as it was.
            if (S > 1e-8f)
            {
                // T and W are sine and cosine of half the angle, so the factor doubles the result
                // and turns radians into degrees. For T = 0.08716 and W = 0.99619, atan2 gives
                // 0.08727 and the step is 10 degrees.
                double Angle = std::atan2(T / S, W / S) * 114.59155;
                while (Angle > 180.0)
                {
                    Angle -= 360.0;
                }
                while (Angle < -180.0)
                {
                    Angle += 360.0;
                }
                // The index picks the matching angle: X adds to roll, Y to pitch, Z to yaw.
                // Because steps are summed, a drag can go past a full turn: 300 degrees and
                // another 100 are reported as 400.
                if (DragAxisIndex == 0)
                {
                    DragRotationAccumulated.Roll += Angle;
                }
                else if (DragAxisIndex == 1)
                {
                    DragRotationAccumulated.Pitch += Angle;
                }
                else
                {
                    DragRotationAccumulated.Yaw += Angle;
                }
            }
            OnRuntimeGizmoDragDelta.Broadcast(FVector(DragRotationAccumulated.Pitch,
                                                      DragRotationAccumulated.Yaw,
                                                      DragRotationAccumulated.Roll),
                                              1);
        }
        else
        {
            // Without a usable axis the current rotation is compared with the start as a whole.
            // Being read from a single rotation, this result does not count full turns.
            const FRotator Whole = (Current * DragStartRotation.Quaternion().Inverse()).Rotator();
            OnRuntimeGizmoDragDelta.Broadcast(FVector(Whole.Pitch, Whole.Yaw, Whole.Roll), 1);
        }
        // Kept after the sign flip, so the next frame is compared with the same sign.
        DragLastRotation = Current;
        break;
    }
    case ScaleMode:
        // Members of a group may have different scales, so the gizmo's own scale is reported for
        // them. The value is a difference and not a ratio: going from 1 to 1.5 reports 0.5.
        if (RuntimeGizmoTargets.size() > 1)
        {
            OnRuntimeGizmoDragDelta.Broadcast(Gizmo->GetGizmoTransform().GetScale3D() - DragStartGizmoScale,
                                              2);
        }
        else
        {
            OnRuntimeGizmoDragDelta.Broadcast(PrimaryTargetScale() - DragStartActorScale, 2);
        }
        break;
    default:
        break;
    }
}

// ---------------------------------------------------------------------------------------------------
// Commands

void ADravikCharacter::SetRuntimeGizmoIsDragging(bool bDragging)
{
    // Only a real change is broadcast. The one event serves both directions and its argument is
    // the new state, so false means the drag is over.
    if (bDragging != bRuntimeGizmoIsDragging)
    {
        bRuntimeGizmoIsDragging = bDragging;
        OnRuntimeGizmoDragEnd.Broadcast(bDragging);
    }
}

// Puts the named actor on Location. If it is not the primary target, or the gizmo holds no
// targets, it first becomes the sole selection. If it already leads a group, the group moves along
// with it.
bool ADravikCharacter::MoveSelectedRuntimeGizmoActorToLocation(AActor* Actor, FVector Location)
{
    URTGizmoSubsystem* Gizmo = GetRuntimeGizmoSubsystem();
    // Everything is checked before any state changes, so a refused call, such as one with NaN in
    // Location, leaves the selection and the mouse state alone.
    if (!GetIsRuntimeGizmoSelectable(Actor) || !GetWorld() || !Gizmo || !Gizmo->IsEnabled() ||
        Location.ContainsNaN())
    {
        return false;
    }
    Gizmo->ResetActiveAxis();
    bLeftMouseDown = false;
    bLeftMousePressed = false;
    const bool bSelectedHere = RuntimeGizmoTarget.Get() != Actor || !Gizmo->HasTargets();
    if (bSelectedHere && !SelectRuntimeGizmoActor(Actor))
    {
        return false;
    }
    // The gizmo's pivot is the group's (or the bounds') centre, not the actor's origin: shifting it by
    // the actor's offset lands the named actor on Location with the others keeping their places.
    const FVector ActorLocation =
        Actor->GetRootComponent() ? Actor->GetRootComponent()->GetComponentLocation() : FVector::ZeroVector;
    FTransform Transform = Gizmo->GetGizmoTransform();
    // With the pivot at X = 100, the actor at 80 and a Location of 200, the pivot goes to 220.
    // That is a shift of 120, which brings the actor from 80 to 200.
    Transform.SetTranslation(Transform.GetTranslation() + Location - ActorLocation);
    Gizmo->SetGizmoTransform(Transform);
    RuntimeGizmoTarget = Actor;
    // The actor already leading a multi-selection moves the whole group; keep the group so that the
    // end-of-move report names every actor that moved.
    if (bSelectedHere)
    {
        RuntimeGizmoTargets = {Actor};
    }
    BroadcastRuntimeGizmoEndMove();
    return true;
}

// Turns the gizmo's targets about the axis stored when the last rotate drag began, so without such
// a drag there is no axis and nothing happens. The angle is added to the present rotation; it is
// not an absolute one.
void ADravikCharacter::ApplyRuntimeGizmoRotationDelta(float AngleDeltaDegrees)
{
    URTGizmoSubsystem* Gizmo = GetRuntimeGizmoSubsystem();
    UTransformProxy* Proxy = Gizmo ? Gizmo->GetProxy() : nullptr;
    // Stops NaN and infinity before they reach sine and cosine, from where they would spread into
    // the transform.
    if (!std::isfinite(AngleDeltaDegrees))
    {
        UE_LOG(LogTemp, Warning, "ApplyRuntimeGizmoRotationDelta: ignored a non-finite angle %f",
               AngleDeltaDegrees);
        return;
    }
    if (!Proxy || !AnyAbove(DragRotationAxis, 0.0001) || !(std::abs(AngleDeltaDegrees) > 1e-8f))
    {
        return;
    }
    // Begin and end enclose the change as one edit on the proxy. The checks above return before
    // the begin, so the pair stays matched.
    Proxy->BeginTransformEditSequence();
    FTransform Transform = Gizmo->GetGizmoTransform();
    // A quaternion is built from half the angle: 90 degrees gives 0.7854 radians, and sine and
    // cosine of that are both 0.7071.
    const float Half = AngleDeltaDegrees * 0.017453292f * 0.5f;
    const FQuat Turn(DragRotationAxis.X * std::sin(Half), DragRotationAxis.Y * std::sin(Half),
                     DragRotationAxis.Z * std::sin(Half), std::cos(Half));
    // The turn stands on the left, so it is applied after the existing rotation, about the
    // world-space axis. The result is brought back to unit length so that rounding does not build
    // up over many calls.
    FQuat Rotation = Turn * Transform.GetRotation();
    Rotation = Rotation.SizeSquared() >= 1e-8 ? Rotation * (1.0 / Rotation.Size()) : FQuat::Identity;
    Transform.SetRotation(Rotation);
    Gizmo->SetGizmoTransform(Transform);
    Proxy->EndTransformEditSequence();
    UpdateRTGizmoMultiSelectionBox();
}

// The delta is added for each axis and does not multiply: a scale of 2 with a delta of 0.5 becomes
// 2.5. Negative deltas shrink, and nothing here stops the sum from reaching zero or below.
void ADravikCharacter::ApplyRuntimeGizmoScaleDelta(const FVector& WorldScaleDelta)
{
    URTGizmoSubsystem* Gizmo = GetRuntimeGizmoSubsystem();
    UTransformProxy* Proxy = Gizmo ? Gizmo->GetProxy() : nullptr;
    if (!Proxy)
    {
        return;
    }
    if (WorldScaleDelta.ContainsNaN())
    {
        UE_LOG(LogTemp, Warning, "ApplyRuntimeGizmoScaleDelta: ignored a non-finite delta %s",
               VectorText(WorldScaleDelta));
        return;
    }
    const FVector Current = Gizmo->GetGizmoTransform().GetScale3D();
    const FVector Target = Current + WorldScaleDelta;
    UE_LOG(LogTemp, Warning, "CurrentGizmoScale: %s", VectorText(Current));
    UE_LOG(LogTemp, Warning, "TargetGizmoScale: %s", VectorText(Target));
    Proxy->BeginTransformEditSequence();
    FTransform Transform = Gizmo->GetGizmoTransform();
    Transform.SetScale3D(Target);
    Gizmo->SetGizmoTransform(Transform);
    Proxy->EndTransformEditSequence();
    UpdateRTGizmoMultiSelectionBox();
}

// Reports the effective targets, so dead or unselectable entries are not named. An empty list is
// not broadcast.
void ADravikCharacter::BroadcastRuntimeGizmoEndMove()
{
    const std::vector<AActor*> Moved = GetEffectiveRuntimeGizmoTargets();
    if (!Moved.empty())
    {
        OnRuntimeGizmoEndMove.Broadcast(Moved);
    }
}

// ---------------------------------------------------------------------------------------------------
// Bounds, mirroring and align-to-floor

void ADravikCharacter::AccumulateMeshComponentBounds(const AActor* Actor, FBox& Box)
{
    if (!IsValid(Actor))
    {
        return;
    }
    std::vector<UMeshComponent*> Meshes;
    Actor->GetComponents(Meshes);
    for (const UMeshComponent* Mesh : Meshes)
    {
        if (HasExcludedTag(Mesh) || !Mesh->IsRegistered() || !Mesh->IsVisible())
        {
            continue;
        }
        const FBoxSphereBounds& Bounds = Mesh->GetBounds();
        Box += FBox(Bounds.Origin - Bounds.BoxExtent, Bounds.Origin + Bounds.BoxExtent);
    }
}

// Looks for bounds in three stages: visible meshes of the actor and all its nested child actors,
// then any registered primitive of the actor itself, then a cube of 20 units around its location.
// A valid actor thus gets a valid box; an invalid one gets the empty box.
FBox ADravikCharacter::ComputeActorSelectionBounds(const AActor* Actor)
{
    FBox Box;
    if (!IsValid(Actor))
    {
        return Box;
    }
    AccumulateMeshComponentBounds(Actor, Box);
    std::vector<AActor*> Children;
    Actor->GetAllChildActors(Children, true);
    for (const AActor* Child : Children)
    {
        AccumulateMeshComponentBounds(Child, Box);
    }
    if (Box.IsValid)
    {
        return Box;
    }
    std::vector<UPrimitiveComponent*> Primitives;
    Actor->GetComponents(Primitives);
    for (const UPrimitiveComponent* Primitive : Primitives)
    {
        // Visibility is not required in this stage, so an actor without visible meshes can still
        // be measured by, for example, its collision shapes.
        if (Primitive->IsRegistered() && !HasExcludedTag(Primitive))
        {
            const FBoxSphereBounds& Bounds = Primitive->GetBounds();
            Box += FBox(Bounds.Origin - Bounds.BoxExtent, Bounds.Origin + Bounds.BoxExtent);
        }
    }
    if (Box.IsValid)
    {
        return Box;
    }
    const FVector Location =
        Actor->GetRootComponent() ? Actor->GetRootComponent()->GetComponentLocation() : FVector::ZeroVector;
    return FBox(Location - FVector(10.0), Location + FVector(10.0));
}

// Takes the median of the box centres for each axis on its own, so one distant actor barely moves
// the result. Centres at 0, 10 and 500 give 10, where an average would give 170. False means that
// no actor had valid bounds, and OutCenter is then untouched.
bool ADravikCharacter::ComputeMedianBoundsCenter(const std::vector<AActor*>& Actors, FVector& OutCenter)
{
    std::vector<double> Xs, Ys, Zs;
    for (const AActor* Actor : Actors)
    {
        const FBox Box = ComputeActorSelectionBounds(Actor);
        if (Box.IsValid)
        {
            const FVector Centre = Box.GetCenter();
            Xs.push_back(Centre.X);
            Ys.push_back(Centre.Y);
            Zs.push_back(Centre.Z);
        }
    }
    if (Xs.empty())
    {
        return false;
    }
    const auto Median = [](std::vector<double>& Values)
    {
        std::sort(Values.begin(), Values.end());
        const size_t Mid = Values.size() / 2;
        // An odd count has a middle value; an even one takes the mean of the two in the middle, so
        // 0 and 10 give 5.
        return Values.size() % 2 ? Values[Mid] : (Values[Mid - 1] + Values[Mid]) * 0.5;
    };
    OutCenter = FVector(Median(Xs), Median(Ys), Median(Zs));
    return true;
}

// Selects the same actors again after a command has moved them, which gives the gizmo their new
// positions. An empty list goes in as null and returns false.
bool ADravikCharacter::ReselectTargets(const std::vector<AActor*>& Targets)
{
    return Targets.size() < 2 ? SelectRuntimeGizmoActorInternal(Targets.empty() ? nullptr : Targets.front())
                              : ShowRuntimeGizmoForActors(Targets);
}

// Reflects all targets in one shared plane through their median centre, so a group also swaps
// sides and does not just flip each actor in place. AxisIndex must be 0 to 2, for X, Y or Z.
bool ADravikCharacter::MirrorRuntimeGizmoTarget(int32 AxisIndex)
{
    if (AxisIndex < 0 || AxisIndex > 2)
    {
        return false;
    }
    const std::vector<AActor*> Targets = GetEffectiveRuntimeGizmoTargets();
    if (Targets.empty())
    {
        return false;
    }
    if (URTGizmoSubsystem* Gizmo = GetRuntimeGizmoSubsystem())
    {
        Gizmo->ResetActiveAxis();
    }
    FVector Pivot;
    if (!ComputeMedianBoundsCenter(Targets, Pivot))
    {
        Pivot = FVector::ZeroVector;
    }
    FMatrix Mirror = FMatrix::Identity;
    // Together the two entries compute x' = 2p - x along the chosen axis. With the pivot at 100,
    // an actor at 130 lands on 70 and one at 100 stays where it is.
    Mirror.M[AxisIndex][AxisIndex] = -1.0;
    Mirror.M[3][AxisIndex] = 2.0 * Pivot[AxisIndex];
    for (AActor* Actor : Targets)
    {
        if (!GetIsRuntimeGizmoSelectable(Actor))
        {
            continue;
        }
        const FMatrix World = Actor->GetRootComponent()
                                  ? Actor->GetRootComponent()->GetComponentTransform().ToMatrixWithScale()
                                  : FMatrix::Identity;
        // Vectors are rows here, so World * Mirror places the actor first and then reflects it in
        // world space. The other order would reflect it about its own origin.
        Actor->SetActorTransform(FTransform(World * Mirror));
        RefreshGizmoMoveCollisionFor(Actor);
    }
    BroadcastRuntimeGizmoEndMove();
    // The result speaks for the reselection only. The actors have been mirrored and reported by
    // then, so false does not mean that nothing moved.
    return ReselectTargets(Targets);
}

// Sweeps a thin box the size of the footprint downwards and keeps the highest upward-facing
// surface at or below the bottom of Box. OutPoint is written only on success. Params must already
// ignore the actors being aligned.
bool ADravikCharacter::FindFloorSupport(UWorld* World, const FBox& Box, const FCollisionQueryParams& Params,
                                        FVector& OutPoint)
{
    if (!World || !Box.IsValid)
    {
        return false;
    }
    const bool bDebug = AlignDebugOn();
    const double HX = (Box.Max.X - Box.Min.X) / 2, HY = (Box.Max.Y - Box.Min.Y) / 2;
    // Written as a negated comparison so that NaN is turned away too, along with boxes that have
    // no width or depth.
    if (!(HX > 0.0001) || !(HY > 0.0001))
    {
        return false;
    }
    const double CX = (Box.Min.X + Box.Max.X) / 2, CY = (Box.Min.Y + Box.Max.Y) / 2;
    // The footprint is drawn in by 1 unit a side, or by half its size when small, so walls flush
    // with the actor are not caught. A half width of 30 becomes 29, and one of 1 becomes 0.5.
    const double FX = HX - std::min(HX * 0.5, 1.0), FY = HY - std::min(HY * 0.5, 1.0);
    const double BottomZ = Box.Min.Z;
    const FCollisionShape Shape =
        FCollisionShape::MakeBox(FVector(static_cast<float>(FX), static_cast<float>(FY), 1.0f));
    // Starts above the bottom because a sweep that begins inside the floor counts as penetrating
    // and is rejected below. With the bottom at 0, the box first spans 9 to 11.
    const FVector Start(CX, CY, BottomZ + 10.0), End(CX, CY, BottomZ - 8796093022208.0);
    if (bDebug)
    {
        UE_LOG(LogTemp, Display,
               "[AlignFloor] FindSupport begin: footprint=(%.1f x %.1f) bottomZ=%.2f startZ=%.2f", 2 * FX,
               2 * FY, BottomZ, BottomZ + 10.0);
    }
    bool bFound = false;
    FHitResult Best;
    // A floor may block only some of these channels, so all four are swept and their hits compete
    // for the same best result.
    for (ECollisionChannel Channel :
         {ECC_GameTraceChannel1, ECC_WorldStatic, ECC_WorldDynamic, ECC_Visibility})
    {
        FString Storage;
        const char* Name = ChannelName(Channel, Storage);
        std::vector<FHitResult> Hits;
        const bool bBlocked =
            World->SweepMultiByChannel(Hits, Start, End, FQuat::Identity, Channel, Shape, Params);
        if (!bBlocked && bDebug)
        {
            UE_LOG(LogTemp, Display, "[AlignFloor]   ch=%s: no hit", Name);
        }
        for (const FHitResult& Hit : Hits)
        {
            FVector Normal = Hit.ImpactNormal;
            // Some hits come without a usable impact normal; the normal of the sweep then decides.
            if (!AnyAbove(Normal, 0.0001))
            {
                Normal = Hit.Normal;
            }
            // A normal with Z of 0.35 belongs to a slope of about 70 degrees, so steeper faces,
            // walls and undersides do not count as support.
            const bool bUpward = Hit.bBlockingHit && Normal.Z >= static_cast<double>(0.35f);
            const double SupportZ = Hit.ImpactPoint.Z;
            const bool bBelowBottom = SupportZ <= BottomZ + 0.0001;
            if (bDebug)
            {
                const UPrimitiveComponent* Component = Hit.GetComponent();
                const AActor* Actor = Hit.GetActor();
                FVector CompMin = FVector::ZeroVector, CompMax = FVector::ZeroVector;
                if (Component)
                {
                    CompMin = Component->GetBounds().Origin - Component->GetBounds().BoxExtent;
                    CompMax = Component->GetBounds().Origin + Component->GetBounds().BoxExtent;
                }
                UE_LOG(LogTemp, Display,
                       "[AlignFloor]   ch=%s HIT actor=%s comp=%s supportZ=%.2f normalZ=%.2f upward=%d "
                       "belowBottom=%d startPenetrating=%d | impactXY=(%.1f,%.1f) footprintX=[%.1f,%.1f] "
                       "footprintY=[%.1f,%.1f] hitCompX=[%.1f,%.1f] hitCompY=[%.1f,%.1f]",
                       Name, Actor ? Actor->GetName() : FString("None"),
                       Component ? Component->GetName() : FString("None"), SupportZ, Normal.Z,
                       bUpward ? 1 : 0, bBelowBottom ? 1 : 0, Hit.bStartPenetrating ? 1 : 0,
                       Hit.ImpactPoint.X, Hit.ImpactPoint.Y, CX - FX, CX + FX, CY - FY, CY + FY, CompMin.X,
                       CompMax.X, CompMin.Y, CompMax.Y);
            }
            // With the bottom at 100, hits at 0 and 75 make 75 the winner, while one at 105 is
            // refused for lying above the bottom. On equal heights the earlier hit stays.
            if (bUpward && bBelowBottom && !Hit.bStartPenetrating &&
                (!bFound || SupportZ > Best.ImpactPoint.Z))
            {
                bFound = true;
                Best = Hit;
                if (bDebug)
                {
                    UE_LOG(LogTemp, Display, "[AlignFloor]   ch=%s -> new best supportZ=%.2f (actor=%s)",
                           Name, SupportZ, Hit.GetActor() ? Hit.GetActor()->GetName() : FString("None"));
                }
            }
        }
    }
    if (!bFound)
    {
        if (bDebug)
        {
            UE_LOG(LogTemp, Warning, "[AlignFloor] FindSupport: NO support found below bottomZ=%.2f",
                   BottomZ);
        }
        return false;
    }
    if (bDebug)
    {
        UE_LOG(LogTemp, Display,
               "[AlignFloor] FindSupport: chosen supportZ=%.2f (drop=%.2f from bottomZ=%.2f)",
               Best.ImpactPoint.Z, Best.ImpactPoint.Z - BottomZ, BottomZ);
    }
    OutPoint = Best.ImpactPoint;
    return true;
}

// Lowers the selection as one body until its lowest point meets the support. It never raises
// anything: a selection already resting there returns false, as does one with no support beneath
// it.
bool ADravikCharacter::AlignRuntimeGizmoTargetToFloor()
{
    const std::vector<AActor*> Targets = GetEffectiveRuntimeGizmoTargets();
    UWorld* World = Targets.empty() ? nullptr : Targets.front()->GetWorld();
    if (!World)
    {
        return false;
    }
    for (AActor* Target : Targets)
    {
        RefreshGizmoMoveCollisionFor(Target);
    }
    // One box around all targets gives one shared drop, so the actors keep their heights relative
    // to each other.
    FBox Box;
    for (const AActor* Target : Targets)
    {
        const FBox Bounds = ComputeActorSelectionBounds(Target);
        if (Bounds.IsValid)
        {
            Box += Bounds;
        }
    }
    if (!Box.IsValid)
    {
        return false;
    }
    if (AlignDebugOn())
    {
        UE_LOG(
            LogTemp, Display,
            "[AlignFloor] === Align begin: targets=%d bounds min=(%.1f,%.1f,%.1f) max=(%.1f,%.1f,%.1f) ===",
            static_cast<int32>(Targets.size()), Box.Min.X, Box.Min.Y, Box.Min.Z, Box.Max.X, Box.Max.Y,
            Box.Max.Z);
    }
    FCollisionQueryParams Params;
    Params.TraceTag = "RuntimeGizmoAlignToFloor";
    Params.bTraceComplex = true;
    Params.bIgnoreTouches = true;
    Params.AddIgnoredActor(this);
    // The sweep starts inside the bounds of the selection, so without this the targets or their
    // child actors could be taken for the floor.
    for (AActor* Target : Targets)
    {
        Params.AddIgnoredActor(Target);
        std::vector<AActor*> Children;
        Target->GetAllChildActors(Children, true);
        Params.AddIgnoredActors(Children);
    }
    FVector Support;
    if (!FindFloorSupport(World, Box, Params, Support))
    {
        return false;
    }
    const double BottomZ = Box.Min.Z;
    const double DeltaZ = Support.Z - BottomZ;
    if (AlignDebugOn())
    {
        UE_LOG(
            LogTemp, Display,
            "[AlignFloor] === Align result: supportZ=%.2f bottomZ=%.2f deltaZ=%.2f (moving down %.2f cm) ===",
            Support.Z, BottomZ, DeltaZ, -DeltaZ);
    }
    // Support is at most 0.0001 above the bottom, so what remains here is a drop too small to
    // matter. Leaving now avoids a move report for actors that did not move.
    if (DeltaZ >= -0.0001)
    {
        return false;
    }
    URTGizmoSubsystem* Gizmo = GetRuntimeGizmoSubsystem();
    bool bRememberedScale = false;
    FVector GizmoScale = FVector::OneVector;
    // The gizmo's scale is noted before the reselection and put back after it, so that aligning
    // does not change it. Without targets there is no scale worth keeping.
    if (Gizmo && Gizmo->HasTargets())
    {
        GizmoScale = Gizmo->GetGizmoTransform().GetScale3D();
        bRememberedScale = true;
    }
    if (Gizmo)
    {
        Gizmo->ResetActiveAxis();
    }
    for (AActor* Target : Targets)
    {
        if (!GetIsRuntimeGizmoSelectable(Target))
        {
            continue;
        }
        FTransform Transform =
            Target->GetRootComponent() ? Target->GetRootComponent()->GetComponentTransform() : FTransform();
        FVector Location = Transform.GetLocation();
        // With the bottom at 50 and support at 20, each target goes down by 29.9999. The tiny gap
        // keeps the actors from ending exactly in the floor's surface.
        Location.Z += DeltaZ + 0.0001;
        Transform.SetLocation(Location);
        Target->SetActorTransform(Transform);
        // Called after the transform is set, so the refresh sees the actor in its new place.
        RefreshGizmoMoveCollisionFor(Target);
    }
    if (ReselectTargets(Targets) && bRememberedScale && Gizmo)
    {
        FTransform Transform = Gizmo->GetGizmoTransform();
        Transform.SetScale3D(GizmoScale);
        Gizmo->ApplyProxyTransform(Transform);
    }
    // Sent after the reselection, so listeners find the gizmo already holding the moved actors.
    BroadcastRuntimeGizmoEndMove();
    return true;
}
