// Eye adaptation the techniques leave in the view state, against the middle-grey rule worked by hand.
#include "SceneRenderer.h"

#include "RenderTestScenes.h"
#include "Scene.h"
#include "SceneViewState.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace RendererTest;

TEST(EyeAdaptation, FollowsTheExposureMethodAndBias)
{
    struct FCase
    {
        const char* Name;
        ERenderAutoExposureMethod Method;
        float Bias;
        bool bOffline;
        float Expected; // for a frame of uniform luminance 0.72
    };
    const FCase Cases[] = {
        {"manual", ERenderAutoExposureMethod::Manual, 2.0f, false, 4.0f},
        {"manual without bias", ERenderAutoExposureMethod::Manual, 0.0f, false, 1.0f},
        {"histogram: middle grey", ERenderAutoExposureMethod::Histogram, 0.0f, false, 0.25f},
        {"basic with bias", ERenderAutoExposureMethod::Basic, -1.0f, true, 0.125f},
    };
    FScene Scene;
    FSceneEnvironment Sky;
    Sky.Type = EEnvironmentType::SkyLight;
    Sky.Intensity = 0.72f;
    Scene.SetEnvironment(Sky);
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        auto View = MakeView(8, 8, FVector::ZeroVector, FRotator());
        View->View.FinalPostProcessSettings.AutoExposureMethod = Case.Method;
        View->View.FinalPostProcessSettings.AutoExposureBias = Case.Bias;
        View->View.bIsOfflineRender = Case.bOffline;
        FRenderImage Color;
        RenderHybridView(Scene, View->View, ESceneRenderTechnique::Lumen, Color);
        EXPECT_TRUE(View->State.bEyeAdaptationValid);
        EXPECT_NEAR(View->State.EyeAdaptation, Case.Expected, 1e-4f * Case.Expected);
    }
}

TEST(EyeAdaptation, InteractiveViewsAdaptGraduallyAfterTheFirstFrame)
{
    FScene Scene;
    FSceneEnvironment Sky;
    Sky.Type = EEnvironmentType::SkyLight;
    Sky.Intensity = 0.18f;
    Scene.SetEnvironment(Sky);
    auto View = MakeView(8, 8, FVector::ZeroVector, FRotator());
    FRenderImage Color;
    RenderHybridView(Scene, View->View, ESceneRenderTechnique::RayTracing, Color);
    EXPECT_NEAR(View->State.EyeAdaptation, 1.0f, 1e-4f);
    Sky.Intensity = 1.8f; // ten times brighter: the target becomes 0.1
    Scene.SetEnvironment(Sky);
    RenderHybridView(Scene, View->View, ESceneRenderTechnique::RayTracing, Color);
    EXPECT_LT(View->State.EyeAdaptation, 1.0f);
    EXPECT_GT(View->State.EyeAdaptation, 0.1f);
    View->View.bCameraCut = true;
    RenderHybridView(Scene, View->View, ESceneRenderTechnique::RayTracing, Color);
    EXPECT_NEAR(View->State.EyeAdaptation, 0.1f, 1e-5f);
}
