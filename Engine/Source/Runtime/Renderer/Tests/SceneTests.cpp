// Scene bookkeeping: refused input, and rendering that follows moves, visibility changes and removals.
#include "Scene.h"

#include "Logging/LogCapture.h"
#include "RenderTestScenes.h"
#include "SceneRenderer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

using namespace RendererTest;

namespace
{
FRenderMaterial Emissive(float Value)
{
    // With a black base colour the surface reflects no diffuse light, so a pixel that sees it
    // reads the emitted value itself.
    FRenderMaterial Material = MakeDiffuse(0.0f);
    Material.Emissive = FLinearColor(Value, Value, Value, 1.0f);
    return Material;
}

// Centre pixel of a RayTracing frame with a fresh history.
float CentreRadiance(FScene& Scene, FTestView& View)
{
    // Without this, radiance kept from before a scene change could blend into the new frame and
    // blur the exact values the tests expect.
    View.State.InvalidateTemporalHistory();
    FRenderImage Color;
    RenderHybridView(Scene, View.View, ESceneRenderTechnique::RayTracing, Color);
    // Red stands for the whole colour because the emission is equal in the three channels.
    return Color.At(Color.Width / 2, Color.Height / 2).R;
}
} // namespace

TEST(Scene, RefusesMalformedMeshesAndKeepsTheSceneUnchanged)
{
    const float NaN = std::numeric_limits<float>::quiet_NaN();
    const FMeshPrimitiveDesc Good = MakeQuad(10.0f, MakeDiffuse(0.5f));
    struct FCase
    {
        const char* Name;
        FMeshPrimitiveDesc Mesh;
    };
    // Apart from the empty mesh, the cases copy a valid quad and spoil one thing, so a refusal can
    // be traced to that one defect.
    std::vector<FCase> Cases;
    Cases.push_back({"empty", FMeshPrimitiveDesc()});
    Cases.push_back({"index out of range", Good});
    // The quad has 4 vertices, so valid indices are 0 to 3 and 4 is the first one out of range.
    Cases.back().Mesh.Indices[4] = 4;
    Cases.push_back({"indices not in threes", Good});
    // Two triangles take 6 indices; dropping one leaves 5, which is not a multiple of three.
    Cases.back().Mesh.Indices.pop_back();
    Cases.push_back({"non-finite position", Good});
    Cases.back().Mesh.Positions[2].Y = NaN;
    Cases.push_back({"normals do not match", Good});
    Cases.back().Mesh.Normals = {FVector3f(0, 0, 1)};
    Cases.push_back({"section past the end", Good});
    // A section holds first index, triangle count and material. Two triangles from index 3 would
    // need indices 3 to 8, but the quad ends at 5.
    Cases.back().Mesh.Sections = {{3, 2, 0}};
    Cases.push_back({"non-finite transform", Good});
    Cases.back().Mesh.LocalToWorld.Translation.X = std::numeric_limits<double>::infinity();

    FScene Scene;
    FScopedLogCapture Log;
    const uint64 Revision = Scene.GetRevision();
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        FString Error;
        // Id 0 means refused; valid ids are non-zero.
        EXPECT_EQ(Scene.AddPrimitive(Case.Mesh, &Error), 0u);
        EXPECT_FALSE(Error.empty());
    }
    EXPECT_EQ(Scene.GetNumPrimitives(), 0);
    // The revision has to stand still as well as the primitive count, since it is what tells a
    // reader that the scene changed.
    EXPECT_EQ(Scene.GetRevision(), Revision);
    EXPECT_TRUE(Log.Contains("Refused primitive: mesh has no triangles"));
    EXPECT_TRUE(Log.Contains("Refused primitive: index 4 is out of range for 4 vertices"));
    // The string starts out filled to show that a successful add clears an old message.
    FString Error = "stale";
    EXPECT_NE(Scene.AddPrimitive(Good, &Error), 0u);
    EXPECT_TRUE(Error.empty());
    EXPECT_EQ(Scene.GetNumTriangles(), 2);
}

