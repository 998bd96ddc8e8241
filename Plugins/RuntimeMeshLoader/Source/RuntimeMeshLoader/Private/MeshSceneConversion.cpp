#include "MeshSceneConversion.h"

#include "Logging/LogMacros.h"
#include "Math/Matrix.h"

#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <algorithm>
#include <vector>

static_assert(MeshImportPostProcessFlags ==
                  (aiProcess_CalcTangentSpace | aiProcess_MakeLeftHanded | aiProcess_Triangulate |
                   aiProcess_GenSmoothNormals | aiProcess_OptimizeMeshes),
              "the import flags are exactly these five steps");

namespace
{
// Pre-order, children in order; a stack instead of recursion so deep node trees cannot exhaust it.
template <typename TVisit> void WalkNodes(const aiNode* Root, TVisit&& Visit)
{
    std::vector<const aiNode*> Pending;
    if (Root)
    {
        Pending.push_back(Root);
    }
    while (!Pending.empty())
    {
        const aiNode* Node = Pending.back();
        Pending.pop_back();
        Visit(Node);
        for (unsigned int Child = Node->mNumChildren; Child > 0; --Child)
        {
            if (const aiNode* ChildNode = Node->mChildren[Child - 1])
            {
                Pending.push_back(ChildNode);
            }
        }
    }
}

bool HasMeshes(const aiScene* Scene)
{
    return Scene && Scene->mMeshes && Scene->mNumMeshes > 0;
}

// The node's m-th mesh slot, or null when it names no mesh of the scene.
const aiMesh* SlotMesh(const aiScene* Scene, const aiNode* Node, unsigned int Slot,
                       unsigned int& OutMeshIndex)
{
    OutMeshIndex = Node->mMeshes[Slot];
    return OutMeshIndex < Scene->mNumMeshes ? Scene->mMeshes[OutMeshIndex] : nullptr;
}

// Row r of the engine matrix is column r of the importer's (column-vector) matrix.
FMatrix ToEngineMatrix(const aiMatrix4x4& Matrix)
{
    FMatrix Result;
    for (unsigned int Row = 0; Row < 4; ++Row)
    {
        for (unsigned int Col = 0; Col < 4; ++Col)
        {
            Result.M[Row][Col] = Matrix[Col][Row];
        }
    }
    return Result;
}

// Points and lines survive triangulation; they, and faces naming missing vertices, would break the
// three-indices-per-triangle layout, so only sound triangles are kept.
template <typename TAppend> void ForEachTriangleIndex(const aiMesh& Mesh, TAppend&& Append)
{
    if (!Mesh.mFaces)
    {
        return;
    }
    for (unsigned int FaceIndex = 0; FaceIndex < Mesh.mNumFaces; ++FaceIndex)
    {
        const aiFace& Face = Mesh.mFaces[FaceIndex];
        if (Face.mNumIndices != 3 || !Face.mIndices || Face.mIndices[0] >= Mesh.mNumVertices ||
            Face.mIndices[1] >= Mesh.mNumVertices || Face.mIndices[2] >= Mesh.mNumVertices)
        {
            continue;
        }
        for (unsigned int Corner = 0; Corner < 3; ++Corner)
        {
            Append(static_cast<int32>(Face.mIndices[Corner]));
        }
    }
}

FVector ToVector(const aiVector3D& V)
{
    return FVector(V.x, V.y, V.z);
}

// Room for Count more entries. A mesh that several nodes use is appended once per node, so the
// capacity at least doubles and repeated appends stay linear.
template <typename T> void ReserveMore(std::vector<T>& Values, size_t Count)
{
    const size_t Needed = Values.size() + Count;
    if (Needed > Values.capacity())
    {
        Values.reserve(Values.empty() ? Needed : std::max(Needed, 2 * Values.capacity()));
    }
}
} // namespace

