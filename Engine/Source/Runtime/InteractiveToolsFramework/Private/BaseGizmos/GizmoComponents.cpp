/*
 * Decides whether a world-space line touches a handle of a transform gizmo, and where.
 * LineTraceComponent in the base class does the shared work: it rejects unusable traces, moves the
 * segment into the component's frame, divides by the pixel-to-world scale and fills the hit
 * result. In between it calls HitShape, where the subclass tests its own shape. Shapes therefore
 * work in handle units and report a fraction t of the segment, which means the same in both
 * spaces.
 */
#include "BaseGizmos/GizmoComponents.h"

#include "InteractiveToolsContext.h"

#include "CollisionQueryParams.h"
#include "Engine/HitResult.h"
#include "GameFramework/Actor.h"
#include "Materials/MaterialInterface.h"
#include "UObject/GarbageCollection.h"
#include "UObject/ReflectionBuilder.h"

#include <algorithm>
#include <cmath>
#include <limits>

VELMORA_REGISTER_CLASS(UGizmoBaseComponent, "InteractiveToolsFramework") {}
VELMORA_REGISTER_CLASS(UGizmoArrowComponent, "InteractiveToolsFramework") {}
VELMORA_REGISTER_CLASS(UGizmoRectangleComponent, "InteractiveToolsFramework") {}
VELMORA_REGISTER_CLASS(UGizmoCircleComponent, "InteractiveToolsFramework") {}
VELMORA_REGISTER_CLASS(UGizmoBoxComponent, "InteractiveToolsFramework") {}
VELMORA_REGISTER_CLASS(UGizmoSphereComponent, "InteractiveToolsFramework") {}

namespace
{
// Slab test of the segment Start + t Delta, t in [0, 1], against the box Min..Max.
bool SegmentBox(const FVector& Start, const FVector& Delta, const FVector& Min, const FVector& Max,
                double& OutT)
{
    double T0 = 0.0;
    double T1 = 1.0;
    for (int32 I = 0; I < 3; ++I)
    {
        if (std::abs(Delta[I]) < 1e-300)
        {
            // A segment parallel to this pair of faces has no crossing to solve for, and 0/0 below
            // would give NaN. It either lies between the faces along its whole length or misses
            // the box.
            if (Start[I] < Min[I] || Start[I] > Max[I])
            {
                return false;
            }
            continue;
        }
        // Fractions at which the segment meets the two faces. With Min -1, Max 1, Start -3 and
        // Delta 4 they are 0.5 and 1, and T0..T1 shrinks to that span.
        double A = (Min[I] - Start[I]) / Delta[I];
        double B = (Max[I] - Start[I]) / Delta[I];
        if (A > B)
        {
            std::swap(A, B);
        }
        T0 = std::max(T0, A);
        T1 = std::min(T1, B);
        if (T0 > T1)
        {
            return false;
        }
    }
    // T0 began at 0, so a segment that starts inside the box reports a hit at its start.
    OutT = T0;
    return true;
}

// The box spanned by an origin and up to three scaled directions (the bar, plate or cube of a handle),
// tested in its own frame.
bool SegmentOrientedSlab(const FVector& Start, const FVector& Delta, const FVector& Origin,
                         const FVector Axes[3], const FVector& Lo, const FVector& Hi, double& OutT)
{
    // The dot products are coordinates only if the axes are perpendicular and of unit length, as
    // MakeBasis builds them.
    const FVector S = Start - Origin;
    const FVector LocalStart(S | Axes[0], S | Axes[1], S | Axes[2]);
    const FVector LocalDelta(Delta | Axes[0], Delta | Axes[1], Delta | Axes[2]);
    return SegmentBox(LocalStart, LocalDelta, Lo, Hi, OutT);
}

void MakeBasis(const FVector& X, const FVector& Hint, FVector Axes[3])
{
    Axes[0] = X.GetSafeNormal();
    FVector Y = Hint - Axes[0] * (Hint | Axes[0]);
    if (Y.SizeSquared() < 1e-12)
    {
        // Hint was parallel to X. An arrow along Z with the Z hint lands here: its Z of 1 is not
        // below 0.9, so the X unit vector is used, which cannot be parallel too.
        Y = std::abs(Axes[0].Z) < 0.9 ? FVector(0, 0, 1) : FVector(1, 0, 0);
        Y = Y - Axes[0] * (Y | Axes[0]);
    }
    Axes[1] = Y.GetSafeNormal();
    Axes[2] = Axes[0] ^ Axes[1];
}
} // namespace

UGizmoBaseComponent::UGizmoBaseComponent()
{
    // Handles block no channel; only traces of the component itself see them.
    SetCollisionEnabled(ECollisionEnabled::QueryOnly);
    SetCollisionResponseToAllChannels(ECR_Ignore);
    CastShadow = false;
}

double UGizmoBaseComponent::GetWorldUnitScale() const
{
    // Without a view context the scale is 1, so handle sizes are not adapted to the view.
    return GizmoViewContext ? GizmoViewContext->GetPixelToWorldScale(GetComponentLocation()) : 1.0;
}

