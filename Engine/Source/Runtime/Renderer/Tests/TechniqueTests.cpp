// The three techniques on one scene: tiles equal the untiled frame, lights match their closed forms,
// occluders cast shadows, and the settling history restarts on a camera cut.
#include "SceneRenderer.h"

#include "Logging/LogCapture.h"
#include "RenderTestScenes.h"
#include "Scene.h"
#include "SceneViewState.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

using namespace RendererTest;

namespace
{
constexpr double Pi = 3.14159265358979323846;

// The names become the suffixes of the parameterised tests, so each must be distinct and use only
// letters, digits or underscores.
const char* TechniqueName(ESceneRenderTechnique Technique)
{
    switch (Technique)
    {
    case ESceneRenderTechnique::Lumen:
        return "Lumen";
    case ESceneRenderTechnique::RayTracing:
        return "RayTracing";
    case ESceneRenderTechnique::PathTracing:
        return "PathTracing";
    }
    return "?";
}

// Renders until the technique has settled: Frames frames, or the full sample count of the view.
FRenderImage RenderSettled(FScene& Scene, FTestView& View, ESceneRenderTechnique Technique, int32 Frames)
{
    FRenderImage Color;
    // The path tracer counts samples towards a cap held in the view, while the other techniques
    // simply render again and let the view's own history blend the frames. Either way Color is
    // overwritten by later calls and the last image is the one returned.
    if (Technique == ESceneRenderTechnique::PathTracing)
    {
        // The cap is written into the caller's view and stays there after the return.
        View.View.FinalPostProcessSettings.PathTracingSamplesPerPixel = Frames;
        // A call that traces nothing before the cap (a view it refuses) ends the loop as well.
        for (;;)
        {
            const FPathTracingCallResult Result =
                RenderPathTracedView(Scene, View.View, FPathTracingDispatch(), Color);
            if (Result.bComplete || !Result.bTraced)
                break;
        }
        return Color;
    }
    for (int32 Frame = 0; Frame < Frames; ++Frame)
        RenderHybridView(Scene, View.View, Technique, Color);
    return Color;
}

// Carries nothing but the technique, read through GetParam(), so that each TEST_P body below runs
// once per technique.
class TechniqueTest : public ::testing::TestWithParam<ESceneRenderTechnique>
{
};

// Camera 400 cm above a grey plane, looking straight down with a narrow field.
struct FLitPlane
{
    FScene Scene;
    std::unique_ptr<FTestView> View;
    static constexpr float Albedo = 0.5f;

    FLitPlane()
    {
        // A 10 degree field seen from 400 cm covers about 2 * 400 * tan(5°) = 70 cm of the plane,
        // far less than the quad, so every pixel hits the plane and none sees its edge.
        FMeshPrimitiveDesc Plane = MakeQuad(2000.0f, MakeDiffuse(Albedo));
        Scene.AddPrimitive(Plane);
        View = MakeView(16, 16, FVector(0, 0, 400), FRotator(-90, 0, 0), 10.0);
        // The closed forms count only light that arrives straight from the source, so the path
        // tracer is kept from gathering more.
        View->View.FinalPostProcessSettings.PathTracingMaxBounces = 1;
    }
    // Point of the plane seen through the centre of pixel (X, Y).
    FVector PlanePoint(int32 X, int32 Y) const
    {
        // The half pixel moves from the pixel's corner to its centre, the point the expected value
        // is worked out for.
        const FVector Dir = View->View.GetPixelDirection(X + 0.5, Y + 0.5);
        // Follows the ray to Z = 0, where the plane lies: with the camera at Z = 400 and Dir.Z =
        // -1 the factor is 400. Dir need not have unit length, but its Z must not be zero, which
        // the downward camera ensures.
        return View->View.ViewLocation + Dir * (-View->View.ViewLocation.Z / Dir.Z);
    }
};

// Irradiance in lux of a point emitter of I candela at Light on the plane point P (normal +Z).
double PointIrradiance(double Candela, const FVector& Light, const FVector& P, double AttenuationRadius)
{
    // The light has to be above P, because the cosine below is not clamped and would turn negative
    // otherwise.
    const FVector ToLight = Light - P;
    const double D2 = ToLight.SizeSquared();
    const double Ratio2 = D2 / (AttenuationRadius * AttenuationRadius);
    // Fades the light to zero at the attenuation radius, and the clamp keeps it zero beyond. At
    // half the radius Ratio2 is 0.25, so the window is (1 - 0.0625)^2, about 0.879.
    const double Window = std::pow(std::clamp(1.0 - Ratio2 * Ratio2, 0.0, 1.0), 2.0);
    // Distances are in centimetres and lux is per square metre, hence the 1e4. For example, 800 cd
    // straight above at 200 cm gives 800 * 1e4 / 40000 = 200 lux before the window.
    return Candela * (ToLight.Z / std::sqrt(D2)) * 1e4 / D2 * Window;
}
} // namespace

