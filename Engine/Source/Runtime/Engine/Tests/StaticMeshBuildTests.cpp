/*
 * Builds static meshes from small mesh descriptions and checks the resulting render data. MakeQuad
 * produces the input, a square whose size, normals and polygon groups vary by test, and
 * BuildFromMeshDescriptions turns each description into one LOD and each polygon group into one
 * section. The tests then read back indices, bounds, tangents and CPU copies. The last one shows
 * that a refused build leaves the mesh's earlier render data in place, while an empty but
 * registered description is accepted.
 */
#include "Engine/StaticMesh.h"
#include "StaticMeshResources.h"

#include "MeshDescription.h"
#include "MeshDescriptionBuilder.h"
#include "StaticMeshAttributes.h"
#include "UObject/ObjectGlobals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
// Settings for MakeQuad. Size comes first so that a test can write MakeQuad({2.f}) and leave the
// other fields at their defaults.
struct FQuadOptions
{
    // Must not be zero, since MakeQuad divides by it to get the texture coordinates.
    float Size = 1.f;
    bool bNormals = true;
    // Groups of the two triangles; groups 0 .. the largest are all created.
    int32 Groups[2] = {0, 0};
};

// A flat quad in the XY plane over four shared corners, one instance per vertex.
FMeshDescription MakeQuad(const FQuadOptions& Options = FQuadOptions())
{
    FMeshDescription Description;
    // Registers the static mesh attributes before the builder writes normals and UVs into them. A
    // description without this step is refused by the build.
    FStaticMeshAttributes(Description).Register();
    FMeshDescriptionBuilder Builder;
    Builder.SetMeshDescription(&Description);
    Builder.SetNumUVLayers(1);
    const float S = Options.Size;
    const FVector Positions[] = {{0, 0, 0}, {S, 0, 0}, {S, S, 0}, {0, S, 0}};
    std::vector<FVertexInstanceID> Instances;
    for (int32 Corner = 0; Corner < 4; ++Corner)
    {
        // Corners are appended in order with one instance each, so corner N is expected as vertex
        // N in the built buffers. The index lists in the tests rely on this.
        const FVertexInstanceID Instance = Builder.AppendInstance(Builder.AppendVertex(Positions[Corner]));
        if (Options.bNormals)
        {
            Builder.SetInstanceNormal(Instance, FVector3f(0, 0, 1));
        }
        // Dividing by the size maps the corners to 0 and 1 whatever the size, so corner 2 has UV
        // (1,1) in every quad.
        Builder.SetInstanceUV(Instance, FVector2D(Positions[Corner].X / S, Positions[Corner].Y / S));
        Instances.push_back(Instance);
    }
    std::vector<FPolygonGroupID> Groups;
    // Groups without a triangle are created too. With groups 2 and 0 the loop makes three, and
    // group 1 stays empty.
    for (int32 Group = 0; Group <= std::max(Options.Groups[0], Options.Groups[1]); ++Group)
    {
        Groups.push_back(Builder.AppendPolygonGroup());
    }
    // The quad is split along the diagonal from corner 0 to corner 2, giving triangles 0,1,2 and
    // 0,2,3. Both wind the same way, so their face normals agree.
    Builder.AppendTriangle(Instances[0], Instances[1], Instances[2],
                           Groups[static_cast<size_t>(Options.Groups[0])]);
    Builder.AppendTriangle(Instances[0], Instances[2], Instances[3],
                           Groups[static_cast<size_t>(Options.Groups[1])]);
    return Description;
}

// Reads through GetIndex, not through the raw stream, so it also works on a buffer that keeps no
// CPU copy.
std::vector<uint32> IndicesOf(const FStaticMeshLODResources& LOD)
{
    std::vector<uint32> Indices;
    for (int32 Index = 0; Index < LOD.IndexBuffer.GetNumIndices(); ++Index)
    {
        Indices.push_back(LOD.IndexBuffer.GetIndex(static_cast<uint32>(Index)));
    }
    return Indices;
}
} // namespace

