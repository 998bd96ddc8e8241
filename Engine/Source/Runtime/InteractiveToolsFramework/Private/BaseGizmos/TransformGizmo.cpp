/*
 * Turns pointer rays on gizmo handles into new transforms for a target. UCombinedTransformGizmo
 * spawns an actor that carries the handles, then makes sub-gizmos that tie a handle to one kind of
 * motion. A press stores the target's transform and lets the subclass record its reference in
 * BeginDrag; further rays go through ComputeTransform, which works from that stored start and not
 * from the previous step. The result returns to the parent, which moves its actor and the target.
 * The parent also brackets the drag with one undo transaction, so BeginDragEdit,
 * ApplyDragTransform and EndDragEdit must run in that order.
 */
#include "BaseGizmos/TransformGizmo.h"

#include "BaseGizmos/GizmoComponents.h"
#include "BaseGizmos/GizmoMaterials.h"
#include "BaseGizmos/TransformProxy.h"
#include "InteractiveToolsContext.h"

#include "CollisionQueryParams.h"
#include "Components/SceneComponent.h"
#include "Engine/HitResult.h"
#include "Engine/World.h"
#include "UObject/GarbageCollection.h"
#include "UObject/ObjectGlobals.h"
#include "UObject/ReflectionBuilder.h"

#include <cmath>

VELMORA_REGISTER_CLASS(UInteractiveGizmo, "InteractiveToolsFramework") {}
VELMORA_REGISTER_CLASS(UGizmoComponentHitTarget, "InteractiveToolsFramework") {}
VELMORA_REGISTER_CLASS(USubTransformGizmo, "InteractiveToolsFramework") {}
VELMORA_REGISTER_CLASS(UAxisPositionGizmo, "InteractiveToolsFramework") {}
VELMORA_REGISTER_CLASS(UPlanePositionGizmo, "InteractiveToolsFramework") {}
VELMORA_REGISTER_CLASS(UAxisAngleGizmo, "InteractiveToolsFramework") {}
VELMORA_REGISTER_CLASS(UScaleGizmo, "InteractiveToolsFramework") {}
VELMORA_REGISTER_CLASS(UCombinedTransformGizmo, "InteractiveToolsFramework") {}
VELMORA_REGISTER_CLASS(ACombinedTransformGizmoActor, "InteractiveToolsFramework")
{
    using A = ACombinedTransformGizmoActor;
    Class.Property("TranslateX", &A::TranslateX)
        .Property("TranslateY", &A::TranslateY)
        .Property("TranslateZ", &A::TranslateZ)
        .Property("TranslateYZ", &A::TranslateYZ)
        .Property("TranslateXZ", &A::TranslateXZ)
        .Property("TranslateXY", &A::TranslateXY)
        .Property("RotateX", &A::RotateX)
        .Property("RotateY", &A::RotateY)
        .Property("RotateZ", &A::RotateZ)
        .Property("RotationSphere", &A::RotationSphere)
        .Property("FreeRotateHandle", &A::FreeRotateHandle)
        .Property("FreeTranslateHandle", &A::FreeTranslateHandle)
        .Property("UniformScale", &A::UniformScale)
        .Property("AxisScaleX", &A::AxisScaleX)
        .Property("AxisScaleY", &A::AxisScaleY)
        .Property("AxisScaleZ", &A::AxisScaleZ)
        .Property("PlaneScaleYZ", &A::PlaneScaleYZ)
        .Property("PlaneScaleXZ", &A::PlaneScaleXZ)
        .Property("PlaneScaleXY", &A::PlaneScaleXY);
}