// Renders the frame once whole and once in four tiles, each through its own view, and compares
// them pixel by pixel. The sky depends on direction alone, so a tile matches only if its
// projection sends the same ray through a pixel as the full frame does.
TEST_P(TechniqueTest, TilesWithOffCentreProjectionsEqualTheUntiledFrameForADirectionOnlySky)
{
    FScene Scene;
    Scene.SetEnvironment(MakeDirectionOnlySky());
    auto Full = MakeView(96, 64, FVector(0, 0, 50), FRotator(10, 25, 0), 80.0);
    // Has to be set before the tile views are made from Full below.
    Full->Family.EngineShowFlags.PathTracing = GetParam() == ESceneRenderTechnique::PathTracing;
    const FRenderImage Untiled = RenderSettled(Scene, *Full, GetParam(), 2);
    ASSERT_EQ(Untiled.Size(), FIntPoint(96, 64));

    // The cuts at column 40 and row 30 miss the middle of the frame, which gives four tiles of
    // different sizes with off-centre projections. Together they cover the frame once: 1200 + 1680
    // + 1360 + 1904 = 6144 pixels.
    const FIntRect Tiles[] = {{0, 0, 40, 30}, {40, 0, 96, 30}, {0, 30, 40, 64}, {40, 30, 96, 64}};
    int64 Compared = 0;
    for (const FIntRect& Tile : Tiles)
    {
        SCOPED_TRACE(Tile.ToString());
        auto TileView = MakeTileView(*Full, Tile);
        const FRenderImage Part = RenderSettled(Scene, *TileView, GetParam(), 2);
        ASSERT_EQ(Part.Size(), Tile.Size());
        for (int32 Y = 0; Y < Part.Height; ++Y)
            for (int32 X = 0; X < Part.Width; ++X)
            {
                const FLinearColor& A = Part.At(X, Y);
                const FLinearColor& B = Untiled.At(Tile.Min.X + X, Tile.Min.Y + Y);
                // The comparison is exact, with no tolerance for rounding, and a NaN on either
                // side fails it too.
                ASSERT_TRUE(A.R == B.R && A.G == B.G && A.B == B.B)
                    << "pixel " << X << "," << Y << " " << A.R - B.R << " " << A.G - B.G << " " << A.B - B.B;
                ++Compared;
            }
    }
    // Guards against a pass in which the loops compared too little, for instance because a tile
    // came out empty.
    EXPECT_EQ(Compared, 96 * 64);
}

