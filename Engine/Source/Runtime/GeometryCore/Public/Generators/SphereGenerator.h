// Latitude-longitude sphere centred at the origin. NumPhi counts vertex rings from pole to pole, poles
// included (at least 3); NumTheta counts vertices around each ring (at least 3). The result has
// (NumPhi - 2) * NumTheta + 2 vertices and 2 * NumTheta * (NumPhi - 2) triangles: fans at the two poles and
// quads between the rings. Normals are shared per vertex (smooth); UVs have a seam at theta = 0 and one
// element per pole triangle, so there are (NumPhi - 2) * (NumTheta + 1) + 2 * NumTheta UV elements.
#pragma once
#include "Generators/MeshShapeGenerator.h"

class FSphereGenerator : public FMeshShapeGenerator
{
public:
    double Radius = 1.0;
    int32 NumPhi = 16;
    int32 NumTheta = 16;
    // One group per quad (and pole triangle) instead of one for the whole sphere.
    bool bPolygroupPerQuad = false;

    FMeshShapeGenerator& Generate() override;
};