namespace
{
// The recorded edit of a drag; the host may keep or drop it.
class FTransformProxyChange : public FToolCommandChange
{
public:
    FTransformProxyChange(const FTransform& InFrom, const FTransform& InTo) : From(InFrom), To(InTo) {}
    FString ToString() const override { return "Transform " + From.ToString() + " -> " + To.ToString(); }

private:
    FTransform From;
    FTransform To;
};

const FVector Unit[3] = {FVector(1, 0, 0), FVector(0, 1, 0), FVector(0, 0, 1)};
// Axis handles within about 10 degrees of the view ray take no press.
constexpr double MaxAxisViewCosine = 0.985;

// Fails when the ray runs along the plane or the plane lies behind its origin. A ray from (0,0,10)
// towards (0,0,-1) against the plane z = 0 has Speed -1 and S = -10 / -1 = 10.
bool RayPlane(const FRay& Ray, const FVector& Origin, const FVector& Normal, FVector& OutHit)
{
    const double Speed = Ray.Direction | Normal;
    if (std::abs(Speed) < 1e-8)
    {
        return false;
    }
    const double S = ((Origin - Ray.Origin) | Normal) / Speed;
    if (S < 0.0)
    {
        return false;
    }
    OutHit = Ray.PointAt(S);
    return true;
}

// Parameter along the axis line Origin + t Axis (unit) of its closest point to the ray.
bool RayAxisParameter(const FRay& Ray, const FVector& Origin, const FVector& Axis, double& OutT)
{
    const FVector W = Origin - Ray.Origin;
    const double B = Axis | Ray.Direction;
    const double C = Ray.Direction | Ray.Direction;
    const double D = Axis | W;
    const double E = Ray.Direction | W;
    // Shrinks to zero as ray and axis become parallel, where no single closest point exists; the
    // test scales with C, so the length of the ray direction does not matter.
    const double Denom = C - B * B;
    if (std::abs(Denom) < 1e-10 * C)
    {
        return false;
    }
    // For the X axis through the origin and a ray from (5,0,10) towards (0,0,-1), B is 0, C 1, D
    // -5 and E 10, which gives OutT 5. The ray counts as a full line here, so unlike RayPlane
    // nothing is rejected for lying behind it.
    OutT = (B * E - C * D) / Denom;
    return true;
}

// Creates one handle under the actor's root, so that placing the root places the handle.
// Registration is required for picking: LineTraceComponent refuses an unregistered component.
template <class T>
T* MakeHandle(ACombinedTransformGizmoActor* Actor, const char* Name, UGizmoViewContext* ViewContext)
{
    T* Handle = NewObject<T>(Actor, Name);
    Handle->SetGizmoViewContext(ViewContext);
    Handle->AttachToComponent(Actor->GetRootComponent(), FAttachmentTransformRules::KeepRelativeTransform);
    Handle->RegisterComponent();
    return Handle;
}
} // namespace

void UInteractiveGizmo::AddReferencedObjects(FReferenceCollector& Collector)
{
    Super::AddReferencedObjects(Collector);
    Collector.AddReferencedObject(Manager);
    Collector.AddReferencedObjects(Behaviors);
}

FInputRayHit UGizmoComponentHitTarget::IsHit(const FRay& Ray) const
{
    FHitResult Hit;
    // The handle belongs to the gizmo actor and may be destroyed before this object, hence the
    // validity check. A default FInputRayHit reports a miss.
    if (IsValid(Component) && Component->LineTraceComponent(Hit, Ray.Origin, Ray.PointAt(4398046511104.0),
                                                            FCollisionQueryParams("Gizmo", true)))
    {
        return FInputRayHit(Hit.Distance);
    }
    return FInputRayHit();
}

void UGizmoComponentHitTarget::AddReferencedObjects(FReferenceCollector& Collector)
{
    Super::AddReferencedObjects(Collector);
    Collector.AddReferencedObject(Component);
}

// Must run before the gizmo receives input, since the other methods rely on Parent and HitTarget.
// InAxis is 0 to 2 for X, Y and Z, or -1 for a handle that has no axis of its own.
void USubTransformGizmo::Initialize(UCombinedTransformGizmo* InParent, UPrimitiveComponent* Handle,
                                    int32 InAxis)
{
    Parent = InParent;
    Axis = InAxis;
    HitTarget = NewObject<UGizmoComponentHitTarget>(this, "HitTarget");
    HitTarget->Component = Handle;
    MouseBehavior = NewObject<UClickDragInputBehavior>(this, "MouseBehavior");
    MouseBehavior->Initialize(this);
    Behaviors.push_back(MouseBehavior);
}

FInputRayHit USubTransformGizmo::CanBeginClickDragSequence(const FRay& PressPos)
{
    // Refusing here keeps a press from starting a drag when there is nothing to move or the gizmo
    // is hidden.
    if (!Parent || !Parent->IsVisible() || !Parent->GetActiveTarget() || !HitTarget)
    {
        return FInputRayHit();
    }
    // An axis pointing at the viewer covers almost no screen: the pointer could not move along it,
    // and its handle, drawn over the pivot, would hide the handles behind it.
    const FVector Line = DragLineDirection(Parent->GetActiveTarget()->GetTransform());
    // A zero line means the drag is not bound to an axis, so the test is skipped. The absolute
    // value treats both ends of the axis alike: at 5 degrees the cosine is 0.996 and the press is
    // refused, at 15 degrees it is 0.966 and the press goes on to the hit test.
    if (!Line.IsNearlyZero() &&
        std::abs(Line.GetSafeNormal() | PressPos.Direction.GetSafeNormal()) > MaxAxisViewCosine)
    {
        return FInputRayHit();
    }
    return HitTarget->IsHit(PressPos);
}

FVector USubTransformGizmo::DragLineDirection(const FTransform&) const
{
    // Zero stands for no line; the gizmos that drag along an axis override this.
    return FVector::ZeroVector;
}

