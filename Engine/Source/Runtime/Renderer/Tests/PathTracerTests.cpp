// The path tracer: white furnace, internal tiles and slices, accumulation and its restarts, the
// auxiliary outputs and the denoiser hook; and a few images of a small room written as PNG.
#include "SceneRenderer.h"

#include "CountingDenoisers.h"
#include "RenderTestScenes.h"
#include "Scene.h"
#include "SceneViewState.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace RendererTest;

namespace
{
FPathTracingCallResult Trace(FScene& Scene, FTestView& View, int32 DispatchSize, int32 TilesPerSlice)
{
    FPathTracingDispatch Dispatch;
    Dispatch.DispatchSize = DispatchSize;
    Dispatch.TilesPerSlice = TilesPerSlice;
    FRenderImage Color;
    return RenderPathTracedView(Scene, View.View, Dispatch, Color);
}

// Calls Call until its result reports completion, at most MaxCalls times.
template <typename CallType> testing::AssertionResult CallUntilComplete(CallType&& Call, int32 MaxCalls)
{
    for (int32 Calls = 1; Calls <= MaxCalls; ++Calls)
        if (Call().bComplete)
            return testing::AssertionSuccess() << Calls << " calls";
    return testing::AssertionFailure() << "the path tracer did not complete within " << MaxCalls << " calls";
}

// A small room: floor, back wall, a box and a sphere, lit by a point light, a rect light and a sky.
void BuildRoom(FScene& Scene)
{
    Scene.AddPrimitive(MakeQuad(300.0f, MakeDiffuse(0.7f)));
    FMeshPrimitiveDesc Wall = MakeQuad(300.0f, MakeDiffuse(0.6f));
    Wall.Materials[0].BaseColor = FLinearColor(0.7f, 0.3f, 0.25f, 1.0f);
    Wall.LocalToWorld = FTransform(FRotator(90, 0, 0), FVector(250, 0, 0));
    Scene.AddPrimitive(Wall);
    FMeshPrimitiveDesc Box = MakeBox(FVector3f(40, 40, 40), MakeDiffuse(0.8f));
    Box.LocalToWorld = FTransform(FRotator(0, 30, 0), FVector(100, -80, 40));
    Scene.AddPrimitive(Box);
    FRenderMaterial Metal;
    Metal.BaseColor = FLinearColor(0.95f, 0.8f, 0.5f, 1.0f);
    Metal.Metallic = 1.0f;
    Metal.Roughness = 0.25f;
    FMeshPrimitiveDesc Ball = MakeSphere(45.0f, 32, Metal);
    Ball.LocalToWorld = FTransform(FVector(80, 80, 45));
    Scene.AddPrimitive(Ball);
    FLightDesc Point;
    Point.Location = FVector(0, 0, 250);
    Point.Intensity = 300.0f;
    Point.SourceRadius = 10.0f;
    Scene.AddLight(Point);
    FLightDesc Rect;
    Rect.Type = ELightType::Rect;
    Rect.Location = FVector(150, 200, 150);
    Rect.Rotation = FRotator(0, -90, 0);
    Rect.Intensity = 200.0f;
    Scene.AddLight(Rect);
    FSceneEnvironment Sky;
    Sky.Type = EEnvironmentType::SkyLight;
    Sky.Color = FLinearColor(0.4f, 0.5f, 0.7f, 1.0f);
    Scene.SetEnvironment(Sky);
}

std::unique_ptr<FTestView> MakeRoomView(int32 Width, int32 Height)
{
    auto View = MakeView(Width, Height, FVector(-250, 0, 120), FRotator(-12, 0, 0), 75.0);
    View->Family.EngineShowFlags.PathTracing = true;
    View->View.FinalPostProcessSettings.PathTracingMaxBounces = 4;
    return View;
}

} // namespace

