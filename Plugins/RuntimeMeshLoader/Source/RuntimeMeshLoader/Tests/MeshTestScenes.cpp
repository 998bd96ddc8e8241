/*
 * Builds importer scenes from plain descriptions. MakeTestScene creates the node tree by
 * recursion, then the meshes, then named materials, and hands back one owner for all of it. The
 * importer's types free their arrays themselves, so everything is allocated with new. Mesh numbers
 * in nodes and vertex numbers in faces are copied unchecked, which lets a test describe a broken
 * face.
 */
#include "MeshTestScenes.h"

#include <assimp/material.h>

namespace
{
// The caller's importer object takes ownership and releases the array with delete[]. An empty list
// still yields a non-null pointer, which is why optional attributes are tested for emptiness
// before copying: null is what marks them as missing.
template <typename T> T* CopyArray(const std::vector<T>& Items)
{
    T* Array = new T[Items.size()];
    std::copy(Items.begin(), Items.end(), Array);
    return Array;
}

// The importer keeps a single vertex count for all attributes, so each filled list needs as many
// entries as Positions.
aiMesh* MakeMesh(const FTestMesh& Desc)
{
    aiMesh* Mesh = new aiMesh();
    Mesh->mPrimitiveTypes = aiPrimitiveType_TRIANGLE;
    Mesh->mNumVertices = static_cast<unsigned int>(Desc.Positions.size());
    Mesh->mVertices = CopyArray(Desc.Positions);
    if (!Desc.Normals.empty())
    {
        Mesh->mNormals = CopyArray(Desc.Normals);
    }
    if (!Desc.UVs.empty())
    {
        Mesh->mTextureCoords[0] = CopyArray(Desc.UVs);
        // Coordinates are stored as three-component vectors; the count says that only the first
        // two are meaningful.
        Mesh->mNumUVComponents[0] = 2;
    }
    if (!Desc.SecondUVs.empty())
    {
        Mesh->mTextureCoords[1] = CopyArray(Desc.SecondUVs);
        Mesh->mNumUVComponents[1] = 2;
    }
    if (!Desc.Colors.empty())
    {
        Mesh->mColors[0] = CopyArray(Desc.Colors);
    }
    if (!Desc.Tangents.empty())
    {
        Mesh->mTangents = CopyArray(Desc.Tangents);
        // The importer reports tangents only when bitangents are present too, so a constant filler
        // goes in beside them.
        Mesh->mBitangents = CopyArray(std::vector<aiVector3D>(Desc.Tangents.size(), aiVector3D(0, 1, 0)));
    }
    Mesh->mNumFaces = static_cast<unsigned int>(Desc.Faces.size());
    Mesh->mFaces = new aiFace[Desc.Faces.size()];
    for (size_t Face = 0; Face < Desc.Faces.size(); ++Face)
    {
        Mesh->mFaces[Face].mNumIndices = static_cast<unsigned int>(Desc.Faces[Face].size());
        Mesh->mFaces[Face].mIndices = CopyArray(Desc.Faces[Face]);
    }
    Mesh->mMaterialIndex = Desc.MaterialIndex;
    return Mesh;
}

// Each node records its parent before its children are built, so a walk can go up as well as down.
// The root gets a null parent.
aiNode* MakeNode(const FTestNode& Desc, aiNode* Parent)
{
    aiNode* Node = new aiNode(Desc.Name);
    Node->mParent = Parent;
    Node->mTransformation = Desc.Transform;
    if (!Desc.Meshes.empty())
    {
        Node->mNumMeshes = static_cast<unsigned int>(Desc.Meshes.size());
        Node->mMeshes = CopyArray(Desc.Meshes);
    }
    if (!Desc.Children.empty())
    {
        Node->mNumChildren = static_cast<unsigned int>(Desc.Children.size());
        Node->mChildren = new aiNode*[Desc.Children.size()];
        for (size_t Child = 0; Child < Desc.Children.size(); ++Child)
        {
            Node->mChildren[Child] = MakeNode(Desc.Children[Child], Node);
        }
    }
    return Node;
}
} // namespace

std::unique_ptr<aiScene> MakeTestScene(const std::vector<FTestMesh>& Meshes, const FTestNode& Root,
                                       unsigned int NumMaterials)
{
    auto Scene = std::make_unique<aiScene>();
    Scene->mRootNode = MakeNode(Root, nullptr);
    // With no meshes the count stays 0 and the array null, the case of a scene with nothing to
    // convert.
    if (!Meshes.empty())
    {
        Scene->mNumMeshes = static_cast<unsigned int>(Meshes.size());
        Scene->mMeshes = new aiMesh*[Meshes.size()];
        for (size_t Mesh = 0; Mesh < Meshes.size(); ++Mesh)
        {
            Scene->mMeshes[Mesh] = MakeMesh(Meshes[Mesh]);
        }
    }
    if (NumMaterials > 0)
    {
        Scene->mNumMaterials = NumMaterials;
        Scene->mMaterials = new aiMaterial*[NumMaterials];
        for (unsigned int Material = 0; Material < NumMaterials; ++Material)
        {
            Scene->mMaterials[Material] = new aiMaterial();
            const aiString Name("Material" + std::to_string(Material));
            Scene->mMaterials[Material]->AddProperty(&Name, AI_MATKEY_NAME);
        }
    }
    return Scene;
}

aiMatrix4x4 TranslationMatrix(float X, float Y, float Z)
{
    aiMatrix4x4 Matrix;
    aiMatrix4x4::Translation(aiVector3D(X, Y, Z), Matrix);
    return Matrix;
}

// Takes (x, y, z) to (X - y, Y + x, Z + z): with a move of (0, 10, 0), the point (1, 0, 0) lands
// at (0, 11, 0).
aiMatrix4x4 QuarterTurnZThenTranslate(float X, float Y, float Z)
{
    // Exact entries: a computed quarter turn would carry a cosine of about 1e-8.
    aiMatrix4x4 Matrix(0, -1, 0, X, 1, 0, 0, Y, 0, 0, 1, Z, 0, 0, 0, 1);
    return Matrix;
}
