/*
 * Checks static mesh data that is put together by hand and the component that displays it.
 * MakeTwoSectionRenderData fills one LOD with positions, indices and two sections, and MakeMesh
 * wraps it with two material slots, one of them without a material. The mesh tests read bounds,
 * slots, index strides and tangents from that data. The component tests put material overrides on
 * top of the mesh's slots and follow its bounds through location, scale and the removal of the
 * mesh.
 */
#include "Components/StaticMeshComponent.h"
#include "Engine/StaticMesh.h"
#include "StaticMeshResources.h"

#include "Engine/World.h"
#include "GameFramework/Actor.h"
#include "Materials/Material.h"
#include "UObject/ObjectGlobals.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{
// Two triangles in two sections over a 200 x 100 x 10 box of four corners plus one raised point.
std::unique_ptr<FStaticMeshRenderData> MakeTwoSectionRenderData(bool bCPUAccess)
{
    auto RenderData = std::make_unique<FStaticMeshRenderData>();
    FStaticMeshLODResources& LOD = RenderData->LODResources.emplace_back();
    LOD.VertexBuffers.PositionVertexBuffer.Init(
        {FVector3f(-100, -50, 0), FVector3f(100, -50, 0), FVector3f(100, 50, 0), FVector3f(-100, 50, 10)},
        bCPUAccess);
    // Four vertices to match the positions, with one UV channel.
    LOD.VertexBuffers.StaticMeshVertexBuffer.Init(4, 1);
    LOD.IndexBuffer.SetIndices({0, 1, 2, 0, 2, 3}, EIndexBufferStride::AutoDetect);
    LOD.IndexBuffer.SetNeedsCPUAccess(bCPUAccess);
    // Material slot 0, first index 0, one triangle, vertices 0 to 2. The next section uses slot 1
    // and starts at index 3, after the three indices of this one.
    LOD.Sections.push_back({0, 0, 1, 0, 2});
    LOD.Sections.push_back({1, 3, 1, 0, 3});
    // Must follow the position Init, as the bounds come from LOD 0's vertices: (-100,-50,0) to
    // (100,50,10).
    RenderData->ComputeBoundsFromLOD0();
    return RenderData;
}

UStaticMesh* MakeMesh(bool bCPUAccess = true)
{
    UStaticMesh* Mesh = NewObject<UStaticMesh>(nullptr, "SM_Test", RF_Transient);
    // The mesh takes over the render data through the unique pointer, so tests reach it through
    // GetRenderData.
    Mesh->SetRenderData(MakeTwoSectionRenderData(bCPUAccess));
    FStaticMaterial Wood;
    Wood.MaterialInterface = UMaterial::GetDefaultMaterial(MD_Surface);
    Wood.MaterialSlotName = "Wood";
    FStaticMaterial Glass;
    // No material is assigned here, so the slot exists by name while GetMaterial(1) returns null.
    Glass.MaterialSlotName = "Glass";
    Mesh->SetStaticMaterials({Wood, Glass});
    return Mesh;
}
} // namespace

TEST(StaticMesh, SectionsBoundsAndSlots)
{
    UStaticMesh* Mesh = MakeMesh();
    ASSERT_TRUE(Mesh->HasValidRenderData());
    EXPECT_EQ(Mesh->GetNumLODs(), 1);
    EXPECT_EQ(Mesh->GetNumSections(0), 2);
    // Asking for a LOD that does not exist gives 0 sections.
    EXPECT_EQ(Mesh->GetNumSections(1), 0);
    EXPECT_EQ(Mesh->GetRenderData()->LODResources[0].GetNumTriangles(), 2);
    const FBox Box = Mesh->GetBoundingBox();
    EXPECT_EQ(Box.Min, FVector(-100, -50, 0));
    EXPECT_EQ(Box.Max, FVector(100, 50, 10));
    // The centre of the box, with Z halfway between 0 and 10.
    EXPECT_EQ(Mesh->GetBounds().Origin, FVector(0, 0, 5));
    EXPECT_EQ(Mesh->GetMaterialIndex("Glass"), 1);
    EXPECT_EQ(Mesh->GetMaterialIndex("Steel"), INDEX_NONE);
    EXPECT_EQ(Mesh->GetMaterial(0), UMaterial::GetDefaultMaterial(MD_Surface));
    // A null result has two causes: slot 1 exists without a material, while 2 and -1 are out of
    // range. Callers cannot tell them apart from the return value.
    EXPECT_EQ(Mesh->GetMaterial(1), nullptr);
    EXPECT_EQ(Mesh->GetMaterial(2), nullptr);
    EXPECT_EQ(Mesh->GetMaterial(-1), nullptr);

    UStaticMesh* Unbuilt = NewObject<UStaticMesh>();
    EXPECT_FALSE(Unbuilt->HasValidRenderData());
    EXPECT_EQ(Unbuilt->GetBounds().BoxExtent, FVector::ZeroVector);
}

