// The motion visibility probe on small box scenes in a running engine: frustum culling, the two depth
// captures and the decisions drawn from them, and the failures that stop it early.
#include "CaptureEngineFixture.h"
#include "LogText.h"
#include "Motion/MotionVisibilityProbe.h"
#include "TriangleMeshFixture.h"

#include "Components/LightComponent.h"
#include "Components/StaticMeshComponent.h"
#include "GameFramework/Actor.h"

#include <gtest/gtest.h>

TEST(MotionProbeMath, CaptureSizesAndDepthTolerance)
{
    struct FCase
    {
        int32 Resolution, OutputWidth, OutputHeight;
        FIntPoint Expected;
    };
    const FCase Cases[] = {
        {0, 1920, 1080, {960, 540}}, {30, 1920, 1080, {64, 36}}, {5000, 1920, 1080, {960, 540}},
        {0, 1080, 1920, {540, 960}}, {0, 10000, 10, {960, 16}},  {0, 0, 0, {960, 960}},
        {100, 3, 2, {100, 67}}, // 66.67 rounds up
        {64, 4, 3, {64, 48}},
    };
    for (const FCase& C : Cases)
    {
        const FIntPoint Size = MotionProbe::ComputeCaptureSize(C.Resolution, C.OutputWidth, C.OutputHeight);
        EXPECT_EQ(Size, C.Expected) << C.Resolution << " " << C.OutputWidth << "x" << C.OutputHeight;
    }
    EXPECT_DOUBLE_EQ(MotionProbe::DepthTolerance(100.0, 50.0), 2.0);
    EXPECT_DOUBLE_EQ(MotionProbe::DepthTolerance(0.0, -1000.0), 5.0);
    EXPECT_DOUBLE_EQ(MotionProbe::DepthTolerance(10000.0, 1.0), 30.0);
}

class MotionProbeTest : public CaptureEngineTest
{
protected:
    void TearDown() override
    {
        UMotionVisibilityProbe::ReleaseMotionProbeResources();
        CaptureEngineTest::TearDown();
    }

    // A box actor Min..Max drawn by a registered mesh component.
    AActor* AddBox(const FVector& Min, const FVector& Max)
    {
        std::vector<FVector3f> Positions;
        std::vector<uint32> Indices;
        TestSupport::AppendBoxTriangles(FVector3f(Min), FVector3f(Max), Positions, Indices);
        AActor* Actor = World()->SpawnActor<AActor>();
        UStaticMeshComponent* Mesh = NewObject<UStaticMeshComponent>(Actor);
        Mesh->SetStaticMesh(TestSupport::MakeTriangleStaticMesh(Positions, Indices, false));
        Actor->SetRootComponent(Mesh);
        Mesh->RegisterComponent();
        return Actor;
    }

    AActor* AddLight(const FVector& Location)
    {
        AActor* Actor = World()->SpawnActor<AActor>();
        UPointLightComponent* Light = NewObject<UPointLightComponent>(Actor);
        Actor->SetRootComponent(Light);
        Light->RegisterComponent();
        Light->SetWorldLocation(Location);
        return Actor;
    }

    // Looking along +X from the origin, 90 degrees across a 16:9 shot.
    static FMotionProbeCamera Camera()
    {
        FMotionProbeCamera Camera;
        Camera.FOVDegrees = 90.0f;
        return Camera;
    }
};