TEST(PathTracer, WhiteFurnaceReturnsTheAlbedo)
{
    for (float Albedo : {0.2f, 0.5f, 0.8f})
    {
        SCOPED_TRACE(Albedo);
        FScene Scene;
        Scene.AddPrimitive(MakeSphere(50.0f, 48, MakeDiffuse(Albedo)));
        FSceneEnvironment Sky;
        Sky.Type = EEnvironmentType::SkyLight;
        Scene.SetEnvironment(Sky);
        auto View = MakeView(32, 32, FVector(-200, 0, 0), FRotator(0, 0, 0), 40.0);
        View->View.FinalPostProcessSettings.PathTracingSamplesPerPixel = 16;
        View->View.FinalPostProcessSettings.PathTracingMaxPathIntensity = 1e6f;
        ASSERT_TRUE(CallUntilComplete([&] { return Trace(Scene, *View, 64, 0); }, 17));
        const FSceneViewState& State = View->State;
        double Sum = 0.0;
        int32 Count = 0;
        for (size_t I = 0; I < State.PathTracingRadiance.Pixels.size(); ++I)
        {
            // Pixels whose every sample hit the sphere; rim pixels mix in the sky.
            if (std::abs(State.PathTracingAlbedo.Pixels[I].G - Albedo) > 1e-5f)
                continue;
            Sum += State.PathTracingRadiance.Pixels[I].G;
            ++Count;
        }
        ASSERT_GT(Count, 300);
        // Convex sphere: every bounce escapes, so the exact answer is the albedo. 16 samples over a few
        // hundred pixels leave a standard error far below 1%.
        EXPECT_NEAR(Sum / Count, Albedo, 0.01 * Albedo);
    }
}

TEST(PathTracer, InternalTilesAndSlicesEqualOneWholeSweep)
{
    FScene Scene;
    BuildRoom(Scene);
    auto Reference = MakeRoomView(150, 100);
    Reference->View.FinalPostProcessSettings.PathTracingSamplesPerPixel = 2;
    ASSERT_TRUE(CallUntilComplete([&] { return Trace(Scene, *Reference, 2048, 0); }, 3));
    const FSceneViewState& Expected = Reference->State;
    struct FCase
    {
        int32 DispatchSize, TilesPerSlice;
    };
    for (const FCase& Case : {FCase{64, 0}, FCase{64, 1}, FCase{64, 4}, FCase{100, 3}})
    {
        SCOPED_TRACE(testing::Message()
                     << "dispatch " << Case.DispatchSize << " slice " << Case.TilesPerSlice);
        auto View = MakeRoomView(150, 100);
        View->View.FinalPostProcessSettings.PathTracingSamplesPerPixel = 2;
        ASSERT_TRUE(CallUntilComplete(
            [&] { return Trace(Scene, *View, Case.DispatchSize, Case.TilesPerSlice); }, 64));
        const FSceneViewState& Got = View->State;
        ASSERT_EQ(Got.SampleIndex, 2u);
        const std::pair<const FRenderImage*, const FRenderImage*> Outputs[] = {
            {&Got.PathTracingRadiance, &Expected.PathTracingRadiance},
            {&Got.PathTracingAlbedo, &Expected.PathTracingAlbedo},
            {&Got.PathTracingNormal, &Expected.PathTracingNormal},
            {&Got.PathTracingVariance, &Expected.PathTracingVariance}};
        for (const auto& [A, B] : Outputs)
            for (size_t I = 0; I < A->Pixels.size(); ++I)
                ASSERT_TRUE(A->Pixels[I].R == B->Pixels[I].R && A->Pixels[I].G == B->Pixels[I].G &&
                            A->Pixels[I].B == B->Pixels[I].B)
                    << "pixel " << I;
    }
}