bool UGizmoBaseComponent::LineTraceComponent(FHitResult& OutHit, const FVector Start, const FVector End,
                                             const FCollisionQueryParams&)
{
    OutHit = FHitResult(Start, End);
    const AActor* Owner = GetOwner();
    // NaN fails every comparison, so the slab tests could let such a ray through as a hit.
    if (!IsRegistered() || !IsVisible() || (Owner && Owner->IsHidden()) || Start.ContainsNaN() ||
        End.ContainsNaN() || (End - Start).IsNearlyZero(1e-12))
    {
        return false;
    }
    const double Scale = GetWorldUnitScale();
    const FTransform& Transform = GetComponentTransform();
    const FVector LocalStart = Transform.InverseTransformPosition(Start) / Scale;
    const FVector LocalDelta = Transform.InverseTransformPosition(End) / Scale - LocalStart;
    double T = 0.0;
    if (!HitShape(LocalStart, LocalDelta, T) || T < 0.0 || T > 1.0)
    {
        return false;
    }
    OutHit.bBlockingHit = true;
    OutHit.Time = T;
    OutHit.Distance = (End - Start).Size() * T;
    OutHit.Location = OutHit.ImpactPoint = Start + (End - Start) * T;
    // HitShape yields no surface normal, so the normal simply faces back along the ray.
    OutHit.Normal = OutHit.ImpactNormal = -(End - Start).GetSafeNormal();
    OutHit.Component = this;
    OutHit.HitActor = GetOwner();
    return true;
}

void UGizmoBaseComponent::AddReferencedObjects(FReferenceCollector& Collector)
{
    Super::AddReferencedObjects(Collector);
    Collector.AddReferencedObject(GizmoViewContext);
    Collector.AddReferencedObject(Material);
}

UMaterialInterface* UGizmoBaseComponent::GetMaterial(int32 ElementIndex) const
{
    return ElementIndex == 0 ? Material : nullptr;
}

void UGizmoBaseComponent::SetMaterial(int32 ElementIndex, UMaterialInterface* InMaterial)
{
    if (ElementIndex == 0 && Material != InMaterial)
    {
        Material = InMaterial;
        MarkRenderStateDirty();
    }
}

bool UGizmoArrowComponent::HitShape(const FVector& LocalStart, const FVector& LocalDelta, double& OutT) const
{
    FVector Axes[3];
    MakeBasis(Direction, FVector(0, 0, 1), Axes);
    // The arrow is picked as a square bar from Gap to Gap + Length that reaches Thickness to
    // either side.
    return SegmentOrientedSlab(LocalStart, LocalDelta, FVector::ZeroVector, Axes,
                               FVector(Gap, -Thickness, -Thickness),
                               FVector(Gap + Length, Thickness, Thickness), OutT);
}

bool UGizmoRectangleComponent::HitShape(const FVector& LocalStart, const FVector& LocalDelta,
                                        double& OutT) const
{
    FVector Axes[3];
    MakeBasis(DirectionX, DirectionY, Axes);
    return SegmentOrientedSlab(LocalStart, LocalDelta, FVector::ZeroVector, Axes,
                               FVector(OffsetX, OffsetY, -Thickness),
                               FVector(OffsetX + LengthX, OffsetY + LengthY, Thickness), OutT);
}

bool UGizmoCircleComponent::HitShape(const FVector& LocalStart, const FVector& LocalDelta, double& OutT) const
{
    FVector N = Normal;
    // A view-aligned ring uses Normal only while no view is known.
    if (bViewAligned && GizmoViewContext && GizmoViewContext->bHasView)
    {
        N = GetComponentTransform().InverseTransformVectorNoScale(GizmoViewContext->ViewDirection);
    }
    N = N.GetSafeNormal();
    if (N.IsZero())
    {
        return false;
    }
    // The ring's plane; rays along it cannot pick the ring.
    const double Speed = LocalDelta | N;
    if (std::abs(Speed) < 1e-12)
    {
        return false;
    }
    const double T = -(LocalStart | N) / Speed;
    if (T < 0.0 || T > 1.0)
    {
        return false;
    }
    const double Distance = (LocalStart + LocalDelta * T).Size();
    // Hits count within Thickness on either side of the circle: Radius 130 and Thickness 3 accept
    // distances from 127 to 133.
    if (std::abs(Distance - Radius) > Thickness)
    {
        return false;
    }
    OutT = T;
    return true;
}

bool UGizmoBoxComponent::HitShape(const FVector& LocalStart, const FVector& LocalDelta, double& OutT) const
{
    return SegmentBox(LocalStart, LocalDelta, Origin - Extent, Origin + Extent, OutT);
}

bool UGizmoSphereComponent::HitShape(const FVector& LocalStart, const FVector& LocalDelta, double& OutT) const
{
    const double A = LocalDelta | LocalDelta;
    const double B = 2.0 * (LocalStart | LocalDelta);
    const double C = (LocalStart | LocalStart) - Radius * Radius;
    const double Discriminant = B * B - 4.0 * A * C;
    if (A <= 0.0 || Discriminant < 0.0)
    {
        return false;
    }
    const double Root = std::sqrt(Discriminant);
    // Nearer root of |Start + t Delta| = Radius. Start (-10,0,0), Delta (20,0,0) and Radius 5 give
    // A 400, B -400, C 75, a root of 200 and T 0.25, which is x = -5.
    double T = (-B - Root) / (2.0 * A);
    if (T < 0.0)
    {
        // C <= 0 means the segment starts inside the sphere, which counts as a hit at once.
        // Otherwise both roots are negative and the range check below rejects the result.
        T = C <= 0.0 ? 0.0 : (-B + Root) / (2.0 * A);
    }
    OutT = T;
    return T >= 0.0 && T <= 1.0;
}
