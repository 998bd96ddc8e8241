// Imported meshes drawn by the renderer: every part faces out under a one-sided material, a
// texture shows the right way up on both roads, and a material set on a slot reaches its section.
// The static mesh's LOD 0 is handed to the renderer as the renderer bridge does (positions,
// normals, UV channel 0, indices, sections by material slot).
#include "LoaderBPFunctionLibrary.h"
#include "MeshBuildTasks.h"

#include "MeshFixtureFiles.h"
#include "MeshTestScenes.h"

#include "Engine/StaticMesh.h"
#include "Logging/LogCapture.h"
#include "Math/IntRect.h"
#include "Scene.h"
#include "SceneRenderer.h"
#include "SceneView.h"
#include "SceneViewMatrices.h"
#include "SceneViewState.h"
#include "StaticMeshResources.h"
#include "UObject/GarbageCollection.h"
#include "UObject/ObjectGlobals.h"

#include <assimp/Importer.hpp>
#include <assimp/material.h>
#include <assimp/scene.h>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace
{
constexpr int32 ImageSize = 64;

FMeshPrimitiveDesc PrimitiveOf(const UStaticMesh& Mesh, const std::vector<FRenderMaterial>& SlotMaterials)
{
    const FStaticMeshLODResources& LOD = Mesh.GetRenderData()->LODResources[0];
    const FPositionVertexBuffer& Positions = LOD.VertexBuffers.PositionVertexBuffer;
    const FStaticMeshVertexBuffer& Attributes = LOD.VertexBuffers.StaticMeshVertexBuffer;
    FMeshPrimitiveDesc Desc;
    for (uint32 Vertex = 0; Vertex < Positions.GetNumVertices(); ++Vertex)
    {
        Desc.Positions.push_back(Positions.VertexPosition(Vertex));
        Desc.Normals.push_back(Attributes.VertexTangentZ(Vertex));
        Desc.UVs.push_back(Attributes.GetNumTexCoords() > 0 ? Attributes.GetVertexUV(Vertex, 0) : FVector2f(0, 0));
    }
    for (int32 Index = 0; Index < LOD.IndexBuffer.GetNumIndices(); ++Index)
    {
        Desc.Indices.push_back(LOD.IndexBuffer.GetIndex(static_cast<uint32>(Index)));
    }
    for (const FStaticMeshSection& Section : LOD.Sections)
    {
        Desc.Sections.push_back({Section.FirstIndex, Section.NumTriangles, Section.MaterialIndex});
    }
    Desc.Materials = SlotMaterials;
    return Desc;
}

// One frame per call folded into the history; a few settle a plain sky-lit scene.
FRenderImage RenderFromMinusX(const FMeshPrimitiveDesc& Primitive, double Distance)
{
    FScene Scene;
    FString Error;
    EXPECT_NE(Scene.AddPrimitive(Primitive, &Error), 0u) << Error;
    FSceneEnvironment Sky;
    Sky.Type = EEnvironmentType::SkyLight;
    Sky.Color = FLinearColor::White;
    Scene.SetEnvironment(Sky);

    FSceneViewFamily Family;
    FSceneView View;
    FSceneViewState State;
    FRenderImage Target;
    Family.TargetSize = FIntPoint(ImageSize, ImageSize);
    Family.RenderTarget = &Target;
    Family.Views = {&View};
    View.Family = &Family;
    View.State = &State;
    View.ViewLocation = FVector(-Distance, 0, 0);
    View.ViewRotation = FRotator(0, 0, 0); // looking along +X, +Y to the right, +Z up
    View.UnscaledViewRect = FIntRect(0, 0, ImageSize, ImageSize);
    View.ProjectionMatrix =
        MakeReversedZPerspectiveMatrix(60.0 * 3.14159265358979323846 / 360.0, ImageSize, ImageSize, 0.01);
    FRenderImage Color;
    for (int32 Frame = 0; Frame < 8; ++Frame)
    {
        RenderHybridView(Scene, View, ESceneRenderTechnique::RayTracing, Color);
    }
    return Color;
}

// The pixel where the point (0, Y, Z) of the plane x = 0 shows, for the camera above.
FLinearColor PixelAt(const FRenderImage& Image, double Distance, double Y, double Z)
{
    const double Focal = (ImageSize / 2.0) / std::tan(30.0 * 3.14159265358979323846 / 180.0);
    const int32 Column = static_cast<int32>(std::floor(ImageSize / 2.0 + Focal * Y / Distance));
    const int32 Row = static_cast<int32>(std::floor(ImageSize / 2.0 - Focal * Z / Distance));
    return Image.At(Column, Row);
}

bool IsMostly(const FLinearColor& Pixel, int32 Channel)
{
    const float Values[3] = {Pixel.R, Pixel.G, Pixel.B};
    for (int32 Other = 0; Other < 3; ++Other)
    {
        if (Other != Channel && !(Values[Channel] > 2.0f * Values[Other] + 0.05f))
        {
            return false;
        }
    }
    return true;
}

FRenderMaterial Emissive(const FLinearColor& Color, bool bTwoSided)
{
    FRenderMaterial Material;
    Material.BaseColor = FLinearColor::Black;
    Material.Emissive = Color;
    Material.bTwoSided = bTwoSided;
    return Material;
}

// The two roads from a file to a static mesh.
UStaticMesh* ThroughRecords(const FString& Path)
{
    FReturnedData Records = ULoaderBPFunctionLibrary::LoadMesh(Path);
    EXPECT_TRUE(Records.bSuccess);
    UStaticMesh* Mesh = NewObject<UStaticMesh>(nullptr, FString(), RF_Transient);
    ULoaderBPFunctionLibrary::MeshInfoConverStaticMesh(Records, Mesh, true);
    return Mesh;
}

UStaticMesh* ThroughImport(const FString& Path)
{
    UStaticMesh* Mesh = NewObject<UStaticMesh>(nullptr, FString(), RF_Transient);
    ULoaderBPFunctionLibrary::ImportMeshByPath(Path, Mesh, true);
    return Mesh;
}

struct FRoad
{
    const char* Name;
    UStaticMesh* (*Build)(const FString&);
};
const FRoad Roads[] = {{"records", ThroughRecords}, {"file import", ThroughImport}};

class MeshImportRendering : public ::testing::Test
{
protected:
    void SetUp() override { ResetMeshBuildTasks(); }
    void TearDown() override
    {
        ResetMeshBuildTasks();
        CollectGarbage();
    }
    FTestFolder Folder;
    FScopedLogCapture Quiet;
};
} // namespace