// Each case pairs a light with a function for the irradiance it should cause, and the rendered
// plane is held against that function at every pixel.
TEST_P(TechniqueTest, LightsOnAPlaneMatchTheirClosedForms)
{
    struct FCase
    {
        const char* Name;
        FLightDesc Light;
        // Irradiance at a plane point, worked out independently of the renderer.
        std::function<double(const FVector&)> Irradiance;
    };
    std::vector<FCase> Cases;
    {
        FLightDesc L;
        L.Location = FVector(30, -20, 200);
        L.Intensity = 800.0f;
        L.AttenuationRadius = 1e6f;
        // The lambda captures L by value because it runs in the loop below, after this block's L
        // is gone.
        Cases.push_back(
            {"point", L, [L](const FVector& P) { return PointIrradiance(800.0, L.Location, P, 1e6); }});
    }
    {
        FLightDesc L;
        L.Location = FVector(0, 0, 150);
        L.Intensity = 800.0f;
        L.AttenuationRadius = 300.0f; // close enough for the window to matter
        Cases.push_back({"point windowed", L,
                         [L](const FVector& P) { return PointIrradiance(800.0, L.Location, P, 300.0); }});
    }
    {
        FLightDesc L;
        L.Location = FVector(0, 0, 200);
        // A point light spreads its lumens over 4 pi steradians, so 4000 * pi lumens are the 1000
        // cd that the expected value uses.
        L.Intensity = 4000.0f * static_cast<float>(Pi);
        L.IntensityUnits = ERenderLightUnits::Lumens;
        L.AttenuationRadius = 1e6f;
        Cases.push_back({"point lumens", L,
                         [L](const FVector& P) { return PointIrradiance(1000.0, L.Location, P, 1e6); }});
    }
    {
        FLightDesc L;
        L.Type = ELightType::Spot;
        L.Location = FVector(0, 0, 200);
        L.Rotation = FRotator(-90, 0, 0);
        // The view's corner lies about 49 cm from the axis, which the spot 200 cm above sees at
        // about 14 degrees. The whole image is therefore inside the inner cone and the spot must
        // act like a plain point light.
        L.InnerConeAngle = 30.0f;
        L.OuterConeAngle = 40.0f;
        L.Intensity = 500.0f;
        L.AttenuationRadius = 1e6f;
        Cases.push_back({"spot inside the inner cone", L,
                         [L](const FVector& P) { return PointIrradiance(500.0, L.Location, P, 1e6); }});
    }
    {
        FLightDesc L;
        L.Type = ELightType::Directional;
        L.Rotation = FRotator(-60, 40, 0);
        L.Intensity = 3.0f;
        // The light falls at 60 degrees to the plane, so each point receives 3 * sin(60°), about
        // 2.6 lux, whatever its position.
        Cases.push_back({"directional", L, [](const FVector&) { return 3.0 * std::sin(60.0 * Pi / 180.0); }});
    }
    {
        FLightDesc L;
        L.Type = ELightType::Rect;
        L.Location = FVector(10, 0, 300);
        L.Rotation = FRotator(-90, 0, 0);
        L.SourceWidth = 4.0f;
        L.SourceHeight = 4.0f;
        L.Intensity = 900.0f;
        L.AttenuationRadius = 1e6f;
        // A rect this small this far away radiates like a cosine-weighted point.
        Cases.push_back({"small rect", L,
                         [L](const FVector& P)
                         {
                             const FVector ToLight = L.Location - P;
                             // The rect faces straight down, so the cosine at the light equals the
                             // one at the plane. PointIrradiance applies the second, and the
                             // result falls off with the cosine squared.
                             const double CosLight = ToLight.Z / ToLight.Size();
                             return PointIrradiance(900.0 * CosLight, L.Location, P, 1e6);
                         }});
    }

    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        // A new scene and view for each case, so that neither the lights nor the settled history
        // of one case reach the next.
        FLitPlane Setup;
        Setup.Scene.AddLight(Case.Light);
        const FRenderImage Image = RenderSettled(Setup.Scene, *Setup.View, GetParam(), 16);
        for (int32 Y = 0; Y < Image.Height; ++Y)
            for (int32 X = 0; X < Image.Width; ++X)
            {
                // A diffuse surface reflects albedo / pi of its irradiance as radiance in every
                // direction: 200 lux on this plane gives 0.5 / pi * 200, about 31.8.
                const double Expected = FLitPlane::Albedo / Pi * Case.Irradiance(Setup.PlanePoint(X, Y));
                // Pixels are sampled over their footprint (about 1% of irradiance change across it) with 16
                // jittered samples, and rect lights by area: 1.5% covers both.
                ASSERT_NEAR(Image.At(X, Y).G, Expected, 0.015 * Expected) << "pixel " << X << "," << Y;
            }
    }
}