TEST(PathTracer, SlicesWalkTheTilesAndSamplesAdvanceOncePerSweep)
{
    FScene Scene;
    BuildRoom(Scene);
    // 300 x 100 with tiles of 64 (a dispatch size of 1 is raised to 64): 5 x 2 = 10 tiles.
    auto View = MakeRoomView(300, 100);
    View->View.FinalPostProcessSettings.PathTracingSamplesPerPixel = 2;
    View->View.FinalPostProcessSettings.PathTracingMaxBounces = 1;
    const uint32 Expected[][3] = {{0, 3, 0}, {3, 6, 0}, {6, 9, 0}, {9, 10, 1},
                                  {0, 3, 1}, {3, 6, 1}, {6, 9, 1}, {9, 10, 2}};
    for (const auto& Step : Expected)
    {
        const FPathTracingCallResult Result = Trace(Scene, *View, 1, 3);
        EXPECT_EQ(Result.TileCount, 10u);
        EXPECT_TRUE(Result.bTraced);
        EXPECT_EQ(Result.FirstTile, Step[0]);
        EXPECT_EQ(Result.EndTile, Step[1]);
        EXPECT_EQ(View->State.SampleIndex, Step[2]);
        EXPECT_EQ(View->State.NextTile, Step[1] == 10 ? 0u : Step[1]);
        EXPECT_GT(Result.RaysTraced, 0u);
    }
    // At the cap nothing more is traced.
    const FPathTracingCallResult Done = Trace(Scene, *View, 1, 3);
    EXPECT_FALSE(Done.bTraced);
    EXPECT_TRUE(Done.bComplete);
    EXPECT_EQ(View->State.SampleIndex, 2u);
    EXPECT_EQ(View->State.FrameIndex, 2u);
    for (uint32 Count : View->State.Accumulation.SampleCount)
        ASSERT_EQ(Count, 2u);

    // After a restart the first slice shows its own tiles and nothing of the old accumulation.
    View->View.bCameraCut = true;
    Trace(Scene, *View, 1, 3);
    const FRenderImage& Radiance = View->State.PathTracingRadiance;
    EXPECT_GT(Radiance.At(0, 0).B, 0.0f);    // tile 0
    EXPECT_EQ(Radiance.At(299, 99).B, 0.0f); // tile 9, not traced yet
}

TEST(PathTracer, AccumulationRestartsOnChangesThatAlterThePicture)
{
    FScene Scene;
    BuildRoom(Scene);
    auto View = MakeRoomView(32, 24);
    View->View.FinalPostProcessSettings.PathTracingSamplesPerPixel = 8;
    Trace(Scene, *View, 64, 0);
    Trace(Scene, *View, 64, 0);
    ASSERT_EQ(View->State.SampleIndex, 2u);

    struct FCase
    {
        const char* Name;
        std::function<void()> Change;
        std::function<void()> Undo;
    };
    FLightId Extra = 0;
    const FCase Cases[] = {
        {"camera cut", [&] { View->View.bCameraCut = true; }, [&] { View->View.bCameraCut = false; }},
        {"camera moves", [&] { View->View.ViewLocation.Y += 1.0; }, [] {}},
        {"max bounces", [&] { View->View.FinalPostProcessSettings.PathTracingMaxBounces = 2; }, [] {}},
        {"scene change", [&] { Extra = Scene.AddLight(FLightDesc()); }, [] {}},
        {"dispatch size", [] {}, [] {}},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        Case.Change();
        const bool bDispatchChange = std::string(Case.Name) == "dispatch size";
        Trace(Scene, *View, bDispatchChange ? 128 : 64, 0);
        EXPECT_EQ(View->State.SampleIndex, 1u);
        Case.Undo();
        // Unchanged settings keep accumulating.
        Trace(Scene, *View, bDispatchChange ? 128 : 64, 0);
        EXPECT_EQ(View->State.SampleIndex, 2u);
        if (bDispatchChange)
            Trace(Scene, *View, 64, 0);
    }
    // Raising the cap continues the same accumulation.
    View->View.FinalPostProcessSettings.PathTracingSamplesPerPixel = 16;
    const uint32 Before = View->State.SampleIndex;
    Trace(Scene, *View, 64, 0);
    EXPECT_EQ(View->State.SampleIndex, Before + 1);
    EXPECT_GE(View->State.FrameIndex, View->State.SampleIndex);
}