TEST(Scene, ChangesToUnknownIdsFailWithAReason)
{
    FScene Scene;
    const FPrimitiveId Id = Scene.AddPrimitive(MakeQuad(1.0f, MakeDiffuse(0.5f)));
    // An id that was once valid is a harder case than one never issued: the scene must not accept
    // it after the removal.
    ASSERT_TRUE(Scene.RemovePrimitive(Id).bOk);
    // These calls cover both kinds of unknown id: a removed primitive, and light 7 in a scene that
    // never had a light.
    const FSceneResult Results[] = {Scene.UpdatePrimitiveTransform(Id, FTransform()),
                                    Scene.UpdatePrimitiveMaterials(Id, {}),
                                    Scene.SetPrimitiveVisibility(Id, true, true),
                                    Scene.RemovePrimitive(Id),
                                    Scene.UpdateLight(7, FLightDesc()),
                                    Scene.RemoveLight(7)};
    for (const FSceneResult& Result : Results)
    {
        EXPECT_FALSE(Result.bOk);
        EXPECT_NE(Result.Message.find("is not in the scene"), FString::npos) << Result.Message;
    }
}

TEST(Scene, RenderingFollowsMovesVisibilityMaterialsAndRemoval)
{
    FScene Scene;
    // A glowing quad 200 cm in front of a camera looking along +X; the quad faces the camera.
    FMeshPrimitiveDesc Quad = MakeQuad(50.0f, Emissive(2.0f));
    Quad.LocalToWorld = FTransform(FRotator(90, 0, 0), FVector(200, 0, 0));
    Quad.Materials[0].bTwoSided = true;
    const FPrimitiveId Id = Scene.AddPrimitive(Quad);
    auto View = MakeView(16, 16, FVector(0, 0, 0), FRotator(0, 0, 0));
    EXPECT_FLOAT_EQ(CentreRadiance(Scene, *View), 2.0f);

    uint64 Revision = Scene.GetRevision();
    // 500 up at a distance of 200 puts the quad far above the line of sight, and with no sky or
    // light in the scene the missed pixel is black.
    ASSERT_TRUE(Scene.UpdatePrimitiveTransform(Id, FTransform(FRotator(90, 0, 0), FVector(200, 0, 500))).bOk);
    EXPECT_GT(Scene.GetRevision(), Revision);
    EXPECT_FLOAT_EQ(CentreRadiance(Scene, *View), 0.0f);

    ASSERT_TRUE(Scene.UpdatePrimitiveTransform(Id, Quad.LocalToWorld).bOk);
    EXPECT_FLOAT_EQ(CentreRadiance(Scene, *View), 2.0f);

    // The new material is one-sided, unlike the first. The quad stays visible because its front
    // faces the camera.
    ASSERT_TRUE(Scene.UpdatePrimitiveMaterials(Id, {Emissive(5.0f)}).bOk);
    EXPECT_FLOAT_EQ(CentreRadiance(Scene, *View), 5.0f);

    ASSERT_TRUE(Scene.SetPrimitiveVisibility(Id, false, true).bOk);
    EXPECT_FLOAT_EQ(CentreRadiance(Scene, *View), 0.0f);
    ASSERT_TRUE(Scene.SetPrimitiveVisibility(Id, true, true).bOk);
    // Reads 5 and not the original 2: hiding keeps the primitive's current material.
    EXPECT_FLOAT_EQ(CentreRadiance(Scene, *View), 5.0f);

    // Read again because the updates above have already raised the revision; the old value would
    // let the next check pass without the removal counting.
    Revision = Scene.GetRevision();
    ASSERT_TRUE(Scene.RemovePrimitive(Id).bOk);
    EXPECT_GT(Scene.GetRevision(), Revision);
    EXPECT_EQ(Scene.GetNumPrimitives(), 0);
    EXPECT_EQ(Scene.GetNumTriangles(), 0);
    EXPECT_FLOAT_EQ(CentreRadiance(Scene, *View), 0.0f);
}

