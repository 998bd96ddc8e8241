// Small importer scenes built in code, and a per-test temporary folder, for the loader's tests.
#pragma once
#include "CoreTypes.h"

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

// A fresh folder per test, removed with its content afterwards.
class FTestFolder
{
public:
    FTestFolder();
    ~FTestFolder();
    FTestFolder(const FTestFolder&) = delete;
    FTestFolder& operator=(const FTestFolder&) = delete;

    // Root + "/" + Relative (UTF-8).
    FString Path(const FString& Relative) const { return Root + "/" + Relative; }
    // Writes Bytes to Relative, creating folders; returns the full path.
    FString Write(const FString& Relative, const std::string& Bytes) const;
    std::string Read(const FString& Relative) const;

private:
    FString Root;
};
