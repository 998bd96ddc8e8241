// The range lines of a light whose line material comes from the mounted demo pak: the component loads
// it by path outside any pak call, so the circle reaches the drawn frame.
#include "Light/LightEditorVisualizerComponent.h"
#include "PawnTestWorld.h"

#include "PakUtil.h"

#include "Engine/GameViewportClient.h"
#include "Engine/Viewport.h"
#include "Misc/FileHelper.h"
#include "RenderingThread.h"
#include "UObject/ObjectGlobals.h"

TEST_F(FPawnWorld, RangeLinesDrawWithTheLineMaterialOfAMountedPak)
{
    FString Key;
    ASSERT_TRUE(FFileHelper::LoadFileToString(Key, VELMORA_DEMO_CONTENT_DIR "/demo.key"));
    while (!Key.empty() && (Key.back() == '\n' || Key.back() == '\r'))
    {
        Key.pop_back();
    }
    Project.Write("Config/DefaultGame.ini", "[/Script/PakPlugin.PakUtil]\nPakEncryptionKey=" + Key + "\n");
    PakEncryptionKeySetting::Reset();
    // Another test may have registered a stand-in material under the path; the pak's must be used.
    UnregisterAsset(ULightEditorVisualizerComponent::LineMaterialPath);
    UPakUtil::Free();
    ASSERT_TRUE(
        UPakUtil::MountPak(VELMORA_DEMO_CONTENT_DIR "/DemoContent.pak", Project.GetRoot() + "/Content/"));

    PlaceCamera(FVector(0, 0, 0), FRotator(0, 0, 0));
    AActor* Light = World->SpawnActor<AActor>();
    Light->Tags = {"PointLight"};
    ULightEditorVisualizerComponent* Range = NewObject<ULightEditorVisualizerComponent>(Light);
    Light->SetRootComponent(Range);
    Range->RegisterComponent();
    Light->SetActorLocation(FVector(500, 100, 0));
    Range->ConfigurePoint(150);
    Range->SetRangeVisible(true);
    Engine->GameViewport->RedrawViewport();
    FlushRenderingCommands();

    // A pinhole of 90 degrees: the centre sits Width/2 x 100/500 right of the middle, the radius is
    // Width/2 x 150/500 (at 640 pixels wide, 384 and 96).
    const FVector2D Centre = Pinhole(FVector(500, 100, 0));
    EXPECT_NEAR(Centre.X, Width / 2.0 * (1 + 100.0 / 500), 0.5);
    EXPECT_NEAR(Pinhole(FVector(500, 250, 0)).X - Centre.X, Width / 2.0 * 150 / 500, 0.5);
    std::vector<FColor> Pixels;
    ASSERT_TRUE(Engine->GameViewport->GetViewport()->ReadPixels(Pixels));
    ASSERT_EQ(Pixels.size(), size_t(Width * Height));
    const auto At = [&](const FVector2D& P) { return Pixels[size_t(P.Y) * Width + size_t(P.X)]; };
    const FColor Cyan = FLinearColor(0.0f, 0.9f, 1.0f, 1.0f).ToFColor(true);
    for (const FVector& Point : {FVector(500, 100, 150), FVector(500, 250, 0), FVector(500, -50, 0)})
    {
        SCOPED_TRACE(Point.ToString());
        EXPECT_EQ(At(Pinhole(Point)), Cyan);
    }
    EXPECT_NE(At(Pinhole(FVector(500, 175, 75))), Cyan)
        << "inside the circle, off its edge-on rings: the scene";

    Range->SetRangeVisible(false);
    UPakUtil::Free();
    UnregisterAsset(ULightEditorVisualizerComponent::LineMaterialPath);
    PakEncryptionKeySetting::Reset();
}