TEST(Scene, OneSidedSurfacesAreCulledFromBehindForCameraRaysOnly)
{
    FScene Scene;
    FMeshPrimitiveDesc Quad = MakeQuad(50.0f, Emissive(3.0f));
    // Facing away from the camera (normal along +X, camera looks along +X).
    Quad.LocalToWorld = FTransform(FRotator(-90, 0, 0), FVector(200, 0, 0));
    const FPrimitiveId Id = Scene.AddPrimitive(Quad);
    auto View = MakeView(16, 16, FVector(0, 0, 0), FRotator(0, 0, 0));
    EXPECT_FLOAT_EQ(CentreRadiance(Scene, *View), 0.0f);
    // The material differs from the first only in its two-sided flag, so the change from 0 to 3 is
    // due to that flag.
    FRenderMaterial TwoSided = Emissive(3.0f);
    TwoSided.bTwoSided = true;
    ASSERT_TRUE(Scene.UpdatePrimitiveMaterials(Id, {TwoSided}).bOk);
    EXPECT_FLOAT_EQ(CentreRadiance(Scene, *View), 3.0f);
}

TEST(Scene, RebuildsOnlyWhatChanged)
{
    FScene Scene;
    const FPrimitiveId A = Scene.AddPrimitive(MakeBox(FVector3f(10, 10, 10), MakeDiffuse(0.5f)));
    Scene.AddPrimitive(MakeQuad(100.0f, MakeDiffuse(0.5f)));
    Scene.PrepareForRendering();
    // Two primitives with a mesh each, and one top-level structure over both.
    EXPECT_EQ(Scene.GetBuildStats().MeshBuilds, 2u);
    EXPECT_EQ(Scene.GetBuildStats().TopLevelBuilds, 1u);

    // The expected counts are running totals since the scene was created, not the cost of a single
    // step. The steps therefore depend on their order, and inserting one shifts the numbers after
    // it.
    struct FStep
    {
        const char* Name;
        std::function<void()> Change;
        uint32 MeshBuilds, TopLevelBuilds;
    };
    // Moving or hiding rebuilds the top level only, while materials and lights rebuild nothing.
    // Adding a primitive costs one mesh and one top-level build, taking the totals from 2 and 3 to
    // 3 and 4. Removing one leaves the mesh count alone.
    const FStep Steps[] = {
        {"nothing changed", [] {}, 2, 1},
        {"move", [&] { Scene.UpdatePrimitiveTransform(A, FTransform(FVector(0, 0, 50))); }, 2, 2},
        {"materials", [&] { Scene.UpdatePrimitiveMaterials(A, {MakeDiffuse(0.9f)}); }, 2, 2},
        {"light", [&] { Scene.AddLight(FLightDesc()); }, 2, 2},
        {"hide", [&] { Scene.SetPrimitiveVisibility(A, false, true); }, 2, 3},
        {"add", [&] { Scene.AddPrimitive(MakeQuad(5.0f, MakeDiffuse(0.5f))); }, 3, 4},
        {"remove", [&] { Scene.RemovePrimitive(A); }, 3, 5},
    };
    for (const FStep& Step : Steps)
    {
        SCOPED_TRACE(Step.Name);
        Step.Change();
        // The counters are read after this call because it brings the structures up to date with
        // the change.
        Scene.PrepareForRendering();
        EXPECT_EQ(Scene.GetBuildStats().MeshBuilds, Step.MeshBuilds);
        EXPECT_EQ(Scene.GetBuildStats().TopLevelBuilds, Step.TopLevelBuilds);
    }
}

TEST(Scene, RefusesLightsWithNonFiniteOrNegativeValues)
{
    const float NaN = std::numeric_limits<float>::quiet_NaN();
    struct FCase
    {
        const char* Name;
        std::function<void(FLightDesc&)> Spoil;
    };
    const FCase Cases[] = {
        {"NaN intensity", [NaN](FLightDesc& L) { L.Intensity = NaN; }},
        {"infinite location", [](FLightDesc& L) { L.Location.Z = std::numeric_limits<double>::infinity(); }},
        {"NaN rotation", [](FLightDesc& L) { L.Rotation.Yaw = std::numeric_limits<double>::quiet_NaN(); }},
        {"negative intensity", [](FLightDesc& L) { L.Intensity = -1.0f; }},
        {"negative rect width", [](FLightDesc& L) { L.SourceWidth = -4.0f; }},
    };
    FScene Scene;
    FScopedLogCapture Log;
    // An untouched default light is accepted, so the refusals below come from the spoiled field.
    // It also serves as the target for updates.
    const FLightId Good = Scene.AddLight(FLightDesc());
    ASSERT_NE(Good, 0u);
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        FLightDesc Light;
        Case.Spoil(Light);
        FString Error;
        EXPECT_EQ(Scene.AddLight(Light, &Error), 0u);
        EXPECT_FALSE(Error.empty());
        // The id is valid here, so the update can only fail because of the light's values.
        const FSceneResult Update = Scene.UpdateLight(Good, Light);
        EXPECT_FALSE(Update.bOk);
        EXPECT_FALSE(Update.Message.empty());
    }
    EXPECT_EQ(Scene.GetNumLights(), 1);
    EXPECT_TRUE(Log.Contains("Refused light: light has a non-finite value"));
}

