// Dynamic meshes into static-mesh descriptions. Any single thread that owns both meshes.
#pragma once
#include "CoreTypes.h"

class FDynamicMesh3;
class FMeshDescription;

class FDynamicMeshToMeshDescription
{
public:
    // Fills an empty OutMesh from MeshIn: one vertex per dynamic vertex, and one vertex
    // instance per distinct (vertex, normal element, UV element) in use, so smooth corners share
    // an instance. Corner k of each description triangle is corner k of its dynamic triangle.
    // Polygon groups come from the material identifiers when MeshIn has them, else from its
    // triangle groups, else one group 0; groups 0 .. the largest id are all created, empty ones
    // included, so group k always means material k. Negative ids land in group 0. Corners of an
    // unset overlay triangle get zero normals or UVs, which the static mesh build recomputes.
    // OutMesh must have the static-mesh attributes registered. With bCopyTangents, tangents come
    // from normal layers 1 (tangent) and 2 (bitangent) where their triangles are set.
    // False, OutMesh untouched, for a null MeshIn or an OutMesh that already has vertices.
    static bool Convert(const FDynamicMesh3* MeshIn, FMeshDescription& OutMesh, bool bCopyTangents = false);
};
