// The engine pieces the script platform helpers stand on: world real time, the smoothed frame time,
// user settings that resize the viewport, view modes, input modes, duplication and actor walks.
#include "EngineTestObjects.h"

#include "Engine/Engine.h"
#include "Engine/GameViewportClient.h"
#include "Engine/StaticMeshActor.h"
#include "Engine/Viewport.h"
#include "EngineUtils.h"
#include "GameFramework/GameUserSettings.h"
#include "GameFramework/PlayerController.h"
#include "Kismet/GameplayStatics.h"
#include "UObject/ObjectDuplication.h"
#include "UObject/ReflectionBuilder.h"
#include <gtest/gtest.h>

#include <set>

namespace
{
// Tests a mix of engine features: clocks, frame time smoothing, user settings, view modes, input
// modes, object duplication and actor iteration. Tests that need a running engine build this scope
// object, which roots an engine, publishes it as GEngine before Init and Start, and shuts it down
// on destruction. GEngine stays set until PreExit has finished. The other tests make do with a
// test world or a single object.
class FStartedEngine
{
public:
    FStartedEngine()
    {
        Engine = NewObject<UEngine>();
        Engine->AddToRoot();
        GEngine = Engine;
        Engine->Init();
        Engine->Start();
    }
    ~FStartedEngine()
    {
        Engine->PreExit();
        Engine->RemoveFromRoot();
        GEngine = nullptr;
    }
    UEngine* operator->() const { return Engine; }

private:
    UEngine* Engine;
};
} // namespace

// Source object for the duplication test, with a number, a string and an object reference that are
// reflected, plus one field that is not.
class UDuplicationProbe : public UObject
{
    VELMORA_CLASS(UDuplicationProbe, UObject)
    int32 Count = 0;
    FString Label;
    UObject* Ref = nullptr;
    int32 NotReflected = 0;
};

VELMORA_REGISTER_CLASS(UDuplicationProbe, "EngineTests")
{
    // NotReflected is absent from this list, so a copy driven by reflection cannot see it.
    Class.Property("Count", &UDuplicationProbe::Count)
        .Property("Label", &UDuplicationProbe::Label)
        .Property("Ref", &UDuplicationProbe::Ref);
}

TEST(GameViewSettings, RealTimeRunsOnWhilePaused)
{
    FTestWorldScope World;
    World->Tick(LEVELTICK_All, 0.25f);
    World->SetPaused(true);
    World->Tick(LEVELTICK_All, 0.5f);
    // Game time takes the first tick alone, 0.25, while real time adds both: 0.25 + 0.5 = 0.75.
    EXPECT_DOUBLE_EQ(World->GetTimeSeconds(), 0.25);
    EXPECT_DOUBLE_EQ(World->GetRealTimeSeconds(), 0.75);
}

TEST(GameViewSettings, AverageFrameTimeSmoothsByQuarters)
{
    FStartedEngine Engine;
    EXPECT_FLOAT_EQ(Engine->GetAverageFrameTimeMs(), 0.f);
    Engine->Tick(0.02f, false);
    // The first frame is taken whole: 0.02 s gives 20 ms, not a quarter of the way up from zero.
    EXPECT_FLOAT_EQ(Engine->GetAverageFrameTimeMs(), 20.f);
    Engine->Tick(0.04f, false);
    // Later frames move the average a quarter of the way to the new value: 20 + (40 - 20) / 4 =
    // 25.
    EXPECT_FLOAT_EQ(Engine->GetAverageFrameTimeMs(), 25.f);
    Engine->Tick(0.04f, false);
    // The same step again: 25 + (40 - 25) / 4 = 28.75.
    EXPECT_FLOAT_EQ(Engine->GetAverageFrameTimeMs(), 28.75f);
}

