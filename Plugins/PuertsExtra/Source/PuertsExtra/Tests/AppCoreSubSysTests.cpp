/*
 * Checks that a game instance holds an application subsystem which knows its owner, and that the
 * script-side lookup returns that same object, or null for a null instance. The events are then
 * fired natively and their reflected properties compared. The instance is rooted for the whole
 * test, and the end undoes this in order: shut down, unroot, collect.
 */
#include "AppCoreSubSys.h"

#include "WorldExtensionMethods.h"

#include "Engine/GameInstance.h"
#include "UObject/GarbageCollection.h"
#include "UObject/ObjectGlobals.h"
#include "UObject/Property.h"
#include <gtest/gtest.h>

namespace
{
TEST(AppCoreSubSysTest, OnePerGameInstanceWithItsEvents)
{
    UGameInstance* GameInstance = NewObject<UGameInstance>(nullptr, "AppCoreTestInstance", RF_Transient);
    GameInstance->AddToRoot();
    GameInstance->Init();
    UAppCoreSubSys* Subsystem = GameInstance->GetSubsystem<UAppCoreSubSys>();
    ASSERT_NE(Subsystem, nullptr);
    EXPECT_EQ(Subsystem->GetGameInstance(), GameInstance);
    EXPECT_EQ(UWorldExtensionMethods::GetAppCoreSubSys(GameInstance), Subsystem);
    EXPECT_EQ(UWorldExtensionMethods::GetAppCoreSubSys(nullptr), nullptr);

    // Must run before the lambda is bound, because the false result stands for an unbound
    // delegate.
    EXPECT_FALSE(Subsystem->OnHasNewVersion.ExecuteIfBound("2.0", "1.5", "1.0", true))
        << "executing it unbound does nothing";
    FString Seen;
    Subsystem->OnHasNewVersion.BindLambda(
        [&](FString NewVersion, FString AtLeast, FString Previous, bool bForce)
        { Seen = NewVersion + "|" + AtLeast + "|" + Previous + (bForce ? "|force" : ""); });
    Subsystem->OnHasNewVersion.Execute("2.0", "1.5", "1.0", true);
    EXPECT_EQ(Seen, "2.0|1.5|1.0|force");

    // OnStart carries the Assignable flag and OnHasNewVersion must not, so the two events are not
    // interchangeable for code that reads the flag.
    const FProperty* OnStart = UAppCoreSubSys::StaticClass()->FindPropertyByName("OnStart");
    ASSERT_NE(OnStart, nullptr);
    EXPECT_TRUE(OnStart->HasAnyPropertyFlags(EPropertyFlags::Assignable));
    const FProperty* OnHasNewVersion = UAppCoreSubSys::StaticClass()->FindPropertyByName("OnHasNewVersion");
    ASSERT_NE(OnHasNewVersion, nullptr);
    EXPECT_FALSE(OnHasNewVersion->HasAnyPropertyFlags(EPropertyFlags::Assignable));

    GameInstance->Shutdown();
    GameInstance->RemoveFromRoot();
    CollectGarbage();
}
} // namespace
