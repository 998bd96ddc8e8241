// UGizmoMoveCollisionProxyLibrary: script entry points that rebuild the gizmo move-collision
// proxy boxes of a scene actor's mesh components. Game thread.
#pragma once
#include "CoreTypes.h"
#include "UObject/Object.h"

class AActor;
class UStaticMeshComponent;

class UGizmoMoveCollisionProxyLibrary : public UObject
{
    VELMORA_CLASS(UGizmoMoveCollisionProxyLibrary, UObject)

    // Every static mesh component of the actor, in component order; nothing for null or garbage.
    static void RefreshActor(AActor* Actor);
    static void RefreshStaticMeshComponent(UStaticMeshComponent* SourceComponent);
};