TEST(PathTracer, OutputsCarryAlbedoNormalAndAShrinkingVariance)
{
    FScene Scene;
    FRenderMaterial Floor = MakeDiffuse(0.3f);
    Floor.BaseColor = FLinearColor(0.3f, 0.6f, 0.9f, 1.0f);
    Scene.AddPrimitive(MakeQuad(1000.0f, Floor));
    FSceneEnvironment Sky;
    Sky.Type = EEnvironmentType::SkyLight;
    Scene.SetEnvironment(Sky);
    auto View = MakeView(16, 16, FVector(0, 0, 300), FRotator(-90, 0, 0), 30.0);
    View->View.FinalPostProcessSettings.PathTracingSamplesPerPixel = 64;

    auto MeanVariance = [&]
    {
        double Sum = 0.0;
        for (const FLinearColor& V : View->State.PathTracingVariance.Pixels)
            Sum += V.R;
        return Sum / View->State.PathTracingVariance.Pixels.size();
    };
    for (int32 I = 0; I < 4; ++I)
        Trace(Scene, *View, 64, 0);
    const double Early = MeanVariance();
    ASSERT_TRUE(CallUntilComplete([&] { return Trace(Scene, *View, 64, 0); }, 65));
    // Variance of the mean falls as 1/n: 16 times the samples, well under a quarter of the variance.
    EXPECT_GT(Early, 0.0);
    EXPECT_LT(MeanVariance(), Early / 4.0);
    const FLinearColor Albedo = View->State.PathTracingAlbedo.At(8, 8);
    // A mean of identical samples, up to float summation.
    EXPECT_NEAR(Albedo.R, 0.3f, 1e-5f);
    EXPECT_NEAR(Albedo.G, 0.6f, 1e-5f);
    EXPECT_NEAR(Albedo.B, 0.9f, 1e-5f);
    const FLinearColor Normal = View->State.PathTracingNormal.At(8, 8);
    EXPECT_NEAR(Normal.B, 1.0f, 1e-5f);
    // An open plane under a uniform sky of radiance 1 reflects exactly its albedo.
    EXPECT_NEAR(View->State.PathTracingRadiance.At(8, 8).G, 0.6f, 0.06f);
}

TEST(PathTracer, ViewportDenoisesOnceWhenTheCapIsReached)
{
    FScene Scene;
    BuildRoom(Scene);
    auto View = MakeRoomView(24, 16);
    View->View.FinalPostProcessSettings.PathTracingSamplesPerPixel = 3;
    FScopedTestDenoiser Denoiser("CountingDenoiser", true, false);
    FPathTracingDispatch Dispatch;
    Dispatch.DispatchSize = 64;
    FRenderImage Color;
    for (int32 Call = 0; Call < 5; ++Call)
        RenderPathTracedView(Scene, View->View, Dispatch, Color);
    EXPECT_EQ(Denoiser.GetCalls().Spatial, 1);
    EXPECT_EQ(View->State.SampleIndex, 3u);
    EXPECT_TRUE(Denoiser.GetCalls().bInputsPresent);
    EXPECT_TRUE(View->State.bDenoisedValid);
    EXPECT_EQ(Color.At(3, 3).G, 0.5f);
    // A restart drops the denoised picture.
    View->View.bCameraCut = true;
    RenderPathTracedView(Scene, View->View, Dispatch, Color);
    EXPECT_FALSE(View->State.bDenoisedValid);
    EXPECT_NE(Color.At(3, 3).G, 0.5f);
}

TEST(PathTracer, MaxPathIntensityCapsBouncedLight)
{
    // A spot aimed at the ceiling: the floor the camera sees gets light only after two bounces.
    FScene Scene;
    Scene.AddPrimitive(MakeQuad(500.0f, MakeDiffuse(0.8f)));
    FMeshPrimitiveDesc Ceiling = MakeQuad(500.0f, MakeDiffuse(0.8f));
    Ceiling.LocalToWorld = FTransform(FRotator(180, 0, 0), FVector(0, 0, 300));
    Scene.AddPrimitive(Ceiling);
    FLightDesc Spot;
    Spot.Type = ELightType::Spot;
    Spot.Location = FVector(0, 0, 150);
    Spot.Rotation = FRotator(90, 0, 0);
    Spot.OuterConeAngle = 30.0f;
    Spot.Intensity = 1e6f;
    Scene.AddLight(Spot);

    auto PeakFloor = [&](float MaxPathIntensity)
    {
        auto View = MakeView(16, 16, FVector(0, 0, 100), FRotator(-90, 0, 0), 60.0);
        View->View.FinalPostProcessSettings.PathTracingSamplesPerPixel = 4;
        View->View.FinalPostProcessSettings.PathTracingMaxBounces = 2;
        View->View.FinalPostProcessSettings.PathTracingMaxPathIntensity = MaxPathIntensity;
        FRenderImage Color;
        EXPECT_TRUE(CallUntilComplete(
            [&] { return RenderPathTracedView(Scene, View->View, FPathTracingDispatch(), Color); }, 5));
        float Peak = 0.0f;
        for (const FLinearColor& C : Color.Pixels)
            Peak = std::max(Peak, C.G);
        return Peak;
    };
    // With two bounces each sample carries exactly one contribution (the ceiling's light sample), so
    // the capped pixel mean cannot exceed the cap.
    EXPECT_GT(PeakFloor(1e30f), 0.5f);
    const float Capped = PeakFloor(0.5f);
    EXPECT_GT(Capped, 0.0f);
    EXPECT_LE(Capped, 0.5f * 1.0001f);
}

