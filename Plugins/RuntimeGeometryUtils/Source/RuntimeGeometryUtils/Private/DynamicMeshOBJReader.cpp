#include "DynamicMeshOBJReader.h"

#include "DynamicMesh/DynamicMesh3.h"
#include "DynamicMesh/DynamicMeshAttributeSet.h"
#include "Math/Vector.h"
#include "Math/Vector2D.h"

#include <tiny_obj_loader.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace
{
// Element ids of one triangle's corners when all three name existing elements; the overlay itself
// refuses repeated ids.
template <typename TOverlay>
void SetTriangleElements(TOverlay* Overlay, int32 TriangleID, int32 A, int32 B, int32 C)
{
    if (!Overlay)
    {
        return;
    }
    const int32 Count = Overlay->ElementCount();
    if (A < 0 || B < 0 || C < 0 || A >= Count || B >= Count || C >= Count)
    {
        return;
    }
    Overlay->SetTriangle(TriangleID, FIndex3i(A, B, C));
}
// Blanks every "vw" (skin weight) line, keeping the line breaks so the loader's line numbers stay
// the same. Skin weights are never used here, and the loader casts their joint values to int
// without a range check. Lines end at CR, LF or CR LF, as the loader splits them.
std::string WithoutSkinWeights(const std::string& Text)
{
    std::string Out;
    Out.reserve(Text.size());
    size_t Start = 0;
    while (Start < Text.size())
    {
        size_t End = Text.find_first_of("\r\n", Start);
        if (End == std::string::npos)
        {
            End = Text.size();
        }
        size_t Token = Start;
        while (Token < End && (Text[Token] == ' ' || Text[Token] == '\t'))
        {
            ++Token;
        }
        const bool bSkinWeight = End - Token >= 3 && Text[Token] == 'v' && Text[Token + 1] == 'w' &&
                                 (Text[Token + 2] == ' ' || Text[Token + 2] == '\t');
        if (!bSkinWeight)
        {
            Out.append(Text, Start, End - Start);
        }
        // The break itself: CR LF counts as one.
        size_t Next = End;
        if (Next < Text.size() && Text[Next] == '\r')
        {
            ++Next;
        }
        if (Next < Text.size() && Text[Next] == '\n' && (Next == End || Text[End] == '\r'))
        {
            ++Next;
        }
        Out.append(Text, End, Next - End);
        Start = Next;
    }
    return Out;
}
} // namespace

bool LoadObjIntoDynamicMesh(const FString& Path, FDynamicMesh3& Mesh, bool bNormals, bool bTexCoords,
                            bool bVertexColors, bool bReverseOrientation, int32* OutRefusedTriangles)
{
    if (OutRefusedTriangles)
    {
        *OutRefusedTriangles = 0;
    }
    // The loader's stream opens a folder without complaint and reads it as an empty file; that is
    // no mesh file, so it fails here rather than as an empty success.
    std::error_code StatusError;
    if (!std::filesystem::is_regular_file(std::filesystem::u8path(Path), StatusError))
    {
        return false;
    }

    tinyobj::attrib_t Attributes;
    std::vector<tinyobj::shape_t> Shapes;
    std::vector<tinyobj::material_t> Materials;
    std::string Warnings;
    std::string Errors;
    // FString is UTF-8 already, which is what the narrow file stream takes on this platform.
    std::ifstream File(Path.c_str(), std::ios::binary);
    if (!File)
    {
        return false;
    }
    const std::string Text((std::istreambuf_iterator<char>(File)), std::istreambuf_iterator<char>());
    if (File.bad())
    {
        return false;
    }
    std::istringstream Filtered(WithoutSkinWeights(Text));
    // No material base folder: "mtllib" names are looked up as written.
    tinyobj::MaterialFileReader MaterialReader("");
    const bool bLoaded =
        tinyobj::LoadObj(&Attributes, &Shapes, &Materials, &Warnings, &Errors, &Filtered, &MaterialReader,
                         /*triangulate=*/true, /*default_vcols_fallback=*/true);
    if (!bLoaded)
    {
        return false;
    }

    const size_t NumPositions = Attributes.vertices.size() / 3;
    for (size_t Vertex = 0; Vertex < NumPositions; ++Vertex)
    {
        Mesh.AppendVertex(FVector(Attributes.vertices[3 * Vertex], Attributes.vertices[3 * Vertex + 1],
                                  Attributes.vertices[3 * Vertex + 2]));
    }

    if (bVertexColors)
    {
        Mesh.EnableVertexColors(FVector3f(0, 0, 0));
        const size_t NumColors = std::min(NumPositions, Attributes.colors.size() / 3);
        for (size_t Vertex = 0; Vertex < NumColors; ++Vertex)
        {
            Mesh.SetVertexColor(static_cast<int32>(Vertex),
                                FVector3f(Attributes.colors[3 * Vertex], Attributes.colors[3 * Vertex + 1],
                                          Attributes.colors[3 * Vertex + 2]));
        }
    }

    FDynamicMeshNormalOverlay* Normals = nullptr;
    FDynamicMeshUVOverlay* UVs = nullptr;
    if (bNormals || bTexCoords)
    {
        Mesh.EnableAttributes();
        Normals = bNormals ? Mesh.Attributes()->PrimaryNormals() : nullptr;
        UVs = bTexCoords ? Mesh.Attributes()->PrimaryUV() : nullptr;
    }
    if (Normals)
    {
        for (size_t Normal = 0; Normal + 2 < Attributes.normals.size(); Normal += 3)
        {
            Normals->AppendElement(FVector3f(Attributes.normals[Normal], Attributes.normals[Normal + 1],
                                             Attributes.normals[Normal + 2]));
        }
    }
    if (UVs)
    {
        for (size_t Coord = 0; Coord + 1 < Attributes.texcoords.size(); Coord += 2)
        {
            UVs->AppendElement(FVector2f(Attributes.texcoords[Coord], Attributes.texcoords[Coord + 1]));
        }
    }

    for (const tinyobj::shape_t& Shape : Shapes)
    {
        const std::vector<tinyobj::index_t>& Corners = Shape.mesh.indices;
        size_t FaceStart = 0;
        for (const unsigned char FaceCorners : Shape.mesh.num_face_vertices)
        {
            const size_t NumCorners = FaceCorners;
            if (FaceStart + NumCorners > Corners.size())
            {
                break;
            }
            for (size_t Fan = 1; NumCorners >= 3 && Fan + 1 < NumCorners; ++Fan)
            {
                const tinyobj::index_t& A = Corners[FaceStart];
                const tinyobj::index_t& B = Corners[FaceStart + Fan];
                const tinyobj::index_t& C = Corners[FaceStart + Fan + 1];
                const int32 TriangleID =
                    Mesh.AppendTriangle(A.vertex_index, B.vertex_index, C.vertex_index, 0);
                if (TriangleID < 0)
                {
                    if (OutRefusedTriangles)
                    {
                        ++*OutRefusedTriangles;
                    }
                    continue;
                }
                SetTriangleElements(Normals, TriangleID, A.normal_index, B.normal_index, C.normal_index);
                SetTriangleElements(UVs, TriangleID, A.texcoord_index, B.texcoord_index, C.texcoord_index);
            }
            FaceStart += NumCorners;
        }
    }

    if (bReverseOrientation)
    {
        Mesh.ReverseOrientation(true);
    }
    return true;
}
