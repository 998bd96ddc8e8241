// Reads Wavefront OBJ files into dynamic meshes. Any single thread that owns the mesh.
#pragma once
#include "CoreTypes.h"

class FDynamicMesh3;

// Fills an empty mesh from the OBJ file at Path (UTF-8, used unchanged): one vertex per position
// in file order, so vertex ids are the file's zero-based indices, and every face as triangles of
// group 0. With bNormals / bTexCoords the file's normals and texture coordinates become the
// primary overlays' elements in file order; with bVertexColors the vertices take the file's
// colours (white where a line has none). A triangle the mesh refuses (repeated vertex, third
// triangle on an edge) is dropped and the rest still load; corners naming no normal or UV element
// leave the triangle without them. bReverseOrientation reverses every triangle and negates the
// normals. Returns false, leaving the mesh untouched, when the file cannot be opened or parsed;
// logs nothing (callers write their own warning). OutRefusedTriangles, when given, receives the
// number of triangles the mesh refused.
bool LoadObjIntoDynamicMesh(const FString& Path, FDynamicMesh3& Mesh, bool bNormals, bool bTexCoords,
                            bool bVertexColors, bool bReverseOrientation,
                            int32* OutRefusedTriangles = nullptr);