TEST(PathTracer, DepthOfFieldBlursOnlyWhatIsOutOfFocus)
{
    // A glowing half-plane 200 cm ahead fills the left half of the picture; its edge runs down the middle.
    FScene Scene;
    FRenderMaterial Glow = MakeDiffuse(0.0f);
    Glow.Emissive = FLinearColor(1, 1, 1, 1);
    Glow.bTwoSided = true;
    FMeshPrimitiveDesc Half = MakeQuad(100.0f, Glow);
    Half.LocalToWorld = FTransform(FRotator(90, 0, 0), FVector(200, -100, 0));
    Scene.AddPrimitive(Half);
    auto Render = [&](float FocalDistance)
    {
        auto View = MakeView(32, 8, FVector::ZeroVector, FRotator(), 60.0);
        View->View.FinalPostProcessSettings.PathTracingSamplesPerPixel = 64;
        View->View.FinalPostProcessSettings.DepthOfFieldFocalDistance = FocalDistance;
        View->View.FinalPostProcessSettings.DepthOfFieldFstop = 0.25f;
        FRenderImage Color;
        EXPECT_TRUE(CallUntilComplete(
            [&] { return RenderPathTracedView(Scene, View->View, FPathTracingDispatch(), Color); }, 65));
        return Color;
    };
    // In focus (and with depth of field off) the pixels beside the edge pixels are untouched by it.
    for (float Focus : {0.0f, 200.0f})
    {
        SCOPED_TRACE(Focus);
        const FRenderImage Sharp = Render(Focus);
        EXPECT_FLOAT_EQ(Sharp.At(14, 4).G, 1.0f);
        EXPECT_FLOAT_EQ(Sharp.At(17, 4).G, 0.0f);
    }
    // Focused at 20 cm at f/0.25 the lens is 8.5 cm across: the blur at the plane is about 77 cm
    // across, some ten pixels of 7 cm.
    const FRenderImage Blurred = Render(20.0f);
    EXPECT_GT(Blurred.At(14, 4).G, 0.05f);
    EXPECT_LT(Blurred.At(14, 4).G, 0.95f);
    EXPECT_GT(Blurred.At(17, 4).G, 0.05f);
    EXPECT_LT(Blurred.At(17, 4).G, 0.95f);
}

