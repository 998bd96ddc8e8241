/*
 * Drives the program from its command line to shut-down. Run calls PreInit, Init, Tick in a loop
 * and Exit, while the flags bPreInitDone, bInitDone and bExited turn calls made out of order into
 * no-ops. Stopping is cooperative: modules and the loop's own limits raise the global exit
 * request, and Run looks at it between steps. The options parsed in PreInit later choose the map,
 * viewport size, frame limit and console lines. Exit stops rendering before it unloads modules,
 * and releases the engine object only after that.
 */
#include "LaunchEngineLoop.h"
#include "GameFramework/Pawn.h"

#include "Async/TaskGraphInterfaces.h"
#include "Containers/Ticker.h"
#include "CoreGlobals.h"
#include "Engine/Engine.h"
#include "Engine/GameInstance.h"
#include "Engine/GameViewportClient.h"
#include "GameFramework/GameModeBase.h"
#include "HAL/ConsoleAutoObjects.h"
#include "HAL/IConsoleManager.h"
#include "HAL/PlatformMisc.h"
#include "HAL/PlatformTime.h"
#include "Interfaces/IPluginManager.h"
#include "LaunchLog.h"
#include "Logging/Log.h"
#include "Misc/App.h"
#include "Misc/AssertionMacros.h"
#include "Misc/CommandLine.h"
#include "Misc/CoreDelegates.h"
#include "Misc/OutputDevice.h"
#include "Misc/Paths.h"
#include "ModuleDescriptor.h"
#include "Modules/ModuleManager.h"
#include "RenderingThread.h"
#include "String/StringUtils.h"
#include "ThreadingBase.h"
#include "UObject/GarbageCollection.h"
#include "UObject/ObjectGlobals.h"
#include <chrono>
#include <thread>

namespace
{
TAutoConsoleVariable<float>
    CVarMaxFPS("t.MaxFPS", 0.f,
               "Caps the frame rate in frames per second; 0 or less runs frames back to back.");

// Phases are loaded in the order listed. PostEngineInit is absent because Init loads it once the
// engine object has been initialised.
constexpr ELoadingPhase PreEnginePhases[] = {
    ELoadingPhase::EarliestPossible, ELoadingPhase::PostConfigInit,
    ELoadingPhase::PostSplashScreen, ELoadingPhase::PreEarlyLoadingScreen,
    ELoadingPhase::PreLoadingScreen, ELoadingPhase::PreDefault,
    ELoadingPhase::Default,          ELoadingPhase::PostDefault};

// Returns null for an empty path, an unknown class or a class not derived from Base, and logs the
// last two. The caller decides what null means.
UClass* FindClassByPath(const FString& Path, UClass* Base)
{
    if (Path.empty())
    {
        return nullptr;
    }
    UClass* Class = static_cast<UClass*>(StaticFindObject(UClass::StaticClass(), nullptr, Path));
    if (!Class || !Class->IsChildOf(Base))
    {
        UE_LOG(LogInit, Log, "Class %s is not linked in; using %s", Path, Base->GetName());
        return nullptr;
    }
    return Class;
}
} // namespace

FEngineLoop::FEngineLoop(FEngineLoopParams InParams) : Params(std::move(InParams))
{
    Wait = [](double Seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(Seconds)); };
}

// Covers a caller that ran Init but never Exit; bExited prevents a second shut-down.
FEngineLoop::~FEngineLoop()
{
    if (bInitDone && !bExited)
    {
        Exit();
    }
}

int32 FEngineLoop::PreInit(int32 ArgC, const char* const* ArgV)
{
    return PreInit(FCommandLine::BuildFromArgV(ArgC, ArgV));
}

