/*
 * Draws a wireframe box around the current gizmo selection and carries a hidden query-only box
 * that can stand in for the whole selection in move-collision sweeps. UpdateMultiSelectionBox
 * drives it: it merges the mesh bounds of the targets and their child actors, then spawns, moves
 * or destroys the box actor through the caller's pointer. Proxy and wireframe are sized from the
 * same half extent while the actor stays at scale one, so the size lives in the geometry, which is
 * rebuilt on each update that gets that far.
 */
#include "MultiSelectionBoxActor.h"

#include "RuntimeGizmoTypes.h"

#include "Components/BoxComponent.h"
#include "Components/MeshComponent.h"
#include "Components/ProceduralMeshComponent.h"
#include "Components/StaticMeshComponent.h"
#include "Engine/StaticMesh.h"
#include "Engine/World.h"
#include "Materials/MaterialInterface.h"
#include "Math/Box.h"
#include "UObject/ObjectGlobals.h"
#include "UObject/ReflectionBuilder.h"

VELMORA_REGISTER_CLASS(AMultiSelectionBoxActor, "RuntimeGizmo")
{
    const EPropertyFlags Visible =
        EPropertyFlags::Edit | EPropertyFlags::ReadOnly | EPropertyFlags::InstancedReference;
    Class.Property("WireframeMesh", &AMultiSelectionBoxActor::WireframeMesh, Visible)
        .Property("MoveCollisionProxy", &AMultiSelectionBoxActor::MoveCollisionProxy, Visible);
    Class.Function("GenerateWireframeCubeMesh", &AMultiSelectionBoxActor::GenerateWireframeCubeMesh,
                   {"ProcMesh", "Extent"}, EFunctionFlags::Public | EFunctionFlags::ScriptCallable);
    Class.Function("UpdateMultiSelectionBox", &AMultiSelectionBoxActor::UpdateMultiSelectionBox,
                   {"World", "RuntimeGizmoTargets", "MultiSelectionBoxActor"});
}

namespace
{
constexpr const char* BoxOutlineMaterialPath = "/Game/M_BoxOutline.M_BoxOutline";

// Gives the zero vector for a near-zero input instead of dividing by zero. That happens for an
// edge along an axis whose extent is zero; its bar then collapses to a point.
FVector SafeUnit(const FVector& V)
{
    return V.GetSafeNormal(1e-8);
}

// The box of one actor's visible, registered meshes (proxies and outlines left out).
void AddActorMeshBounds(const AActor* Actor, FBox& Box)
{
    // A hidden actor adds nothing itself, but the caller still measures its child actors one by
    // one.
    if (!IsValid(Actor) || Actor->IsHidden())
    {
        return;
    }
    std::vector<UMeshComponent*> Meshes;
    Actor->GetComponents(Meshes);
    for (const UMeshComponent* Mesh : Meshes)
    {
        if (!IsValid(Mesh) || Mesh->ComponentHasTag(RTGizmoNames::MoveCollisionProxyTag) ||
            Mesh->ComponentHasTag(RTGizmoNames::OutlineProxyTag) || !Mesh->IsRegistered() ||
            !Mesh->IsVisible())
        {
            continue;
        }
        // The asset's own box is carried through the component transform, and the result is the
        // axis-aligned box around its rotated corners. A cube of half extent 50 turned 45 degrees
        // about Z measures about 70.7 on X and Y and still 50 on Z.
        const UStaticMeshComponent* StaticMeshComponent = Cast<UStaticMeshComponent>(Mesh);
        if (StaticMeshComponent && StaticMeshComponent->GetStaticMesh())
        {
            const FBoxSphereBounds Local = StaticMeshComponent->GetStaticMesh()->GetBounds();
            const FBox World = FBox(Local.Origin - Local.BoxExtent, Local.Origin + Local.BoxExtent)
                                   .TransformBy(Mesh->GetComponentTransform());
            if (World.IsValid)
            {
                Box += World;
            }
            continue;
        }
        // Other mesh kinds, and static mesh components with no mesh assigned, use the component
        // bounds, which are already in world space.
        const FBoxSphereBounds& Bounds = Mesh->GetBounds();
        Box += FBox(Bounds.Origin - Bounds.BoxExtent, Bounds.Origin + Bounds.BoxExtent);
    }
}
} // namespace

