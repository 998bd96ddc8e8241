// Console lines the console manager does not know reach the Exec functions of the game instance
// and the player controller.
#include "Engine/Engine.h"

#include "EngineTestObjects.h"

#include "GameFramework/PlayerController.h"
#include "Misc/OutputDeviceString.h"
#include "String/Printf.h"
#include "UObject/ReflectionBuilder.h"
#include <gtest/gtest.h>

// Runs console lines through UEngine::Exec and checks which function each one lands in. Two
// classes register functions by reflection, and each function writes a line to the shared test log
// when called. The test walks a table of lines and compares both the return value and the log with
// what the row expects. The game instance is reached through the engine, while the controller is
// found through the world passed to Exec.
class UExecTestGameInstance : public UGameInstance
{
    VELMORA_CLASS(UExecTestGameInstance, UGameInstance)
    void SetLabel(int32 Count, const FString& Label)
    {
        GetEngineTestLog().Add(Printf("GameInstance SetLabel %d %s", Count, Label));
    }
    void Shared() { GetEngineTestLog().Add("GameInstance Shared"); }
    void NotExec() { GetEngineTestLog().Add("GameInstance NotExec"); }
};

VELMORA_REGISTER_CLASS(UExecTestGameInstance, "EngineTests")
{
    // The first row of the table shows the conversion: 3 becomes Count, and the quoted text
    // becomes one Label without its quotes. The function name matches despite its lower case.
    Class.Function("SetLabel", &UExecTestGameInstance::SetLabel, {"Count", "Label"}, EFunctionFlags::Exec);
    Class.Function("Shared", &UExecTestGameInstance::Shared, EFunctionFlags::Exec);
    // Reflected but without the Exec flag, so a console line naming it must come back unhandled.
    Class.Function("NotExec", &UExecTestGameInstance::NotExec, EFunctionFlags::Public);
}

class AExecTestController : public APlayerController
{
    VELMORA_CLASS(AExecTestController, APlayerController)
    void Ping() { GetEngineTestLog().Add("Controller Ping"); }
    void Shared() { GetEngineTestLog().Add("Controller Shared"); }
};

VELMORA_REGISTER_CLASS(AExecTestController, "EngineTests")
{
    Class.Function("Ping", &AExecTestController::Ping, EFunctionFlags::Exec);
    Class.Function("Shared", &AExecTestController::Shared, EFunctionFlags::Exec);
}

TEST(EngineExec, UnknownCommandsReachExecFunctionsOfGameInstanceThenController)
{
    UEngine* Engine = NewObject<UEngine>();
    Engine->AddToRoot();
    // Must precede Init, so that the engine sets up its game instance from this class.
    Engine->GameInstanceClass = UExecTestGameInstance::StaticClass();
    Engine->Init();
    FTestWorldScope World;
    ASSERT_NE(World->SpawnActor<AExecTestController>(), nullptr);

    struct FCase
    {
        const char* Line;
        bool bHandled;
        const char* Seen; // what the called function logged, or "" when nothing ran
    };
    // The two failing SetLabel rows cover a word where a number is needed and one argument too
    // many. Both must be refused before the function runs, hence the empty log.
    const FCase Cases[] = {
        {"setlabel 3 \"two words\"", true, "GameInstance SetLabel 3 two words"},
        {"Ping", true, "Controller Ping"},
        {"Shared", true, "GameInstance Shared"}, // the game instance is asked first
        {"NotExec", false, ""},
        {"SetLabel three x", false, ""},
        {"SetLabel 3 x extra", false, ""},
        {"NoSuchCommand", false, ""},
        {"", false, ""},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Line);
        // Emptied for each row, or an unhandled line would still show the previous row's entry.
        GetEngineTestLog().Entries.clear();
        FStringOutputDevice Output;
        EXPECT_EQ(Engine->Exec(World.Get(), Case.Line, Output), Case.bHandled) << Output.GetText();
        // An empty Seen expects an empty list, not a list holding one empty string.
        EXPECT_EQ(GetEngineTestLog().Entries,
                  *Case.Seen ? std::vector<FString>{Case.Seen} : std::vector<FString>{});
    }

    Engine->PreExit();
    Engine->RemoveFromRoot();
}
