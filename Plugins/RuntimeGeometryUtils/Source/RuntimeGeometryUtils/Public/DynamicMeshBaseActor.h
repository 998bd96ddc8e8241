// Scene actors whose geometry is an editable triangle mesh held in memory: a generated primitive (sphere or
// box, optionally pulsing) or an imported OBJ file, pushed into a renderable component after every change,
// with booleans, simplification, solidification and spatial queries for scripts. The concrete actors are
// ADynamicPMCActor (procedural mesh component) and ADynamicSMCActor (static mesh rebuilt at run time).
// Game thread.
#pragma once
#include "CoreTypes.h"
#include "Delegates/DelegateCombinations.h"
#include "DynamicMesh/DynamicMesh3.h"
#include "GameFramework/Actor.h"
#include "Spatial/DynamicMeshAABBTree3.h"
#include "Spatial/FastWinding.h"
#include "Templates/Function.h"
#include "UObject/PropertyTraitsCore.h"
#include <memory>

class UMaterialInterface;

enum class EDynamicMeshActorSourceType : uint8
{
    Primitive = 0,
    ImportedMesh = 1,
};
VELMORA_DECLARE_ENUM(EDynamicMeshActorSourceType);

enum class EDynamicMeshActorNormalsMode : uint8
{
    SplitNormals = 0,
    PerVertexNormals = 1,
    FaceNormals = 2,
};
VELMORA_DECLARE_ENUM(EDynamicMeshActorNormalsMode);

enum class EDynamicMeshActorPrimitiveType : uint8
{
    Sphere = 0,
    Box = 1,
};
VELMORA_DECLARE_ENUM(EDynamicMeshActorPrimitiveType);

enum class EDynamicMeshActorCollisionMode : uint8
{
    NoCollision = 0,
    ComplexAsSimple = 1,
    ComplexAsSimpleAsync = 2,
};
VELMORA_DECLARE_ENUM(EDynamicMeshActorCollisionMode);

enum class EDynamicMeshActorBooleanOperation : uint8
{
    Union = 0,
    Subtraction = 1,
    Intersection = 2,
};
VELMORA_DECLARE_ENUM(EDynamicMeshActorBooleanOperation);

class ADynamicMeshBaseActor;
DECLARE_MULTICAST_DELEGATE_OneParam(FOnActorMeshChanged, ADynamicMeshBaseActor*);

class ADynamicMeshBaseActor : public AActor
{
    VELMORA_CLASS(ADynamicMeshBaseActor, AActor)
    ADynamicMeshBaseActor();
    // Pure so the class itself is never spawned; the concrete actors are.
    ~ADynamicMeshBaseActor() override = 0;

    // Settings (reflected, in this order).
    EDynamicMeshActorSourceType SourceType = EDynamicMeshActorSourceType::Primitive;
    EDynamicMeshActorNormalsMode NormalsMode = EDynamicMeshActorNormalsMode::SplitNormals;
    UMaterialInterface* Material = nullptr;
    bool bRegenerateOnTick = false;
    FString ImportPath;
    bool bReverseOrientation = true;
    bool bCenterPivot = true;
    float ImportScale = 1.0f;
    EDynamicMeshActorPrimitiveType PrimitiveType = EDynamicMeshActorPrimitiveType::Box;
    int32 TessellationLevel = 8;
    float MinimumRadius = 50.0f;
    float BoxDepthRatio = 1.0f;
    float VariableRadius = 0.0f;
    float PulseSpeed = 3.0f;
    bool bEnableSpatialQueries = false;
    bool bEnableInsideQueries = false;
    EDynamicMeshActorCollisionMode CollisionMode = EDynamicMeshActorCollisionMode::NoCollision;

    // Broadcast after every change of the mesh, with this actor.
    FOnActorMeshChanged OnActorMeshChanged;

    // The only way the mesh changes: EditFunc edits it, then the spatial structures (as the query flags
    // ask), the component and the broadcast follow.
    virtual void EditActorMesh(const TFunction<void(FDynamicMesh3&)>& EditFunc);
    virtual void CopyActorMesh(FDynamicMesh3& MeshOut) const;
    virtual const FDynamicMesh3& GetActorMesh() const;
    // Regenerates the mesh from the settings, through EditActorMesh.
    virtual void RebuildActorMesh();
    virtual void GenerateActorMesh(FDynamicMesh3& OutputMesh);
    // Recomputes the normal layer as NormalsMode asks (SplitNormals leaves it).
    virtual void ApplyNormalsMode(FDynamicMesh3& Mesh);
    virtual void HandleActorMeshEdited();

    // The level-load hook; nothing loads levels here, but it behaves as a spawn does.
    virtual void PostLoad();
    void Tick(float DeltaSeconds) override;

    // Script-facing editing and queries. World points are in world space; distances, ray parameters and
    // thresholds are in the actor's local units.
    bool ImportMesh(const FString& Path, bool bFlipOrientation, bool bRecomputeNormals);
    void CopyFromMesh(ADynamicMeshBaseActor* OtherMesh, bool bRecomputeNormals);
    void BooleanWithMesh(ADynamicMeshBaseActor* OtherMesh, EDynamicMeshActorBooleanOperation Operation);
    void UnionWithMesh(ADynamicMeshBaseActor* OtherMesh);
    void SubtractMesh(ADynamicMeshBaseActor* OtherMesh);
    void IntersectWithMesh(ADynamicMeshBaseActor* OtherMesh);
    void SimplifyMeshToTriCount(int32 TargetTriangleCount);
    // VoxelResolution cells along the longest side of the padded bounds. Below 1, or a grid over the
    // solidifier's cell limit, leaves the mesh unchanged (the latter with a warning).
    void SolidifyMesh(int32 VoxelResolution, float WindingThreshold);
    bool ContainsPoint(const FVector& WorldPoint, float WindingThreshold) const;
    float DistanceToPoint(const FVector& WorldPoint, FVector& NearestMeshWorldPoint, int32& NearestTriangle,
                          FVector& TriBaryCoords) const;
    FVector NearestPoint(const FVector& WorldPoint) const;
    bool IntersectRay(const FVector& RayOrigin, const FVector& RayDirection, FVector& WorldHitPoint,
                      float& HitDistance, int32& NearestTriangle, FVector& TriBaryCoords,
                      float MaxDistance) const;
    int32 GetTriangleCount() const;

    // For tests: the structures as the last edit left them.
    const FDynamicMeshAABBTree3& GetSpatialTree() const { return SpatialTree; }
    const TFastWindingTree<FDynamicMesh3>& GetWindingTree() const { return *WindingTree; }
    double GetPulseTime() const { return PulseTime; }

protected:
    void PostActorCreated() override;
    void BeginPlay() override;

    FDynamicMesh3 ActorMesh;
    double PulseTime = 0.0;
    FDynamicMeshAABBTree3 SpatialTree;
    std::unique_ptr<TFastWindingTree<FDynamicMesh3>> WindingTree;

private:
    FTransform GetWorldTransform() const;
};
