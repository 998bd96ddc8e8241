// Box whose six faces are regular grids. EdgeVertices gives the vertex count along each axis (at least 2
// each, so (2, 2, 2) is the plain 8-vertex box). With counts (Nx, Ny, Nz) the surface has
// Nx*Ny*Nz - (Nx-2)*(Ny-2)*(Nz-2) shared vertices and 4 * ((Nx-1)*(Ny-1) + (Ny-1)*(Nz-1) + (Nx-1)*(Nz-1))
// triangles. Normals and UVs are per face (split along the box edges): each face has its own grid of
// elements, 2 * (Nx*Ny + Ny*Nz + Nx*Nz) of each kind.
#pragma once
#include "Generators/MeshShapeGenerator.h"
#include "Math/Quat.h"

class FGridBoxMeshGenerator : public FMeshShapeGenerator
{
public:
    FVector Center = FVector::ZeroVector;
    // The box's orientation (its local X, Y, Z axes); identity by default.
    FQuat Rotation = FQuat::Identity;
    // Half sizes along the box's axes.
    FVector Extents = FVector(1.0, 1.0, 1.0);
    FIndex3i EdgeVertices = FIndex3i(8, 8, 8);
    // One group per face quad instead of one per face.
    bool bPolygroupPerQuad = false;

    FMeshShapeGenerator& Generate() override;
};