TEST(PathTracer, WritesImagesOfEveryTechnique)
{
    FTestTempDir Temp;
    ASSERT_FALSE(Temp.Path().empty());
    FScene Scene;
    BuildRoom(Scene);
    constexpr int32 Width = 160, Height = 100;

    // Converged path-traced pictures are the references: with four bounces for the path tracer and the
    // Lumen stand-in (whose one diffuse bounce carries most of the interreflection), with one bounce
    // (direct light and sky) for RayTracing, which has no diffuse interreflection. The albedo output
    // marks the pixels that see nothing but the box (the only surface of albedo 0.8).
    auto RenderReference = [&](int32 MaxBounces, FRenderImage& OutAlbedo)
    {
        auto Reference = MakeRoomView(Width, Height);
        Reference->View.FinalPostProcessSettings.PathTracingSamplesPerPixel = 256;
        Reference->View.FinalPostProcessSettings.PathTracingMaxBounces = MaxBounces;
        FRenderImage Color;
        EXPECT_TRUE(CallUntilComplete(
            [&] { return RenderPathTracedView(Scene, Reference->View, FPathTracingDispatch(), Color); },
            257));
        OutAlbedo = Reference->State.PathTracingAlbedo;
        return Color;
    };
    FRenderImage Albedo;
    const FRenderImage DirectOnly = RenderReference(1, Albedo);
    const FRenderImage Converged = RenderReference(4, Albedo);
    std::vector<size_t> BoxPixels;
    for (size_t I = 0; I < Albedo.Pixels.size(); ++I)
    {
        const FLinearColor& A = Albedo.Pixels[I];
        if (std::abs(A.R - 0.8f) < 1e-4f && std::abs(A.G - 0.8f) < 1e-4f && std::abs(A.B - 0.8f) < 1e-4f)
            BoxPixels.push_back(I);
    }
    ASSERT_GT(BoxPixels.size(), 200u);
    auto MeanLuminance = [&](const FRenderImage& Image)
    {
        double Sum = 0.0;
        for (size_t I : BoxPixels)
            Sum += 0.2126 * Image.Pixels[I].R + 0.7152 * Image.Pixels[I].G + 0.0722 * Image.Pixels[I].B;
        return Sum / static_cast<double>(BoxPixels.size());
    };
    ASSERT_LT(MeanLuminance(DirectOnly), MeanLuminance(Converged));

    struct FCase
    {
        const char* File;
        ESceneRenderTechnique Technique;
        const FRenderImage* Reference;
        // Relative: the path tracer and RayTracing at 16 samples within their noise; Lumen also within
        // what its one diffuse bounce, shaded without the sky, leaves out.
        double Tolerance;
    };
    for (const FCase& Case : {FCase{"Lumen.png", ESceneRenderTechnique::Lumen, &Converged, 0.15},
                              FCase{"RayTracing.png", ESceneRenderTechnique::RayTracing, &DirectOnly, 0.05},
                              FCase{"PathTracing.png", ESceneRenderTechnique::PathTracing, &Converged, 0.03}})
    {
        SCOPED_TRACE(Case.File);
        auto View = MakeRoomView(Width, Height);
        View->Family.EngineShowFlags.PathTracing = Case.Technique == ESceneRenderTechnique::PathTracing;
        View->Family.RasterTechnique = Case.Technique == ESceneRenderTechnique::RayTracing
                                           ? ESceneRenderTechnique::RayTracing
                                           : ESceneRenderTechnique::Lumen;
        View->View.FinalPostProcessSettings.PathTracingSamplesPerPixel = 16;
        for (int32 Frame = 0; Frame < 16; ++Frame)
            RenderViewFamily(Scene, View->Family);
        ASSERT_EQ(View->Target.Size(), FIntPoint(Width, Height));
        const double Expected = MeanLuminance(*Case.Reference);
        const double Got = MeanLuminance(View->Target);
        EXPECT_NEAR(Got, Expected, Case.Tolerance * Expected) << "mean luminance of the box";

        const std::filesystem::path File = Temp.Path() / Case.File;
        const float Exposure = View->State.EyeAdaptation;
        ASSERT_TRUE(WritePng(View->Target, Exposure, File));
        // The file decodes back to the rendered pixels, tone-mapped.
        const FRenderImage Decoded = ReadPng(File);
        ASSERT_EQ(Decoded.Size(), View->Target.Size());
        for (size_t I = 0; I < Decoded.Pixels.size(); ++I)
        {
            const FLinearColor& C = View->Target.Pixels[I];
            const FLinearColor& D = Decoded.Pixels[I];
            ASSERT_TRUE(D.R == EncodeDisplayValue(C.R, Exposure) / 255.0f &&
                        D.G == EncodeDisplayValue(C.G, Exposure) / 255.0f &&
                        D.B == EncodeDisplayValue(C.B, Exposure) / 255.0f)
                << "pixel " << I;
        }
    }
}
