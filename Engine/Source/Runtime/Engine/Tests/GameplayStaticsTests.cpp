/*
 * Checks the gameplay helpers that find actors, fetch player controllers and spawn actors in two
 * steps, first from C++ and then through reflection as a script would call them. Each test builds
 * its own world with FTestWorldScope and passes a world, an actor or null as the context that
 * tells the helper where to look. The deferred spawn tests depend on call order: begin creates the
 * actor without registering its components or starting play, and finish does both. They also read
 * the engine test log, which the recording actors write to and which has to be empty before the
 * finish call.
 */
#include "EngineTestObjects.h"

#include "GameFramework/PlayerController.h"
#include "Kismet/GameplayStatics.h"
#include "UObject/ReflectedValue.h"
#include <gmock/gmock.h>
#include <gtest/gtest.h>

using testing::ElementsAre;
using testing::IsEmpty;

TEST(GameplayStatics, GetAllActorsOfClassSkipsDestroyedAndOtherClasses)
{
    FTestWorldScope World;
    AActor* First = World->SpawnActor<ARecordingActor>();
    AActor* Plain = World->SpawnActor<AActor>();
    AActor* Gone = World->SpawnActor<ARecordingActor>();
    AActor* Second = World->SpawnActor<ARecordingActor>();
    Gone->Destroy();

    // The array starts with an unrelated actor so that the first check also proves the helper
    // replaces the old contents. If it appended, Plain would still stand in front of First and
    // Second.
    std::vector<AActor*> Found{Plain};
    // An actor serves as the context here, so the helper has to reach the world through it. The
    // later calls pass the world itself.
    UGameplayStatics::GetAllActorsOfClass(First, ARecordingActor::StaticClass(), Found);
    EXPECT_THAT(Found, ElementsAre(First, Second));
    UGameplayStatics::GetAllActorsOfClass(World.Get(), AActor::StaticClass(), Found);
    // The base class matches subclasses too, and the result keeps spawn order: First, Plain,
    // Second. Gone was spawned between Plain and Second but is left out because it was destroyed.
    EXPECT_THAT(Found, ElementsAre(First, Plain, Second));
    // Found still holds three actors from the call before, so an empty result means that a null
    // class clears the array instead of returning early with stale entries.
    UGameplayStatics::GetAllActorsOfClass(World.Get(), nullptr, Found);
    EXPECT_THAT(Found, IsEmpty());
    // A class that is not an actor class is no class here.
    UGameplayStatics::GetAllActorsOfClass(World.Get(), URecordingSceneComponent::StaticClass(), Found);
    EXPECT_THAT(Found, IsEmpty());
    UGameplayStatics::GetAllActorsOfClass(nullptr, AActor::StaticClass(), Found);
    EXPECT_THAT(Found, IsEmpty());
}

TEST(GameplayStatics, GetPlayerControllerByIndex)
{
    FTestWorldScope World;
    // A world without a controller answers null even for index 0.
    EXPECT_EQ(UGameplayStatics::GetPlayerController(World.Get(), 0), nullptr);
    auto* Controller = World->SpawnActor<APlayerController>();
    struct FCase
    {
        int32 Index;
        APlayerController* Expected;
    };
    // With one controller spawned, 0 is the sole valid index. 1 is one past the end and -1 is
    // below the range, and both must give null rather than read outside the list.
    for (const FCase& Case : {FCase{0, Controller}, FCase{1, nullptr}, FCase{-1, nullptr}})
    {
        SCOPED_TRACE(Case.Index);
        EXPECT_EQ(UGameplayStatics::GetPlayerController(World.Get(), Case.Index), Case.Expected);
    }
    EXPECT_EQ(UGameplayStatics::GetPlayerController(nullptr, 0), nullptr);
}

