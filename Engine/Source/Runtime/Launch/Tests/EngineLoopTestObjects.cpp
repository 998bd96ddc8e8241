/*
 * Engine callbacks, module start and stop, and the tests' own hooks all append short strings to
 * one shared list, so a test can compare the order of a whole run with an expected sequence. The
 * overrides also call their base class where it has work to do, which keeps the engine's normal
 * behaviour under the recording. Optional callbacks let a test act from inside the draw or
 * tickable stage. The list outlives any single engine loop, so it has to be cleared before a
 * sequence is compared.
 */
#include "EngineLoopTestObjects.h"

#include "HAL/PlatformMisc.h"
#include "Modules/ModuleManager.h"
#include "UObject/ReflectionBuilder.h"

std::vector<FString>& EngineLoopEvents()
{
    // A function-local static is built on first use, so modules and delegates can record whatever
    // the initialisation order of the source files. The vector has no lock, so pushes must not
    // overlap across threads.
    static std::vector<FString> Events;
    return Events;
}

VELMORA_REGISTER_CLASS(URecordingGameInstance, "LaunchTests") {}

void URecordingGameInstance::Init()
{
    Super::Init();
    EngineLoopEvents().push_back("GameInstance Init");
}

void URecordingGameInstance::Shutdown()
{
    // Recorded before the base call, the reverse of Init, so the event precedes anything the base
    // class shutdown triggers.
    EngineLoopEvents().push_back("GameInstance Shutdown");
    Super::Shutdown();
}

void URecordingGameInstance::OnStart()
{
    Super::OnStart();
    EngineLoopEvents().push_back("GameInstance OnStart");
}

VELMORA_REGISTER_CLASS(URecordingViewportClient, "LaunchTests") {}

void URecordingViewportClient::Tick(float DeltaTime)
{
    Super::Tick(DeltaTime);
    EngineLoopEvents().push_back("ViewportClient Tick");
}

void URecordingViewportClient::Draw(FViewport* InViewport)
{
    Super::Draw(InViewport);
    EngineLoopEvents().push_back("Draw");
    // Calling an empty std::function throws, and most tests leave this one unset.
    if (OnDraw)
    {
        OnDraw();
    }
}

VELMORA_REGISTER_CLASS(URecordingLoopWorldSubsystem, "LaunchTests") {}

void URecordingLoopWorldSubsystem::Tick([[maybe_unused]] float DeltaTime)
{
    EngineLoopEvents().push_back("World Tick");
}

VELMORA_REGISTER_CLASS(ARecordingActor, "LaunchTests") {}

void ARecordingActor::EndPlay(EEndPlayReason EndPlayReason)
{
    EngineLoopEvents().push_back("Actor EndPlay");
    Super::EndPlay(EndPlayReason);
}

void FRecordingTickable::Tick([[maybe_unused]] float DeltaTime)
{
    EngineLoopEvents().push_back("Tickable");
    if (OnTick)
    {
        OnTick();
    }
}

VELMORA_REGISTER_CLASS(ALaunchTestPawn, "LaunchTests") {}
VELMORA_REGISTER_CLASS(ALaunchTestController, "LaunchTests") {}
VELMORA_REGISTER_CLASS(ALaunchTestGameMode, "LaunchTests") {}
VELMORA_REGISTER_CLASS(ALaunchTestPawnlessGameMode, "LaunchTests") {}

ALaunchTestGameMode::ALaunchTestGameMode()
{
    DefaultPawnClass = ALaunchTestPawn::StaticClass();
    PlayerControllerClass = ALaunchTestController::StaticClass();
}

ALaunchTestPawnlessGameMode::ALaunchTestPawnlessGameMode()
{
    DefaultPawnClass = nullptr;
    PlayerControllerClass = ALaunchTestPawn::StaticClass();
}

namespace
{
// Modules the loop loads: one as the primary module, one from a plugin descriptor late.
class FRecordingModule : public IModuleInterface
{
public:
    explicit FRecordingModule(FString InName) : Name(std::move(InName)) {}
    void StartupModule() override { EngineLoopEvents().push_back(Name + " Startup"); }
    void ShutdownModule() override { EngineLoopEvents().push_back(Name + " Shutdown"); }

private:
    FString Name;
};

class FLaunchPrimaryModule : public FRecordingModule
{
public:
    FLaunchPrimaryModule() : FRecordingModule("PrimaryModule") {}
};

class FLaunchLateModule : public FRecordingModule
{
public:
    FLaunchLateModule() : FRecordingModule("LateModule") {}
};

// Asks the engine to exit while it starts, as a second copy of a program would.
class FLaunchQuitterModule : public FRecordingModule
{
public:
    FLaunchQuitterModule() : FRecordingModule("QuitterModule") {}
    void StartupModule() override
    {
        // The base call records the start before the exit request, and the inherited
        // ShutdownModule still records the stop.
        FRecordingModule::StartupModule();
        RequestEngineExit("Quitter module");
    }
};
} // namespace

IMPLEMENT_MODULE(FLaunchPrimaryModule, LaunchTestPrimary);
IMPLEMENT_MODULE(FLaunchLateModule, LaunchTestLate);
IMPLEMENT_MODULE(FLaunchQuitterModule, LaunchTestQuitter);