void USubTransformGizmo::OnClickPress(const FRay& PressPos)
{
    // Must be stored before BeginDrag, which reads it. The target is preferred because the gizmo's
    // own actor is placed without scale, and scaling needs the target's real scale.
    StartTransform =
        Parent->GetActiveTarget() ? Parent->GetActiveTarget()->GetTransform() : Parent->GetGizmoTransform();
    // When BeginDrag fails, bDragging stays false and later rays change nothing. The edit opened
    // on the next line is closed by the release or the termination.
    bDragging = BeginDrag(PressPos);
    Parent->BeginDragEdit();
}

void USubTransformGizmo::OnClickDrag(const FRay& DragPos)
{
    FTransform NewTransform;
    // A ray that gives no answer, such as one parallel to the drag plane, leaves the last applied
    // transform in place.
    if (bDragging && ComputeTransform(DragPos, NewTransform))
    {
        Parent->ApplyDragTransform(NewTransform);
    }
}

void USubTransformGizmo::OnClickRelease(const FRay& ReleasePos)
{
    // The release position is applied first, while bDragging is still set and the edit is open, so
    // that the last movement belongs to the same transaction.
    OnClickDrag(ReleasePos);
    bDragging = false;
    Parent->EndDragEdit();
}

void USubTransformGizmo::OnTerminateDragSequence()
{
    // Ends the drag without taking another position. What was applied so far stays applied.
    bDragging = false;
    Parent->EndDragEdit();
}

void USubTransformGizmo::AddReferencedObjects(FReferenceCollector& Collector)
{
    Super::AddReferencedObjects(Collector);
    Collector.AddReferencedObject(HitTarget);
    Collector.AddReferencedObject(MouseBehavior);
    Collector.AddReferencedObject(Parent);
}

// Uses the rotation stored at the press, so the axis does not turn along with the target while it
// is dragged. In world coordinates the plain unit axis is used.
FVector USubTransformGizmo::AxisDirection(int32 AxisIndex) const
{
    return Parent->IsLocalCoordinateSystem()
               ? StartTransform.GetRotation().GetNormalized().RotateVector(Unit[AxisIndex])
               : Unit[AxisIndex];
}

FVector USubTransformGizmo::CameraForward() const
{
    FViewCameraState View;
    if (const IToolsContextQueriesAPI* Queries = Parent->GetQueries())
    {
        Queries->GetCurrentViewState(View);
    }
    FVector Forward = View.Orientation.GetNormalized().GetAxisX();
    // Callers use the result as a plane normal, so a zero vector is replaced by the X axis.
    return Forward.IsNearlyZero() ? FVector(1, 0, 0) : Forward;
}

// Runs before the press, when StartTransform still holds an earlier drag or nothing useful. The
// rotation therefore comes from the frame passed in, not from AxisDirection.
FVector UAxisPositionGizmo::DragLineDirection(const FTransform& Frame) const
{
    return Parent->IsLocalCoordinateSystem() ? Frame.GetRotation().GetNormalized().RotateVector(Unit[Axis])
                                             : Unit[Axis];
}

bool UAxisPositionGizmo::BeginDrag(const FRay& Ray)
{
    // Remembers where along the axis the handle was grabbed. It fails if the ray is parallel to
    // the axis.
    return RayAxisParameter(Ray, StartTransform.GetLocation(), AxisDirection(Axis), StartParameter);
}

bool UAxisPositionGizmo::ComputeTransform(const FRay& Ray, FTransform& OutTransform)
{
    const FVector Direction = AxisDirection(Axis);
    double T = 0.0;
    if (!RayAxisParameter(Ray, StartTransform.GetLocation(), Direction, T))
    {
        return false;
    }
    OutTransform = StartTransform;
    // Moving by the difference keeps the grabbed point under the pointer and avoids a jump at the
    // start. Grabbed at parameter 30 and now at 45, the target sits 15 units along the axis from
    // its start.
    OutTransform.SetLocation(StartTransform.GetLocation() + Direction * (T - StartParameter));
    return true;
}

bool UPlanePositionGizmo::BeginDrag(const FRay& Ray)
{
    // The normal is fixed for the whole drag, so a moving camera does not tilt the plane. Axis -1
    // selects the plane that faces the camera, and the check also keeps -1 from indexing the unit
    // axes.
    PlaneNormal = Axis >= 0 ? AxisDirection(Axis) : CameraForward();
    return RayPlane(Ray, StartTransform.GetLocation(), PlaneNormal, StartHit);
}