TEST(GameViewSettings, ApplySettingsResizesTheViewportAndFiresTheEvent)
{
    FStartedEngine Engine;
    FViewport* Viewport = Engine->GameViewport->GetViewport();
    UGameUserSettings* Settings = Engine->GetGameUserSettings();
    // Asking twice must give the same object, or changes made through one pointer would be lost to
    // the next caller.
    ASSERT_EQ(Settings, Engine->GetGameUserSettings());
    EXPECT_EQ(Settings->GetScreenResolution(), Viewport->GetSizeXY());

    std::vector<FIntPoint> Resized;
    // The event is static and outlives this test, while the lambda holds a reference to a local
    // vector. The handle is kept so that the binding can be removed.
    const FDelegateHandle Handle = FViewport::ViewportResizedEvent.AddLambda(
        [&Resized](FViewport* Changed, uint32) { Resized.push_back(Changed->GetSizeXY()); });
    Settings->SetScreenResolution(FIntPoint(64, 48));
    Settings->SetFullscreenMode(EWindowMode::Fullscreen);
    Settings->ApplySettings(false);
    // A side below 1 confirms the mode but keeps the size.
    Settings->SetScreenResolution(FIntPoint(0, 48));
    Settings->SetFullscreenMode(EWindowMode::Windowed);
    Settings->ApplySettings(false);
    // Removed ahead of the ASSERT below, which returns from the test on failure and would
    // otherwise leave the event bound to a dead vector.
    FViewport::ViewportResizedEvent.Remove(Handle);

    // Two applies but one resize: the request for 0 by 48 fires no event. The check also guards
    // the index that follows.
    ASSERT_EQ(Resized.size(), 1u);
    EXPECT_EQ(Resized[0], FIntPoint(64, 48));
    EXPECT_EQ(Viewport->GetSizeXY(), FIntPoint(64, 48));
    // The refused size leaves the confirmed resolution at 64 by 48, while the mode from that same
    // apply does become Windowed.
    EXPECT_EQ(Settings->GetLastConfirmedScreenResolution(), FIntPoint(64, 48));
    EXPECT_EQ(Settings->GetLastConfirmedFullscreenMode(), EWindowMode::Windowed);
}

TEST(GameViewSettings, ViewModeSetterValidatesAndAppliesFlags)
{
    UGameViewportClient* Client = NewObject<UGameViewportClient>();
    struct FCase
    {
        int32 Mode;
        bool bAccepted;
        bool bLighting;
        bool bMaterials;
    };
    // Row order matters. The rejected values 0 and 7 come after VMI_Lit, so the flags they must
    // leave untouched are both true.
    const FCase Cases[] = {
        {VMI_Unlit, true, false, true},
        {VMI_LightingOnly, true, true, false},
        {VMI_Lit_DetailLighting, true, true, false},
        {VMI_Lit, true, true, true},
        {0, false, true, true},
        {7, false, true, true},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Mode);
        const int32 Before = Client->GetViewModeIndex();
        // The cast lets numbers that the setter should refuse reach it.
        Client->SetViewModeIndex(static_cast<EViewModeIndex>(Case.Mode));
        EXPECT_EQ(Client->GetViewModeIndex(), Case.bAccepted ? Case.Mode : Before);
        EXPECT_EQ(Client->EngineShowFlags.Lighting, Case.bLighting);
        EXPECT_EQ(Client->EngineShowFlags.Materials, Case.bMaterials);
    }
    // Switching through the modes above must leave these two flags on.
    EXPECT_TRUE(Client->EngineShowFlags.AntiAliasing);
    EXPECT_TRUE(Client->EngineShowFlags.LumenGlobalIllumination);
}

