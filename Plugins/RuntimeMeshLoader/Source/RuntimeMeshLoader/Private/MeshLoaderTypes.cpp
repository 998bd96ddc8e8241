/*
 * Describes the loader's data types to the reflection system, so scripts can read and write their
 * fields, and prints short summaries of them to a stream. Registration ties each script-visible
 * name to a member pointer, with one set of flags for all fields. The printers show array sizes
 * instead of contents, and the one for a whole result calls the one for a single record.
 */
#include "MeshLoaderTypes.h"

#include "UObject/ReflectionBuilder.h"

#include <ostream>

namespace
{
// Shared by every property below, so a change here alters the access of all of them.
constexpr EPropertyFlags FieldFlags = EPropertyFlags::Edit | EPropertyFlags::ScriptReadWrite;
}

// Scripts see these names as text; LoadMesh's registered default "Absolute" relies on the first
// one.
VELMORA_REGISTER_ENUM(EPathType, "RuntimeMeshLoader")
{
    Enum.Value("Absolute", EPathType::Absolute).Value("Relative", EPathType::Relative);
}

// Registered in its owner's package so scripts see it where they expect it.
VELMORA_REGISTER_STRUCT(FProcMeshTangent, "ProceduralMeshComponent")
{
    Struct.Property("TangentX", &FProcMeshTangent::TangentX, FieldFlags)
        .Property("bFlipTangentY", &FProcMeshTangent::bFlipTangentY, FieldFlags);
}

// TriangleGroups holds the material index once per vertex, despite its name, so it runs parallel
// to Vertices and not to Triangles.
VELMORA_REGISTER_STRUCT(FMeshInfo2, "RuntimeMeshLoader")
{
    Struct.Property("Vertices", &FMeshInfo2::Vertices, FieldFlags)
        .Property("Triangles", &FMeshInfo2::Triangles, FieldFlags)
        .Property("TriangleGroups", &FMeshInfo2::TriangleGroups, FieldFlags)
        .Property("Normals", &FMeshInfo2::Normals, FieldFlags)
        .Property("UV0", &FMeshInfo2::UV0, FieldFlags)
        .Property("VertexColors", &FMeshInfo2::VertexColors, FieldFlags)
        .Property("Tangents", &FMeshInfo2::Tangents, FieldFlags)
        .Property("RelativeTransform", &FMeshInfo2::RelativeTransform, FieldFlags);
}

VELMORA_REGISTER_STRUCT(FReturnedData, "RuntimeMeshLoader")
{
    Struct.Property("bSuccess", &FReturnedData::bSuccess, FieldFlags)
        .Property("MeshInfos", &FReturnedData::MeshInfos, FieldFlags);
}

// Unlike FMeshInfo2, a record carries a single MaterialIndex for all its triangles, and up to four
// UV sets.
VELMORA_REGISTER_STRUCT(FMeshData, "RuntimeMeshLoader")
{
    Struct.Property("Vertices", &FMeshData::Vertices, FieldFlags)
        .Property("Triangles", &FMeshData::Triangles, FieldFlags)
        .Property("Normals", &FMeshData::Normals, FieldFlags)
        .Property("UV0", &FMeshData::UV0, FieldFlags)
        .Property("UV1", &FMeshData::UV1, FieldFlags)
        .Property("UV2", &FMeshData::UV2, FieldFlags)
        .Property("UV3", &FMeshData::UV3, FieldFlags)
        .Property("VertexColors", &FMeshData::VertexColors, FieldFlags)
        .Property("Tangents", &FMeshData::Tangents, FieldFlags)
        .Property("RelativeTransform", &FMeshData::RelativeTransform, FieldFlags)
        .Property("MaterialIndex", &FMeshData::MaterialIndex, FieldFlags);
}

// MatNum is the scene's material count, which can exceed the number of materials the records use.
VELMORA_REGISTER_STRUCT(FTempData, "RuntimeMeshLoader")
{
    Struct.Property("bSuccess", &FTempData::bSuccess, FieldFlags)
        .Property("meshInfo", &FTempData::meshInfo, FieldFlags)
        .Property("MatNum", &FTempData::MatNum, FieldFlags);
}

// Triangles is the number of indices, not of faces: a quad of 4 vertices and 2 triangles prints
// Vertices=4, Triangles=6.
void PrintTo(const FMeshInfo2& Info, std::ostream* Stream)
{
    *Stream << "FMeshInfo2{Vertices=" << Info.Vertices.size() << ", Triangles=" << Info.Triangles.size()
            << ", TriangleGroups=" << Info.TriangleGroups.size() << ", Normals=" << Info.Normals.size()
            << ", UV0=" << Info.UV0.size() << ", VertexColors=" << Info.VertexColors.size()
            << ", Tangents=" << Info.Tangents.size() << "}";
}

void PrintTo(const FReturnedData& Data, std::ostream* Stream)
{
    *Stream << "FReturnedData{bSuccess=" << Data.bSuccess << ", MeshInfos=[";
    // A space follows each record, the last one included; an empty result prints "MeshInfos=[]".
    for (const FMeshInfo2& Info : Data.MeshInfos)
    {
        PrintTo(Info, Stream);
        *Stream << " ";
    }
    *Stream << "]}";
}

// MaterialIndex is printed as its value, while the arrays appear as sizes.
void PrintTo(const FMeshData& Data, std::ostream* Stream)
{
    *Stream << "FMeshData{Vertices=" << Data.Vertices.size() << ", Triangles=" << Data.Triangles.size()
            << ", Normals=" << Data.Normals.size() << ", UV0=" << Data.UV0.size()
            << ", UV1=" << Data.UV1.size() << ", VertexColors=" << Data.VertexColors.size()
            << ", Tangents=" << Data.Tangents.size() << ", MaterialIndex=" << Data.MaterialIndex << "}";
}
