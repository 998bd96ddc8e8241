// Scene-depth captures drawn by the bridge: depth of the shown actors only, and refusals.
#include "BridgeTestWorld.h"

#include "Components/SceneCaptureComponent2D.h"
#include "Components/StaticMeshComponent.h"
#include "Engine/TextureRenderTarget2D.h"
#include "Engine/World.h"
#include "GameFramework/Actor.h"
#include "Logging/LogCapture.h"
#include "SceneDepthPass.h"
#include "TextureResource.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace BridgeTest;

namespace
{
// A single 32-bit float channel holds distances in world units without rounding them to 8 bits or
// clamping them to 1.
UTextureRenderTarget2D* MakeDepthTarget(int32 W, int32 H)
{
    UTextureRenderTarget2D* Target = NewObject<UTextureRenderTarget2D>();
    Target->RenderTargetFormat = RTF_R32f;
    Target->InitAutoFormat(W, H);
    return Target;
}

// Reads the target back and returns the red channel of its centre pixel; for 32 x 18 that is index
// 9 * 32 + 16 = 304. A read without pixels gives -1, which none of the expected distances equals.
float CentreDepth(UTextureRenderTarget2D* Target)
{
    std::vector<FLinearColor> Pixels;
    EXPECT_TRUE(Target->GameThread_GetRenderTargetResource()->ReadLinearColorPixels(Pixels));
    return Pixels.empty() ? -1.0f
                          : Pixels[size_t(Target->SizeY / 2) * size_t(Target->SizeX) + Target->SizeX / 2].R;
}
} // namespace

// The boxes stand one behind the other on the view axis, so the centre pixel tells which of them
// was drawn. Expected depths are the box centre minus its half extent minus the capture's X.
TEST(SceneCapture, DepthOfTheShownActorsAlongTheViewAxis)
{
    FPlayWorld Play;
    UWorld* World = Play.World();
    UStaticMeshComponent* Near = SpawnMesh(World, MakeBoxMesh(20.0f), FVector(200, 0, 0));
    UStaticMeshComponent* Far = SpawnMesh(World, MakeBoxMesh(500.0f), FVector(1000, 0, 0));
    auto* Capture = NewObject<USceneCaptureComponent2D>(World);
    Capture->RegisterComponentWithWorld(World);
    Capture->TextureTarget = MakeDepthTarget(32, 18);
    Capture->CaptureSource = SCS_SceneDepth;

    // Everything: the near box's front face; show-only lists pick one box or none.
    ASSERT_TRUE(Capture->CaptureScene());
    // 200 - 20 = 180; the far box's face lies behind it at 1000 - 500 = 500.
    EXPECT_NEAR(CentreDepth(Capture->TextureTarget), 180.0f, 0.01f);
    Capture->PrimitiveRenderMode = ESceneCapturePrimitiveRenderMode::PRM_UseShowOnlyList;
    Capture->ShowOnlyActors = {Far->GetOwner()};
    ASSERT_TRUE(Capture->CaptureScene());
    EXPECT_NEAR(CentreDepth(Capture->TextureTarget), 500.0f, 0.01f);
    Capture->ShowOnlyActors = {Near->GetOwner()};
    // Moving the capture 50 forward shortens the near depth to 180 - 50 = 130, so depth is
    // measured from the capture and not from the world origin.
    Capture->SetWorldLocation(FVector(50, 0, 0));
    ASSERT_TRUE(Capture->CaptureScene());
    EXPECT_NEAR(CentreDepth(Capture->TextureTarget), 130.0f, 0.01f);
    // The mode still uses the list, so clearing it shows nothing rather than everything.
    Capture->ClearShowOnlyComponents();
    ASSERT_TRUE(Capture->CaptureScene());
    EXPECT_EQ(CentreDepth(Capture->TextureTarget), SceneDepthNoHit);
    EXPECT_EQ(Capture->GetCaptureCount(), 4);
}

// Three refusals in turn: no target, an unsupported source, an orthographic projection.
TEST(SceneCapture, RefusesWhatItCannotRenderAndLeavesTheTarget)
{
    FPlayWorld Play;
    UWorld* World = Play.World();
    auto* Capture = NewObject<USceneCaptureComponent2D>(World);
    Capture->RegisterComponentWithWorld(World);
    FScopedLogCapture Log;
    EXPECT_FALSE(Capture->CaptureScene()); // no target
    Capture->TextureTarget = MakeDepthTarget(4, 4);
    // The 7 is a marker: if a refused capture wrote to the target, the depth check at the end
    // would no longer find it.
    Capture->TextureTarget->GameThread_GetRenderTargetResource()->ClearToColor(FLinearColor(7.0f, 0, 0, 1));
    Capture->CaptureSource = SCS_FinalColorLDR;
    EXPECT_FALSE(Capture->CaptureScene());
    const std::vector<FCapturedLogLine> Lines = Log.GetLines();
    // Only the end of the line is compared, so the text before the colon may vary.
    EXPECT_TRUE(std::any_of(
        Lines.begin(), Lines.end(),
        [](const FCapturedLogLine& Line)
        { return Line.Text.ends_with(": capture source 2 is not rendered; only SCS_SceneDepth is."); }));
    // The source is made valid again, so the projection alone can cause the next refusal.
    Capture->CaptureSource = SCS_SceneDepth;
    Capture->ProjectionType = ECameraProjectionMode::Orthographic;
    EXPECT_FALSE(Capture->CaptureScene());
    EXPECT_EQ(CentreDepth(Capture->TextureTarget), 7.0f);
    // Refused captures are not counted, whereas the four successful ones in the test above are.
    EXPECT_EQ(Capture->GetCaptureCount(), 0);
}
