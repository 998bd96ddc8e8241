// AMultiSelectionBoxActor: the orange wireframe box around a multi-selection, with one
// move-collision box so that a group drag is blocked like a single object. Game thread.
#pragma once
#include "CoreTypes.h"
#include "GameFramework/Actor.h"
#include "Math/Vector.h"
#include "UObject/WeakObjectPtr.h"
#include <vector>

class UBoxComponent;
class UProceduralMeshComponent;
class UWorld;

class AMultiSelectionBoxActor : public AActor
{
    VELMORA_CLASS(AMultiSelectionBoxActor, AActor)
    AMultiSelectionBoxActor();

    // Twelve square bars (1 cm thick) along the edges of the box of half size Extent, as
    // section 0 of ProcMesh. Nothing without a mesh component.
    static void GenerateWireframeCubeMesh(UProceduralMeshComponent* ProcMesh, const FVector& Extent);
    // Fits (spawning when needed) or removes the box for the targets; MultiSelectionBoxActor is
    // the caller's slot for it.
    static void UpdateMultiSelectionBox(UWorld* World,
                                        const std::vector<TWeakObjectPtr<AActor>>& RuntimeGizmoTargets,
                                        AActor*& MultiSelectionBoxActor);

    UProceduralMeshComponent* WireframeMesh = nullptr;
    UBoxComponent* MoveCollisionProxy = nullptr;
};