TEST_F(MeshImportRendering, OneSidedMaterialShowsEveryPartFromOutside)
{
    // Two copies of a quad that faces the camera, the upper one mirrored within its plane: with a
    // one-sided material both must show, not the sky behind them.
    FGltfMesh Quad;
    Quad.Positions = {{0, -1, -1}, {0, -1, 1}, {0, 1, 1}, {0, 1, -1}};
    Quad.Normals = {{-1, 0, 0}, {-1, 0, 0}, {-1, 0, 0}, {-1, 0, 0}};
    Quad.Indices = {0, 1, 2, 0, 2, 3};
    std::vector<FGltfNode> Nodes(2);
    Nodes[0].Name = "Plain";
    Nodes[0].Translation = FVector(0, 0, -2);
    Nodes[0].Mesh = 0;
    Nodes[1].Name = "Mirrored";
    Nodes[1].Translation = FVector(0, 0, 2);
    Nodes[1].Scale = FVector(1, 1, -1);
    Nodes[1].Mesh = 0;
    const FString Path = Folder.Write("mirrored.gltf", MakeGltf({Quad}, Nodes, {0, 1}));
    constexpr double Distance = 10.0;
    for (const FRoad& Road : Roads)
    {
        SCOPED_TRACE(Road.Name);
        UStaticMesh* Mesh = Road.Build(Path);
        ASSERT_TRUE(Mesh->HasValidRenderData());
        const FRenderImage Image =
            RenderFromMinusX(PrimitiveOf(*Mesh, std::vector<FRenderMaterial>(4, Emissive(FLinearColor(0, 1, 0), false))),
                             Distance);
        // Record Z is the file's Z mirrored by the import: the copies sit at Z = 2 and Z = -2.
        for (const double Z : {2.0, -2.0})
        {
            SCOPED_TRACE(Z);
            const FLinearColor Pixel = PixelAt(Image, Distance, 0.0, Z);
            EXPECT_TRUE(IsMostly(Pixel, 1)) << "a part shows its back: " << Pixel.R << " " << Pixel.G << " " << Pixel.B;
        }
        // The sky shows between them.
        EXPECT_FALSE(IsMostly(PixelAt(Image, Distance, 0.0, 0.0), 1));
    }
}