TEST(StaticMesh, IndexBufferStrideAndCPUCopy)
{
    struct FCase
    {
        const char* Name;
        std::vector<uint32> Indices;
        EIndexBufferStride Stride;
        // Auto detection goes by the largest index: 65535 still fits in 16 bits and 70000 does
        // not. A forced 16-bit stride gives way to 32 bits when an index would be cut off.
        bool bExpect32;
    };
    const FCase Cases[] = {
        {"auto small", {0, 1, 2}, EIndexBufferStride::AutoDetect, false},
        {"auto large", {0, 1, 70000}, EIndexBufferStride::AutoDetect, true},
        {"largest 16-bit", {0, 1, 65535}, EIndexBufferStride::AutoDetect, false},
        {"forced 32", {0, 1, 2}, EIndexBufferStride::Force32Bit, true},
        {"forced 16 cannot narrow", {0, 1, 70000}, EIndexBufferStride::Force16Bit, true},
        {"empty", {}, EIndexBufferStride::AutoDetect, false},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        FRawStaticIndexBuffer Buffer;
        Buffer.SetIndices(Case.Indices, Case.Stride);
        EXPECT_EQ(Buffer.Is32Bit(), Case.bExpect32);
        ASSERT_EQ(Buffer.GetNumIndices(), static_cast<int32>(Case.Indices.size()));
        // Three indices take 6 bytes at 16 bits or 12 at 32 bits, and an empty buffer takes 0.
        EXPECT_EQ(Buffer.GetIndexDataSize(),
                  static_cast<int64>(Case.Indices.size() * (Case.bExpect32 ? 4 : 2)));
        std::vector<uint32> Copy;
        Buffer.GetCopy(Copy);
        EXPECT_EQ(Copy, Case.Indices);
        // Just the stream that matches the stride is available. For an empty buffer both are null,
        // so a null stream alone does not reveal the stride.
        EXPECT_EQ(Buffer.AccessStream32() != nullptr, Case.bExpect32 && !Case.Indices.empty());
        EXPECT_EQ(Buffer.AccessStream16() != nullptr, !Case.bExpect32 && !Case.Indices.empty());
    }

    // Without a CPU copy game code sees nothing, while the renderer still reads every index.
    UStaticMesh* Mesh = MakeMesh(false);
    const FStaticMeshLODResources& LOD = Mesh->GetRenderData()->LODResources[0];
    EXPECT_FALSE(LOD.IndexBuffer.HasCPUCopy());
    // The size describes the CPU copy and drops to 0 with it, while GetNumIndices still reports 6.
    // Do not derive one from the other.
    EXPECT_EQ(LOD.IndexBuffer.GetIndexDataSize(), 0);
    EXPECT_EQ(LOD.IndexBuffer.AccessStream16(), nullptr);
    EXPECT_EQ(LOD.IndexBuffer.GetNumIndices(), 6);
    // The last entry of 0,1,2,0,2,3.
    EXPECT_EQ(LOD.IndexBuffer.GetIndex(5), 3u);
    EXPECT_EQ(LOD.VertexBuffers.PositionVertexBuffer.GetVertexData(), nullptr);
    EXPECT_EQ(LOD.VertexBuffers.PositionVertexBuffer.VertexPosition(3), FVector3f(-100, 50, 10));
}