int32 FEngineLoop::PreInit(const FString& CommandLine)
{
    // Clears a request left by an earlier loop in the same process, which would otherwise end this
    // one before its first frame.
    ResetEngineExitRequest();
    FCommandLine::Set(CommandLine);
    FEngineLoopOptionsResult Parsed = ParseEngineLoopOptions(CommandLine);
    // Failures from here to the project folder check return before any thread is started and
    // before bPreInitDone is set, so a later Exit does nothing.
    if (!Parsed.bOk)
    {
        UE_LOG(LogInit, Error, "%s", Parsed.Error);
        return 1;
    }
    Options = std::move(Parsed.Options);
    // The project folder must be settled before the log path is built from it. A relative path is
    // resolved against the folder the program was launched from.
    if (!Options.ProjectDir.empty())
    {
        const FString Full = FPaths::ConvertRelativePathToFull(FPaths::LaunchDir(), Options.ProjectDir);
        if (!FPaths::DirectoryExists(Full))
        {
            UE_LOG(LogInit, Error, "Project folder not found: %s", Full);
            return 1;
        }
        FPaths::SetProjectDir(Full);
    }
    const FString LogPath = FPaths::ProjectLogDir() + Params.ProgramName + ".log";
    if (!FLog::OpenFile(LogPath))
    {
        UE_LOG(LogInit, Warning, "Cannot open the log file %s; logging to the console only", LogPath);
    }
    UE_LOG(LogInit, Log, "%s starting, headless. Command line: %s", Params.ProgramName,
           MaskSecretSwitches(CommandLine));
    UE_LOG(LogInit, Log, "Project folder: %s", FPaths::ProjectDir());

    FTaskGraphInterface::Startup();
    StartRenderingThread();
    // The project folder is known only now, so the plugin list is read afresh. The product's plugins
    // are staged beside the program, and a project elsewhere must still find them.
    FPluginSearchFolders Folders;
    Folders.ProgramPluginsDir = FPaths::BaseDir() + "Plugins";
    IPluginManager::Get().SetSearchFolders(Folders);
    IPluginManager::Get().RefreshPluginsList();
    // Set before any module loads, so that if one requests exit, Exit still stops the task workers
    // and rendering thread started above. PreInit returns 0 in that case, since it is not an
    // error.
    bPreInitDone = true;
    for (ELoadingPhase Phase : PreEnginePhases)
    {
        LoadModulesForPhase(static_cast<int32>(Phase));
        // A module that asks to exit while starting (a second copy of the program) is obeyed before
        // any later module or the engine starts.
        if (IsEngineExitRequested())
        {
            UE_LOG(LogInit, Log, "Exit requested during start-up; the engine is not started");
            break;
        }
    }
    return 0;
}

void FEngineLoop::LoadModulesForPhase(int32 Phase)
{
    const ELoadingPhase LoadingPhase = static_cast<ELoadingPhase>(Phase);
    IPluginManager& Plugins = IPluginManager::Get();
    Plugins.LoadModulesForEnabledPlugins(LoadingPhase);
    Plugins.LoadModulesForProject(LoadingPhase);
    FModuleManager& Modules = FModuleManager::Get();
    // The primary module comes after the plugin and project modules, so the loaded check can see
    // whether a descriptor has already brought it in.
    if (LoadingPhase == ELoadingPhase::Default && !Params.PrimaryModuleName.empty() &&
        Modules.ModuleExists(Params.PrimaryModuleName) && !Modules.IsModuleLoaded(Params.PrimaryModuleName))
    {
        Modules.LoadModule(Params.PrimaryModuleName);
    }
    // One line per phase that started plugin modules, so the log shows what the descriptors chose.
    std::vector<FString> Started;
    for (const std::shared_ptr<IPlugin>& Plugin : Plugins.GetEnabledPlugins())
    {
        for (const FModuleDescriptor& Module : Plugin->GetDescriptor().Modules)
        {
            // Only modules that are really loaded are listed, so one that a descriptor names but
            // that did not load is left out.
            if (Module.LoadingPhase == LoadingPhase && Module.IsLoadedInThisProgram() &&
                Modules.IsModuleLoaded(Module.Name))
                Started.push_back(Plugin->GetName() + "/" + Module.Name);
        }
    }
    if (!Started.empty())
    {
        UE_LOG(LogInit, Log, "Plugin modules of phase %s: %s", ToString(LoadingPhase),
               StringUtils::Join(Started, ", "));
    }
}

// Runs before the engine's Init. An empty game mode or pawn path leaves the engine's own setting
// untouched, while a game mode path that cannot be resolved selects AGameModeBase.
void FEngineLoop::ApplyClassPaths(UEngine& Engine) const
{
    Engine.GameInstanceClass = FindClassByPath(Params.GameInstanceClassPath, UGameInstance::StaticClass());
    Engine.GameViewportClientClass =
        FindClassByPath(Params.GameViewportClientClassPath, UGameViewportClient::StaticClass());
    if (!Params.GameModeClassPath.empty())
    {
        UClass* GameMode = FindClassByPath(Params.GameModeClassPath, AGameModeBase::StaticClass());
        Engine.GameModeClass = GameMode ? GameMode : AGameModeBase::StaticClass();
    }
    if (!Params.DefaultPawnClassPath.empty())
    {
        Engine.DefaultPawnClass = FindClassByPath(Params.DefaultPawnClassPath, APawn::StaticClass());
    }
}

void FEngineLoop::Init()
{
    if (!bPreInitDone || bInitDone)
    {
        return;
    }
    bInitDone = true;
    UEngine* Engine = NewObject<UEngine>(nullptr, "GameEngine", RF_Transient);
    // The root set keeps the garbage collector from destroying the engine, until Exit removes it
    // again.
    Engine->AddToRoot();
    GEngine = Engine;
    ApplyClassPaths(*Engine);
    // Each side is chosen separately: -ResX=640 alone gives a width of 640 and keeps the default
    // height.
    Engine->ViewportSize = FIntPoint(Options.ResX > 0 ? Options.ResX : Engine->ViewportSize.X,
                                     Options.ResY > 0 ? Options.ResY : Engine->ViewportSize.Y);
    Engine->Init();

    LoadModulesForPhase(static_cast<int32>(ELoadingPhase::PostEngineInit));
    FCoreDelegates::OnPostEngineInit.Broadcast();

    Engine->Start(Options.MapName);
    // Both times start from now, so the first frame's delta does not include the time spent
    // loading.
    FApp::SetCurrentTime(FPlatformTime::Seconds());
    FApp::UpdateLastTime();
    // Tick tests the limit only after running a frame, so without this check -Frames=0 would still
    // run one.
    if (Options.MaxFrames == 0)
    {
        RequestEngineExit("-Frames=0");
    }
}

