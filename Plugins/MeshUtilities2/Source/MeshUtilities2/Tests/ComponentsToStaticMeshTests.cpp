/*
 * Checks how mesh components are gathered into one raw mesh per level of detail, and how that
 * result becomes a static mesh in a package. Small builders make meshes from a single known
 * triangle whose UVs, colours and slots reveal where each gathered wedge came from. Geometry is
 * checked by calling GatherComponentMeshes directly, while packaging and refusals go through the
 * module's ConvertComponentsToStaticMesh. Components are held by strong pointers inside each test,
 * and the fixture collects garbage once those are gone.
 */
#include "ComponentsToStaticMesh.h"
#include "MeshUtilities2Module.h"

#include "Components/InstancedStaticMeshComponent.h"
#include "Components/StaticMeshComponent.h"
#include "Engine/StaticMesh.h"
#include "Materials/Material.h"
#include "Math/Quat.h"
#include "StaticMeshResources.h"
#include "UObject/GarbageCollection.h"
#include "UObject/ObjectGlobals.h"
#include "UObject/Package.h"
#include "UObject/StrongObjectPtr.h"

#include <cmath>
#include <gtest/gtest.h>
#include <numbers>

namespace
{
// One triangle, corners (0,0,0) (1,0,0) (0,1,0), in Sections sections of one triangle each (the
// triangle repeated), slot s for section s; UVs and optionally colours.
FStaticMeshLODResources MakeTriangleLOD(int32 Sections, bool bColors, float Tag)
{
    // Tag is stored as U of channel 0 and the vertex number as V, so a gathered wedge shows which
    // source level it was copied from.
    FStaticMeshLODResources LOD;
    LOD.VertexBuffers.PositionVertexBuffer.Init({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    // Three vertices with two UV channels; the gathering test relies on there being no third.
    LOD.VertexBuffers.StaticMeshVertexBuffer.Init(3, 2);
    for (uint32 V = 0; V < 3; ++V)
    {
        LOD.VertexBuffers.StaticMeshVertexBuffer.SetVertexTangents(V, {1, 0, 0}, {0, 1, 0}, {0, 0, 1});
        LOD.VertexBuffers.StaticMeshVertexBuffer.SetVertexUV(V, 0, {Tag, static_cast<float>(V)});
        LOD.VertexBuffers.StaticMeshVertexBuffer.SetVertexUV(V, 1, {0.5f, 0.5f});
    }
    // Without colours the buffer is left uninitialised, which is the case the gatherer must fill
    // with white or drop altogether.
    if (bColors)
        LOD.VertexBuffers.ColorVertexBuffer.Init(std::vector<FColor>(3, FColor(200, 100, 50, 255)));
    std::vector<uint32> Indices;
    for (int32 S = 0; S < Sections; ++S)
    {
        // Each section gets its own copy of the same three indices, so section S starts at 3 * S:
        // section 1 covers indices 3 to 5, yet uses vertices 0 to 2 again.
        Indices.insert(Indices.end(), {0, 1, 2});
        FStaticMeshSection Section;
        Section.MaterialIndex = S;
        Section.FirstIndex = static_cast<uint32>(3 * S);
        Section.NumTriangles = 1;
        LOD.Sections.push_back(Section);
    }
    LOD.IndexBuffer.SetIndices(Indices, EIndexBufferStride::Force32Bit);
    return LOD;
}

// Builds each level with its own number as the tag and gives every section a slot of its own. The
// caller must attach the mesh to something that keeps it alive before garbage is collected.
UStaticMesh* MakeTriangleMesh(int32 NumLODs, int32 Sections, bool bColors)
{
    UStaticMesh* Mesh = NewObject<UStaticMesh>();
    auto RenderData = std::make_unique<FStaticMeshRenderData>();
    for (int32 L = 0; L < NumLODs; ++L)
        RenderData->LODResources.push_back(MakeTriangleLOD(Sections, bColors, static_cast<float>(L)));
    // Must follow the loop, since the bounds are taken from level 0.
    RenderData->ComputeBoundsFromLOD0();
    Mesh->SetRenderData(std::move(RenderData));
    // Each slot gets a separate material object, so comparing pointers later proves the order of
    // the slots and not just their number.
    std::vector<FStaticMaterial> Slots(static_cast<size_t>(Sections));
    for (FStaticMaterial& Slot : Slots)
        Slot.MaterialInterface = NewObject<UMaterial>();
    Mesh->SetStaticMaterials(std::move(Slots));
    return Mesh;
}

void ExpectNear(const FVector3f& Actual, const FVector3f& Expected, float Tolerance)
{
    EXPECT_NEAR(Actual.X, Expected.X, Tolerance);
    EXPECT_NEAR(Actual.Y, Expected.Y, Tolerance);
    EXPECT_NEAR(Actual.Z, Expected.Z, Tolerance);
}

// Transforms in double precision and narrows at the end, so the expected value carries one float
// rounding.
FVector3f Transformed(const FTransform& Transform, const FVector3f& P)
{
    return FVector3f(Transform.TransformPosition(FVector(P)));
}

struct ComponentsToStaticMesh : ::testing::Test
{
    // Runs after the test body has returned, when its strong pointers are already destroyed, so
    // the objects of one test can be collected before the next.
    void TearDown() override { CollectGarbage(); }
};
} // namespace

TEST_F(ComponentsToStaticMesh, GathersComponentsInRootSpaceWithOffsetMaterials)
{
    // The two meshes differ in levels, sections and colours, so one gather covers repeated levels,
    // shifted slots and filled-in colours together.
    UStaticMesh* Two = MakeTriangleMesh(2, 2, true);
    UStaticMesh* One = MakeTriangleMesh(1, 1, false);
    TStrongObjectPtr<UStaticMeshComponent> A(NewObject<UStaticMeshComponent>());
    A->SetStaticMesh(Two);
    A->SetWorldTransform(FTransform(FVector(10, 0, 0)));
    TStrongObjectPtr<UStaticMeshComponent> B(NewObject<UStaticMeshComponent>());
    B->SetStaticMesh(One);
    // Scale 2, a quarter turn about Z, then a move of 5 along Y. Corner (1,0,0) becomes (2,0,0),
    // then (0,2,0), then (0,7,0).
    const FTransform BToWorld(FQuat(FVector(0, 0, 1), std::numbers::pi / 2), FVector(0, 5, 0),
                              FVector(2, 2, 2));
    B->SetWorldTransform(BToWorld);
    // The root sits 3 up, so going from world to root space subtracts 3 from Z.
    const FTransform Root(FVector(0, 0, 3));

    FGatheredComponentMeshes Gathered;
    GatherComponentMeshes({A.Get(), B.Get()}, Root, Gathered);
    // Two levels: B, with one, repeats its only level in the second.
    ASSERT_EQ(Gathered.LODs.size(), 2u);
    for (size_t Level = 0; Level < 2; ++Level)
    {
        SCOPED_TRACE(Level);
        const FRawMesh& Mesh = Gathered.LODs[Level];
        // Two faces from A's two sections and one from B.
        ASSERT_EQ(Mesh.NumFaces(), 3);
        EXPECT_TRUE(Mesh.IsValidOrFixable());
        // B's own slot 0 becomes 2, because A's two slots come first.
        EXPECT_EQ(Mesh.FaceMaterialIndices, (std::vector<int32>{0, 1, 2}));
        // Wedge 1 is A's corner (1,0,0): moved by 10 in X and then taken to root space, it lands
        // at (11,0,-3).
        ExpectNear(Mesh.GetWedgePosition(1), FVector3f(11, 0, -3), 1e-5f);
        // Wedge 7 is the second corner of the third face, B's (1,0,0), expected at (0,7,-3).
        ExpectNear(Mesh.GetWedgePosition(7), Transformed(BToWorld, {1, 0, 0}) - FVector3f(0, 0, 3), 1e-5f);
        // Wedge indices of B count past A's three positions.
        EXPECT_EQ(Mesh.WedgeIndices[6], 3u);
        // B turns a quarter about Z: its tangent X (1,0,0) becomes (0,1,0); the normal stays.
        ExpectNear(Mesh.WedgeTangentX[6], FVector3f(0, 1, 0), 1e-5f);
        // Unit length is expected although B is scaled by 2, so the scale must not reach the
        // normals.
        ExpectNear(Mesh.WedgeTangentZ[6], FVector3f(0, 0, 1), 1e-5f);
        // Colours from A, white for B which has none; the level's UVs from its source level.
        ASSERT_EQ(Mesh.WedgeColors.size(), 9u);
        EXPECT_EQ(Mesh.WedgeColors[0], FColor(200, 100, 50, 255));
        EXPECT_EQ(Mesh.WedgeColors[6], FColor(255, 255, 255, 255));
        EXPECT_FLOAT_EQ(Mesh.WedgeTexCoords[0][0].X, static_cast<float>(Level));
        // B has only level 0, whose tag is 0, so its U stays 0 in both gathered levels while A's
        // follows the level.
        EXPECT_FLOAT_EQ(Mesh.WedgeTexCoords[0][6].X, 0.0f);
        EXPECT_EQ(Mesh.WedgeTexCoords[1].size(), 9u);
        // No component has a third channel.
        EXPECT_TRUE(Mesh.WedgeTexCoords[2].empty());
    }
    ASSERT_EQ(Gathered.Materials.size(), 3u);
    EXPECT_EQ(Gathered.Materials[0], Two->GetMaterial(0));
    EXPECT_EQ(Gathered.Materials[2], One->GetMaterial(0));

    // Without any colour buffer the channel is emptied.
    GatherComponentMeshes({B.Get()}, Root, Gathered);
    ASSERT_EQ(Gathered.LODs.size(), 1u);
    EXPECT_TRUE(Gathered.LODs[0].WedgeColors.empty());
}

TEST_F(ComponentsToStaticMesh, InstancedComponentsAddEachInstance)
{
    UStaticMesh* Mesh = MakeTriangleMesh(1, 1, false);
    TStrongObjectPtr<UInstancedStaticMeshComponent> Instanced(NewObject<UInstancedStaticMeshComponent>());
    Instanced->SetStaticMesh(Mesh);
    Instanced->SetWorldTransform(FTransform(FVector(0, 0, 100)));
    // A move along X, a move along Y, and a half turn about X combined with a lift of 3, so that a
    // wrong order of rotation and translation would show.
    const FTransform Instances[3] = {FTransform(FVector(1, 0, 0)), FTransform(FVector(0, 2, 0)),
                                     FTransform(FQuat(FVector(1, 0, 0), std::numbers::pi), FVector(0, 0, 3))};
    for (const FTransform& Instance : Instances)
        Instanced->AddInstance(Instance);
    FGatheredComponentMeshes Gathered;
    GatherComponentMeshes({Instanced.Get()}, FTransform(), Gathered);
    ASSERT_EQ(Gathered.LODs.size(), 1u);
    const FRawMesh& Raw = Gathered.LODs[0];
    ASSERT_EQ(Raw.NumFaces(), 3);
    for (int32 I = 0; I < 3; ++I)
    {
        SCOPED_TRACE(I);
        // The left transform applies first: instance, then component. For the third instance,
        // corner (0,1,0) turns to (0,-1,0), rises to (0,-1,3) and ends at (0,-1,103).
        const FTransform InstanceToWorld = Instances[I] * Instanced->GetComponentTransform();
        for (int32 K = 0; K < 3; ++K)
        {
            // Rebuilds the source corners from K: 0 gives the origin, 1 gives (1,0,0) and 2 gives
            // (0,1,0).
            const FVector3f Corner(K == 1 ? 1.0f : 0.0f, K == 2 ? 1.0f : 0.0f, 0.0f);
            // The tolerance is wider than elsewhere because neighbouring floats near 100 are
            // already about 0.000008 apart.
            ExpectNear(Raw.GetWedgePosition(3 * I + K), Transformed(InstanceToWorld, Corner), 1e-4f);
        }
        // Each instance's faces use the component's one slot.
        EXPECT_EQ(Raw.FaceMaterialIndices[static_cast<size_t>(I)], 0);
    }
    // The half turn about X flips the normal.
    ExpectNear(Raw.WedgeTangentZ[6], FVector3f(0, 0, -1), 1e-5f);
    // Materials are added per component, not per instance, so three instances still give one
    // entry.
    EXPECT_EQ(Gathered.Materials.size(), 1u);

    // An instance transform given in world space is stored relative to the component.
    Instanced->ClearInstances();
    // The second argument marks the transform as world space. The component is at Z 100, so the
    // stored Z is 100 - 100 = 0 while X stays 5.
    Instanced->AddInstance(FTransform(FVector(5, 0, 100)), true);
    FTransform Relative;
    ASSERT_TRUE(Instanced->GetInstanceTransform(0, Relative));
    EXPECT_NEAR(Relative.GetTranslation().X, 5.0, 1e-9);
    EXPECT_NEAR(Relative.GetTranslation().Z, 0.0, 1e-9);
    // Only index 0 exists, and an index past the end must return false.
    EXPECT_FALSE(Instanced->GetInstanceTransform(1, Relative));
    // No instances: nothing to add.
    Instanced->ClearInstances();
    GatherComponentMeshes({Instanced.Get()}, FTransform(), Gathered);
    // The level itself remains, with no faces in it.
    EXPECT_EQ(Gathered.LODs[0].NumFaces(), 0);
}

TEST_F(ComponentsToStaticMesh, MakesAStandaloneMeshInThePackage)
{
    // Constructed directly and not started, since the conversion needs no build queue.
    FMeshUtilities2Module Utilities;
    UStaticMesh* Source = MakeTriangleMesh(1, 2, false);
    TStrongObjectPtr<UStaticMeshComponent> Component(NewObject<UStaticMeshComponent>());
    Component->SetStaticMesh(Source);
    UStaticMesh* Mesh =
        Utilities.ConvertComponentsToStaticMesh({Component.Get()}, FTransform(), "/Game/Converted/Chair");
    ASSERT_NE(Mesh, nullptr);
    // The last part of the package name also names the asset, hence Chair.Chair.
    EXPECT_EQ(Mesh->GetPathName(), "/Game/Converted/Chair.Chair");
    EXPECT_TRUE(Mesh->HasAnyFlags(RF_Public));
    EXPECT_TRUE(Mesh->HasAnyFlags(RF_Standalone));
    EXPECT_TRUE(Mesh->AreRenderingResourcesInitialized());
    // The gathered geometry is not stored; the materials are, in order.
    EXPECT_EQ(Mesh->GetRenderData(), nullptr);
    ASSERT_EQ(Mesh->GetStaticMaterials().size(), 2u);
    EXPECT_EQ(Mesh->GetMaterial(1), Source->GetMaterial(1));
    // The package must be findable by name and be the very object that holds the mesh.
    EXPECT_EQ(FindObject<UPackage>(nullptr, "/Game/Converted/Chair"), Mesh->GetOuter());
}

TEST_F(ComponentsToStaticMesh, RefusesAndCreatesNothing)
{
    FMeshUtilities2Module Utilities;
    TStrongObjectPtr<UStaticMeshComponent> Component(NewObject<UStaticMeshComponent>());
    Component->SetStaticMesh(MakeTriangleMesh(1, 1, false));
    // No mesh is ever set on this component, so it adds no geometry.
    TStrongObjectPtr<UStaticMeshComponent> Empty(NewObject<UStaticMeshComponent>());
    struct FCase
    {
        const char* Name;
        FString PackageName;
        bool bWithGeometry;
    };
    // Each row breaks one condition. The first four have geometry, so only the name can cause the
    // refusal; the last has a usable name, so only the lack of geometry can.
    const FCase Cases[] = {{"empty package name", "", true},
                           {"empty asset name", "/Game/Refused/", true},
                           {"not a long package name", "Refused", true},
                           {"dot in the name", "/Game/Refused/A.B", true},
                           {"no geometry", "/Game/Refused/NoGeometry", false}};
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        const std::vector<UPrimitiveComponent*> Components = {Case.bWithGeometry ? Component.Get()
                                                                                 : Empty.Get()};
        EXPECT_EQ(Utilities.ConvertComponentsToStaticMesh(Components, FTransform(), Case.PackageName),
                  nullptr);
        // An empty name can't be looked up as a package, so that row checks only the null result.
        if (!Case.PackageName.empty())
        {
            EXPECT_EQ(FindObject<UPackage>(nullptr, Case.PackageName), nullptr);
        }
    }
    // Covers the path without its trailing slash, which the lookups in the loop don't try.
    EXPECT_EQ(FindObject<UPackage>(nullptr, "/Game/Refused"), nullptr);
    // An empty component list must be refused in the same way as a component without a mesh.
    EXPECT_EQ(Utilities.ConvertComponentsToStaticMesh({}, FTransform(), "/Game/Refused/None"), nullptr);
}
