// Small importer scenes built in code for the loader's tests, with TestSupport's per-test folder.
#pragma once
#include "CoreTypes.h"
#include "TempFolder.h"

#include <assimp/scene.h>

#include <memory>
#include <string>
#include <vector>

struct FTestMesh
{
    std::vector<aiVector3D> Positions;
    std::vector<std::vector<unsigned int>> Faces;
    std::vector<aiVector3D> Normals;   // empty: none
    std::vector<aiVector3D> UVs;       // set 0; empty: none
    std::vector<aiVector3D> SecondUVs; // set 1
    std::vector<aiColor4D> Colors;
    std::vector<aiVector3D> Tangents; // bitangents are filled in beside them
    unsigned int MaterialIndex = 0;
};

struct FTestNode
{
    std::string Name;
    aiMatrix4x4 Transform;
    std::vector<unsigned int> Meshes;
    std::vector<FTestNode> Children;
};

// The scene owns everything it points to, as the importer's scenes do.
std::unique_ptr<aiScene> MakeTestScene(const std::vector<FTestMesh>& Meshes, const FTestNode& Root,
                                       unsigned int NumMaterials = 1);

aiMatrix4x4 TranslationMatrix(float X, float Y, float Z);
// A quarter turn about Z, then the translation.
aiMatrix4x4 QuarterTurnZThenTranslate(float X, float Y, float Z);
