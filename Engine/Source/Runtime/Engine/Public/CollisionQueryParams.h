// Parameters of collision queries: what a trace ignores and how it answers each object type.
// Game thread.
#pragma once
#include "CoreTypes.h"
#include "Engine/EngineTypes.h"
#include <vector>

class AActor;
class UPrimitiveComponent;

struct FCollisionQueryParams
{
    // Names the query in diagnostics.
    FString TraceTag;
    FString OwnerTag;
    // Test triangle meshes instead of the simple elements.
    bool bTraceComplex = false;
    // Drop overlap (touch) hits; only blocking hits are reported.
    bool bIgnoreTouches = false;
    bool bIgnoreBlocks = false;
    bool bReturnFaceIndex = true;

    static const FCollisionQueryParams DefaultQueryParam;

    FCollisionQueryParams() = default;
    explicit FCollisionQueryParams(const FString& InTraceTag, bool bInTraceComplex = false,
                                   const AActor* InIgnoreActor = nullptr);

    // Null is ignored; each entry is kept once.
    void AddIgnoredActor(const AActor* InIgnoreActor);
    void AddIgnoredActors(const std::vector<AActor*>& InIgnoreActors);
    void AddIgnoredComponent(const UPrimitiveComponent* InIgnoreComponent);
    void AddIgnoredComponents(const std::vector<UPrimitiveComponent*>& InIgnoreComponents);
    void ClearIgnoredActors() { IgnoredActors.clear(); }
    void ClearIgnoredComponents() { IgnoredComponents.clear(); }
    const std::vector<const AActor*>& GetIgnoredActors() const { return IgnoredActors; }
    const std::vector<const UPrimitiveComponent*>& GetIgnoredComponents() const { return IgnoredComponents; }
    bool IsIgnoredActor(const AActor* Actor) const;
    bool IsIgnoredComponent(const UPrimitiveComponent* Component) const;

private:
    std::vector<const AActor*> IgnoredActors;
    std::vector<const UPrimitiveComponent*> IgnoredComponents;
};

// The query's own response to each object type; the effective response to a component is the
// lesser of this and the component's response to the trace channel.
struct FCollisionResponseParams
{
    FCollisionResponseContainer CollisionResponse;

    static const FCollisionResponseParams DefaultResponseParam;

    FCollisionResponseParams() = default;
    explicit FCollisionResponseParams(ECollisionResponse DefaultResponse) : CollisionResponse(DefaultResponse)
    {
    }
};
