// The depth pass: view-space depth (not ray length), show-only lists and pixels that hit nothing.
#include "SceneDepthPass.h"

#include "RenderTestScenes.h"

#include <gtest/gtest.h>

using namespace RendererTest;

namespace
{
FPrimitiveId AddBox(FScene& Scene, const FVector3f& HalfExtent, const FVector& Centre)
{
    FMeshPrimitiveDesc Box = MakeBox(HalfExtent, MakeDiffuse(0.5f));
    Box.LocalToWorld = FTransform(Centre);
    return Scene.AddPrimitive(Box);
}
} // namespace

TEST(SceneDepthPass, DepthIsAlongTheViewAxisAndShowOnlyHidesTheRest)
{
    FScene Scene;
    // A wall whose front face lies 290 in front of the camera, and a small box at 190 in the middle.
    const FPrimitiveId Wall = AddBox(Scene, FVector3f(10, 1000, 1000), FVector(300, 0, 0));
    const FPrimitiveId Box = AddBox(Scene, FVector3f(10, 20, 20), FVector(200, 0, 0));
    ASSERT_NE(Wall, 0u);
    ASSERT_NE(Box, 0u);
    constexpr int32 W = 64, H = 32;
    const auto View = MakeView(W, H, FVector::ZeroVector, FRotator::ZeroRotator, 90.0);

    struct FCase
    {
        const char* Name;
        std::vector<FPrimitiveId> ShowOnly;
        bool bAll;
        float Centre; // expected depth at the centre pixel
        float Corner; // and at the top-left one
    };
    const FCase Cases[] = {
        {"everything", {}, true, 190.0f, 290.0f},
        {"wall only", {Wall}, false, 290.0f, 290.0f},
        {"box only", {Box}, false, 190.0f, SceneDepthNoHit},
        {"unknown ids are skipped", {Box, 9999u, Box}, false, 190.0f, SceneDepthNoHit},
        {"empty list", {}, false, SceneDepthNoHit, SceneDepthNoHit},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        std::vector<float> Depth;
        RenderSceneDepth(Scene, View->View, Case.bAll ? nullptr : &Case.ShowOnly, Depth);
        ASSERT_EQ(Depth.size(), size_t(W * H));
        // The corner ray is far off axis: its length to the wall is well above 290, its depth is not.
        EXPECT_NEAR(Depth[(H / 2) * W + W / 2], Case.Centre, Case.Centre * 1e-4f);
        EXPECT_NEAR(Depth[0], Case.Corner, Case.Corner * 1e-4f);
    }
}

TEST(SceneDepthPass, HiddenPrimitivesAndEmptyViews)
{
    FScene Scene;
    const FPrimitiveId Wall = AddBox(Scene, FVector3f(10, 1000, 1000), FVector(300, 0, 0));
    ASSERT_TRUE(Scene.SetPrimitiveVisibility(Wall, false, false).bOk);
    const auto View = MakeView(8, 8, FVector::ZeroVector, FRotator::ZeroRotator);
    const std::vector<FPrimitiveId> ShowOnly = {Wall};
    for (const std::vector<FPrimitiveId>* List :
         {static_cast<const std::vector<FPrimitiveId>*>(nullptr), &ShowOnly})
    {
        std::vector<float> Depth;
        RenderSceneDepth(Scene, View->View, List, Depth);
        ASSERT_EQ(Depth.size(), 64u);
        EXPECT_EQ(Depth[27], SceneDepthNoHit);
    }
    FSceneView Empty = View->View;
    Empty.UnscaledViewRect = FIntRect(0, 0, 0, 8);
    std::vector<float> Depth = {1.0f};
    RenderSceneDepth(Scene, Empty, nullptr, Depth);
    EXPECT_TRUE(Depth.empty());
}