AMultiSelectionBoxActor::AMultiSelectionBoxActor()
{
    WireframeMesh = CreateDefaultSubobject<UProceduralMeshComponent>("WireframeMesh");
    SetRootComponent(WireframeMesh);
    // The outline must not take part in collision or lighting; the separate box below does the
    // collision work.
    WireframeMesh->SetCollisionEnabled(ECollisionEnabled::NoCollision);
    WireframeMesh->CastShadow = false;
    WireframeMesh->bVisibleInReflectionCaptures = false;
    WireframeMesh->bAffectDynamicIndirectLighting = false;
    WireframeMesh->bAffectIndirectLightingWhileHidden = false;
    WireframeMesh->bAffectDistanceFieldLighting = false;

    MoveCollisionProxy = CreateDefaultSubobject<UBoxComponent>("RTGizmoMoveCollisionProxy");
    MoveCollisionProxy->SetupAttachment(WireframeMesh);
    MoveCollisionProxy->SetCollisionEnabled(ECollisionEnabled::QueryOnly);
    MoveCollisionProxy->SetCollisionObjectType(ECC_WorldDynamic);
    // The blanket ignore has to come before the single block response, or it would overwrite it.
    // The gizmo's transform proxy accepts a component as mover or blocker only if it blocks this
    // one channel and carries the tag added below.
    MoveCollisionProxy->SetCollisionResponseToAllChannels(ECR_Ignore);
    MoveCollisionProxy->SetCollisionResponseToChannel(ECC_GameTraceChannel1, ECR_Block);
    MoveCollisionProxy->SetGenerateOverlapEvents(false);
    MoveCollisionProxy->SetCanEverAffectNavigation(false);
    // Hiding affects drawing only; queries still find the box because its collision stays enabled.
    MoveCollisionProxy->SetHiddenInGame(true);
    MoveCollisionProxy->SetVisibility(false, true);
    if (!MoveCollisionProxy->ComponentHasTag(RTGizmoNames::MoveCollisionProxyTag))
    {
        MoveCollisionProxy->ComponentTags.push_back(RTGizmoNames::MoveCollisionProxyTag);
    }
}

