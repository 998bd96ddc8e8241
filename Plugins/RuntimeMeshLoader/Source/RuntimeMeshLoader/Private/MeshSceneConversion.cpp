#include "MeshSceneConversion.h"

#include "Logging/LogMacros.h"
#include "Math/Matrix.h"

#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <algorithm>
#include <cmath>
#include <vector>

static_assert(MeshImportPostProcessFlags ==
                  (aiProcess_CalcTangentSpace | aiProcess_MakeLeftHanded | aiProcess_Triangulate |
                   aiProcess_GenSmoothNormals | aiProcess_OptimizeMeshes),
              "the import flags are exactly these five steps");

namespace
{
// Pre-order, children in order, with each node's transformation accumulated from the root
// (global = parent's global * own, the importer's column-vector convention). A stack instead of
// recursion so deep node trees cannot exhaust it.
template <typename TVisit> void WalkNodes(const aiNode* Root, TVisit&& Visit)
{
    struct FPending
    {
        const aiNode* Node;
        aiMatrix4x4 NodeToRoot;
    };
    std::vector<FPending> Pending;
    if (Root)
    {
        Pending.push_back({Root, Root->mTransformation});
    }
    while (!Pending.empty())
    {
        const FPending Current = Pending.back();
        Pending.pop_back();
        Visit(Current.Node, Current.NodeToRoot);
        for (unsigned int Child = Current.Node->mNumChildren; Child > 0; --Child)
        {
            if (const aiNode* ChildNode = Current.Node->mChildren[Child - 1])
            {
                aiMatrix4x4 ChildToRoot = Current.NodeToRoot;
                ChildToRoot *= ChildNode->mTransformation;
                Pending.push_back({ChildNode, ChildToRoot});
            }
        }
    }
}

// The node's transformation accumulated over its parents, for callers outside the walk.
aiMatrix4x4 NodeToRootOf(const aiNode* Node)
{
    aiMatrix4x4 Result = Node->mTransformation;
    for (const aiNode* Parent = Node->mParent; Parent; Parent = Parent->mParent)
    {
        aiMatrix4x4 Outer = Parent->mTransformation;
        Outer *= Result;
        Result = Outer;
    }
    return Result;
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

// An affine map in double precision, applied to points as the importer's matrices are (column
// vectors), with the matching map for normals.
struct FAffineMap
{
    double M[3][4] = {};
    double NormalM[3][3] = {};
    bool bMirrors = false;

    // From a matrix whose last row is (0, 0, 0, 1); the normal map is the inverse transpose, so
    // normals stay perpendicular under non-uniform scale and shear and keep facing out under a
    // mirror.
    explicit FAffineMap(const FMatrix& EngineMatrix)
    {
        // The engine matrix is the transpose: its row r is column r of the importer's.
        for (int Row = 0; Row < 3; ++Row)
        {
            for (int Col = 0; Col < 4; ++Col)
            {
                M[Row][Col] = EngineMatrix.M[Col][Row];
            }
        }
        const double(&A)[3][4] = M;
        const double Cofactor[3][3] = {
            {A[1][1] * A[2][2] - A[1][2] * A[2][1], A[1][2] * A[2][0] - A[1][0] * A[2][2],
             A[1][0] * A[2][1] - A[1][1] * A[2][0]},
            {A[0][2] * A[2][1] - A[0][1] * A[2][2], A[0][0] * A[2][2] - A[0][2] * A[2][0],
             A[0][1] * A[2][0] - A[0][0] * A[2][1]},
            {A[0][1] * A[1][2] - A[0][2] * A[1][1], A[0][2] * A[1][0] - A[0][0] * A[1][2],
             A[0][0] * A[1][1] - A[0][1] * A[1][0]}};
        const double Determinant =
            A[0][0] * Cofactor[0][0] + A[0][1] * Cofactor[0][1] + A[0][2] * Cofactor[0][2];
        bMirrors = Determinant < 0.0;
        // The cofactor matrix is the determinant times the inverse transpose; only its direction
        // and sign matter, as normals are made unit afterwards. A singular map gives zero normals,
        // which the mesh build recomputes.
        const double Sign = Determinant > 0.0 ? 1.0 : (Determinant < 0.0 ? -1.0 : 0.0);
        for (int Row = 0; Row < 3; ++Row)
        {
            for (int Col = 0; Col < 3; ++Col)
            {
                NormalM[Row][Col] = Sign * Cofactor[Row][Col];
            }
        }
    }

    FVector Point(const aiVector3D& P) const
    {
        const double X = P.x, Y = P.y, Z = P.z;
        return FVector(M[0][0] * X + M[0][1] * Y + M[0][2] * Z + M[0][3],
                       M[1][0] * X + M[1][1] * Y + M[1][2] * Z + M[1][3],
                       M[2][0] * X + M[2][1] * Y + M[2][2] * Z + M[2][3]);
    }

    FVector3f Normal(const aiVector3D& N) const
    {
        const double X = N.x, Y = N.y, Z = N.z;
        const double RX = NormalM[0][0] * X + NormalM[0][1] * Y + NormalM[0][2] * Z;
        const double RY = NormalM[1][0] * X + NormalM[1][1] * Y + NormalM[1][2] * Z;
        const double RZ = NormalM[2][0] * X + NormalM[2][1] * Y + NormalM[2][2] * Z;
        // GetSafeNormal's arithmetic, kept inline: this runs once per vertex of every copy.
        const double SquareSum = RX * RX + RY * RY + RZ * RZ;
        if (SquareSum == 1.0)
        {
            return FVector3f(FVector(RX, RY, RZ));
        }
        if (SquareSum <= SMALL_NUMBER)
        {
            return FVector3f(0, 0, 0);
        }
        const double Scale = 1.0 / std::sqrt(SquareSum);
        return FVector3f(FVector(RX * Scale, RY * Scale, RZ * Scale));
    }
};

bool IsFinite(const FVector& V)
{
    return std::isfinite(V.X) && std::isfinite(V.Y) && std::isfinite(V.Z);
}

bool IsFinite(const aiVector3D& V)
{
    return std::isfinite(V.x) && std::isfinite(V.y) && std::isfinite(V.z);
}

// Positions of one copy that are not finite. Empty while every position is; the positions
// themselves are replaced by a finite one of the same copy, so bounds stay finite, and the
// triangles touching them are dropped.
class FNonFinitePositions
{
public:
    void Mark(size_t Vertex, size_t NumVertices)
    {
        if (Flags.empty())
        {
            Flags.resize(NumVertices, 0);
        }
        Flags[Vertex] = 1;
    }
    bool Any() const { return !Flags.empty(); }
    bool Touches(unsigned int A, unsigned int B, unsigned int C) const
    {
        return !Flags.empty() && (Flags[A] | Flags[B] | Flags[C]) != 0;
    }
    // Replaces the marked entries of Positions[Base .. Base + flags) by the copy's first finite one.
    void Replace(std::vector<FVector>& Positions, size_t Base) const
    {
        FVector Finite = FVector::ZeroVector;
        for (size_t Vertex = 0; Vertex < Flags.size(); ++Vertex)
        {
            if (!Flags[Vertex])
            {
                Finite = Positions[Base + Vertex];
                break;
            }
        }
        for (size_t Vertex = 0; Vertex < Flags.size(); ++Vertex)
        {
            if (Flags[Vertex])
            {
                Positions[Base + Vertex] = Finite;
            }
        }
    }

private:
    std::vector<uint8> Flags;
};

// Appends one copy's triangles to Triangles, offset to the copy's first vertex. Points and lines
// survive triangulation; they, and faces naming missing vertices, would break the
// three-indices-per-triangle layout, so only sound triangles are kept. A copy whose node
// transformation mirrors (negative determinant) would turn its faces inside out; it takes its
// corners as (a, c, b), so that every copy keeps the importer's winding. Returns the triangles
// dropped because they touch a non-finite position.
int32 AppendCopyTriangles(const aiMesh& Mesh, int32 Base, bool bMirrors, const FNonFinitePositions& NonFinite,
                          std::vector<int32>& Triangles)
{
    if (!Mesh.mFaces || !Mesh.mVertices)
    {
        return 0;
    }
    int32 Dropped = 0;
    const unsigned int Second = bMirrors ? 2 : 1;
    const unsigned int Third = bMirrors ? 1 : 2;
    for (unsigned int FaceIndex = 0; FaceIndex < Mesh.mNumFaces; ++FaceIndex)
    {
        const aiFace& Face = Mesh.mFaces[FaceIndex];
        if (Face.mNumIndices != 3 || !Face.mIndices || Face.mIndices[0] >= Mesh.mNumVertices ||
            Face.mIndices[1] >= Mesh.mNumVertices || Face.mIndices[2] >= Mesh.mNumVertices)
        {
            continue;
        }
        if (NonFinite.Touches(Face.mIndices[0], Face.mIndices[1], Face.mIndices[2]))
        {
            ++Dropped;
            continue;
        }
        Triangles.push_back(Base + static_cast<int32>(Face.mIndices[0]));
        Triangles.push_back(Base + static_cast<int32>(Face.mIndices[Second]));
        Triangles.push_back(Base + static_cast<int32>(Face.mIndices[Third]));
    }
    return Dropped;
}

size_t TriangleCapacity(const aiMesh& Mesh)
{
    return static_cast<size_t>(Mesh.mFaces ? Mesh.mNumFaces : 0) * 3;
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

// The record correction: the node's accumulated transformation, then a half turn about X of the
// whole placed part, both in single precision as the importer builds them. The turn goes last so
// that every node's rotation and offset are turned with it: turning in each node's own space would
// take rotations about Y and Z the wrong way and leave offsets along Y and Z unturned, and the
// parts of a model would come apart. A part under an identity root lands where it always did.
aiMatrix4x4 MeshInfoCorrection(const aiMatrix4x4& NodeToRoot)
{
    aiMatrix4x4 Correction;
    aiMatrix4x4::RotationX(static_cast<ai_real>(AI_MATH_PI), Correction);
    Correction *= NodeToRoot;
    return Correction;
}

// The FMeshData correction: the node's accumulated transformation, then Y and Z negated; row r is
// column r of diag(1, -1, -1, 1) * T.
FMatrix TempDataCorrection(const aiMatrix4x4& T)
{
    FMatrix Matrix;
    for (unsigned int Row = 0; Row < 4; ++Row)
    {
        Matrix.M[Row][0] = T[0][Row];
        Matrix.M[Row][1] = -static_cast<double>(T[1][Row]);
        Matrix.M[Row][2] = -static_cast<double>(T[2][Row]);
        Matrix.M[Row][3] = T[3][Row];
    }
    return Matrix;
}

// One mesh slot of a node into its FMeshInfo2 record: the copy's vertices and its own triangles.
// Returns the triangles dropped for non-finite positions.
int32 AppendMeshInfoCopy(const aiMesh& Mesh, const FMatrix& EngineCorrection, FMeshInfo2& Record)
{
    Record.RelativeTransform = FTransform(EngineCorrection);
    const FAffineMap Map(EngineCorrection);

    const unsigned int NumVertices = Mesh.mVertices ? Mesh.mNumVertices : 0;
    const bool bNormals = Mesh.HasNormals();
    const bool bUVs = Mesh.HasTextureCoords(0);
    const bool bColors = Mesh.HasVertexColors(0);
    const bool bTangents = Mesh.HasTangentsAndBitangents();
    const size_t Base = Record.Vertices.size();
    ReserveMore(Record.Vertices, NumVertices);
    ReserveMore(Record.TriangleGroups, NumVertices);
    ReserveMore(Record.Normals, NumVertices);
    ReserveMore(Record.Triangles, TriangleCapacity(Mesh));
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
    FNonFinitePositions NonFinite;
    const int32 MaterialIndex = static_cast<int32>(Mesh.mMaterialIndex);
    for (unsigned int Vertex = 0; Vertex < NumVertices; ++Vertex)
    {
        const FVector Position = Map.Point(Mesh.mVertices[Vertex]);
        if (!IsFinite(Position))
        {
            NonFinite.Mark(Vertex, NumVertices);
        }
        Record.Vertices.push_back(Position);
        Record.TriangleGroups.push_back(MaterialIndex);
        // A normal that is not finite is no normal: zero, which the mesh build recomputes.
        Record.Normals.push_back(bNormals && IsFinite(Mesh.mNormals[Vertex])
                                     ? Map.Normal(Mesh.mNormals[Vertex])
                                     : FVector3f(0, 0, 0));
        if (bUVs)
        {
            // V negated: the importer's V runs up the image, the renderer's down.
            const aiVector3D& UV = Mesh.mTextureCoords[0][Vertex];
            Record.UV0.push_back(std::isfinite(UV.x) && std::isfinite(UV.y)
                                     ? FVector2D(UV.x, -static_cast<double>(UV.y))
                                     : FVector2D(0, 0));
        }
        if (bColors)
        {
            const aiColor4D& Color = Mesh.mColors[0][Vertex];
            Record.VertexColors.push_back(FVector3f(Color.r, Color.g, Color.b));
        }
        if (bTangents)
        {
            const aiVector3D& Tangent = Mesh.mTangents[Vertex];
            Record.Tangents.push_back(FVector3f(Tangent.x, Tangent.y, Tangent.z));
        }
    }
    if (NonFinite.Any())
    {
        NonFinite.Replace(Record.Vertices, Base);
    }
    return AppendCopyTriangles(Mesh, static_cast<int32>(Base), Map.bMirrors, NonFinite, Record.Triangles);
}

int32 AppendTempDataCopy(const aiMesh& Mesh, const FMatrix& EngineCorrection, FMeshData& Record)
{
    Record.RelativeTransform = FTransform(EngineCorrection);
    const FAffineMap Map(EngineCorrection);

    const unsigned int NumVertices = Mesh.mVertices ? Mesh.mNumVertices : 0;
    const bool bNormals = Mesh.HasNormals();
    const bool bColors = Mesh.HasVertexColors(0);
    const bool bTangents = Mesh.HasTangentsAndBitangents();
    std::vector<FVector2D>* const UVSets[] = {&Record.UV0, &Record.UV1, &Record.UV2, &Record.UV3};
    const size_t Base = Record.Vertices.size();
    FNonFinitePositions NonFinite;
    for (unsigned int Vertex = 0; Vertex < NumVertices; ++Vertex)
    {
        const FVector Position = Map.Point(Mesh.mVertices[Vertex]);
        if (!IsFinite(Position))
        {
            NonFinite.Mark(Vertex, NumVertices);
        }
        Record.Vertices.push_back(Position);
        // Through the correction's inverse transpose, as the other record form: the file's own
        // normals would point elsewhere than the faces once the node and the turn move them.
        Record.Normals.push_back(bNormals && IsFinite(Mesh.mNormals[Vertex])
                                     ? FVector(Map.Normal(Mesh.mNormals[Vertex]))
                                     : FVector::ZeroVector);
        for (unsigned int Set = 0; Set < 4; ++Set)
        {
            if (Mesh.HasTextureCoords(Set))
            {
                const aiVector3D& UV = Mesh.mTextureCoords[Set][Vertex];
                UVSets[Set]->push_back(std::isfinite(UV.x) && std::isfinite(UV.y)
                                           ? FVector2D(UV.x, -static_cast<double>(UV.y))
                                           : FVector2D(0, 0));
            }
        }
        if (bColors)
        {
            const aiColor4D& Color = Mesh.mColors[0][Vertex];
            Record.VertexColors.push_back(FLinearColor(Color.r, Color.g, Color.b, Color.a));
        }
        if (bTangents)
        {
            const aiVector3D& Tangent = Mesh.mTangents[Vertex];
            Record.Tangents.push_back(FProcMeshTangent{FVector(Tangent.x, Tangent.y, Tangent.z), false});
        }
    }
    if (NonFinite.Any())
    {
        NonFinite.Replace(Record.Vertices, Base);
    }
    const size_t TrianglesBefore = Record.Triangles.size();
    const int32 Dropped =
        AppendCopyTriangles(Mesh, static_cast<int32>(Base), Map.bMirrors, NonFinite, Record.Triangles);
    if (Record.Triangles.size() > TrianglesBefore)
    {
        Record.MaterialIndex = static_cast<int32>(Mesh.mMaterialIndex);
    }
    return Dropped;
}

// The node's mesh slots into their records, in slot order, with one name line per slot. Counts the
// triangles dropped for non-finite positions per record into Dropped (sized like the records).
template <typename TRecord, typename TAppendCopy>
void AppendNodeMeshes(const aiScene* Scene, const aiNode* Node, const FMatrix& EngineCorrection,
                      std::vector<TRecord>& Records, std::vector<int32>& Dropped, TAppendCopy&& AppendCopy)
{
    for (unsigned int Slot = 0; Slot < Node->mNumMeshes; ++Slot)
    {
        unsigned int MeshIndex = 0;
        const aiMesh* Mesh = SlotMesh(Scene, Node, Slot, MeshIndex);
        if (!Mesh || MeshIndex >= Records.size())
        {
            continue;
        }
        UE_LOG(LogTemp, Warning, "FindMeshInfo. %s\n", FString(Node->mName.C_Str()));
        Dropped[MeshIndex] += AppendCopy(*Mesh, EngineCorrection, Records[MeshIndex]);
    }
}

void WarnNonFiniteDrops(const std::vector<int32>& Dropped)
{
    for (size_t Record = 0; Record < Dropped.size(); ++Record)
    {
        if (Dropped[Record] > 0)
        {
            UE_LOG(LogTemp, Warning,
                   "Runtime Mesh Loader: mesh record %d: %d triangles dropped (non-finite positions).",
                   static_cast<int32>(Record), Dropped[Record]);
        }
    }
}

void WalkIntoMeshInfos(const aiScene* Scene, const aiNode* Node, const aiMatrix4x4& NodeToRoot,
                       FReturnedData& OutResult, std::vector<int32>& Dropped)
{
    if (Node->mNumMeshes == 0)
    {
        return;
    }
    AppendNodeMeshes(Scene, Node, ToEngineMatrix(MeshInfoCorrection(NodeToRoot)), OutResult.MeshInfos,
                     Dropped, AppendMeshInfoCopy);
}

void WalkIntoTempData(const aiScene* Scene, const aiNode* Node, const aiMatrix4x4& NodeToRoot,
                      FTempData& OutResult, std::vector<int32>& Dropped)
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
    if (Node->mNumMeshes == 0)
    {
        return;
    }
    AppendNodeMeshes(Scene, Node, TempDataCorrection(NodeToRoot), OutResult.meshInfo, Dropped,
                     AppendTempDataCopy);
}
} // namespace

void FindMeshInfo(const aiScene* Scene, const aiNode* Node, FReturnedData& OutResult)
{
    std::vector<int32> Dropped(OutResult.MeshInfos.size(), 0);
    WalkIntoMeshInfos(Scene, Node, NodeToRootOf(Node), OutResult, Dropped);
    WarnNonFiniteDrops(Dropped);
}

void FindMeshInfo(const aiScene* Scene, const aiNode* Node, FTempData& OutResult)
{
    std::vector<int32> Dropped(OutResult.meshInfo.size(), 0);
    WalkIntoTempData(Scene, Node, NodeToRootOf(Node), OutResult, Dropped);
    WarnNonFiniteDrops(Dropped);
}

void SceneToMeshInfos(const aiScene* Scene, FReturnedData& OutResult)
{
    if (!HasMeshes(Scene))
    {
        return;
    }
    OutResult.MeshInfos.resize(Scene->mNumMeshes);
    std::vector<int32> Dropped(OutResult.MeshInfos.size(), 0);
    WalkNodes(Scene->mRootNode, [&](const aiNode* Node, const aiMatrix4x4& NodeToRoot)
              { WalkIntoMeshInfos(Scene, Node, NodeToRoot, OutResult, Dropped); });
    WarnNonFiniteDrops(Dropped);
    OutResult.bSuccess = true;
}

void SceneToTempData(const aiScene* Scene, FTempData& OutResult)
{
    if (!HasMeshes(Scene))
    {
        return;
    }
    OutResult.meshInfo.resize(Scene->mNumMeshes);
    std::vector<int32> Dropped(OutResult.meshInfo.size(), 0);
    WalkNodes(Scene->mRootNode, [&](const aiNode* Node, const aiMatrix4x4& NodeToRoot)
              { WalkIntoTempData(Scene, Node, NodeToRoot, OutResult, Dropped); });
    WarnNonFiniteDrops(Dropped);
    OutResult.MatNum = static_cast<int32>(Scene->mNumMaterials);
    OutResult.bSuccess = true;
}

int64 CountTriangles(const FReturnedData& Data)
{
    int64 Count = 0;
    for (const FMeshInfo2& Info : Data.MeshInfos)
    {
        Count += static_cast<int64>(Info.Triangles.size() / 3);
    }
    return Count;
}
