// Quadric-error-metric edge-collapse simplification (Garland-Heckbert, standard variant): each vertex keeps
// the sum of the plane quadrics of its triangles, edges collapse cheapest first to the point that minimises
// the summed quadric, and open boundaries are held by perpendicular boundary quadrics. A collapse is skipped
// when it would make the surface non-manifold, duplicate a triangle, or flip a triangle, so a closed
// manifold mesh stays closed and manifold; simplification stops early when no collapse is allowed.
// The simplified mesh replaces the input's contents with compact ids; triangle groups are kept, vertex
// colours and attribute layers are not (they would no longer match the geometry). Any single thread.
#pragma once
#include "CoreTypes.h"

class FDynamicMesh3;

class FQEMSimplification
{
public:
    explicit FQEMSimplification(FDynamicMesh3* InMesh) : Mesh(InMesh) {}

    // Weight of the boundary-holding quadrics relative to the surface ones.
    double BoundaryWeight = 1000.0;
    // A collapse is refused when a moved triangle's normal turns by more than this (cosine below).
    double MinNormalDot = 0.2;

    // Collapses edges until at most TargetCount triangles remain (or none can collapse). A target at or
    // above the current count changes nothing.
    void SimplifyToTriangleCount(int32 TargetCount);

private:
    FDynamicMesh3* Mesh = nullptr;
};