bool UPlanePositionGizmo::ComputeTransform(const FRay& Ray, FTransform& OutTransform)
{
    FVector Hit;
    if (!RayPlane(Ray, StartTransform.GetLocation(), PlaneNormal, Hit))
    {
        return false;
    }
    OutTransform = StartTransform;
    // Both points lie in the same plane, so their difference has no part along the normal and the
    // target stays in that plane.
    OutTransform.SetLocation(StartTransform.GetLocation() + (Hit - StartHit));
    return true;
}

bool UAxisAngleGizmo::BeginDrag(const FRay& Ray)
{
    RotationAxis = AxisDirection(Axis);
    FVector Hit;
    if (!RayPlane(Ray, StartTransform.GetLocation(), RotationAxis, Hit))
    {
        return false;
    }
    StartVector = Hit - StartTransform.GetLocation();
    // A press right on the pivot has no direction to measure an angle from, so the drag is
    // refused.
    return !StartVector.IsNearlyZero(1e-8);
}

bool UAxisAngleGizmo::ComputeTransform(const FRay& Ray, FTransform& OutTransform)
{
    FVector Hit;
    if (!RayPlane(Ray, StartTransform.GetLocation(), RotationAxis, Hit))
    {
        return false;
    }
    const FVector Current = Hit - StartTransform.GetLocation();
    // Near the pivot the angle is undefined; the last rotation is kept until the pointer moves
    // away again.
    if (Current.IsNearlyZero(1e-8))
    {
        return false;
    }
    // Signed angle about the axis from the press to the current point. About Z, from (1,0,0) to
    // (0,1,0), the arguments are 1 and 0, giving a quarter turn. Both grow with the vector lengths
    // alike, so neither vector needs normalising.
    const double Angle = std::atan2((StartVector ^ Current) | RotationAxis, StartVector | Current);
    OutTransform = StartTransform;
    // The new turn stands on the left, so it is applied after the start rotation, about an axis
    // given in world space. Normalising removes rounding drift from the product.
    OutTransform.SetRotation((FQuat(RotationAxis, Angle) * StartTransform.GetRotation()).GetNormalized());
    return true;
}

// Returns the quantity whose ratio to its value at the press becomes the scale factor: the signed
// position along the axis, or for the other kinds the distance from the pivot within the drag
// plane. The value is meaningless when bOk comes back false, so callers must check it.
double UScaleGizmo::Measure(const FRay& Ray, bool& bOk) const
{
    const FVector Origin = StartTransform.GetLocation();
    if (Kind == EScaleGizmoKind::Axis)
    {
        double T = 0.0;
        bOk = RayAxisParameter(Ray, Origin,
                               StartTransform.GetRotation().GetNormalized().RotateVector(Unit[Axis]), T);
        return T;
    }
    FVector Hit;
    bOk = RayPlane(Ray, Origin, PlaneNormal, Hit);
    return (Hit - Origin).Size();
}

FVector UScaleGizmo::DragLineDirection(const FTransform& Frame) const
{
    // Testing Kind first also keeps the -1 axis of the uniform handle from being used as an index.
    return Kind == EScaleGizmoKind::Axis ? Frame.GetRotation().GetNormalized().RotateVector(Unit[Axis])
                                         : FVector::ZeroVector;
}

bool UScaleGizmo::BeginDrag(const FRay& Ray)
{
    // Scaling works in the target's own axes whatever the coordinate system.
    PlaneNormal = Kind == EScaleGizmoKind::Plane
                      ? StartTransform.GetRotation().GetNormalized().RotateVector(Unit[Axis])
                      : CameraForward();
    bool bOk = false;
    StartMeasure = Measure(Ray, bOk);
    // StartMeasure becomes a divisor in ComputeTransform, so a press practically at the pivot is
    // refused.
    return bOk && std::abs(StartMeasure) > 1e-6;
}

bool UScaleGizmo::ComputeTransform(const FRay& Ray, FTransform& OutTransform)
{
    bool bOk = false;
    // Grabbed at 50 and dragged to 75 gives 1.5. An axis drag beyond the pivot turns the ratio
    // negative, for example -25 / 50 = -0.5, which flips the sign of that scale; the distances of
    // the other kinds cannot do so.
    const double Ratio = Measure(Ray, bOk) / StartMeasure;
    if (!bOk || !std::isfinite(Ratio))
    {
        return false;
    }
    FVector Scale = StartTransform.GetScale3D();
    for (int32 I = 0; I < 3; ++I)
    {
        // For a plane handle, Axis is the normal and is left alone. With Axis 0, ratio 1.5 and a
        // start scale of (2,2,2), the result is (2,3,3).
        const bool bScaled = Kind == EScaleGizmoKind::Uniform ||
                             (Kind == EScaleGizmoKind::Axis && I == Axis) ||
                             (Kind == EScaleGizmoKind::Plane && I != Axis);
        if (bScaled)
        {
            Scale[I] *= Ratio;
        }
    }
    OutTransform = StartTransform;
    OutTransform.SetScale3D(Scale);
    return true;
}

