// URTGizmoCollisionTransformProxy: the transform proxy between the combined gizmo and the dragged
// components. Translation drags sweep the targets' move-collision proxy boxes and stop flush
// (less the pull-back) at walls and neighbours, unless the user keeps pushing against the same
// obstacle for the pass-through distance. Rotations, scalings and pivot edits pass unchanged.
// Game thread.
#pragma once
#include "BaseGizmos/TransformProxy.h"
#include "CoreTypes.h"
#include "Math/Box.h"
#include "Math/Vector.h"
#include "UObject/WeakObjectPtr.h"
#include <vector>

class AActor;
class UPrimitiveComponent;
class UStaticMesh;

struct FMoveBlockResult
{
    bool bFound = false;
    // Fraction of the requested delta that may be applied.
    float Alpha = 1.0f;
    TWeakObjectPtr<UPrimitiveComponent> HitComponent;
    TWeakObjectPtr<AActor> HitActor;
};

class URTGizmoCollisionTransformProxy : public UTransformProxy
{
    VELMORA_CLASS(URTGizmoCollisionTransformProxy, UTransformProxy)

    void SetTransform(const FTransform& Transform) override;
    void BeginTransformEditSequence() override;
    void EndTransformEditSequence() override;
    void BeginPivotEditSequence() override;
    void EndPivotEditSequence() override;

    void SetSuppressed(bool bInSuppressed);
    // The subsystem's settings push: the switch and the two distances (negatives as 0).
    void PushSettings(bool bInEnabled, float InPassThroughDistance, float InPullbackDistance);
    void ResetDragState();

    bool FindBlockingMove(const FVector& Delta, UPrimitiveComponent* ExtraIgnored, FMoveBlockResult& Result);
    bool FindBoundsBlockingMove(const FVector& Delta, const std::vector<UPrimitiveComponent*>& MoveComponents,
                                const std::vector<AActor*>& IgnoredActors,
                                const std::vector<UPrimitiveComponent*>& IgnoredComponents,
                                FMoveBlockResult& Result);

    // Area-weighted surface samples of a mesh's LOD 0 in mesh space (at most 4 * Count), cached
    // per mesh and render data. Empty without CPU-readable positions and indices.
    static const std::vector<FVector>& GetSurfaceSamples(const UStaticMesh* Mesh, int32 Count);
    // Entries of the sample cache (dead meshes are dropped on the next lookup).
    static int32 GetSurfaceSampleCacheSize();

    bool bEnabled = false;
    bool bSuppressed = false;
    bool bBypassActive = false;
    bool bInEdit = false;
    bool bHadBlockedMove = false;
    float PushDistance = 0.0f;
    float PassThroughDistance = 50.0f;
    float PullbackDistance = 0.5f;
    FVector BlockedDirection = FVector::ZeroVector;
    FVector LastRequestedLocation = FVector::ZeroVector;
    bool bHasLastRequestedLocation = false;
    TWeakObjectPtr<AActor> BlockingActor;
    TWeakObjectPtr<UPrimitiveComponent> BlockingComponent;
    TWeakObjectPtr<UPrimitiveComponent> BypassedComponent;

protected:
    // Each object moved, rotated and scaled about its own origin while rotating per object.
    void UpdateObjects() override;

private:
    void CollectMoveComponents(std::vector<UPrimitiveComponent*>& MoveComponents,
                               std::vector<AActor*>& IgnoredActors,
                               std::vector<UPrimitiveComponent*>& IgnoredComponents) const;
    FVector ComputeActiveDelta(const FVector& Requested, const FVector& Delta) const;
    bool IsBypassCleared() const;
    float SafeAlpha(double Time, const FVector& Delta) const;
    float SurfaceTime(UPrimitiveComponent* Mover, UPrimitiveComponent* Hit, const FVector& Delta) const;
    void ClearBlockState();
    void ApplyUnconstrained(const FTransform& Transform);
};
