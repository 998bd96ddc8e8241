// UBodySetup: the collision description of a mesh: simple elements (boxes, spheres, capsules,
// convex hulls) and the cooked triangle mesh that complex queries test. Cooking reads LOD 0's CPU
// positions and indices of the mesh it belongs to (or a component's own triangles) and builds one
// Embree triangle scene, shared by every component that shows the mesh. Game thread, except the
// cook of CreatePhysicsMeshesAsync.
#pragma once
#include "CoreTypes.h"
#include "Math/Rotator.h"
#include "Math/Vector.h"
#include "Misc/Guid.h"
#include "Templates/Function.h"
#include "UObject/Object.h"
#include <memory>
#include <vector>

enum ECollisionTraceFlag : uint8
{
    // Simple queries use simple elements, complex ones the triangles.
    CTF_UseDefault = 0,
    CTF_UseSimpleAndComplex = 1,
    // Complex queries use the simple elements too.
    CTF_UseSimpleAsComplex = 2,
    // Simple queries use the triangles too.
    CTF_UseComplexAsSimple = 3,
};

// A box element: centre and rotation in the mesh's frame, full sizes along its axes.
struct FKBoxElem
{
    FVector Center = FVector::ZeroVector;
    FRotator Rotation = FRotator::ZeroRotator;
    double X = 1.0;
    double Y = 1.0;
    double Z = 1.0;
};

struct FKSphereElem
{
    FVector Center = FVector::ZeroVector;
    double Radius = 1.0;
};

// A capsule along the element's Z: Length is the cylinder part, without the caps.
struct FKSphylElem
{
    FVector Center = FVector::ZeroVector;
    FRotator Rotation = FRotator::ZeroRotator;
    double Radius = 1.0;
    double Length = 1.0;
};

// Convex hulls are kept as data; queries test their bounding box.
struct FKConvexElem
{
    std::vector<FVector> VertexData;
};

struct FKAggregateGeom
{
    std::vector<FKConvexElem> ConvexElems;
    std::vector<FKBoxElem> BoxElems;
    std::vector<FKSphereElem> SphereElems;
    std::vector<FKSphylElem> SphylElems;

    int32 GetElementCount() const
    {
        return static_cast<int32>(ConvexElems.size() + BoxElems.size() + SphereElems.size() +
                                  SphylElems.size());
    }
    void EmptyElements();
};

// A cooked triangle mesh in the mesh's own frame, with its Embree scene.
struct FCookedTriMesh
{
    std::vector<FVector3f> Positions;
    // Three per triangle, each below Positions.size().
    std::vector<uint32> Indices;
    // Index of each kept triangle in the source index list.
    std::vector<int32> SourceTriangles;
    // RTCScene of the engine's collision device; null when Embree refused the mesh.
    void* Scene = nullptr;

    FCookedTriMesh() = default;
    ~FCookedTriMesh();
    FCookedTriMesh(const FCookedTriMesh&) = delete;
    FCookedTriMesh& operator=(const FCookedTriMesh&) = delete;
    int32 NumTriangles() const { return static_cast<int32>(Indices.size() / 3); }

    // Drops triangles with an index out of range or a non-finite corner and builds the scene.
    // Null when no triangle is left.
    static std::shared_ptr<FCookedTriMesh> Cook(std::vector<FVector3f> InPositions,
                                                std::vector<uint32> InIndices);
};

class UBodySetup : public UObject
{
    VELMORA_CLASS(UBodySetup, UObject)
    UBodySetup();

    ECollisionTraceFlag CollisionTraceFlag = CTF_UseDefault;
    FKAggregateGeom AggGeom;
    FGuid BodySetupGuid;

    // Drops the cooked triangles; the next CreatePhysicsMeshes cooks again.
    void InvalidatePhysicsData();
    // Cooks now from the triangle source (LOD 0 of the owning static mesh when it keeps CPU
    // copies of both positions and indices). Without a source the cooked mesh stays empty.
    void CreatePhysicsMeshes();
    // Cooks on a worker; OnComplete(bSuccess) runs on the game thread once the new mesh is in place.
    void CreatePhysicsMeshesAsync(TFunction<void(bool)> OnComplete);
    bool HasCookedTriMesh() const { return TriMesh != nullptr; }
    const std::shared_ptr<FCookedTriMesh>& GetTriMesh() const { return TriMesh; }
    bool IsCookPending() const { return PendingCooks > 0; }
    // Tests: while set, every cook started (now or on a worker) ends without a mesh, as a cook
    // the physics engine refused does.
    static void SetFailCooksForTesting(bool bFail);

    // Where a body setup without a static-mesh outer takes its triangles (procedural meshes).
    // Returns false when there is nothing to cook.
    TFunction<bool(std::vector<FVector3f>&, std::vector<uint32>&)> TriMeshSource;

private:
    bool GatherTriangles(std::vector<FVector3f>& OutPositions, std::vector<uint32>& OutIndices) const;

    std::shared_ptr<FCookedTriMesh> TriMesh;
    int32 PendingCooks = 0;
    // Each invalidation bumps it; a cook that finishes after a newer invalidation is dropped.
    uint32 CookSerial = 0;
};