TEST_P(TechniqueTest, OccludersCastShadowsByTheirBlendModeAndShadowFlag)
{
    struct FCase
    {
        const char* Name;
        ERenderBlendMode BlendMode;
        float Opacity;
        bool bCastShadow;
        double ExpectedVisibility;
    };
    // The two masked opacities must fall on opposite sides of the clip value. A shadow ray enters
    // and leaves the translucent box, so it loses a quarter twice and 0.5625 of the light remains.
    const FCase Cases[] = {
        {"opaque", ERenderBlendMode::Opaque, 1.0f, true, 0.0},
        {"opaque without shadow", ERenderBlendMode::Opaque, 1.0f, false, 1.0},
        {"masked hole", ERenderBlendMode::Masked, 0.1f, true, 1.0},
        {"masked solid", ERenderBlendMode::Masked, 0.9f, true, 0.0},
        {"translucent quarter, two faces", ERenderBlendMode::Translucent, 0.25f, true, 0.75 * 0.75}};
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        FLitPlane Setup;
        FLightDesc Light;
        Light.Location = FVector(150, 0, 100);
        Light.Intensity = 1000.0f;
        Light.AttenuationRadius = 1e6f;
        Setup.Scene.AddLight(Light);
        // Halfway between the light and the plane's centre, outside the camera's view of the centre.
        FRenderMaterial Material = MakeDiffuse(0.5f);
        Material.BlendMode = Case.BlendMode;
        Material.Opacity = Case.Opacity;
        FMeshPrimitiveDesc Box = MakeBox(FVector3f(10, 10, 10), Material);
        Box.LocalToWorld = FTransform(FVector(75, 0, 50));
        Box.bCastShadow = Case.bCastShadow;
        Setup.Scene.AddPrimitive(Box);

        const FRenderImage Image = RenderSettled(Setup.Scene, *Setup.View, GetParam(), 8);
        // With 16 pixels the centre falls between pixels 7 and 8, so pixel 8 is slightly off the
        // axis. PlanePoint allows for that in the expected value.
        const int32 C = Image.Width / 2;
        const double Lit =
            FLitPlane::Albedo / Pi * PointIrradiance(1000.0, Light.Location, Setup.PlanePoint(C, C), 1e6);
        // Both tolerances are shares of the unshadowed value, not of the expected one, which is
        // zero for a full shadow and would leave no room at all.
        if (GetParam() == ESceneRenderTechnique::RayTracing ||
            Case.BlendMode != ERenderBlendMode::Translucent)
        {
            // The box is not lit from below and nothing else bounces, so the shadow is exact up to the
            // pixel footprint.
            EXPECT_NEAR(Image.At(C, C).G, Case.ExpectedVisibility * Lit, 0.02 * Lit);
        }
        else
        {
            // Bounce rays that cross a translucent surface pass it stochastically; the light's share
            // still dominates.
            EXPECT_NEAR(Image.At(C, C).G, Case.ExpectedVisibility * Lit, 0.05 * Lit);
        }
        const double Corner =
            FLitPlane::Albedo / Pi * PointIrradiance(1000.0, Light.Location, Setup.PlanePoint(0, 0), 1e6);
        // The way from this corner to the light passes beside the box, so it must be fully lit in
        // every case. This tells a real shadow from a light that is missing or dim.
        EXPECT_NEAR(Image.At(0, 0).G, Corner, 0.02 * Corner);
    }
}

// Spoils one part of a good view at a time, checks for the warning and a black image of the right
// size, then repairs the view and renders again with the same state.
TEST_P(TechniqueTest, NonFiniteViewsRenderBlackAndLeaveTheStateUsable)
{
    FScene Scene;
    Scene.SetEnvironment(MakeDirectionOnlySky());
    const double NaN = std::numeric_limits<double>::quiet_NaN();
    struct FCase
    {
        const char* Name;
        std::function<void(FSceneView&)> Spoil;
    };
    const FCase Cases[] = {
        {"location", [NaN](FSceneView& V) { V.ViewLocation.X = NaN; }},
        {"rotation", [NaN](FSceneView& V) { V.ViewRotation.Pitch = NaN; }},
        {"projection", [NaN](FSceneView& V) { V.ProjectionMatrix.M[0][0] = NaN; }},
        {"singular projection", [](FSceneView& V) { V.ProjectionMatrix = FMatrix() * 0.0; }},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        auto View = MakeView(8, 8, FVector::ZeroVector, FRotator());
        // Copied before the damage. Only the view is put back later, so the second render runs on
        // whatever state the refused one left behind.
        const FSceneView Good = View->View;
        Case.Spoil(View->View);
        // Must exist before the render whose warning it is to catch, and is new for each case so
        // that an earlier warning cannot satisfy a later check.
        FScopedLogCapture Log;
        const FRenderImage Black = RenderSettled(Scene, *View, GetParam(), 1);
        EXPECT_TRUE(Log.Contains("View has a non-finite location, rotation or projection; rendered black"));
        ASSERT_EQ(Black.Size(), FIntPoint(8, 8));
        for (const FLinearColor& C : Black.Pixels)
            ASSERT_TRUE(C.R == 0.0f && C.G == 0.0f && C.B == 0.0f);
        View->View = Good;
        const FRenderImage Lit = RenderSettled(Scene, *View, GetParam(), 1);
        // The scene holds only the sky, so any light here shows that the view really rendered
        // again.
        EXPECT_GT(Lit.At(4, 4).G, 0.0f);
    }
}

