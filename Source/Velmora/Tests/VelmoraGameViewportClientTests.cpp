/*
 * Drives a viewport client with synthetic key events, focus loss and ticks, and checks what it
 * broadcasts and which keys it still tracks. The fixture builds a rooted game instance and client
 * for each test, and its handler turns every key report into a short string such as "A down" in
 * Reports. Send feeds one event through InputKey and hands back whether it was consumed. Tests
 * compare Reports with the expected strings, clearing it first when earlier events would get in
 * the way.
 */
#include "VelmoraGameViewportClient.h"

#include "VelmoraTestObjects.h"

#include "Engine/GameInstance.h"
#include "PlatformHelper.h"
#include "String/Printf.h"
#include "UObject/GarbageCollection.h"
#include "UObject/ObjectGlobals.h"
#include <gmock/gmock.h>
#include <gtest/gtest.h>

using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::IsEmpty;

namespace
{
const char* EventName(EInputEvent Event)
{
    switch (Event)
    {
    case IE_Pressed:
        return "down";
    case IE_Released:
        return "up";
    case IE_Repeat:
        return "repeat";
    case IE_DoubleClick:
        return "double";
    case IE_Axis:
        return "axis";
    }
    return "?";
}

class VelmoraGameViewportClientTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The fixture holds plain pointers, which do not keep objects alive for the garbage
        // collector, so both objects are rooted until TearDown.
        GameInstance = NewObject<UTestVelmoraGameInstance>(nullptr, "ViewportTestInstance", RF_Transient);
        GameInstance->AddToRoot();
        Client = NewObject<UVelmoraGameViewportClient>(GameInstance, "ViewportClientUnderTest", RF_Transient);
        Client->AddToRoot();
        Client->Init(GameInstance, FIntPoint(64, 32));
        Client->OnInputKeyEvent.AddLambda([this](FKey Key, EInputEvent Event)
                                          { Reports.push_back(Key.KeyName + " " + EventName(Event)); });
    }
    void TearDown() override
    {
        // Unrooting has to come before the collection, otherwise both objects would survive into
        // the next test.
        Client->RemoveFromRoot();
        GameInstance->RemoveFromRoot();
        CollectGarbage();
    }
    // True means a handler consumed the event; false means it was left to the engine.
    bool Send(const char* Key, EInputEvent Event)
    {
        FInputKeyEventArgs Args;
        Args.Viewport = Client->GetViewport();
        Args.Key = FKey(Key);
        Args.Event = Event;
        return Client->InputKey(Args);
    }

    UTestVelmoraGameInstance* GameInstance = nullptr;
    UVelmoraGameViewportClient* Client = nullptr;
    std::vector<FString> Reports;
};

TEST_F(VelmoraGameViewportClientTest, ReportsPressesAndReleasesOfTrackedKeys)
{
    struct FStep
    {
        const char* Key;
        EInputEvent Event;
    };
    struct FCase
    {
        const char* Name;
        std::vector<FStep> Steps;
        std::vector<FString> Expected;
        std::vector<FString> StillPressed;
    };
    // In "pressed twice, released once" both presses report, but the first release already clears
    // the key, so the second release adds no "A up". Releasing B from A, B, C leaves A, C in press
    // order.
    const FCase Cases[] = {
        {"press and release", {{"A", IE_Pressed}, {"A", IE_Released}}, {"A down", "A up"}, {}},
        {"auto-repeat reports nothing",
         {{"A", IE_Pressed}, {"A", IE_Repeat}, {"A", IE_Repeat}},
         {"A down"},
         {"A"}},
        {"double click and axis report nothing", {{"B", IE_DoubleClick}, {"B", IE_Axis}}, {}, {}},
        {"release never pressed", {{"A", IE_Released}}, {}, {}},
        {"pressed twice, released once",
         {{"A", IE_Pressed}, {"A", IE_Pressed}, {"A", IE_Released}, {"A", IE_Released}},
         {"A down", "A down", "A up"},
         {}},
        {"order of first press kept",
         {{"A", IE_Pressed}, {"B", IE_Pressed}, {"C", IE_Pressed}, {"B", IE_Released}},
         {"A down", "B down", "C down", "B up"},
         {"A", "C"}},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        // Discards anything the previous case's ReleaseTrackedKeys call reported.
        Reports.clear();
        for (const FStep& Step : Case.Steps)
        {
            EXPECT_FALSE(Send(Step.Key, Step.Event)) << "nobody consumed it, and the engine handles nothing";
        }
        EXPECT_THAT(Reports, ElementsAreArray(Case.Expected));
        std::vector<FString> Pressed;
        for (const FKey& Key : Client->GetPressedKeys())
        {
            Pressed.push_back(Key.KeyName);
        }
        EXPECT_THAT(Pressed, ElementsAreArray(Case.StillPressed));
        // The client is shared by the cases, so a key left down, such as A after the auto-repeat
        // case, must be let go before the next one.
        Client->ReleaseTrackedKeys();
    }
}

