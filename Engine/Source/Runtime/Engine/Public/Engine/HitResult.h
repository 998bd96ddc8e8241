// FHitResult: one hit of a trace or sweep. Game thread.
#pragma once
#include "CoreTypes.h"
#include "Math/Vector.h"
#include "UObject/WeakObjectPtr.h"

class AActor;
class UPrimitiveComponent;

struct FHitResult
{
    // A blocking hit (response Block); touches (Overlap) leave it false.
    bool bBlockingHit = false;
    // The shape overlapped the hit object at the start; Time is 0 then.
    bool bStartPenetrating = false;
    // Triangle index for triangle-mesh hits, else -1.
    int32 FaceIndex = -1;
    // Fraction of the way from TraceStart to TraceEnd; 1 without a hit.
    double Time = 1.0;
    // Distance from TraceStart to Location.
    double Distance = 0.0;
    // Where the moving shape's centre is at contact.
    FVector Location = FVector::ZeroVector;
    // The contact point on the hit object.
    FVector ImpactPoint = FVector::ZeroVector;
    // For sweeps, the moving shape's normal at contact; for lines the same as ImpactNormal.
    FVector Normal = FVector::ZeroVector;
    // The hit surface's normal, facing the query.
    FVector ImpactNormal = FVector::ZeroVector;
    FVector TraceStart = FVector::ZeroVector;
    FVector TraceEnd = FVector::ZeroVector;
    // How deep the shape started inside the object, when known (0 otherwise).
    double PenetrationDepth = 0.0;
    TWeakObjectPtr<UPrimitiveComponent> Component;
    TWeakObjectPtr<AActor> HitActor;

    FHitResult() = default;
    FHitResult(const FVector& Start, const FVector& End) : Location(End), TraceStart(Start), TraceEnd(End) {}

    UPrimitiveComponent* GetComponent() const { return Component.Get(); }
    AActor* GetActor() const { return HitActor.Get(); }
    bool IsValidBlockingHit() const { return bBlockingHit && !bStartPenetrating; }
    // Back to "no hit" between Start and End.
    void Reset(const FVector& Start, const FVector& End) { *this = FHitResult(Start, End); }
};
