// Move-collision proxies: up to 64 local-space boxes covering a mesh component as seen from
// above, attached to it as hidden query-only boxes the gizmo sweeps. Game thread.
#pragma once
#include "CoreTypes.h"
#include "Math/Vector.h"
#include <optional>
#include <vector>

class UBoxComponent;
class UStaticMesh;
class UStaticMeshComponent;

struct FProxyBox
{
    FVector Center = FVector::ZeroVector;
    FVector Extent = FVector::ZeroVector;
};

// From source geometry (vertices in the component's space); falls back to one bounds box.
// bForce re-cooks a wall's complex collision even when nothing changed.
void BuildMoveCollisionProxies(UStaticMeshComponent* Component, const std::vector<FVector>& Vertices,
                               const std::vector<int32>& Indices, bool bForce);
// From what the component's mesh offers: the cache, cooked triangles, then CPU render buffers.
void RefreshMoveCollisionProxies(UStaticMeshComponent* Component, bool bForce);

namespace GizmoMoveCollisionProxy
{
// Cells along one axis of length Length: one per 50 units, at most 12, 1 below 2.
int32 ProxyCellCount(double Length);
// The box decomposition of a triangle list; nothing when it cannot be made (or needs over 64 boxes).
std::optional<std::vector<FProxyBox>> BoxesFromTriangles(const std::vector<FVector>& Vertices,
                                                         const std::vector<int32>& Indices);
std::optional<std::vector<FProxyBox>> BoxesFromRenderBuffers(const UStaticMesh* Mesh);
std::optional<std::vector<FProxyBox>> BoxesFromComplexTrace(UStaticMeshComponent* Component,
                                                            const UStaticMesh* Mesh);
// The current proxies of a component: its direct box children with the proxy tag.
std::vector<UBoxComponent*> FindMoveCollisionProxies(const UStaticMeshComponent* Component);
// Entries of the process-wide box cache (dead components are purged on the next insertion).
int32 GetProxyBoxCacheSize();
} // namespace GizmoMoveCollisionProxy
