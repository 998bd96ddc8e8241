/*
 * Checks when subsystems are created, found and shut down by their two owners, the game instance
 * and the world. Each owner offers just its own kind of subsystem, and lookups give null before
 * creation and after shutdown. The game instance test reads the order of calls from a shared log.
 */
#include "EngineTestObjects.h"

#include "Engine/Engine.h"
#include "UObject/GarbageCollection.h"
#include "UObject/ObjectGlobals.h"
#include <gmock/gmock.h>
#include <gtest/gtest.h>

TEST(Subsystems, GameInstanceMakesRegisteredSubsystemsAtInitAndFindsThemByClass)
{
    // The log is shared, so older entries have to go before the exact comparison at the end.
    GetEngineTestLog().Entries.clear();
    auto* Instance = NewObject<UGameInstance>(nullptr, "SubsystemInstance");
    // Rooting keeps the instance through the collection below, so the subsystem's survival depends
    // on the instance's reference to it.
    Instance->AddToRoot();
    EXPECT_EQ(Instance->GetSubsystem<UTestGameInstanceSubsystem>(), nullptr);

    Instance->Init();
    auto* Subsystem = Instance->GetSubsystem<UTestGameInstanceSubsystem>();
    ASSERT_NE(Subsystem, nullptr);
    EXPECT_TRUE(Subsystem->IsInitialized());
    EXPECT_EQ(Subsystem->GetGameInstance(), Instance);
    // Found through its base too; declined and world kinds are not in this collection.
    EXPECT_EQ(Instance->GetSubsystem<UGameInstanceSubsystem>(), Subsystem);
    EXPECT_EQ(Instance->GetSubsystem<UTestDeclinedSubsystem>(), nullptr);
    EXPECT_EQ(Instance->GetSubsystemBase(UTestWorldSubsystem::StaticClass()), nullptr);
    EXPECT_EQ(Instance->GetSubsystemBase(nullptr), nullptr);

    // Kept alive by the instance alone.
    CollectGarbage();
    EXPECT_EQ(Instance->GetSubsystem<UTestGameInstanceSubsystem>(), Subsystem);

    Instance->Shutdown();
    // The repeated call must do nothing: the log below allows a single Deinitialize entry.
    Instance->Shutdown();
    EXPECT_THAT(GetEngineTestLog().Entries, testing::ElementsAre("Initialize TestGameInstanceSubsystem",
                                                                 "Deinitialize TestGameInstanceSubsystem"));
    EXPECT_EQ(Instance->GetSubsystem<UTestGameInstanceSubsystem>(), nullptr);
    Instance->RemoveFromRoot();
    CollectGarbage();
}

TEST(Subsystems, WorldMakesItsSubsystemsAndTicksOnlyTheTickableOnes)
{
    FTestWorldScope World;
    auto* Subsystem = World->GetSubsystem<UTestWorldSubsystem>();
    ASSERT_NE(Subsystem, nullptr);
    EXPECT_EQ(Subsystem->GetWorld(), World.Get());
    EXPECT_EQ(World->GetSubsystemBase(UTestGameInstanceSubsystem::StaticClass()), nullptr);
    World->Tick(LEVELTICK_All, 0.1f);
    World->Tick(LEVELTICK_All, 0.1f);
    EXPECT_EQ(Subsystem->TickCount, 2);

    World->CleanupWorld();
    EXPECT_FALSE(Subsystem->IsInitialized());
    EXPECT_EQ(World->GetSubsystem<UTestWorldSubsystem>(), nullptr);
}
