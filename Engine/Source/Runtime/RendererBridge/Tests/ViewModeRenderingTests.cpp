// The game viewport's view mode and show flags as the viewport renderer applies them: unlit shows
// the base colour, lighting-only shows lit white surfaces, and without global illumination the
// indirect light is gone.
#include "BridgeTestWorld.h"

#include "Components/LightComponent.h"
#include "Components/StaticMeshComponent.h"
#include "Engine/Engine.h"
#include "Engine/GameViewportClient.h"
#include "Engine/World.h"
#include "GameFramework/Actor.h"
#include "Materials/MaterialInstanceDynamic.h"
#include "UObject/ObjectGlobals.h"

#include <gtest/gtest.h>

using namespace BridgeTest;

namespace
{
constexpr FIntPoint Size(16, 9);

// A red box in front of the camera, a point light beside the camera and a white wall behind the
// camera that only bounces light onto the box.
FColor SettledCentre(FPlayWorld& Play, int32 Frames = 24)
{
    std::vector<FColor> Pixels;
    for (int32 Frame = 0; Frame < Frames; ++Frame)
    {
        EXPECT_TRUE(Play.DrawFrame(Pixels));
    }
    return FPlayWorld::Centre(Pixels, Size);
}

void BuildScene(FPlayWorld& Play)
{
    SpawnMesh(Play.World(), MakeBoxMesh(50), FVector(200, 0, 0))
        ->SetMaterial(0, MakeDiffuseMaterial(FLinearColor(0.8f, 0.1f, 0.1f)));
    SpawnMesh(Play.World(), MakeBoxMesh(400), FVector(-500, 0, 0))
        ->SetMaterial(0, MakeDiffuseMaterial(FLinearColor(0.9f, 0.9f, 0.9f)));
    AActor* LightActor = Play.World()->SpawnActor<AActor>();
    auto* Light = NewObject<UPointLightComponent>(LightActor, "Light");
    LightActor->SetRootComponent(Light);
    Light->SetWorldLocation(FVector(50, 0, 0));
    Light->IntensityUnits = ELightUnits::Candelas;
    Light->SetIntensity(1.0f);
    Light->RegisterComponent();
}
} // namespace

TEST(ViewModeRendering, ModesAndFlagsChangeWhatTheViewportShows)
{
    FPlayWorld Play(Size);
    BuildScene(Play);
    UGameViewportClient* Client = Play.Engine->GameViewport;

    const FColor Lit = SettledCentre(Play);
    EXPECT_GT(Lit.R, Lit.G + 20) << "lit red box";

    Client->SetViewModeIndex(VMI_LightingOnly);
    const FColor LightingOnly = SettledCentre(Play);
    EXPECT_NEAR(LightingOnly.R, LightingOnly.G, 3) << "white surfaces";
    EXPECT_NEAR(LightingOnly.G, LightingOnly.B, 3);
    EXPECT_GT(LightingOnly.G, Lit.G + 20) << "and lit";

    // Written directly, as the low-render switch does: the renderer still applies it.
    Client->ViewModeIndex = VMI_Unlit;
    const FColor Unlit = SettledCentre(Play, 2);
    const FColor BaseColour = FLinearColor(0.8f, 0.1f, 0.1f).ToFColor(true);
    EXPECT_NEAR(Unlit.R, BaseColour.R, 2);
    EXPECT_NEAR(Unlit.G, BaseColour.G, 2);
    EXPECT_NEAR(Unlit.B, BaseColour.B, 2);

    Client->SetViewModeIndex(VMI_Lit);
    const FColor LitAgain = SettledCentre(Play);
    Client->EngineShowFlags.LumenGlobalIllumination = false;
    Client->EngineShowFlags.AntiAliasing = false;
    const FColor NoGI = SettledCentre(Play);
    EXPECT_LT(NoGI.R, LitAgain.R) << "the wall's bounce is gone";
    EXPECT_GT(NoGI.R, 0) << "direct light stays";
}
