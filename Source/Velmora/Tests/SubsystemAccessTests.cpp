// The script accessors of subsystems: the gizmo subsystem of the pawn's world and the program's
// subsystem of its game instance, found by class from any object of the world.
#include "PawnTestWorld.h"

#include "VelmoraSubsystem.h"

#include "Subsystems/SubsystemBlueprintLibrary.h"
#include "UObject/Class.h"

TEST_F(FPawnWorld, SubsystemsAreReachedByClassFromAContextObject)
{
    // Fetched directly from the instance, as the reference the accessor's answers are compared
    // with.
    UVelmoraSubsystem* Program = Instance->GetSubsystem<UVelmoraSubsystem>();
    ASSERT_NE(Program, nullptr);
    struct FCase
    {
        const char* Name;
        UObject* Context;
        UClass* Class;
        UObject* WorldExpected;
        UObject* InstanceExpected;
    };
    // In each row at most one expectation is set, since a class belongs to one kind of subsystem.
    // The last three rows cover a null context, a null class and a class that is no subsystem;
    // both accessors must answer null there.
    const FCase Cases[] = {
        {"gizmo from the pawn", Pawn, URTGizmoSubsystem::StaticClass(), Gizmo, nullptr},
        {"program from the pawn", Pawn, UVelmoraSubsystem::StaticClass(), nullptr, Program},
        {"program from the game instance", Instance, UVelmoraSubsystem::StaticClass(), nullptr, Program},
        {"gizmo from the world", World, URTGizmoSubsystem::StaticClass(), Gizmo, nullptr},
        {"no context", nullptr, URTGizmoSubsystem::StaticClass(), nullptr, nullptr},
        {"no class", Pawn, nullptr, nullptr, nullptr},
        {"not a subsystem class", Pawn, AActor::StaticClass(), nullptr, nullptr},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        // Both accessors get every row, so the world accessor is also asked for an instance
        // subsystem and the other way round, and must return null instead of an object of the
        // wrong kind.
        EXPECT_EQ(USubsystemBlueprintLibrary::GetWorldSubsystem(Case.Context, Case.Class),
                  Case.WorldExpected);
        EXPECT_EQ(USubsystemBlueprintLibrary::GetGameInstanceSubsystem(Case.Context, Case.Class),
                  Case.InstanceExpected);
    }
    const UFunction* Function =
        USubsystemBlueprintLibrary::StaticClass()->FindFunctionByName("GetWorldSubsystem");
    ASSERT_NE(Function, nullptr) << "reflected for scripts";
    // The context and the class; the returned subsystem is not counted.
    EXPECT_EQ(Function->NumParms(), 2);
}