TEST_F(MeshImportRendering, TextureShowsTheRightWayUpOnBothRoads)
{
    // A quad standing in the file's plane x = 0, its top (z = 1) at the texture's top (v = 1),
    // and u running along the camera's right; the texture's top half is red, the bottom green.
    const FString Path = Folder.Write("textured.obj", "v 0 1 -1\nv 0 -1 -1\nv 0 -1 1\nv 0 1 1\n"
                                                     "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\n"
                                                     "f 1/1 2/2 3/3 4/4\n");
    auto Texture = std::make_shared<FRenderTexture>();
    Texture->Width = 4;
    Texture->Height = 8;
    Texture->bSRGB = false;
    for (int32 Row = 0; Row < Texture->Height; ++Row)
    {
        for (int32 Col = 0; Col < Texture->Width; ++Col)
        {
            // Row 0 is the image's top.
            const bool bTop = Row < Texture->Height / 2;
            Texture->Bytes.insert(Texture->Bytes.end(), {uint8(bTop ? 255 : 0), uint8(bTop ? 0 : 255), 0, 255});
        }
    }
    ASSERT_TRUE(Texture->IsValid());
    FRenderMaterial Textured;
    Textured.BaseColor = FLinearColor::White;
    Textured.BaseColorTexture = Texture;
    Textured.bTwoSided = true;
    constexpr double Distance = 5.0;
    for (const FRoad& Road : Roads)
    {
        SCOPED_TRACE(Road.Name);
        UStaticMesh* Mesh = Road.Build(Path);
        ASSERT_TRUE(Mesh->HasValidRenderData());
        const FRenderImage Image = RenderFromMinusX(PrimitiveOf(*Mesh, std::vector<FRenderMaterial>(4, Textured)), Distance);
        const FLinearColor Top = PixelAt(Image, Distance, 0.0, 0.5);
        const FLinearColor Bottom = PixelAt(Image, Distance, 0.0, -0.5);
        EXPECT_TRUE(IsMostly(Top, 0)) << "top " << Top.R << " " << Top.G << " " << Top.B;
        EXPECT_TRUE(IsMostly(Bottom, 1)) << "bottom " << Bottom.R << " " << Bottom.G << " " << Bottom.B;
    }
}

TEST_F(MeshImportRendering, AMaterialSetOnASlotReachesItsSection)
{
    Folder.Write("one.mtl", "newmtl Paint\nKd 1 0 0\nnewmtl Wood\nKd 0.5 0.3 0.1\n");
    const FString Path =
        Folder.Write("one.obj", "mtllib one.mtl\nv 0 -1 -1\nv 0 1 -1\nv 0 1 1\nv 0 -1 1\nusemtl Wood\nf 1 2 3 4\n");
    // Slot m is the file's material m: find Wood's index as the importer numbers it.
    Assimp::Importer Importer;
    const aiScene* Scene = Importer.ReadFile(Path, 0);
    ASSERT_NE(Scene, nullptr);
    int32 Wood = -1;
    for (unsigned int Material = 0; Material < Scene->mNumMaterials; ++Material)
    {
        aiString Name;
        Scene->mMaterials[Material]->Get(AI_MATKEY_NAME, Name);
        if (std::string(Name.C_Str()) == "Wood")
        {
            Wood = static_cast<int32>(Material);
        }
    }
    ASSERT_GE(Wood, 0);
    constexpr double Distance = 5.0;
    for (const FRoad& Road : Roads)
    {
        SCOPED_TRACE(Road.Name);
        UStaticMesh* Mesh = Road.Build(Path);
        ASSERT_TRUE(Mesh->HasValidRenderData());
        const size_t NumSlots = Mesh->GetStaticMaterials().size();
        ASSERT_GT(NumSlots, static_cast<size_t>(Wood));
        for (size_t Slot = 0; Slot < NumSlots; ++Slot)
        {
            SCOPED_TRACE(Slot);
            std::vector<FRenderMaterial> Slots(NumSlots, Emissive(FLinearColor(0, 0, 1), true));
            Slots[Slot] = Emissive(FLinearColor(1, 0, 0), true);
            const FLinearColor Pixel = PixelAt(RenderFromMinusX(PrimitiveOf(*Mesh, Slots), Distance), Distance, 0, 0);
            // Only the Wood slot changes what the quad shows.
            EXPECT_EQ(IsMostly(Pixel, 0), static_cast<int32>(Slot) == Wood)
                << Pixel.R << " " << Pixel.G << " " << Pixel.B;
            EXPECT_EQ(IsMostly(Pixel, 2), static_cast<int32>(Slot) != Wood);
        }
    }
}