TEST_F(MotionProbeTest, EarlyAnswersKeepTheFrustumResults)
{
    // No candidates: done at once.
    FMotionProbeResult Result = UMotionVisibilityProbe::ProbeMotionVisibility({}, {}, Camera(), 0);
    EXPECT_TRUE(Result.bSucceeded);
    EXPECT_TRUE(Result.Visible.empty());

    // Only missing actors: no world, every entry stays visible.
    {
        FScopedLogCapture Log;
        Result = UMotionVisibilityProbe::ProbeMotionVisibility({nullptr, nullptr}, {}, Camera(), 0);
        EXPECT_FALSE(Result.bSucceeded);
        EXPECT_EQ(Result.Error, "拿不到 World，无法探测可见性");
        EXPECT_EQ(Result.Visible, std::vector<bool>({true, true}));
        EXPECT_TRUE(LogHas(Log, "[MotionScan] 拿不到 World，无法探测可见性（候选=2）"));
    }

    // Without occluders only the frustum decides: a null entry goes uncounted, a box behind the camera
    // and one far to the side are culled, and a light is tested at its root only.
    AActor* Ahead = AddBox(FVector(400, -50, -50), FVector(500, 50, 50));
    AActor* Behind = AddBox(FVector(-500, -50, -50), FVector(-400, 50, 50));
    AActor* Aside = AddBox(FVector(100, 3000, -50), FVector(200, 3100, 50));
    AActor* LightAhead = AddLight(FVector(300, 0, 0));
    AActor* LightBehind = AddLight(FVector(-300, 0, 0));
    FScopedLogCapture Log;
    Result = UMotionVisibilityProbe::ProbeMotionVisibility(
        {Ahead, nullptr, Behind, Aside, LightAhead, LightBehind}, {}, Camera(), 0);
    EXPECT_TRUE(Result.bSucceeded);
    EXPECT_EQ(Result.Visible, std::vector<bool>({true, false, false, false, true, false}));
    EXPECT_EQ(Result.CulledByFrustum, 3);
    EXPECT_EQ(Result.CulledByDepth, 0);
    EXPECT_TRUE(LogHas(Log, "[MotionScan] 只做视锥剔除（遮挡体=0 候选=6 出画=3）"));

    // Occluders out of view leave the floor-plan image empty: a failure, not "all visible".
    AActor* FarWall = AddBox(FVector(-900, -500, -500), FVector(-800, 500, 500));
    Result = UMotionVisibilityProbe::ProbeMotionVisibility({Ahead, Behind}, {FarWall}, Camera(), 64);
    EXPECT_FALSE(Result.bSucceeded);
    EXPECT_EQ(Result.Error, "深度图里没有任何户型几何，遮挡剔除无法进行");
    EXPECT_EQ(Result.Visible, std::vector<bool>({true, false}));
    EXPECT_EQ(Result.CulledByFrustum, 1);
    EXPECT_TRUE(LogHas(Log, "ShowOnlyActors=1 RT=64x36(R32f)"));
}

TEST_F(MotionProbeTest, WallsHideWhatLiesBehindThem)
{
    // A wall 500 ahead covering the whole view, and a second wall that leaves a strip of 2 % of the
    // width open at the right edge (at depth 500 the view spans y -500..500).
    AActor* Wall = AddBox(FVector(500, -3000, -3000), FVector(520, 3000, 3000));
    AActor* OpenWall = AddBox(FVector(500, -3000, -3000), FVector(520, 480, 3000));
    AActor* InFront = AddBox(FVector(300, -50, -50), FVector(320, 50, 50));
    AActor* BehindBox = AddBox(FVector(800, -100, -100), FVector(900, 100, 100));
    // Fills the whole view behind the walls: about 1,024 samples.
    AActor* Backdrop = AddBox(FVector(700, -4000, -4000), FVector(710, 4000, 4000));
    AActor* LightBehind = AddLight(FVector(800, 0, 0));
    AActor* LightInFront = AddLight(FVector(300, 0, 100));
    // Far away and small: a couple of pixels wide, decided at one point.
    AActor* TinyBehind = AddBox(FVector(2000, -1, -1), FVector(2002, 1, 1));
    const std::vector<AActor*> Candidates = {InFront,     BehindBox,    Backdrop,
                                             LightBehind, LightInFront, TinyBehind};

    FScopedLogCapture Log;
    FMotionProbeResult Result =
        UMotionVisibilityProbe::ProbeMotionVisibility(Candidates, {Wall}, Camera(), 256);
    ASSERT_TRUE(Result.bSucceeded) << Result.Error;
    EXPECT_EQ(Result.Visible, std::vector<bool>({true, false, false, false, true, false}));
    EXPECT_EQ(Result.CulledByFrustum, 0);
    EXPECT_EQ(Result.CulledByDepth, 4);
    EXPECT_EQ(Result.TinyOnScreen, 3); // two lights and the tiny box
    EXPECT_TRUE(LogHas(Log, "[MotionScan] 深度剔除完成：候选=6 出画=0 被户型挡=4 走点测试=3 遮挡体=1 "
                            "RT=256x144 户型覆盖=100.0%"));

    // Through the open strip 2 % of the backdrop shows: far more than 0.1 % of the image, so it stays
    // visible although 98 % of its samples are covered. The box behind the wall centre stays hidden.
    Result = UMotionVisibilityProbe::ProbeMotionVisibility(Candidates, {OpenWall}, Camera(), 256);
    ASSERT_TRUE(Result.bSucceeded) << Result.Error;
    EXPECT_EQ(Result.Visible, std::vector<bool>({true, false, true, false, true, false}));
    EXPECT_EQ(Result.CulledByDepth, 3);

    // The cached capture is dropped and made again on the next call.
    UMotionVisibilityProbe::ReleaseMotionProbeResources();
    Result = UMotionVisibilityProbe::ProbeMotionVisibility({BehindBox}, {Wall}, Camera(), 64);
    ASSERT_TRUE(Result.bSucceeded) << Result.Error;
    EXPECT_EQ(Result.Visible, std::vector<bool>({false}));
}