TEST(StaticMeshBuild, OneLODPerDescriptionWithBoundsOfTheFirst)
{
    const FMeshDescription Small = MakeQuad({2.f});
    const FMeshDescription Large = MakeQuad({50.f});
    UStaticMesh* Mesh = NewObject<UStaticMesh>();
    // The order of the list sets the LOD numbers: the small quad becomes LOD 0 and the large one
    // LOD 1.
    ASSERT_TRUE(Mesh->BuildFromMeshDescriptions({&Small, &Large}));
    ASSERT_EQ(Mesh->GetNumLODs(), 2);
    EXPECT_TRUE(Mesh->HasValidRenderData());
    EXPECT_EQ(Mesh->GetBoundingBox().Min, FVector(0, 0, 0));
    EXPECT_EQ(Mesh->GetBoundingBox().Max, FVector(2, 2, 0)) << "bounds are LOD 0's alone";
    const FStaticMeshLODResources& LOD1 = Mesh->GetRenderData()->LODResources[1];
    EXPECT_EQ(LOD1.GetNumVertices(), 4) << "shared corners stay shared";
    EXPECT_EQ(LOD1.VertexBuffers.PositionVertexBuffer.VertexPosition(2), FVector3f(50, 50, 0));
    EXPECT_EQ(IndicesOf(LOD1), (std::vector<uint32>{0, 1, 2, 0, 2, 3}));
    EXPECT_EQ(LOD1.VertexBuffers.StaticMeshVertexBuffer.GetVertexUV(2, 0), FVector2f(1, 1));
}

TEST(StaticMeshBuild, SectionPerPolygonGroupEmptyOnesIncluded)
{
    FQuadOptions Options;
    Options.Groups[0] = 2;
    Options.Groups[1] = 0;
    const FMeshDescription Quad = MakeQuad(Options);
    UStaticMesh* Mesh = NewObject<UStaticMesh>();
    ASSERT_TRUE(Mesh->BuildFromMeshDescriptions({&Quad}));
    const FStaticMeshLODResources& LOD = Mesh->GetRenderData()->LODResources[0];
    // Fatal, because the loop below indexes three sections.
    ASSERT_EQ(LOD.Sections.size(), 3u);
    struct FExpected
    {
        uint32 FirstIndex;
        uint32 NumTriangles;
        uint32 MinVertex;
        uint32 MaxVertex;
    };
    // Section 0 covers triangle 0,2,3, so its vertices run from 0 to 3. Section 1 is empty, yet
    // its first index is 3, where the next section starts. Section 2 covers triangle 0,1,2 and
    // also starts at 3.
    const FExpected Expected[] = {{0, 1, 0, 3}, {3, 0, 0, 0}, {3, 1, 0, 2}};
    for (size_t Section = 0; Section < 3; ++Section)
    {
        SCOPED_TRACE(Section);
        EXPECT_EQ(LOD.Sections[Section].MaterialIndex, static_cast<int32>(Section));
        EXPECT_EQ(LOD.Sections[Section].FirstIndex, Expected[Section].FirstIndex);
        EXPECT_EQ(LOD.Sections[Section].NumTriangles, Expected[Section].NumTriangles);
        EXPECT_EQ(LOD.Sections[Section].MinVertexIndex, Expected[Section].MinVertex);
        EXPECT_EQ(LOD.Sections[Section].MaxVertexIndex, Expected[Section].MaxVertex);
    }
    // Group 0 holds the second triangle, group 2 the first.
    EXPECT_EQ(IndicesOf(LOD), (std::vector<uint32>{0, 2, 3, 0, 1, 2}));
}

TEST(StaticMeshBuild, MissingNormalsAndTangentsAreRebuilt)
{
    FQuadOptions Options;
    Options.bNormals = false;
    const FMeshDescription Quad = MakeQuad(Options);
    UStaticMesh* Mesh = NewObject<UStaticMesh>();
    ASSERT_TRUE(Mesh->BuildFromMeshDescriptions({&Quad}));
    const FStaticMeshVertexBuffer& Buffer =
        Mesh->GetRenderData()->LODResources[0].VertexBuffers.StaticMeshVertexBuffer;
    for (uint32 Vertex = 0; Vertex < 4; ++Vertex)
    {
        SCOPED_TRACE(Vertex);
        const FVector3f Normal = Buffer.VertexTangentZ(Vertex);
        const FVector3f Tangent = Buffer.VertexTangentX(Vertex);
        // Face normals of a flat quad: unit length and perpendicular to its plane.
        EXPECT_FLOAT_EQ(std::abs(Normal.Z), 1.f);
        EXPECT_FLOAT_EQ(Tangent.SizeSquared(), 1.f);
        // The | operator is the dot product, which is zero for perpendicular vectors.
        EXPECT_NEAR(Tangent | Normal, 0.f, 1e-6f);
    }
    // Vertex 3 belongs to the second triangle alone and vertex 0 to both. Opposite face normals
    // would cancel or differ here, which the absolute value above would not show for vertex 3.
    EXPECT_EQ(Buffer.VertexTangentZ(0), Buffer.VertexTangentZ(3)) << "both triangles face one way";
}