TEST(GameViewSettings, InputModesRecordLockAndCapture)
{
    FTestWorldScope World;
    APlayerController* Controller = World->SpawnActor<APlayerController>();
    ASSERT_NE(Controller, nullptr);
    EXPECT_FALSE(Controller->bShowMouseCursor);

    Controller->SetInputMode(FInputModeGameOnly().SetConsumeCaptureMouseDown(true));
    EXPECT_FALSE(Controller->GetInputMode().bUIInput);
    EXPECT_TRUE(Controller->GetInputMode().bConsumeCaptureMouseDown);
    // Passing true to SetConsumeCaptureMouseDown selects the capture mode that includes the
    // initial mouse down.
    EXPECT_EQ(Controller->GetInputMode().MouseCaptureMode,
              EMouseCaptureMode::CapturePermanently_IncludingInitialMouseDown);

    Controller->SetInputMode(FInputModeGameAndUI()
                                 .SetWidgetToFocus(nullptr)
                                 .SetLockMouseToViewportBehavior(EMouseLockMode::DoNotLock)
                                 .SetHideCursorDuringCapture(false));
    const FInputModeRecord& Mode = Controller->GetInputMode();
    EXPECT_TRUE(Mode.bUIInput);
    EXPECT_TRUE(Mode.bGameInput);
    EXPECT_EQ(Mode.MouseLockMode, EMouseLockMode::DoNotLock);
    EXPECT_FALSE(Mode.bHideCursorDuringCapture);
    // A null widget is accepted, and recorded as having no widget to focus.
    EXPECT_FALSE(Mode.bHasWidgetToFocus);
}

TEST(GameViewSettings, DuplicateCopiesReflectedValuesUnderANewName)
{
    UDuplicationProbe* Source = NewObject<UDuplicationProbe>(nullptr, "Probe");
    Source->Count = 7;
    Source->Label = "名字";
    // Pointing at itself shows how references are treated: the copy must still point at Source,
    // not at the copy.
    Source->Ref = Source;
    Source->NotReflected = 3;
    UDuplicationProbe* Copy = DuplicateObject(Source, GetTransientPackage());
    ASSERT_NE(Copy, nullptr);
    EXPECT_NE(Copy, Source);
    EXPECT_NE(Copy->GetName(), Source->GetName());
    EXPECT_EQ(Copy->Count, 7);
    EXPECT_EQ(Copy->Label, "名字");
    EXPECT_EQ(Copy->Ref, Source);
    // Keeps the default of a new object, 0, instead of the 3 set on the source.
    EXPECT_EQ(Copy->NotReflected, 0);
    // A null source gives null back.
    EXPECT_EQ(DuplicateObject<UDuplicationProbe>(nullptr, nullptr), nullptr);
}

TEST(GameViewSettings, ActorIteratorVisitsLiveActorsOfTheClassOnce)
{
    FTestWorldScope World;
    AActor* Plain = World->SpawnActor<AActor>();
    AStaticMeshActor* MeshA = World->SpawnActor<AStaticMeshActor>();
    AStaticMeshActor* MeshB = World->SpawnActor<AStaticMeshActor>();
    AStaticMeshActor* Gone = World->SpawnActor<AStaticMeshActor>();
    World->DestroyActor(Gone);

    // A multiset keeps repeats, so an actor visited twice would show a count of 2. Counting per
    // actor also leaves room for other actors the world may hold.
    std::multiset<AActor*> All;
    for (FActorIterator It(World.Get()); It; ++It)
    {
        All.insert(*It);
    }
    EXPECT_EQ(All.count(Plain), 1u);
    EXPECT_EQ(All.count(MeshA), 1u);
    EXPECT_EQ(All.count(MeshB), 1u);
    EXPECT_EQ(All.count(Gone), 0u);

    std::vector<AStaticMeshActor*> Meshes;
    for (TActorIterator<AStaticMeshActor> It(World.Get()); It; ++It)
    {
        // Destroying the next one mid-walk: it is skipped, not visited dangling.
        if (*It == MeshA)
        {
            // MeshB was spawned after MeshA, so it is still ahead of the iterator when it is
            // destroyed.
            World->DestroyActor(MeshB);
        }
        Meshes.push_back(*It);
    }
    // MeshA alone remains: Plain is of another class, Gone was destroyed before the walk and MeshB
    // during it.
    EXPECT_EQ(Meshes, std::vector<AStaticMeshActor*>{MeshA});
    // An iterator over a null world starts out finished.
    EXPECT_FALSE(FActorIterator(nullptr));
}