TEST(GameplayStatics, DeferredSpawnBeginsPlayOnlyWhenFinished)
{
    FTestWorldScope World;
    const FTransform Where(FRotator::ZeroRotator, FVector(5, 6, 7), FVector::OneVector);
    // The transform given here is a placeholder. The one handed to the finish call decides where
    // the actor ends up, which is why the two differ in this test.
    auto* Actor = static_cast<ARecordingActor*>(UGameplayStatics::BeginDeferredActorSpawnFromClass(
        World.Get(), ARecordingActor::StaticClass(), FTransform::Identity));
    ASSERT_NE(Actor, nullptr);
    EXPECT_FALSE(Actor->HasActorBegunPlay());
    EXPECT_FALSE(Actor->Root->IsRegistered());
    // An empty log shows that no recorded event, BeginPlay included, has run on the half-spawned
    // actor yet.
    EXPECT_TRUE(GetEngineTestLog().Entries.empty());

    EXPECT_EQ(UGameplayStatics::FinishSpawningActor(Actor, Where), Actor);
    EXPECT_TRUE(Actor->HasActorBegunPlay());
    EXPECT_TRUE(Actor->Root->IsRegistered());
    EXPECT_TRUE(Actor->GetActorTransform().Equals(Where));
    // A second finish changes nothing.
    UGameplayStatics::FinishSpawningActor(Actor, FTransform::Identity);
    EXPECT_TRUE(Actor->GetActorTransform().Equals(Where));
    // Counting the exact log line catches a repeated BeginPlay, which HasActorBegunPlay could not
    // show because it stays true after the first one.
    EXPECT_EQ(std::count(GetEngineTestLog().Entries.begin(), GetEngineTestLog().Entries.end(),
                         "BeginPlay " + Actor->GetName()),
              1);

    EXPECT_EQ(UGameplayStatics::BeginDeferredActorSpawnFromClass(nullptr, ARecordingActor::StaticClass(),
                                                                 FTransform::Identity),
              nullptr);
    // Both halves pass null through, so a failed begin can be fed straight into finish.
    EXPECT_EQ(UGameplayStatics::FinishSpawningActor(nullptr, Where), nullptr);
}

TEST(GameplayStatics, DeferredSpawnBeforePlayBeginsWithTheWorld)
{
    // Passing false leaves the world before play, so the test can start play by hand between the
    // two spawn steps.
    FTestWorldScope World(false);
    auto* Actor = static_cast<ARecordingActor*>(UGameplayStatics::BeginDeferredActorSpawnFromClass(
        World.Get(), ARecordingActor::StaticClass(), FTransform::Identity));
    // The world starts play while the actor is still unfinished and must pass over it. The finish
    // call then has to notice that the world is already playing and begin play for the actor
    // itself, or the actor would miss it for good.
    World->BeginPlay();
    EXPECT_FALSE(Actor->HasActorBegunPlay());
    UGameplayStatics::FinishSpawningActor(Actor, FTransform::Identity);
    EXPECT_TRUE(Actor->HasActorBegunPlay());
}

TEST(GameplayStatics, ScriptsReachTheHelpersByName)
{
    FTestWorldScope World;
    AActor* Actor = World->SpawnActor<ARecordingActor>();
    auto* Controller = World->SpawnActor<APlayerController>();
    UClass* Statics = UGameplayStatics::StaticClass();

    UFunction* GetController = Statics->FindFunctionByName("GetPlayerController");
    ASSERT_NE(GetController, nullptr);
    // The arguments follow the C++ parameter order: the context object, then the player index. The
    // function is static, so Invoke takes null as its target object.
    std::vector<FReflectedValue> Args{FReflectedValue(World.Get()), FReflectedValue(0)};
    FReflectedValue Result;
    FString Error;
    ASSERT_TRUE(GetController->Invoke(nullptr, Args, &Result, &Error)) << Error;
    EXPECT_EQ(Result.AsObject(), Controller);

    // The out array comes back appended to the arguments.
    UFunction* GetAll = Statics->FindFunctionByName("GetAllActorsOfClass");
    ASSERT_NE(GetAll, nullptr);
    std::vector<FReflectedValue> AllArgs{FReflectedValue(World.Get()),
                                         FReflectedValue(ARecordingActor::StaticClass())};
    // No result slot is passed because this helper answers through its array parameter. The caller
    // supplies two arguments, and the call grows the vector to three.
    ASSERT_TRUE(GetAll->Invoke(nullptr, AllArgs, nullptr, &Error)) << Error;
    ASSERT_EQ(AllArgs.size(), 3u);
    // The controller is also an actor in this world but not an ARecordingActor, so one item is
    // expected.
    ASSERT_EQ(AllArgs[2].Num(), 1);
    EXPECT_EQ(AllArgs[2].GetItems()[0].AsObject(), Actor);
}
