// The handle components of gizmos. Each is a primitive with an analytic shape in its own frame,
// drawn and hit at a constant size on screen: lengths are pixels, turned into world units with
// the gizmo view context (one unit a centimetre without a view). Channels never see them; only
// LineTraceComponent does. Game thread.
#pragma once
#include "Components/PrimitiveComponent.h"
#include "CoreTypes.h"
#include "Math/Color.h"

class UGizmoViewContext;

class UGizmoBaseComponent : public UPrimitiveComponent
{
    VELMORA_CLASS(UGizmoBaseComponent, UPrimitiveComponent)
    UGizmoBaseComponent();

    void SetGizmoViewContext(UGizmoViewContext* InViewContext) { GizmoViewContext = InViewContext; }
    // World length of one shape unit at the component (its world scale included).
    double GetWorldUnitScale() const;
    bool LineTraceComponent(FHitResult& OutHit, const FVector Start, const FVector End,
                            const FCollisionQueryParams& Params) override;
    void AddReferencedObjects(FReferenceCollector& Collector) override;

    // One material slot: a gizmo material tinted by "GizmoColor".
    int32 GetNumMaterials() const override { return 1; }
    UMaterialInterface* GetMaterial(int32 ElementIndex) const override;
    void SetMaterial(int32 ElementIndex, UMaterialInterface* InMaterial) override;

    FLinearColor Color = FLinearColor::White;

protected:
    // Ray in component frame, already scaled to shape units; T along the given (unnormalised)
    // direction. False when the shape is missed within [0, 1].
    virtual bool HitShape(const FVector& LocalStart, const FVector& LocalDelta, double& OutT) const = 0;

    UGizmoViewContext* GizmoViewContext = nullptr;
    UMaterialInterface* Material = nullptr;
};

// A bar from Gap to Gap + Length along Direction, of half thickness Thickness.
class UGizmoArrowComponent : public UGizmoBaseComponent
{
    VELMORA_CLASS(UGizmoArrowComponent, UGizmoBaseComponent)

    FVector Direction = FVector(1, 0, 0);
    double Gap = 20.0;
    double Length = 80.0;
    double Thickness = 4.0;

protected:
    bool HitShape(const FVector& LocalStart, const FVector& LocalDelta, double& OutT) const override;
};

// A flat square spanning [OffsetX, OffsetX + LengthX] along DirectionX and likewise along DirectionY.
class UGizmoRectangleComponent : public UGizmoBaseComponent
{
    VELMORA_CLASS(UGizmoRectangleComponent, UGizmoBaseComponent)

    FVector DirectionX = FVector(1, 0, 0);
    FVector DirectionY = FVector(0, 1, 0);
    double OffsetX = 25.0;
    double OffsetY = 25.0;
    double LengthX = 20.0;
    double LengthY = 20.0;
    double Thickness = 1.0;

protected:
    bool HitShape(const FVector& LocalStart, const FVector& LocalDelta, double& OutT) const override;
};

// A ring of Radius about Normal (or facing the view), hit within Thickness of its circle.
class UGizmoCircleComponent : public UGizmoBaseComponent
{
    VELMORA_CLASS(UGizmoCircleComponent, UGizmoBaseComponent)

    FVector Normal = FVector(0, 0, 1);
    double Radius = 120.0;
    double Thickness = 6.0;
    bool bViewAligned = false;

protected:
    bool HitShape(const FVector& LocalStart, const FVector& LocalDelta, double& OutT) const override;
};

// A box of half size Extent at Origin (shape units).
class UGizmoBoxComponent : public UGizmoBaseComponent
{
    VELMORA_CLASS(UGizmoBoxComponent, UGizmoBaseComponent)

    FVector Origin = FVector::ZeroVector;
    FVector Extent = FVector(6.0);

protected:
    bool HitShape(const FVector& LocalStart, const FVector& LocalDelta, double& OutT) const override;
};

// A ball of Radius at the origin.
class UGizmoSphereComponent : public UGizmoBaseComponent
{
    VELMORA_CLASS(UGizmoSphereComponent, UGizmoBaseComponent)

    double Radius = 8.0;

protected:
    bool HitShape(const FVector& LocalStart, const FVector& LocalDelta, double& OutT) const override;
};
