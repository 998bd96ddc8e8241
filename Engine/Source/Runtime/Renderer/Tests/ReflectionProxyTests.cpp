// The reflection proxy of tiled Lumen exports: a full-frame warm-up keeps its reflection layer (and
// traces nothing else), and tiles then take their crop of it exactly, tracing no reflection rays of
// their own.
#include "ReflectionProxy.h"

#include "ReflectionProxyInternal.h"
#include "RenderTestScenes.h"
#include "Scene.h"
#include "SceneRenderer.h"
#include "SceneViewState.h"

#include <gtest/gtest.h>

using namespace RendererTest;

namespace
{
// A glossy metal ball on a floor under a sky: plenty to reflect.
void BuildGlossyScene(FScene& Scene)
{
    Scene.AddPrimitive(MakeQuad(400.0f, MakeDiffuse(0.6f)));
    FRenderMaterial Metal;
    Metal.BaseColor = FLinearColor(0.9f, 0.8f, 0.6f, 1.0f);
    Metal.Metallic = 1.0f;
    Metal.Roughness = 0.3f;
    FMeshPrimitiveDesc Ball = MakeSphere(60.0f, 32, Metal);
    Ball.LocalToWorld = FTransform(FVector(0, 0, 60));
    Scene.AddPrimitive(Ball);
    FSceneEnvironment Sky;
    Sky.Type = EEnvironmentType::SkyLight;
    Sky.Color = FLinearColor(0.4f, 0.5f, 0.8f, 1.0f);
    Scene.SetEnvironment(Sky);
}

// The full view is 64 x 32 so that it splits evenly into the four 32 x 16 tiles and the two 32 x
// 32 halves used below. A tile pixel then corresponds to exactly one full-view pixel.
std::unique_ptr<FTestView> MakeFullView()
{
    return MakeView(64, 32, FVector(-300, 0, 120), FRotator(-15, 0, 0), 60.0);
}

// Renders the frames one after another through the same view, so whatever View.State accumulates
// carries over from frame to frame. The colour image is dropped because the callers read their
// results from the view's state.
void RenderLumen(FScene& Scene, FTestView& View, int32 Frames)
{
    FRenderImage Color;
    for (int32 Frame = 0; Frame < Frames; ++Frame)
        RenderHybridView(Scene, View.View, ESceneRenderTechnique::Lumen, Color);
}

// The proxy is reached through free functions and outlives a single test. Clearing it on entry and
// on exit keeps tests independent, and the destructor also runs when a failed ASSERT leaves the
// test early.
struct FScopedProxyReset
{
    FScopedProxyReset() { ResetReflectionProxy(); }
    ~FScopedProxyReset() { ResetReflectionProxy(); }
};
} // namespace

TEST(ReflectionProxy, TiledRenderWithInjectionEqualsTheFullFrameLayerAndTracesNoReflections)
{
    FScopedProxyReset Reset;
    FScene Scene;
    BuildGlossyScene(Scene);
    auto Full = MakeFullView();
    ArmReflectionProxyCapture();
    RenderLumen(Scene, *Full, 4);
    DisarmReflectionProxyCapture();
    // Holding this reference lets the last check compare pointers and see whether the tile renders
    // replaced the proxy.
    const FTextureRHIRef Proxy = GetReflectionProxyTexture();
    ASSERT_NE(Proxy, nullptr);
    EXPECT_EQ(Proxy->GetSizeXY(), FIntPoint(64, 32));
    EXPECT_EQ(Proxy->GetFormat(), PF_A32B32G32R32F);
    EXPECT_GT(Full->State.LastReflectionRays, 0u);
    // A reference is enough here because Full is not rendered again in this test; another frame
    // would change the layer under it.
    const std::vector<FLinearColor>& Expected = Full->State.HistoryReflection;
    double Sum = 0.0;
    for (const FLinearColor& C : Expected)
        Sum += C.G;
    // A black layer would let the tile comparisons below pass without proving anything.
    ASSERT_GT(Sum, 0.0) << "the scene must reflect something";

    for (int32 Tile = 0; Tile < 4; ++Tile)
    {
        SCOPED_TRACE(Tile);
        // Tiles run row by row: tile 3 is column 1, row 1, which gives the rectangle from (32, 16)
        // to (64, 32) and the UV offset (0.5, 0.5).
        const int32 Column = Tile % 2, Row = Tile / 2;
        auto TileView = MakeTileView(*Full, FIntRect(Column * 32, Row * 16, Column * 32 + 32, Row * 16 + 16));
        // The scale is the tile's share of the full view and the offset its corner, both as
        // fractions. Column 1's first pixel centre maps to 0.5 / 32 * 0.5 + 0.5, which is 32.5 /
        // 64, the centre of full-view column 32. Landing on texel centres is what allows an exact
        // comparison.
        ArmReflectionProxyInject(FVector2f(0.5f, 0.5f), FVector2f(0.5f * Column, 0.5f * Row));
        RenderLumen(Scene, *TileView, 1);
        EXPECT_EQ(TileView->State.LastReflectionRays, 0u);
        for (int32 Y = 0; Y < 16; ++Y)
            for (int32 X = 0; X < 32; ++X)
            {
                const FLinearColor& Got = TileView->State.HistoryReflection[static_cast<size_t>(Y) * 32 + X];
                // The full layer has 64 pixels a row, the tile 32. Pixel (0, 0) of tile 3 is
                // compared with element 16 * 64 + 32 = 1056.
                const FLinearColor& Want = Expected[static_cast<size_t>(Row * 16 + Y) * 64 + Column * 32 + X];
                ASSERT_TRUE(Got.R == Want.R && Got.G == Want.G && Got.B == Want.B) << X << "," << Y;
            }
    }
    EXPECT_EQ(GetReflectionProxyTexture(), Proxy) << "injection captures nothing";
}

