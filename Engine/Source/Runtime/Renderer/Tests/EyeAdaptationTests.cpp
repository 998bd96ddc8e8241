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

TEST(EyeAdaptation, SharedOriginsAdaptTogetherAndTheReadBackIsOneFrameLate)
{
    // Two views looking at skies of different brightness: on their own they adapt apart; sharing one
    // origin they adapt together to the combined average.
    FScene Scene;
    FSceneEnvironment Sky;
    Sky.Type = EEnvironmentType::SkyLight;
    Sky.Intensity = 0.72f;
    Scene.SetEnvironment(Sky);
    auto A = MakeView(8, 8, FVector::ZeroVector, FRotator());
    auto B = MakeView(8, 8, FVector::ZeroVector, FRotator(0, 90, 0));
    for (FTestView* V : {A.get(), B.get()})
    {
        V->View.bIsOfflineRender = true;
        V->View.Family = &A->Family;
    }
    B->View.FinalPostProcessSettings.AutoExposureBias = 2.0f; // a view of its own would adapt to 4x
    A->Family.Views = {&A->View, &B->View};
    A->Family.TargetSize = FIntPoint(8, 8);
    A->Family.RenderTarget = &A->Target;

    RenderViewFamily(Scene, A->Family);
    EXPECT_NEAR(A->State.EyeAdaptation, 0.25f, 1e-4f);
    EXPECT_NEAR(B->State.EyeAdaptation, 1.0f, 1e-4f);
    EXPECT_EQ(A->State.GetLastEyeAdaptationExposure(), 0.0f); // nothing read back after one frame

    B->State = FSceneViewState();
    B->State.ShareOrigin(&A->State);
    Sky.Intensity = 0.18f;
    Scene.SetEnvironment(Sky);
    RenderViewFamily(Scene, A->Family);
    // Both views measure luminance 0.18: 1.0 for the first, the last view's bias applies to the one state.
    EXPECT_NEAR(A->State.EyeAdaptation, 4.0f, 1e-3f);
    EXPECT_FALSE(B->State.bEyeAdaptationValid); // its own eye adaptation is not used
    EXPECT_TRUE(B->State.HasValidEyeAdaptationBuffer());
    // The read-back after this frame shows what the previous frame left.
    EXPECT_NEAR(B->State.GetLastEyeAdaptationExposure(), 0.25f, 1e-4f);
    RenderViewFamily(Scene, A->Family);
    EXPECT_NEAR(A->State.GetLastEyeAdaptationExposure(), 4.0f, 1e-3f);
}

TEST(EyeAdaptation, TheShowFlagExposesSceneColourAndALentStateIsReadNotAdapted)
{
    FScene Scene;
    FSceneEnvironment Sky;
    Sky.Type = EEnvironmentType::SkyLight;
    Sky.Intensity = 0.72f;
    Scene.SetEnvironment(Sky);
    auto View = MakeView(8, 8, FVector::ZeroVector, FRotator());
    View->View.bIsOfflineRender = true;
    RenderViewFamily(Scene, View->Family);
    const float Linear = View->Target.At(4, 4).G;
    EXPECT_NEAR(Linear, 0.72f, 0.05f); // linear radiance without the flag
    View->Family.EngineShowFlags.EyeAdaptation = true;
    RenderViewFamily(Scene, View->Family);
    // The exposure the previous frame left: 0.18 / 0.72.
    EXPECT_NEAR(View->Target.At(4, 4).G, Linear * 0.25f, 1e-3f);

    FSceneViewState Lent;
    Lent.EyeAdaptation = 2.0f;
    Lent.bEyeAdaptationValid = true;
    View->View.EyeAdaptationViewState = &Lent;
    const float Own = View->State.EyeAdaptation;
    RenderViewFamily(Scene, View->Family);
    EXPECT_NEAR(View->Target.At(4, 4).G, Linear * 2.0f, 1e-3f);
    EXPECT_EQ(Lent.EyeAdaptation, 2.0f);
    EXPECT_EQ(View->State.EyeAdaptation, Own);
}