INSTANTIATE_TEST_SUITE_P(Techniques, TechniqueTest,
                         ::testing::Values(ESceneRenderTechnique::Lumen, ESceneRenderTechnique::RayTracing,
                                           ESceneRenderTechnique::PathTracing),
                         [](const ::testing::TestParamInfo<ESceneRenderTechnique>& Info)
                         { return std::string(TechniqueName(Info.param)); });

// Follows the view's frame count and the change between images while the history builds up, then
// triggers each kind of restart in turn.
TEST(HybridHistory, SettlesOverFramesAndRestartsOnACameraCut)
{
    // A box on a plane under a sky: the diffuse bounce and the sky make every frame noisy.
    FScene Scene;
    Scene.AddPrimitive(MakeQuad(500.0f, MakeDiffuse(0.7f)));
    FMeshPrimitiveDesc Box = MakeBox(FVector3f(40, 40, 40), MakeDiffuse(0.6f));
    Box.LocalToWorld = FTransform(FVector(0, 0, 40));
    Scene.AddPrimitive(Box);
    FSceneEnvironment Sky;
    Sky.Type = EEnvironmentType::SkyLight;
    Scene.SetEnvironment(Sky);
    auto View = MakeView(24, 16, FVector(-300, 0, 150), FRotator(-25, 0, 0));

    // Mean absolute difference of the green channel. Both images must have the same size and at
    // least one pixel.
    auto FrameChange = [](const FRenderImage& A, const FRenderImage& B)
    {
        double Sum = 0.0;
        for (size_t I = 0; I < A.Pixels.size(); ++I)
            Sum += std::abs(A.Pixels[I].G - B.Pixels[I].G);
        return Sum / A.Pixels.size();
    };
    FRenderImage Previous, Current;
    RenderHybridView(Scene, View->View, ESceneRenderTechnique::Lumen, Previous);
    RenderHybridView(Scene, View->View, ESceneRenderTechnique::Lumen, Current);
    const double EarlyChange = FrameChange(Previous, Current);
    // Two frames are already rendered, so these 30 bring the count to 32. Previous then holds
    // frame 31 and Current frame 32.
    for (int32 Frame = 2; Frame < 32; ++Frame)
    {
        Previous = Current;
        RenderHybridView(Scene, View->View, ESceneRenderTechnique::Lumen, Current);
    }
    // INVALID
    EXPECT_EQ(View->State.HistoryFrameCount, 32u);
    // A running mean of n frames moves by about 1/n of the noise per frame.
    EXPECT_LT(FrameChange(Previous, Current), EarlyChange / 4.0);

    // The cut frame starts the new history itself, so the count reads 1 after it and not 0.
    View->View.bCameraCut = true;
    RenderHybridView(Scene, View->View, ESceneRenderTechnique::Lumen, Current);
    EXPECT_EQ(View->State.HistoryFrameCount, 1u);
    // Left set, the flag would restart the history on the next frame too, and the count could not
    // reach 2.
    View->View.bCameraCut = false;
    RenderHybridView(Scene, View->View, ESceneRenderTechnique::Lumen, Current);
    EXPECT_EQ(View->State.HistoryFrameCount, 2u);
    // Moving the camera or the scene restarts the history as well.
    View->View.ViewLocation.X += 10.0;
    // Without a restart the count would be 3 here, and after the light is added below it would be
    // 2.
    RenderHybridView(Scene, View->View, ESceneRenderTechnique::Lumen, Current);
    EXPECT_EQ(View->State.HistoryFrameCount, 1u);
    Scene.AddLight(FLightDesc());
    RenderHybridView(Scene, View->View, ESceneRenderTechnique::Lumen, Current);
    EXPECT_EQ(View->State.HistoryFrameCount, 1u);
}