void AMultiSelectionBoxActor::GenerateWireframeCubeMesh(UProceduralMeshComponent* ProcMesh,
                                                        const FVector& Extent)
{
    if (!IsValid(ProcMesh))
    {
        return;
    }
    // Corners 0 to 3 run around the bottom and 4 to 7 around the top in the same order. The edge
    // table depends on this: four bottom edges, four top edges, then four uprights joining corner
    // N to N + 4.
    static const FVector Corners[8] = {FVector(-1, -1, -1), FVector(1, -1, -1), FVector(1, 1, -1),
                                       FVector(-1, 1, -1),  FVector(-1, -1, 1), FVector(1, -1, 1),
                                       FVector(1, 1, 1),    FVector(-1, 1, 1)};
    static const int32 Edges[12][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6},
                                       {6, 7}, {7, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
    std::vector<FVector> Vertices;
    std::vector<int32> Triangles;
    std::vector<FVector> Normals;
    std::vector<FVector2D> UV0;
    std::vector<FLinearColor> Colors;
    std::vector<FProcMeshTangent> Tangents;
    // Each edge becomes a closed bar with its own 8 vertices and 12 triangles, so the whole box
    // has 96 vertices and 432 indices.
    for (int32 Edge = 0; Edge < 12; ++Edge)
    {
        const FVector A = Corners[Edges[Edge][0]] * Extent;
        const FVector B = Corners[Edges[Edge][1]] * Extent;
        const FVector D = SafeUnit(B - A);
        // The helper axis must not be parallel to the edge, or the cross product vanishes. An
        // upright edge has D = (0, 0, 1), so X is taken instead, giving S = (0, 1, 0) and T = (1,
        // 0, 0).
        const FVector Up = std::abs(D.Z) >= static_cast<double>(0.9f) ? FVector(1, 0, 0) : FVector(0, 0, 1);
        const FVector S = SafeUnit(D ^ Up);
        const FVector T = SafeUnit(S ^ D);
        const int32 O = Edge * 8;
        // Offsets of half a unit along S and T make the bar one unit thick whatever the box size.
        // End A fills vertices O to O + 3 and end B fills O + 4 to O + 7.
        for (const FVector& End : {A, B})
        {
            Vertices.push_back(End + S * 0.5 + T * 0.5);
            Vertices.push_back(End - S * 0.5 + T * 0.5);
            Vertices.push_back(End - S * 0.5 - T * 0.5);
            Vertices.push_back(End + S * 0.5 - T * 0.5);
        }
        // Each row is one triangle and two neighbouring rows form a face: first the four long
        // sides, then the cap at A and the cap at B.
        const int32 Quads[12][3] = {{O, O + 1, O + 5},     {O, O + 5, O + 4},     {O + 1, O + 2, O + 6},
                                    {O + 1, O + 6, O + 5}, {O + 2, O + 3, O + 7}, {O + 2, O + 7, O + 6},
                                    {O + 3, O, O + 4},     {O + 3, O + 4, O + 7}, {O, O + 3, O + 2},
                                    {O, O + 2, O + 1},     {O + 4, O + 5, O + 6}, {O + 4, O + 6, O + 7}};
        for (const auto& Triangle : Quads)
        {
            Triangles.insert(Triangles.end(), {Triangle[0], Triangle[1], Triangle[2]});
        }
        // These arrays run parallel to Vertices, so each needs exactly eight entries per edge.
        for (int32 I = 0; I < 8; ++I)
        {
            Normals.push_back(FVector::ZeroVector);
            UV0.push_back(FVector2D(0, 0));
            Colors.push_back(FLinearColor(1.0f, 0.35f, 0.0f, 1.0f));
            Tangents.push_back(FProcMeshTangent(FVector(1, 0, 0), false));
        }
    }
    // Old sections go first, so a repeated call replaces the wireframe instead of adding to it.
    ProcMesh->ClearAllMeshSections();
    ProcMesh->CreateMeshSection_LinearColor(0, Vertices, Triangles, Normals, UV0, Colors, Tangents, true,
                                            false);
    // A material that cannot be loaded is no error; the section then simply gets none assigned
    // here.
    if (UMaterialInterface* Material = LoadObject<UMaterialInterface>(nullptr, BoxOutlineMaterialPath))
    {
        ProcMesh->SetMaterial(0, Material);
    }
}

// Brings the caller's pointer in line with the selection: null when nothing measurable is
// selected, otherwise an actor fitted around it. The same pointer must be passed each time, since
// it is how an existing box is found again.
void AMultiSelectionBoxActor::UpdateMultiSelectionBox(
    UWorld* World, const std::vector<TWeakObjectPtr<AActor>>& RuntimeGizmoTargets,
    AActor*& MultiSelectionBoxActor)
{
    // A box that was destroyed meanwhile counts as none.
    if (!IsValid(MultiSelectionBoxActor) || MultiSelectionBoxActor->IsActorBeingDestroyed())
    {
        MultiSelectionBoxActor = nullptr;
    }
    // Destroying and clearing go together, so the caller is not left holding a destroyed actor.
    auto RemoveBox = [&MultiSelectionBoxActor]()
    {
        if (MultiSelectionBoxActor)
        {
            MultiSelectionBoxActor->Destroy();
        }
        MultiSelectionBoxActor = nullptr;
    };
    if (RuntimeGizmoTargets.empty())
    {
        RemoveBox();
        return;
    }
    FBox Total;
    for (const TWeakObjectPtr<AActor>& Weak : RuntimeGizmoTargets)
    {
        AActor* Actor = Weak.Get();
        if (!IsValid(Actor))
        {
            continue;
        }
        // Targets that died since they were selected are passed over above. If none of the rest
        // yields a box, Total stays invalid and the old box is removed below.
        FBox PerTarget;
        AddActorMeshBounds(Actor, PerTarget);
        std::vector<AActor*> Children;
        Actor->GetAllChildActors(Children, true);
        for (const AActor* Child : Children)
        {
            AddActorMeshBounds(Child, PerTarget);
        }
        if (PerTarget.IsValid)
        {
            Total += PerTarget;
        }
    }
    if (!Total.IsValid)
    {
        RemoveBox();
        return;
    }
    if (!MultiSelectionBoxActor)
    {
        if (!World)
        {
            return;
        }
        FActorSpawnParameters Params;
        // The actor spawns at the world origin and is moved afterwards, so whatever stands at the
        // origin must not prevent the spawn.
        Params.SpawnCollisionHandlingOverride = ESpawnActorCollisionHandlingMethod::AlwaysSpawn;
        const FTransform Origin;
        AActor* Spawned = World->SpawnActor(AMultiSelectionBoxActor::StaticClass(), &Origin, Params);
        if (AMultiSelectionBoxActor* Box = Cast<AMultiSelectionBoxActor>(Spawned); Box && Box->WireframeMesh)
        {
            Box->WireframeMesh->SetVisibility(true);
            Box->WireframeMesh->SetHiddenInGame(false);
            Box->WireframeMesh->bAffectDynamicIndirectLighting = false;
            Box->WireframeMesh->bAffectIndirectLightingWhileHidden = false;
            Box->WireframeMesh->bAffectDistanceFieldLighting = false;
        }
        MultiSelectionBoxActor = Spawned;
        if (!Spawned)
        {
            return;
        }
    }
    if (!MultiSelectionBoxActor->GetRootComponent())
    {
        return;
    }
    const FVector Centre = (Total.Min + Total.Max) * 0.5;
    // Using 0.51 instead of 0.5 makes the box two percent larger than the selection, which keeps
    // the outline off the surfaces. A selection 100 units wide gets a half extent of 51, one unit
    // clear on each side.
    const FVector HalfExtent = (Total.Max - Total.Min) * static_cast<double>(0.51f);
    MultiSelectionBoxActor->SetActorLocation(Centre);
    // With unit scale the half extent is also the world size. The bounds fallback of the
    // move-collision code accepts only proxies with unit scale and no rotation.
    MultiSelectionBoxActor->SetActorScale3D(FVector(1, 1, 1));
    if (AMultiSelectionBoxActor* Box = Cast<AMultiSelectionBoxActor>(MultiSelectionBoxActor))
    {
        if (Box->MoveCollisionProxy)
        {
            Box->MoveCollisionProxy->SetBoxExtent(HalfExtent, false);
        }
        GenerateWireframeCubeMesh(Box->WireframeMesh, HalfExtent);
    }
}