void FindMeshInfo(const aiScene* Scene, const aiNode* Node, FReturnedData& OutResult)
{
    for (unsigned int Slot = 0; Slot < Node->mNumMeshes; ++Slot)
    {
        unsigned int MeshIndex = 0;
        const aiMesh* Mesh = SlotMesh(Scene, Node, Slot, MeshIndex);
        if (!Mesh || MeshIndex >= OutResult.MeshInfos.size())
        {
            continue;
        }
        FMeshInfo2& Record = OutResult.MeshInfos[MeshIndex];
        UE_LOG(LogTemp, Warning, "FindMeshInfo. %s\n", FString(Node->mName.C_Str()));

        // Single precision on purpose: the half turn keeps its float sine term.
        aiMatrix4x4 HalfTurnX;
        aiMatrix4x4::RotationX(static_cast<ai_real>(AI_MATH_PI), HalfTurnX);
        aiMatrix4x4 Correction = Node->mTransformation;
        Correction *= HalfTurnX;
        Record.RelativeTransform = FTransform(ToEngineMatrix(Correction));
        const FTransform& Transform = Record.RelativeTransform;
        // Normals follow the inverse transpose: rotate after dividing by the scale.
        const FVector InverseScale = FTransform::GetSafeScaleReciprocal(Transform.GetScale3D());

        const unsigned int NumVertices = Mesh->mVertices ? Mesh->mNumVertices : 0;
        const bool bNormals = Mesh->HasNormals();
        const bool bUVs = Mesh->HasTextureCoords(0);
        const bool bColors = Mesh->HasVertexColors(0);
        const bool bTangents = Mesh->HasTangentsAndBitangents();
        ReserveMore(Record.Vertices, NumVertices);
        ReserveMore(Record.TriangleGroups, NumVertices);
        ReserveMore(Record.Normals, NumVertices);
        if (bUVs)
        {
            ReserveMore(Record.UV0, NumVertices);
        }
        if (bColors)
        {
            ReserveMore(Record.VertexColors, NumVertices);
        }
        if (bTangents)
        {
            ReserveMore(Record.Tangents, NumVertices);
        }
        for (unsigned int Vertex = 0; Vertex < NumVertices; ++Vertex)
        {
            Record.Vertices.push_back(Transform.TransformPosition(ToVector(Mesh->mVertices[Vertex])));
            Record.TriangleGroups.push_back(static_cast<int32>(Mesh->mMaterialIndex));
            if (bNormals)
            {
                const FVector Normal =
                    Transform.GetRotation().RotateVector(ToVector(Mesh->mNormals[Vertex]) * InverseScale);
                Record.Normals.push_back(FVector3f(Normal.GetSafeNormal()));
            }
            else
            {
                Record.Normals.push_back(FVector3f(0, 0, 0));
            }
            if (bUVs)
            {
                const aiVector3D& UV = Mesh->mTextureCoords[0][Vertex];
                Record.UV0.push_back(FVector2D(UV.x, -static_cast<double>(UV.y)));
            }
            if (bColors)
            {
                const aiColor4D& Color = Mesh->mColors[0][Vertex];
                Record.VertexColors.push_back(FVector3f(Color.r, Color.g, Color.b));
            }
            if (bTangents)
            {
                const aiVector3D& Tangent = Mesh->mTangents[Vertex];
                Record.Tangents.push_back(FVector3f(Tangent.x, Tangent.y, Tangent.z));
            }
        }
    }
}