ACombinedTransformGizmoActor::ACombinedTransformGizmoActor()
{
    // MakeHandle attaches the handles to this component, so it has to exist before CreateHandles
    // runs.
    SetRootComponent(CreateDefaultSubobject<USceneComponent>("GizmoCenter"));
}

// Creates the handles whose bits are set in Elements and leaves the other members as they were.
// SetupGizmo and UpdateHandleVisibility test these members for null to learn which handles exist.
void ACombinedTransformGizmoActor::CreateHandles(ETransformGizmoSubElements Elements,
                                                 UGizmoViewContext* ViewContext)
{
    using E = ETransformGizmoSubElements;
    auto Has = [Elements](E Element) { return (Elements & Element) != E::None; };
    UGizmoBaseComponent** Arrows[3] = {&TranslateX, &TranslateY, &TranslateZ};
    UGizmoBaseComponent** Planes[3] = {&TranslateYZ, &TranslateXZ, &TranslateXY};
    UGizmoBaseComponent** Rings[3] = {&RotateX, &RotateY, &RotateZ};
    UGizmoBaseComponent** AxisScales[3] = {&AxisScaleX, &AxisScaleY, &AxisScaleZ};
    UGizmoBaseComponent** PlaneScales[3] = {&PlaneScaleYZ, &PlaneScaleXZ, &PlaneScaleXY};
    const E ArrowBits[3] = {E::TranslateAxisX, E::TranslateAxisY, E::TranslateAxisZ};
    const E PlaneBits[3] = {E::TranslatePlaneYZ, E::TranslatePlaneXZ, E::TranslatePlaneXY};
    const E RingBits[3] = {E::RotateAxisX, E::RotateAxisY, E::RotateAxisZ};
    const E AxisScaleBits[3] = {E::ScaleAxisX, E::ScaleAxisY, E::ScaleAxisZ};
    const E PlaneScaleBits[3] = {E::ScalePlaneYZ, E::ScalePlaneXZ, E::ScalePlaneXY};
    const char* const Names[5][3] = {{"TranslateX", "TranslateY", "TranslateZ"},
                                     {"TranslateYZ", "TranslateXZ", "TranslateXY"},
                                     {"RotateX", "RotateY", "RotateZ"},
                                     {"AxisScaleX", "AxisScaleY", "AxisScaleZ"},
                                     {"PlaneScaleYZ", "PlaneScaleXZ", "PlaneScaleXY"}};
    const FLinearColor Colors[3] = {FLinearColor(1, 0, 0, 1), FLinearColor(0, 1, 0, 1),
                                    FLinearColor(0, 0, 1, 1)};
    for (int32 I = 0; I < 3; ++I)
    {
        // Plane handles span the two axes other than I, X before Y before Z.
        const FVector PlaneX = (I == 1) ? Unit[0] : (I == 0 ? Unit[1] : Unit[0]);
        const FVector PlaneY = (I == 1) ? Unit[2] : (I == 0 ? Unit[2] : Unit[1]);
        if (Has(ArrowBits[I]))
        {
            auto* Arrow = MakeHandle<UGizmoArrowComponent>(this, Names[0][I], ViewContext);
            Arrow->Direction = Unit[I];
            Arrow->Color = Colors[I];
            *Arrows[I] = Arrow;
        }
        if (Has(PlaneBits[I]))
        {
            auto* Plane = MakeHandle<UGizmoRectangleComponent>(this, Names[1][I], ViewContext);
            Plane->DirectionX = PlaneX;
            Plane->DirectionY = PlaneY;
            Plane->Color = Colors[I];
            *Planes[I] = Plane;
        }
        if (Has(RingBits[I]))
        {
            auto* Ring = MakeHandle<UGizmoCircleComponent>(this, Names[2][I], ViewContext);
            Ring->Normal = Unit[I];
            Ring->Color = Colors[I];
            *Rings[I] = Ring;
        }
        if (Has(AxisScaleBits[I]))
        {
            auto* Box = MakeHandle<UGizmoBoxComponent>(this, Names[3][I], ViewContext);
            // Positions and sizes are in handle units, which LineTraceComponent scales for the
            // view: at a pixel scale of 0.5 this box centre lies 70 world units from the pivot.
            Box->Origin = Unit[I] * 140.0;
            Box->Color = Colors[I];
            *AxisScales[I] = Box;
        }
        if (Has(PlaneScaleBits[I]))
        {
            auto* Plane = MakeHandle<UGizmoRectangleComponent>(this, Names[4][I], ViewContext);
            Plane->DirectionX = PlaneX;
            Plane->DirectionY = PlaneY;
            // The plate spans 55 to 67 along both of its axes.
            Plane->OffsetX = Plane->OffsetY = 55.0;
            Plane->LengthX = Plane->LengthY = 12.0;
            Plane->Color = Colors[I];
            *PlaneScales[I] = Plane;
        }
    }
    if (Has(E::RotateAllAxes))
    {
        auto* Sphere = MakeHandle<UGizmoCircleComponent>(this, "RotationSphere", ViewContext);
        // Despite the variable name this is a flat ring, turned to face the viewer whenever the
        // view context has a view.
        Sphere->bViewAligned = true;
        Sphere->Radius = 130.0;
        Sphere->Thickness = 3.0;
        Sphere->Color = FLinearColor(0.5f, 0.5f, 0.5f, 1.0f);
        RotationSphere = Sphere;
    }
    if (Has(E::FreeRotate))
    {
        auto* Free = MakeHandle<UGizmoCircleComponent>(this, "FreeRotateHandle", ViewContext);
        Free->bViewAligned = true;
        // Accepts distances from 137 to 143, clear of the 127 to 133 band of the ring above.
        Free->Radius = 140.0;
        Free->Thickness = 3.0;
        FreeRotateHandle = Free;
    }
    if (Has(E::FreeTranslate))
    {
        auto* Free = MakeHandle<UGizmoSphereComponent>(this, "FreeTranslateHandle", ViewContext);
        Free->Color = FLinearColor(1, 1, 0, 1);
        FreeTranslateHandle = Free;
    }
    if (Has(E::ScaleUniform))
    {
        auto* Box = MakeHandle<UGizmoBoxComponent>(this, "UniformScale", ViewContext);
        Box->Extent = FVector(6.0);
        UniformScale = Box;
    }
}