TEST(ReflectionProxy, AFrameRenderedForTheProxyTracesItsReflectionsAndNothingElse)
{
    FScopedProxyReset Reset;
    FScene Scene;
    BuildGlossyScene(Scene);
    auto Plain = MakeFullView();
    FRenderImage Color;
    // The baseline is rendered before capture is armed, and in a view of its own, so that both ray
    // counts come from a first frame without earlier history.
    const uint64 PlainRays = RenderHybridView(Scene, Plain->View, ESceneRenderTechnique::Lumen, Color);
    auto ForProxy = MakeFullView();
    ArmReflectionProxyCapture();
    const uint64 ProxyRays = RenderHybridView(Scene, ForProxy->View, ESceneRenderTechnique::Lumen, Color);
    DisarmReflectionProxyCapture();
    // Camera and reflection rays only: no shadow rays, no bounces.
    EXPECT_GT(ForProxy->State.LastReflectionRays, 0u);
    // 64 * 32 = 2048 allows one camera ray per pixel; whatever the frame traces beyond that has to
    // be a reflection ray.
    EXPECT_LE(ProxyRays, uint64(64 * 32) + ForProxy->State.LastReflectionRays);
    EXPECT_LT(ProxyRays, PlainRays);
    double Reflected = 0.0, Bounced = 0.0;
    for (size_t I = 0; I < ForProxy->State.HistoryReflection.size(); ++I)
    {
        Reflected += ForProxy->State.HistoryReflection[I].G;
        Bounced += ForProxy->State.HistoryIndirect[I].G;
    }
    EXPECT_GT(Reflected, 0.0);
    // Exactly zero, with no tolerance: a single bounce adding light would already break the rule.
    EXPECT_EQ(Bounced, 0.0);
}

TEST(ReflectionProxy, FallsBackToOrdinaryReflections)
{
    FScopedProxyReset Reset;
    FScene Scene;
    BuildGlossyScene(Scene);
    // Inject armed without a proxy: reflections are traced as usual.
    ArmReflectionProxyInject(FVector2f(1.0f, 1.0f), FVector2f(0.0f, 0.0f));
    auto View = MakeFullView();
    RenderLumen(Scene, *View, 1);
    EXPECT_GT(View->State.LastReflectionRays, 0u);

    // A degenerate output extent or rect gives no resampled texture.
    ArmReflectionProxyCapture();
    // Injection is still armed from above and this frame supplies the proxy, so the null results
    // below can only come from the degenerate sizes.
    RenderLumen(Scene, *View, 1);
    ASSERT_NE(GetReflectionProxyTexture(), nullptr);
    FRHICommandListImmediate CmdList;
    FRDGBuilder GraphBuilder(CmdList);
    EXPECT_EQ(AddReflectionProxyResamplePass(GraphBuilder, FIntPoint(0, 8), FIntRect(0, 0, 8, 8)), nullptr);
    EXPECT_EQ(AddReflectionProxyResamplePass(GraphBuilder, FIntPoint(8, 8), FIntRect(0, 0, 0, 8)), nullptr);
    // The control case: the same call with a usable extent and rect succeeds.
    EXPECT_NE(AddReflectionProxyResamplePass(GraphBuilder, FIntPoint(8, 8), FIntRect(0, 0, 8, 8)), nullptr);
    DisarmReflectionProxyInject();
    // These arguments were accepted two lines earlier, so disarming alone accounts for the null.
    EXPECT_EQ(AddReflectionProxyResamplePass(GraphBuilder, FIntPoint(8, 8), FIntRect(0, 0, 8, 8)), nullptr);
    GraphBuilder.Execute();
}