void FindMeshInfo(const aiScene* Scene, const aiNode* Node, FTempData& OutResult)
{
    if (const aiMetadata* Metadata = Scene->mMetaData)
    {
        for (unsigned int Entry = 0; Entry < Metadata->mNumProperties; ++Entry)
        {
            // Entries of another type show 0.
            int32_t Value = 0;
            Metadata->Get(Entry, Value);
            UE_LOG(LogTemp, Warning, "%d", Value);
        }
    }
    for (unsigned int Slot = 0; Slot < Node->mNumMeshes; ++Slot)
    {
        unsigned int MeshIndex = 0;
        const aiMesh* Mesh = SlotMesh(Scene, Node, Slot, MeshIndex);
        if (!Mesh || MeshIndex >= OutResult.meshInfo.size())
        {
            continue;
        }
        FMeshData& Record = OutResult.meshInfo[MeshIndex];
        UE_LOG(LogTemp, Warning, "FindMeshInfo. %s\n", FString(Node->mName.C_Str()));

        // The node transformation first, then Y and Z negated: row r is column r of diag(1,-1,-1,1) * T.
        const aiMatrix4x4& T = Node->mTransformation;
        FMatrix Matrix;
        for (unsigned int Row = 0; Row < 4; ++Row)
        {
            Matrix.M[Row][0] = T[0][Row];
            Matrix.M[Row][1] = -static_cast<double>(T[1][Row]);
            Matrix.M[Row][2] = -static_cast<double>(T[2][Row]);
            Matrix.M[Row][3] = T[3][Row];
        }
        Record.RelativeTransform = FTransform(Matrix);
        const FTransform& Transform = Record.RelativeTransform;

        const unsigned int NumVertices = Mesh->mVertices ? Mesh->mNumVertices : 0;
        const bool bNormals = Mesh->HasNormals();
        const bool bColors = Mesh->HasVertexColors(0);
        const bool bTangents = Mesh->HasTangentsAndBitangents();
        std::vector<FVector2D>* const UVSets[] = {&Record.UV0, &Record.UV1, &Record.UV2, &Record.UV3};
        for (unsigned int Vertex = 0; Vertex < NumVertices; ++Vertex)
        {
            Record.Vertices.push_back(Transform.TransformPosition(ToVector(Mesh->mVertices[Vertex])));
            Record.Normals.push_back(bNormals ? ToVector(Mesh->mNormals[Vertex]) : FVector::ZeroVector);
            for (unsigned int Set = 0; Set < 4; ++Set)
            {
                if (Mesh->HasTextureCoords(Set))
                {
                    const aiVector3D& UV = Mesh->mTextureCoords[Set][Vertex];
                    UVSets[Set]->push_back(FVector2D(UV.x, -static_cast<double>(UV.y)));
                }
            }
            if (bColors)
            {
                const aiColor4D& Color = Mesh->mColors[0][Vertex];
                Record.VertexColors.push_back(FLinearColor(Color.r, Color.g, Color.b, Color.a));
            }
            if (bTangents)
            {
                Record.Tangents.push_back(FProcMeshTangent{ToVector(Mesh->mTangents[Vertex]), false});
            }
        }
    }
}

void SceneToMeshInfos(const aiScene* Scene, FReturnedData& OutResult)
{
    if (!HasMeshes(Scene))
    {
        return;
    }
    OutResult.MeshInfos.resize(Scene->mNumMeshes);
    WalkNodes(Scene->mRootNode, [&](const aiNode* Node) { FindMeshInfo(Scene, Node, OutResult); });
    for (unsigned int MeshIndex = 0; MeshIndex < Scene->mNumMeshes; ++MeshIndex)
    {
        if (const aiMesh* Mesh = Scene->mMeshes[MeshIndex])
        {
            std::vector<int32>& Triangles = OutResult.MeshInfos[MeshIndex].Triangles;
            // Triangulated faces, so three indices each; faces that are not sound triangles are skipped.
            Triangles.reserve(static_cast<size_t>(Mesh->mFaces ? Mesh->mNumFaces : 0) * 3);
            ForEachTriangleIndex(*Mesh, [&](int32 Index) { Triangles.push_back(Index); });
        }
    }
    OutResult.bSuccess = true;
}

void SceneToTempData(const aiScene* Scene, FTempData& OutResult)
{
    if (!HasMeshes(Scene))
    {
        return;
    }
    OutResult.meshInfo.resize(Scene->mNumMeshes);
    WalkNodes(Scene->mRootNode, [&](const aiNode* Node) { FindMeshInfo(Scene, Node, OutResult); });
    for (unsigned int MeshIndex = 0; MeshIndex < Scene->mNumMeshes; ++MeshIndex)
    {
        if (const aiMesh* Mesh = Scene->mMeshes[MeshIndex])
        {
            FMeshData& Record = OutResult.meshInfo[MeshIndex];
            ForEachTriangleIndex(*Mesh,
                                 [&](int32 Index)
                                 {
                                     Record.Triangles.push_back(Index);
                                     Record.MaterialIndex = static_cast<int32>(Mesh->mMaterialIndex);
                                 });
        }
    }
    OutResult.MatNum = static_cast<int32>(Scene->mNumMaterials);
    OutResult.bSuccess = true;
}