// Creates a sub-gizmo for one handle and keeps it in SubGizmos, which also keeps it alive through
// AddReferencedObjects.
template <class T> T* UCombinedTransformGizmo::AddSubGizmo(UPrimitiveComponent* Handle, int32 Axis)
{
    T* Sub = NewObject<T>(this);
    // Initialize fills the Behaviors list, so it comes before the gizmo is handed to the manager.
    Sub->Initialize(this, Handle, Axis);
    SubGizmos.push_back(Sub);
    if (Manager)
    {
        Manager->AddActiveGizmo(Sub, this, FString());
    }
    return Sub;
}

// Builds the whole gizmo in dependent steps: actor, handles, materials, then the sub-gizmos that
// point at the handles. Returns false without a world or if the actor cannot be spawned.
bool UCombinedTransformGizmo::SetupGizmo(UWorld* World, ETransformGizmoSubElements InElements)
{
    if (!World)
    {
        return false;
    }
    Elements = InElements;
    FActorSpawnParameters Params;
    // Geometry at the spawn point must not prevent the gizmo from appearing.
    Params.SpawnCollisionHandlingOverride = ESpawnActorCollisionHandlingMethod::AlwaysSpawn;
    GizmoActor = World->SpawnActor<ACombinedTransformGizmoActor>(Params);
    if (!GizmoActor)
    {
        return false;
    }
    // May stay null. Handles then use a scale of 1, and view-aligned rings fall back on their own
    // Normal.
    UGizmoViewContext* ViewContext = nullptr;
    if (Manager && Manager->GetContext() && Manager->GetContext()->ContextObjectStore)
    {
        ViewContext = Manager->GetContext()->ContextObjectStore->FindContext<UGizmoViewContext>();
    }
    GizmoActor->CreateHandles(Elements, ViewContext);
    // Each handle starts with the standard gizmo material of its colour.
    std::vector<UGizmoBaseComponent*> Handles;
    // The root is a plain scene component and not a gizmo component, so the typed list leaves it
    // out.
    GizmoActor->GetComponents(Handles);
    for (UGizmoBaseComponent* Handle : Handles)
    {
        // A separate instance per handle lets one handle change colour without affecting the rest.
        Handle->SetMaterial(0, GizmoMaterials::MakeGizmoMaterialInstance(Handle->Color, Handle));
    }
    ACombinedTransformGizmoActor* A = GizmoActor;
    UGizmoBaseComponent* Arrows[3] = {A->TranslateX, A->TranslateY, A->TranslateZ};
    UGizmoBaseComponent* Planes[3] = {A->TranslateYZ, A->TranslateXZ, A->TranslateXY};
    UGizmoBaseComponent* Rings[3] = {A->RotateX, A->RotateY, A->RotateZ};
    UGizmoBaseComponent* AxisScales[3] = {A->AxisScaleX, A->AxisScaleY, A->AxisScaleZ};
    UGizmoBaseComponent* PlaneScales[3] = {A->PlaneScaleYZ, A->PlaneScaleXZ, A->PlaneScaleXY};
    for (int32 I = 0; I < 3; ++I)
    {
        // A null entry means that the element was not requested, so no sub-gizmo is made for it.
        if (Arrows[I])
        {
            AddSubGizmo<UAxisPositionGizmo>(Arrows[I], I);
        }
        if (Planes[I])
        {
            AddSubGizmo<UPlanePositionGizmo>(Planes[I], I);
        }
        if (Rings[I])
        {
            AddSubGizmo<UAxisAngleGizmo>(Rings[I], I);
        }
        if (AxisScales[I])
        {
            // Initialize takes just the handle and the axis, so Kind has to be set here, before
            // the first press reads it.
            AddSubGizmo<UScaleGizmo>(AxisScales[I], I)->Kind = EScaleGizmoKind::Axis;
        }
        if (PlaneScales[I])
        {
            AddSubGizmo<UScaleGizmo>(PlaneScales[I], I)->Kind = EScaleGizmoKind::Plane;
        }
    }
    if (A->FreeTranslateHandle)
    {
        // With axis -1 the plane gizmo drags in the plane that faces the camera.
        AddSubGizmo<UPlanePositionGizmo>(A->FreeTranslateHandle, -1);
    }
    if (A->UniformScale)
    {
        AddSubGizmo<UScaleGizmo>(A->UniformScale, -1)->Kind = EScaleGizmoKind::Uniform;
    }
    // Applies the current mode at once, without waiting for the first Tick.
    UpdateHandleVisibility();
    return true;
}