void FEngineLoop::Tick()
{
    checkf(IsInGameThread(), "%s", "The engine loop ticks on the game thread");
    if (!bInitDone || bExited || !GEngine)
    {
        return;
    }
    IConsoleManager::Get().UpdateRenderThreadValues();

    const float MaxFPS = CVarMaxFPS.GetValueOnGameThread();
    if (MaxFPS > 0.f)
    {
        // The next frame is due one period after the previous one began. At 50 FPS, with a frame
        // begun at 10.000 and the clock at 10.005, the wait is 0.015 seconds. A late frame starts
        // at once, and the lost time is not made up.
        const double FrameStart = FApp::GetCurrentTime() + 1.0 / MaxFPS;
        const double Now = FPlatformTime::Seconds();
        if (Now < FrameStart)
        {
            Wait(FrameStart - Now);
        }
    }
    // The old current time must be saved before it is replaced; in the other order every delta
    // would be 0.
    FApp::UpdateLastTime();
    FApp::SetCurrentTime(FPlatformTime::Seconds());
    const double DeltaSeconds = FApp::GetCurrentTime() - FApp::GetLastTime();
    FApp::SetDeltaTime(DeltaSeconds);
    const float Delta = static_cast<float>(DeltaSeconds);

    ProcessGameThreadTasks();
    // One line runs per frame, so the engine ticks between commands. The index moves on before the
    // command runs, so an unrecognized line is not tried again.
    if (NextExecCmd < Options.ExecCmds.size())
    {
        const FString& Line = Options.ExecCmds[NextExecCmd++];
        UE_LOG(LogInit, Log, "Running console command: %s", Line);
        if (!GEngine->Exec(nullptr, Line, *GLog))
        {
            UE_LOG(LogInit, Warning, "Command not recognized: %s", Line);
        }
    }
    FTSTicker::GetCoreTicker().Tick(Delta);
    GEngine->Tick(Delta, false);

    ++GFrameCounter;
    ++FramesRun;
    // Without this the game thread runs ahead of the rendering thread without bound, queueing frames
    // that the exit then has to work through.
    FrameEndSync.Sync();
    // A frame limit takes precedence over the command list: with -Frames=12 and two commands all
    // 12 frames run, but with no limit the loop ends after frame 2. The sign test also keeps -1
    // from becoming a huge unsigned limit.
    if (Options.MaxFrames >= 0 && FramesRun >= static_cast<uint64>(Options.MaxFrames))
    {
        RequestEngineExit("-Frames limit reached");
    }
    else if (Options.MaxFrames < 0 && !Options.ExecCmds.empty() && NextExecCmd == Options.ExecCmds.size())
    {
        RequestEngineExit("-ExecCmds done");
    }
}

void FEngineLoop::Exit()
{
    if (bExited || !bPreInitDone)
    {
        return;
    }
    // Set before any of the work, so a call made from a shut-down handler returns at once.
    bExited = true;
    UE_LOG(LogInit, Log, "%s shutting down after %d frames", Params.ProgramName,
           static_cast<int32>(FramesRun));
    FCoreDelegates::OnEnginePreExit.Broadcast();
    if (GEngine)
    {
        GEngine->PreExit();
    }
    FCoreDelegates::OnPreExit.Broadcast();
    // Queued rendering work is finished and the thread stopped before modules unload, as that work
    // may still use their code.
    FlushRenderingCommands();
    StopRenderingThread();
    FModuleManager::Get().UnloadModulesAtShutdown();
    if (UEngine* Engine = GEngine)
    {
        // The global is cleared before the object loses its root, so code running during the
        // collection cannot reach a dying engine through it.
        GEngine = nullptr;
        Engine->RemoveFromRoot();
    }
    CollectGarbage();
    FTaskGraphInterface::Shutdown();
    UE_LOG(LogInit, Log, "%s exited", Params.ProgramName);
    // Closed last, so that the lines above still reach the file.
    FLog::CloseFile();
}

int32 FEngineLoop::Run(int32 ArgC, const char* const* ArgV)
{
    if (const int32 Code = PreInit(ArgC, ArgV); Code != 0)
    {
        return Code;
    }
    if (!IsEngineExitRequested())
    {
        Init();
    }
    // Init can itself request exit, so the request is tested before the first Tick as well.
    while (bInitDone && !IsEngineExitRequested())
    {
        Tick();
    }
    Exit();
    return 0;
}