TEST_F(VelmoraGameViewportClientTest, FocusLossReleasesHeldKeysOnce)
{
    int32 FocusLost = 0;
    Client->OnViewportFocusLostEvent.AddLambda([&] { ++FocusLost; });
    Send("W", IE_Pressed);
    Send("LeftShift", IE_Pressed);
    Reports.clear();
    Client->LostFocus(Client->GetViewport());
    EXPECT_EQ(FocusLost, 1);
    EXPECT_THAT(Reports, ElementsAre("W up", "LeftShift up"));
    EXPECT_THAT(Client->GetPressedKeys(), IsEmpty());
    Reports.clear();
    // Focus loss already reported this key as up, so the late release finds nothing tracked and
    // must stay silent.
    Send("W", IE_Released); // the real release, after focus came back
    EXPECT_THAT(Reports, IsEmpty());
}

TEST_F(VelmoraGameViewportClientTest, AConsumedEventStopsOnlyThatEvent)
{
    // This handler is added beside the fixture's. The release and the Enter press that follow
    // return false, showing that consumption does not carry over to later events.
    Client->OnInputKeyEvent.AddLambda(
        [this](FKey Key, EInputEvent Event)
        {
            if (Key.KeyName == "SpaceBar" && Event == IE_Pressed)
            {
                Client->ConsumeCurrentInputEvent();
            }
        });
    EXPECT_TRUE(Send("SpaceBar", IE_Pressed));
    EXPECT_FALSE(Send("SpaceBar", IE_Released));
    EXPECT_FALSE(Send("Enter", IE_Pressed));
}

TEST_F(VelmoraGameViewportClientTest, AnotherGameInstanceGetsNoReports)
{
    // A plain UGameInstance replaces the fixture's UTestVelmoraGameInstance; with it the key is
    // neither broadcast nor tracked.
    UGameInstance* Plain = NewObject<UGameInstance>(nullptr, "PlainInstance", RF_Transient);
    Plain->AddToRoot();
    UVelmoraGameViewportClient* Other =
        NewObject<UVelmoraGameViewportClient>(Plain, "OtherClient", RF_Transient);
    Other->AddToRoot();
    Other->Init(Plain, FIntPoint(8, 8));
    int32 Seen = 0;
    Other->OnInputKeyEvent.AddLambda([&](FKey, EInputEvent) { ++Seen; });
    FInputKeyEventArgs Args;
    Args.Key = FKey("A");
    EXPECT_FALSE(Other->InputKey(Args));
    EXPECT_EQ(Seen, 0);
    EXPECT_THAT(Other->GetPressedKeys(), IsEmpty());
    Other->RemoveFromRoot();
    Plain->RemoveFromRoot();
}

TEST_F(VelmoraGameViewportClientTest, TickFiresTheAnimationEvent)
{
    std::vector<float> Deltas;
    Client->OnAnimationTick.AddLambda([&](float Delta) { Deltas.push_back(Delta); });
    Client->Tick(0.25f);
    Client->Tick(0.5f);
    EXPECT_THAT(Deltas, ElementsAre(0.25f, 0.5f));
}

TEST_F(VelmoraGameViewportClientTest, TickRunsTheFrameRateCheckBeforeTheAnimationEvent)
{
    // The frame rate state is static and outlives the client, so it is reset before and after the
    // test.
    UPlatformHelper::ResetFPSState();
    std::vector<int32> RatesSeen;
    // Reading the rate inside the handler exposes the order: 1 / 0.02 = 50 and 1 / 0.0125 = 80. If
    // the event fired first, the second reading would still be the first tick's rate.
    Client->OnAnimationTick.AddLambda([&](float) { RatesSeen.push_back(UPlatformHelper::GetFPS()); });
    Client->Tick(0.02f);
    Client->Tick(0.0125f);
    EXPECT_THAT(RatesSeen, ElementsAre(50, 80));
    UPlatformHelper::ResetFPSState();
}
} // namespace