void UCombinedTransformGizmo::Shutdown()
{
    if (Manager)
    {
        // Loops over a copy, so a change to SubGizmos while a gizmo is being destroyed cannot
        // invalidate the iteration.
        for (USubTransformGizmo* Sub : std::vector<USubTransformGizmo*>(SubGizmos))
        {
            Manager->DestroyGizmo(Sub);
        }
    }
    SubGizmos.clear();
    ClearActiveTarget();
    if (IsValid(GizmoActor))
    {
        GizmoActor->Destroy();
    }
    // With the pointer cleared, a later Tick or visibility change finds no actor and leaves the
    // handles alone.
    GizmoActor = nullptr;
}

void UCombinedTransformGizmo::Tick(float)
{
    // The context's gizmo mode is polled, so a mode switch shows up on the next tick.
    UpdateHandleVisibility();
}

// Makes the gizmo act on Target and moves it there; a null Target leaves the gizmo where it is.
// The provider is not reported in AddReferencedObjects, so it has to stay alive until it is
// replaced or cleared.
void UCombinedTransformGizmo::SetActiveTarget(UTransformProxy* Target,
                                              IToolContextTransactionProvider* Provider)
{
    ActiveTarget = Target;
    TransactionProvider = Provider;
    if (Target)
    {
        ReinitializeGizmoTransform(Target->GetTransform());
    }
}

void UCombinedTransformGizmo::ClearActiveTarget()
{
    ActiveTarget = nullptr;
    TransactionProvider = nullptr;
}

void UCombinedTransformGizmo::SetVisibility(bool bInVisible)
{
    bVisible = bInVisible;
    if (IsValid(GizmoActor))
    {
        GizmoActor->SetActorHiddenInGame(!bVisible);
    }
    UpdateHandleVisibility();
}

// World axes are the fallback when the context's setting is not used or cannot be queried. A
// context setting other than World counts as local.
bool UCombinedTransformGizmo::IsLocalCoordinateSystem() const
{
    if (!bUseContextCoordinateSystem)
    {
        return false;
    }
    const IToolsContextQueriesAPI* Queries = GetQueries();
    return Queries && Queries->GetCurrentCoordinateSystem() != EToolContextCoordinateSystem::World;
}

const IToolsContextQueriesAPI* UCombinedTransformGizmo::GetQueries() const
{
    return Manager ? Manager->GetContextQueriesAPI() : nullptr;
}

void UCombinedTransformGizmo::SetNewGizmoTransform(const FTransform& NewTransform, bool)
{
    // Runs the same begin, apply and end steps as a drag, so a transform set from code also forms
    // one undo transaction.
    BeginDragEdit();
    // The targets take the whole transform, scale included; the gizmo's own actor is always placed
    // unscaled by ReinitializeGizmoTransform.
    ApplyDragTransform(NewTransform);
    EndDragEdit();
}

// Places the gizmo without touching the target. CurrentTransform keeps the full transform, scale
// included.
void UCombinedTransformGizmo::ReinitializeGizmoTransform(const FTransform& NewTransform, bool)
{
    CurrentTransform = NewTransform;
    if (IsValid(GizmoActor) && GizmoActor->GetRootComponent())
    {
        // In world coordinates the handles stay unrotated, which matches the axes that
        // AxisDirection uses for the drag.
        const FQuat Rotation = IsLocalCoordinateSystem() ? NewTransform.GetRotation() : FQuat::Identity;
        GizmoActor->GetRootComponent()->SetWorldTransform(FTransform(Rotation, NewTransform.GetLocation()));
    }
}