TEST(StaticMesh, TangentBasisKeepsItsHandedness)
{
    FStaticMeshVertexBuffer Buffer;
    Buffer.Init(2, 2);
    const FVector3f X(1, 0, 0), Y(0, 1, 0), Z(0, 0, 1);
    Buffer.SetVertexTangents(0, X, Y, Z);
    // Vertex 1 gets a mirrored basis. Y is read back as Z ^ X times a sign, so losing the sign
    // would make both vertices return (0,1,0).
    Buffer.SetVertexTangents(1, X, Y * -1.f, Z);
    EXPECT_EQ(Buffer.VertexTangentY(0), (Z ^ X));
    EXPECT_EQ(Buffer.VertexTangentY(1), (Z ^ X) * -1.f);
    Buffer.SetVertexUV(1, 1, FVector2f(0.25f, 0.75f));
    EXPECT_EQ(Buffer.GetVertexUV(1, 1), FVector2f(0.25f, 0.75f));
    // Writing channel 1 must leave channel 0 of the same vertex at its initial zero.
    EXPECT_EQ(Buffer.GetVertexUV(1, 0), FVector2f(0, 0));
}

TEST(StaticMeshComponent, MaterialsOverrideMeshSlots)
{
    UStaticMesh* Mesh = MakeMesh();
    UStaticMeshComponent* Component = NewObject<UStaticMeshComponent>();
    EXPECT_EQ(Component->GetNumMaterials(), 0);
    EXPECT_TRUE(Component->SetStaticMesh(Mesh));
    // The return value tells whether the mesh changed, so setting the same one again gives false.
    EXPECT_FALSE(Component->SetStaticMesh(Mesh));
    EXPECT_EQ(Component->GetNumMaterials(), 2);
    EXPECT_EQ(Component->GetMaterial(0), Mesh->GetMaterial(0));

    UMaterial* Red = NewObject<UMaterial>();
    // Setting the material of section 1's slot changes every section that uses the slot.
    const int32 Slot = Mesh->GetRenderData()->LODResources[0].Sections[1].MaterialIndex;
    Component->SetMaterial(Slot, Red);
    EXPECT_EQ(Component->GetMaterial(1), Red);
    EXPECT_EQ(Component->GetMaterial(0), Mesh->GetMaterial(0)) << "slot 0 still shows the mesh's material";
    Component->SetMaterialByName("Wood", Red);
    EXPECT_EQ(Component->GetMaterial(0), Red);
    // An unknown slot name and a negative index are both ignored, and the count stays at the
    // mesh's two slots.
    Component->SetMaterialByName("Steel", nullptr);
    Component->SetMaterial(-1, nullptr);
    EXPECT_EQ(Component->GetNumMaterials(), 2);
    // An index past the mesh's slots is accepted and extends the count to 4 + 1 = 5.
    Component->SetMaterial(4, Red);
    EXPECT_EQ(Component->GetNumMaterials(), 5);

    std::vector<UMaterialInterface*> Used;
    Component->GetUsedMaterials(Used);
    // Slots 0, 1 and 4 hold Red, while 2 and 3 have no material. The list leaves out duplicates
    // and nulls, so one entry remains.
    EXPECT_EQ(Used, std::vector<UMaterialInterface*>{Red});
    EXPECT_EQ(Component->GetMaterialSlotNames(), (std::vector<FString>{"Wood", "Glass"}));
}

TEST(StaticMeshComponent, BoundsFollowMeshAndTransform)
{
    UWorld* World = UWorld::CreateWorld(EWorldType::Game, "MeshBounds");
    AActor* Actor = World->SpawnActor<AActor>();
    ASSERT_NE(Actor, nullptr);
    UStaticMeshComponent* Component = NewObject<UStaticMeshComponent>(Actor);
    Actor->SetRootComponent(Component);
    Component->RegisterComponent();
    Component->SetStaticMesh(MakeMesh());
    Component->SetWorldLocation(FVector(1000, 0, 0));
    // The mesh's own centre (0,0,5) moved by 1000 along X. The extent is half the box size, so 200
    // x 100 x 10 gives (100,50,5), and scale 2 doubles it.
    EXPECT_EQ(Component->GetBounds().Origin, FVector(1000, 0, 5));
    EXPECT_EQ(Component->GetBounds().BoxExtent, FVector(100, 50, 5));
    Component->SetWorldScale3D(FVector(2, 2, 2));
    EXPECT_EQ(Component->GetBounds().BoxExtent, FVector(200, 100, 10));
    Component->SetStaticMesh(nullptr);
    EXPECT_EQ(Component->GetBounds().BoxExtent, FVector::ZeroVector);
    // This world was created directly and not through a scope object, so the test has to clean it
    // up itself.
    World->CleanupWorld();
}