TEST(StaticMeshBuild, CPUCopiesFollowTheFlags)
{
    struct FCase
    {
        const char* Name;
        bool bMeshCPUAccess;
        bool bParamsCPUAccess;
        bool bKeepIndices;
        bool bExpectPositions;
        bool bExpectIndices;
    };
    const FCase Cases[] = {
        {"none", false, false, false, false, false},
        {"mesh flag keeps positions", true, false, false, true, false},
        {"build option keeps positions", false, true, false, true, false},
        {"index copy on its own", false, false, true, false, true},
        {"both", true, false, true, true, true},
    };
    const FMeshDescription Quad = MakeQuad();
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        UStaticMesh* Mesh = NewObject<UStaticMesh>();
        // Set before the build, which reads it. Either this flag or the build option is enough to
        // keep the positions, while the index copy depends on its own argument.
        Mesh->bAllowCPUAccess = Case.bMeshCPUAccess;
        FBuildMeshDescriptionsParams Params;
        Params.bAllowCpuAccess = Case.bParamsCPUAccess;
        ASSERT_TRUE(Mesh->BuildFromMeshDescriptions({&Quad}, Params, Case.bKeepIndices));
        const FStaticMeshLODResources& LOD = Mesh->GetRenderData()->LODResources[0];
        EXPECT_EQ(LOD.VertexBuffers.PositionVertexBuffer.GetVertexData() != nullptr, Case.bExpectPositions);
        EXPECT_EQ(LOD.IndexBuffer.HasCPUCopy(), Case.bExpectIndices);
        EXPECT_EQ(LOD.IndexBuffer.GetNumIndices(), 6) << "the renderer reads them either way";
    }
}

TEST(StaticMeshBuild, RefusedBuildKeepsTheOldRenderData)
{
    const FMeshDescription Quad = MakeQuad();
    // Deliberately left without registered attributes, unlike Empty further down.
    FMeshDescription Unregistered;
    UStaticMesh* Mesh = NewObject<UStaticMesh>();
    ASSERT_TRUE(Mesh->BuildFromMeshDescriptions({&Quad}));
    // Kept to compare addresses: an unchanged pointer shows that the refused builds did not swap
    // in new render data.
    const FStaticMeshRenderData* Before = Mesh->GetRenderData();

    struct FCase
    {
        const char* Name;
        // In two of the rows the bad entry follows a good quad, so a build that stored LODs while
        // still checking its input would be caught.
        std::vector<const FMeshDescription*> Descriptions;
    };
    const FCase Cases[] = {
        {"no descriptions", {}},
        {"a null description", {&Quad, nullptr}},
        {"no static-mesh attributes", {&Quad, &Unregistered}},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        EXPECT_FALSE(Mesh->BuildFromMeshDescriptions(Case.Descriptions));
        EXPECT_EQ(Mesh->GetRenderData(), Before);
        EXPECT_EQ(Mesh->GetNumLODs(), 1);
    }

    // An empty description is a valid, empty LOD.
    FMeshDescription Empty;
    FStaticMeshAttributes(Empty).Register();
    ASSERT_TRUE(Mesh->BuildFromMeshDescriptions({&Empty}));
    EXPECT_EQ(Mesh->GetNumLODs(), 1);
    // The build succeeds and makes a LOD, but without geometry the data does not count as valid.
    // Callers must not take a successful build as proof that there is something to draw.
    EXPECT_FALSE(Mesh->HasValidRenderData());
    EXPECT_EQ(Mesh->GetNumSections(0), 0);
    EXPECT_EQ(Mesh->GetBounds().BoxExtent, FVector::ZeroVector);
}