// Gives the actor's placement, which has no scale of the target and may have no rotation either.
// Without an actor the last requested transform is returned in full.
FTransform UCombinedTransformGizmo::GetGizmoTransform() const
{
    if (IsValid(GizmoActor) && GizmoActor->GetRootComponent())
    {
        return GizmoActor->GetRootComponent()->GetComponentTransform();
    }
    return CurrentTransform;
}

void UCombinedTransformGizmo::BeginDragEdit()
{
    // A second call during an open edit does nothing, so transactions do not nest.
    if (bInDrag)
    {
        return;
    }
    bInDrag = true;
    if (TransactionProvider)
    {
        // The transaction opens before the target's edit sequence and closes after it, so the
        // target's own changes fall inside.
        TransactionProvider->BeginUndoTransaction("Transform");
    }
    if (ActiveTarget)
    {
        ActiveTarget->BeginTransformEditSequence();
    }
}

void UCombinedTransformGizmo::ApplyDragTransform(const FTransform& NewTransform)
{
    // The gizmo follows the pointer; the target may apply less of it.
    ReinitializeGizmoTransform(NewTransform);
    if (ActiveTarget)
    {
        ActiveTarget->SetTransform(NewTransform);
    }
}

void UCombinedTransformGizmo::EndDragEdit()
{
    // Release and termination both end up here; the flag makes sure that the edit is closed once.
    if (!bInDrag)
    {
        return;
    }
    bInDrag = false;
    if (ActiveTarget)
    {
        ActiveTarget->EndTransformEditSequence();
    }
    if (TransactionProvider)
    {
        TransactionProvider->AppendChange(
            ActiveTarget, std::make_unique<FTransformProxyChange>(CurrentTransform, CurrentTransform),
            "Transform");
        TransactionProvider->EndUndoTransaction();
    }
}

// Shows the handles that suit the current mode. Hiding one also takes it out of picking, because
// LineTraceComponent rejects invisible components.
void UCombinedTransformGizmo::UpdateHandleVisibility()
{
    if (!IsValid(GizmoActor))
    {
        return;
    }
    // Combined remains in force when the context mode is not used or no queries are available, so
    // all handles show.
    EToolContextTransformGizmoMode Mode = EToolContextTransformGizmoMode::Combined;
    if (bUseContextGizmoMode)
    {
        if (const IToolsContextQueriesAPI* Queries = GetQueries())
        {
            Mode = Queries->GetCurrentTransformGizmoMode();
        }
    }
    ACombinedTransformGizmoActor* A = GizmoActor;
    auto Show = [this](UGizmoBaseComponent* Handle, bool bShow)
    {
        // Runs on each tick, so SetVisibility is called just when the flag really changes. Handles
        // that were not created are null and are skipped.
        if (Handle && Handle->GetVisibleFlag() != (bShow && bVisible))
        {
            Handle->SetVisibility(bShow && bVisible);
        }
    };
    using M = EToolContextTransformGizmoMode;
    // Combined turns on all three groups; Translation, Rotation and Scale turn on one group each.
    const bool bAll = Mode == M::Combined;
    const bool bTranslate = bAll || Mode == M::Translation;
    const bool bRotate = bAll || Mode == M::Rotation;
    const bool bScale = bAll || Mode == M::Scale;
    for (UGizmoBaseComponent* Handle : {A->TranslateX, A->TranslateY, A->TranslateZ, A->TranslateYZ,
                                        A->TranslateXZ, A->TranslateXY, A->FreeTranslateHandle})
    {
        Show(Handle, bTranslate);
    }
    for (UGizmoBaseComponent* Handle :
         {A->RotateX, A->RotateY, A->RotateZ, A->RotationSphere, A->FreeRotateHandle})
    {
        Show(Handle, bRotate);
    }
    for (UGizmoBaseComponent* Handle : {A->UniformScale, A->AxisScaleX, A->AxisScaleY, A->AxisScaleZ,
                                        A->PlaneScaleYZ, A->PlaneScaleXZ, A->PlaneScaleXY})
    {
        Show(Handle, bScale);
    }
}

// Reports the actor, the target and the sub-gizmos, so that garbage collection does not free them
// while the gizmo still points at them.
void UCombinedTransformGizmo::AddReferencedObjects(FReferenceCollector& Collector)
{
    Super::AddReferencedObjects(Collector);
    Collector.AddReferencedObject(GizmoActor);
    Collector.AddReferencedObject(ActiveTarget);
    Collector.AddReferencedObjects(SubGizmos);
}
