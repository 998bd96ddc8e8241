// Fast generalised winding number of a triangle mesh: each node of the mesh's AABB tree keeps a dipole
// expansion (order 1, or 2 with the quadratic term) of its triangles, used for query points farther from the
// node's centre than FWNBeta times its radius; nearer nodes are summed exactly, triangle by triangle, as
// solid angles. A closed mesh with outward triangles gives 1 inside and 0 outside. Built for one state of the
// tree: IsValid is false once the tree was rebuilt. Queries are read-only and may run on many threads.
#pragma once
#include "CoreTypes.h"
#include "Math/Vector.h"
#include "Spatial/DynamicMeshAABBTree3.h"
#include <vector>

class FDynamicMesh3;

namespace WindingNumber
{
// The exact winding-number contribution (solid angle / 4 pi) of triangle (A, B, C) at Point
// (positive where the triangle faces away from Point).
double TriangleWindingNumber(const FVector& Point, const FVector& A, const FVector& B, const FVector& C);
// The exact winding number of the whole mesh, summed over all triangles.
double ExactWindingNumber(const FDynamicMesh3& Mesh, const FVector& Point);
} // namespace WindingNumber

template <typename MeshType> class TFastWindingTree;

template <> class TFastWindingTree<FDynamicMesh3>
{
public:
    // The engine's defaults: second order, approximation beyond twice a node's radius.
    int32 FWNApproxOrder = 2;
    double FWNBeta = 2.0;

    explicit TFastWindingTree(const FDynamicMeshAABBTree3* InTree, bool bAutoBuild = true);

    // Recomputes the expansions for the tree as it is now (an unbuilt or empty tree gives 0 everywhere).
    void Build();
    // Built for the tree's current build, and that build is current for the mesh.
    bool IsValid() const;
    // The tree build this structure was made for.
    uint64 GetBuildCount() const { return TreeBuildCount; }

    double FastWindingNumber(const FVector& Point) const;
    // FastWindingNumber(Point) > WindingIsoThreshold.
    bool IsInside(const FVector& Point, double WindingIsoThreshold = 0.5) const
    {
        return FastWindingNumber(Point) > WindingIsoThreshold;
    }

private:
    struct FNodeExpansion
    {
        FVector Center = FVector::ZeroVector;
        double RadiusSquared = 0.0;
        // Sum of area-weighted normals, and the second-order moment sum a * n (x) (x - Center).
        FVector Order1 = FVector::ZeroVector;
        double Order2[3][3] = {};
    };

    void BuildNode(int32 NodeIndex);

    const FDynamicMeshAABBTree3* Tree = nullptr;
    std::vector<FNodeExpansion> Expansions;
    uint64 TreeBuildCount = 0;
    bool bBuilt = false;
};
