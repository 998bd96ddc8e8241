// The Lumen stand-in on a closed interior: after its warm-up it is as bright as the converged path
// tracer and carries no fireflies the path tracer does not have.
#include "RenderTestScenes.h"
#include "Scene.h"
#include "SceneRenderer.h"
#include "SceneViewState.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace RendererTest;

namespace
{
// A closed 6 x 6 x 3 m room (two-sided walls), a table, a glossy and a metal sphere, a point light
// with a source radius and a rect light; no sky reaches inside, so much of the light arrives by bounces.
void BuildInterior(FScene& Scene)
{
    FRenderMaterial Walls = MakeDiffuse(0.7f);
    Walls.bTwoSided = true;
    FMeshPrimitiveDesc Room = MakeBox(FVector3f(300, 300, 150), Walls);
    Room.LocalToWorld = FTransform(FVector(0, 0, 150));
    Scene.AddPrimitive(Room);
    FMeshPrimitiveDesc Top = MakeBox(FVector3f(80, 50, 4), MakeDiffuse(0.5f));
    Top.LocalToWorld = FTransform(FVector(60, 0, 76));
    Scene.AddPrimitive(Top);
    for (const FVector& Leg :
         {FVector(-15, -45, 36), FVector(-15, 45, 36), FVector(135, -45, 36), FVector(135, 45, 36)})
    {
        FMeshPrimitiveDesc Post = MakeBox(FVector3f(4, 4, 36), MakeDiffuse(0.5f));
        Post.LocalToWorld = FTransform(Leg);
        Scene.AddPrimitive(Post);
    }
    FRenderMaterial Glossy = MakeDiffuse(0.6f);
    Glossy.BaseColor = FLinearColor(0.2f, 0.4f, 0.8f, 1.0f);
    Glossy.Roughness = 0.15f;
    FMeshPrimitiveDesc Ball = MakeSmoothSphere(20.0f, 32, Glossy);
    Ball.LocalToWorld = FTransform(FVector(40, -20, 100));
    Scene.AddPrimitive(Ball);
    FRenderMaterial Metal;
    Metal.BaseColor = FLinearColor(0.95f, 0.8f, 0.5f, 1.0f);
    Metal.Metallic = 1.0f;
    Metal.Roughness = 0.3f;
    FMeshPrimitiveDesc Gold = MakeSmoothSphere(15.0f, 32, Metal);
    Gold.LocalToWorld = FTransform(FVector(90, 25, 95));
    Scene.AddPrimitive(Gold);
    FLightDesc Point;
    Point.Location = FVector(0, 0, 260);
    Point.Intensity = 200.0f;
    Point.SourceRadius = 8.0f;
    Point.AttenuationRadius = 2000.0f;
    Scene.AddLight(Point);
    FLightDesc Rect;
    Rect.Type = ELightType::Rect;
    Rect.Location = FVector(200, -290, 180);
    Rect.Rotation = FRotator(-20, 90, 0);
    Rect.Intensity = 150.0f;
    Rect.SourceWidth = 80.0f;
    Rect.SourceHeight = 60.0f;
    Rect.AttenuationRadius = 2000.0f;
    Scene.AddLight(Rect);
}

std::unique_ptr<FTestView> MakeInteriorView(int32 Width, int32 Height)
{
    return MakeView(Width, Height, FVector(-250, 0, 150), FRotator(-10, 0, 0), 80.0);
}

double MeanLuminance(const FRenderImage& Image)
{
    double Sum = 0.0;
    for (const FLinearColor& C : Image.Pixels)
        Sum += 0.2126 * C.R + 0.7152 * C.G + 0.0722 * C.B;
    return Sum / double(std::max<size_t>(Image.Pixels.size(), 1));
}

float PixelLuminance(const FRenderImage& Image, int32 X, int32 Y)
{
    const FLinearColor& C = Image.At(X, Y);
    return 0.2126f * C.R + 0.7152f * C.G + 0.0722f * C.B;
}

// Pixels brighter than Factor times the median of their 5 x 5 neighbourhood.
std::vector<FIntPoint> Fireflies(const FRenderImage& Image, float Factor)
{
    std::vector<FIntPoint> Found;
    for (int32 Y = 2; Y + 2 < Image.Height; ++Y)
        for (int32 X = 2; X + 2 < Image.Width; ++X)
        {
            float Window[25];
            int32 N = 0;
            for (int32 DY = -2; DY <= 2; ++DY)
                for (int32 DX = -2; DX <= 2; ++DX)
                    Window[N++] = PixelLuminance(Image, X + DX, Y + DY);
            std::nth_element(Window, Window + 12, Window + 25);
            if (PixelLuminance(Image, X, Y) > Factor * std::max(Window[12], 1e-4f))
                Found.push_back({X, Y});
        }
    return Found;
}
} // namespace

TEST(LumenInterior, AfterItsWarmUpMatchesTheConvergedPathTracerWithoutFireflies)
{
    FScene Scene;
    BuildInterior(Scene);
    constexpr int32 Width = 160, Height = 100;
    auto Reference = MakeInteriorView(Width, Height);
    Reference->Family.EngineShowFlags.PathTracing = true;
    Reference->View.FinalPostProcessSettings.PathTracingSamplesPerPixel = 256;
    Reference->View.FinalPostProcessSettings.PathTracingMaxBounces = 8;
    for (int32 Frame = 0; Frame < 256; ++Frame)
        RenderViewFamily(Scene, Reference->Family);
    const std::vector<FIntPoint> ReferenceFireflies = Fireflies(Reference->Target, 8.0f);

    auto Lumen = MakeInteriorView(Width, Height);
    Lumen->Family.RasterTechnique = ESceneRenderTechnique::Lumen;
    for (int32 Frame = 0; Frame < 8; ++Frame)
        RenderViewFamily(Scene, Lumen->Family);
    // The path tracer's lighting and brightness within 10% after the stand-in's eight warm-up frames.
    const double Expected = MeanLuminance(Reference->Target);
    EXPECT_NEAR(MeanLuminance(Lumen->Target), Expected, 0.1 * Expected);
    // No speckles: a firefly of the stand-in is one the reference has too. A highlight the reference
    // shows as a firefly spreads into its neighbours over eight jittered frames, so those count as its.
    for (const FIntPoint& P : Fireflies(Lumen->Target, 8.0f))
    {
        const bool bReferenceHasIt = std::any_of(
            ReferenceFireflies.begin(), ReferenceFireflies.end(),
            [&](const FIntPoint& R) { return std::abs(R.X - P.X) <= 1 && std::abs(R.Y - P.Y) <= 1; });
        EXPECT_TRUE(bReferenceHasIt) << "firefly at " << P.X << ", " << P.Y;
    }
}