TEST(Scene, SectionsPickTheirMaterials)
{
    // Two triangles of one quad in two sections with different emission.
    FScene Scene;
    FMeshPrimitiveDesc Quad = MakeQuad(50.0f, Emissive(1.0f));
    Quad.Materials.push_back(Emissive(4.0f));
    Quad.Materials[0].bTwoSided = Quad.Materials[1].bTwoSided = true;
    // The first triangle (indices 0 to 2) takes material 0 and the second (indices 3 to 5) takes
    // material 1.
    Quad.Sections = {{0, 1, 0}, {3, 1, 1}};
    Quad.LocalToWorld = FTransform(FRotator(90, 0, 0), FVector(200, 0, 0));
    Scene.AddPrimitive(Quad);
    auto View = MakeView(16, 16, FVector(0, 0, 0), FRotator(0, 0, 0));
    View->State.InvalidateTemporalHistory();
    FRenderImage Color;
    RenderHybridView(Scene, View->View, ESceneRenderTechnique::RayTracing, Color);
    // The quad covers pixels 5 to 10; these two lie on opposite sides of either diagonal.
    const float A = Color.At(5, 7).R, B = Color.At(10, 8).R;
    // Both pairings are accepted because the test does not depend on which triangle covers which
    // pixel. Exact equality works since the pixels receive nothing but emission.
    EXPECT_TRUE((A == 1.0f && B == 4.0f) || (A == 4.0f && B == 1.0f)) << A << " " << B;
}

TEST(Scene, VertexNormalsShadeThroughTheTransform)
{
    // A plane whose vertex normals lean 60 degrees from its face, under light straight from its face:
    // the shading follows the vertex normals, so it gets cos 60 of the light.
    struct FCase
    {
        const char* Name;
        FRotator Rotation;
    };
    const FCase Cases[] = {{"untransformed", FRotator(0, 0, 0)}, {"rotated", FRotator(0, 0, 90)}};
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        FScene Scene;
        FMeshPrimitiveDesc Plane = MakeQuad(1000.0f, MakeDiffuse(0.5f));
        // (sin 60, 0, cos 60) is about (0.866, 0, 0.5), already of unit length and given in the
        // mesh's own space.
        const FVector3f Lean(std::sin(3.14159265f / 3.0f), 0.0f, std::cos(3.14159265f / 3.0f));
        Plane.Normals.assign(Plane.Positions.size(), Lean);
        Plane.LocalToWorld = FTransform(Case.Rotation, FVector::ZeroVector);
        Scene.AddPrimitive(Plane);
        // The face normal in world space. Sun and camera are both placed from it, so the expected
        // value is the same in both cases.
        const FVector Up = Case.Rotation.RotateVector(FVector(0, 0, 1));
        FLightDesc Sun;
        Sun.Type = ELightType::Directional;
        Sun.Rotation = (-Up).Rotation();
        Sun.Intensity = 10.0f;
        Scene.AddLight(Sun);
        auto View = MakeView(4, 4, Up * 300.0, (-Up).Rotation(), 10.0);
        FRenderImage Color;
        RenderHybridView(Scene, View->View, ESceneRenderTechnique::RayTracing, Color);
        // Diffuse shading gives albedo / pi * intensity * cos 60 = 0.5 / pi * 10 * 0.5, about
        // 0.796. Using the face normal would double it. In the rotated case, a normal left
        // unrotated would be at right angles to the light and give 0.
        EXPECT_NEAR(Color.At(2, 2).G, 0.5 / 3.14159265 * 10.0 * 0.5, 1e-4);
    }
}
