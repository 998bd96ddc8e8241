// Bounding-volume hierarchy over the triangles of one FDynamicMesh3: nearest triangle to a point and nearest
// triangle hit by a ray. The tree remembers the mesh's change stamp at its last Build; queries on a tree that
// was never built, is empty, or was built before the mesh last changed find nothing (-1). One thread at a
// time builds; built trees may be queried from many threads.
#pragma once
#include "CoreTypes.h"
#include "GeometryRay.h"
#include "Math/Box.h"
#include "Math/Vector.h"
#include <limits>
#include <vector>

class FDynamicMesh3;

class FDynamicMeshAABBTree3
{
public:
    // Children of an inner node, or a run of TriangleList for a leaf (NumTriangles > 0).
    struct FNode
    {
        FBox Bounds;
        int32 First = -1;
        int32 Second = -1;
        int32 NumTriangles = 0;
        bool IsLeaf() const { return NumTriangles > 0; }
    };

    FDynamicMeshAABBTree3() = default;
    explicit FDynamicMeshAABBTree3(const FDynamicMesh3* InMesh, bool bAutoBuild = true);

    // Attaches the tree to a mesh (not owned; it must outlive the tree's queries).
    void SetMesh(const FDynamicMesh3* InMesh, bool bAutoBuild = true);
    const FDynamicMesh3* GetMesh() const { return Mesh; }

    // Rebuilds over the mesh's current triangles and records its change stamp.
    void Build();
    // Built for the mesh as it is now.
    bool IsValid() const;
    // A built tree with at least one triangle (the root exists).
    bool HasRoot() const { return RootIndex >= 0; }
    // The mesh stamp recorded by the last Build (0 before any).
    uint64 GetBuildChangeStamp() const { return BuildChangeStamp; }
    // Bumps on every Build, so structures built on top of the tree (winding trees) can tell.
    uint64 GetBuildCount() const { return BuildCount; }

    // Nearest triangle to Point within MaxDistance, or -1; OutNearestDistSqr is its squared distance.
    int32 FindNearestTriangle(const FVector& Point, double& OutNearestDistSqr,
                              double MaxDistance = std::numeric_limits<double>::max()) const;
    // Nearest point on the mesh, or Point itself when no triangle is found.
    FVector FindNearestPoint(const FVector& Point,
                             double MaxDistance = std::numeric_limits<double>::max()) const;
    // First triangle the ray meets with parameter in [0, MaxDistance], or -1.
    int32 FindNearestHitTriangle(const FRay3d& Ray,
                                 double MaxDistance = std::numeric_limits<double>::max()) const;
    // As above, also giving the hit's ray parameter and barycentric coordinates.
    bool FindNearestHitTriangle(const FRay3d& Ray, double& OutNearestT, int32& OutTriangleID,
                                FVector& OutBaryCoords,
                                double MaxDistance = std::numeric_limits<double>::max()) const;

    // The hierarchy, for structures built on top of it.
    int32 GetRootIndex() const { return RootIndex; }
    const std::vector<FNode>& GetNodes() const { return Nodes; }
    const std::vector<int32>& GetTriangleList() const { return TriangleList; }
    FBox GetBoundingBox() const { return HasRoot() ? Nodes[static_cast<size_t>(RootIndex)].Bounds : FBox(); }

private:
    int32 BuildRange(int32 Begin, int32 End, int32 Level, std::vector<FVector>& Centroids,
                     std::vector<FBox>& TriBounds);

    const FDynamicMesh3* Mesh = nullptr;
    std::vector<FNode> Nodes;
    std::vector<int32> TriangleList;
    // Corners of TriangleList's triangles, in list order, so leaves read contiguous memory.
    std::vector<FVector> LeafCorners;
    int32 RootIndex = -1;
    bool bBuilt = false;
    uint64 BuildChangeStamp = 0;
    uint64 BuildCount = 0;
};