TEST(ReflectionProxy, AnEmptyCapturedRectUsesTheWholeProxyAndResetClearsEverything)
{
    FScopedProxyReset Reset;
    FScene Scene;
    BuildGlossyScene(Scene);
    auto Full = MakeFullView();
    ArmReflectionProxyCapture();
    RenderLumen(Scene, *Full, 2);
    DisarmReflectionProxyCapture();
    // This is a reference to the live state, not a copy: the test edits it here and sees the
    // effect of the reset through it at the end.
    FReflectionProxyState& State = GetReflectionProxyState();
    EXPECT_EQ(State.CapturedViewRect, FIntRect(0, 0, 64, 32));
    State.CapturedViewRect = FIntRect();
    // The whole proxy onto a view of its own size gives the layer back unchanged.
    ArmReflectionProxyInject(FVector2f(1.0f, 1.0f), FVector2f(0.0f, 0.0f));
    // A new view has no reflection layer of its own to keep, so what it ends up with must come
    // from the proxy.
    auto Again = MakeFullView();
    RenderLumen(Scene, *Again, 1);
    EXPECT_EQ(Again->State.LastReflectionRays, 0u);
    EXPECT_TRUE(Again->State.HistoryReflection == Full->State.HistoryReflection);

    // Capture was disarmed earlier, so it is armed again to give the reset a set flag to clear.
    // Injection is still armed from above.
    ArmReflectionProxyCapture();
    ResetReflectionProxy();
    EXPECT_EQ(GetReflectionProxyTexture(), nullptr);
    EXPECT_FALSE(State.bCaptureArmed);
    EXPECT_FALSE(State.bInjectArmed);
    EXPECT_EQ(State.UVScale, FVector2f(1.0f, 1.0f));
    EXPECT_EQ(State.UVOffset, FVector2f(0.0f, 0.0f));
    EXPECT_EQ(State.CapturedViewRect, FIntRect());
}

// A tile's later frames keep the layer its first frame injected; a new window, a new proxy or a frame
// that traced its own reflections makes the next injected frame take the crop afresh.
TEST(ReflectionProxy, ATileKeepsItsInjectedCropOverItsFramesAndFollowsEveryChange)
{
    FScopedProxyReset Reset;
    FScene Scene;
    BuildGlossyScene(Scene);
    auto Full = MakeFullView();
    ArmReflectionProxyCapture();
    RenderLumen(Scene, *Full, 2);
    DisarmReflectionProxyCapture();
    ASSERT_NE(GetReflectionProxyTexture(), nullptr);
    // A copy, because the last block renders Full again and changes its history.
    const std::vector<FLinearColor> First = Full->State.HistoryReflection;

    // The view stays on the left half throughout, even when the window selects the right half: the
    // crop follows the armed window, not the view's rectangle.
    auto TileView = MakeTileView(*Full, FIntRect(0, 0, 32, 32));
    // The 32 x 32 tile shows the proxy's half starting at column Offset.
    const auto ExpectCrop = [&](const std::vector<FLinearColor>& Layer, int32 Offset)
    {
        EXPECT_EQ(TileView->State.LastReflectionRays, 0u);
        const std::vector<FLinearColor>& Got = TileView->State.HistoryReflection;
        // The size is checked before the loop indexes the layer. A failing ASSERT in here only
        // leaves the lambda, and the test carries on.
        ASSERT_EQ(Got.size(), size_t(32 * 32));
        for (int32 Y = 0; Y < 32; ++Y)
            for (int32 X = 0; X < 32; ++X)
            {
                const FLinearColor& G = Got[static_cast<size_t>(Y) * 32 + X];
                const FLinearColor& W = Layer[static_cast<size_t>(Y) * 64 + Offset + X];
                ASSERT_TRUE(G.R == W.R && G.G == W.G && G.B == W.B) << X << "," << Y;
            }
    };
    // The tile has half the width and the full height, hence the scale (0.5, 1). Offset 32 becomes
    // 32 / 64 = 0.5.
    const auto Window = [](int32 Offset)
    { ArmReflectionProxyInject(FVector2f(0.5f, 1.0f), FVector2f(Offset / 64.0f, 0.0f)); };

    // Armed once for three frames, since injection stays armed until it is disarmed.
    Window(0);
    for (int32 Frame = 0; Frame < 3; ++Frame)
    {
        SCOPED_TRACE(Frame);
        RenderLumen(Scene, *TileView, 1);
        ExpectCrop(First, 0);
    }
    {
        SCOPED_TRACE("another window");
        Window(32);
        RenderLumen(Scene, *TileView, 1);
        ExpectCrop(First, 32);
    }
    {
        SCOPED_TRACE("traced in between");
        DisarmReflectionProxyInject();
        // This traced frame overwrites the tile's layer. The next window and proxy equal those of
        // the previous block, so a check on these two alone would wrongly keep the traced layer.
        RenderLumen(Scene, *TileView, 1);
        EXPECT_GT(TileView->State.LastReflectionRays, 0u);
        Window(32);
        RenderLumen(Scene, *TileView, 1);
        ExpectCrop(First, 32);
    }
    {
        SCOPED_TRACE("another proxy");
        // Injection has to be off here, or Full would take its reflections from the old proxy
        // instead of tracing a new layer.
        DisarmReflectionProxyInject();
        ArmReflectionProxyCapture();
        RenderLumen(Scene, *Full, 2);
        DisarmReflectionProxyCapture();
        // If the layer had not changed, a stale crop would pass the check below. The window is the
        // same as before, so only the new proxy can call for a fresh crop.
        ASSERT_FALSE(Full->State.HistoryReflection == First) << "the settled layer must move";
        Window(32);
        RenderLumen(Scene, *TileView, 1);
        ExpectCrop(Full->State.HistoryReflection, 32);
    }
}
