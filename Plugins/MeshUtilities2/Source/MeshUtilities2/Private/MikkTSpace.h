// Tangent-space generation after Mikkelsen's published method ("Simulation of Wrinkled Surfaces
// Revisited", 2008): per-corner tangents that depend only on the positions, normals and texture
// coordinates of the triangles around a vertex, so that a baker and a renderer that both follow it
// agree. The mesh is read and written through a callback interface. Any thread.
#pragma once
#include "CoreTypes.h"
#include "Math/Vector.h"
#include "Math/Vector2D.h"

class IMikkTSpaceMesh
{
public:
    virtual ~IMikkTSpaceMesh() = default;
    virtual int32 GetNumFaces() const = 0;
    // Faces with other than three vertices are left out (nothing is written for them).
    virtual int32 GetNumVerticesOfFace(int32 Face) const = 0;
    virtual FVector3f GetPosition(int32 Face, int32 Vertex) const = 0;
    virtual FVector3f GetNormal(int32 Face, int32 Vertex) const = 0;
    virtual FVector2f GetTexCoord(int32 Face, int32 Vertex) const = 0;
    // Unit tangent along increasing u, and the bitangent sign: bitangent = Sign * (normal x tangent).
    virtual void SetTangentBasic(const FVector3f& Tangent, float Sign, int32 Face, int32 Vertex) = 0;
};

// Writes every corner of every triangle, except triangles with two coinciding positions when
// bIgnoreDegenerates is set. Within a vertex, triangles whose tangent directions lie within
// AngularThresholdDegrees of each other share one tangent (180 shares it across the whole fan).
void GenerateMikkTSpaceTangents(IMikkTSpaceMesh& Mesh, float AngularThresholdDegrees,
                                bool bIgnoreDegenerates);
