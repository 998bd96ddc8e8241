// Game pause: the world holds its actors and game time, the engine holds tickable objects that do
// not tick when paused.
#include "EngineTestObjects.h"

#include "Engine/Engine.h"
#include "Kismet/GameplayStatics.h"
#include "Tickable.h"
#include <gmock/gmock.h>
#include <gtest/gtest.h>

using testing::ElementsAre;

namespace
{
// Checks pausing at two levels. The first test ticks a world directly and reads the shared log and
// the game clock; the second ticks a whole engine and counts calls on a tickable object. This
// class is that object: it counts its ticks and answers the paused question with the value given
// at construction.
class FCountingTickable : public FTickableGameObject
{
public:
    explicit FCountingTickable(bool bInWhenPaused) : bWhenPaused(bInWhenPaused) {}
    void Tick(float) override { ++Ticks; }
    bool IsTickableWhenPaused() const override { return bWhenPaused; }

    bool bWhenPaused;
    int32 Ticks = 0;
};
} // namespace

TEST(GamePause, PausedWorldHoldsActorTicksAndGameTime)
{
    FTestWorldScope World;
    ARecordingActor* Actor = World->SpawnActor<ARecordingActor>();
    // With the child silent, a running tick logs a single TickComponent line, the one from Root.
    Actor->Child->SetComponentTickEnabled(false);
    GetEngineTestLog().Entries.clear();

    // The context object may be an actor or the world itself; the calls below mix both.
    EXPECT_TRUE(UGameplayStatics::SetGamePaused(Actor, true));
    EXPECT_TRUE(UGameplayStatics::IsGamePaused(World.Get()));
    World->Tick(LEVELTICK_All, 0.5f);
    // The world subsystem still ticks during the pause, while the actor and its component stay
    // silent.
    EXPECT_THAT(GetEngineTestLog().Entries, ElementsAre("WorldSubsystemTick"));
    EXPECT_DOUBLE_EQ(World->GetTimeSeconds(), 0.0);

    EXPECT_TRUE(UGameplayStatics::SetGamePaused(World.Get(), false));
    EXPECT_FALSE(UGameplayStatics::IsGamePaused(Actor));
    World->Tick(LEVELTICK_All, 0.5f);
    // The log was not cleared in between, so the first entry comes from the paused tick. The other
    // three belong to the running one, in the order actor, component, subsystem.
    EXPECT_THAT(GetEngineTestLog().Entries, ElementsAre("WorldSubsystemTick", "Tick " + Actor->GetName(),
                                                        "TickComponent Root", "WorldSubsystemTick"));
    // Two ticks of 0.5 were made, but the paused one added nothing, so the clock reads 0.5 and not
    // 1.0.
    EXPECT_DOUBLE_EQ(World->GetTimeSeconds(), 0.5);

    // Without a world there is nothing to pause.
    EXPECT_FALSE(UGameplayStatics::SetGamePaused(nullptr, true));
    EXPECT_FALSE(UGameplayStatics::IsGamePaused(nullptr));
}

TEST(GamePause, EngineTickHoldsTickablesThatDoNotTickWhenPaused)
{
    UEngine* Engine = NewObject<UEngine>();
    Engine->AddToRoot();
    Engine->Init();
    Engine->Start();
    struct FCase
    {
        const char* Name;
        bool bPaused;
        bool bWhenPaused;
        int32 ExpectedTicks;
    };
    const FCase Cases[] = {
        {"running", false, false, 1},
        {"paused", true, false, 0},
        {"paused, ticks when paused", true, true, 1},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        // Lives for one row, so its count starts at zero and no tickable from an earlier row is
        // still around.
        FCountingTickable Tickable(Case.bWhenPaused);
        // Set in both directions on each row, so a pause does not leak into the next one.
        UGameplayStatics::SetGamePaused(Engine->GetCurrentPlayWorld(), Case.bPaused);
        Engine->Tick(0.1f, false);
        EXPECT_EQ(Tickable.Ticks, Case.ExpectedTicks);
    }
    Engine->PreExit();
    Engine->RemoveFromRoot();
}
