/*
 * Tests the life of the game instance: initialisation, the start that runs the Main script, reload
 * and shutdown, with the editor mode, the attached worker process, focus events, key navigation
 * and notifications that hang on it. The fixture initialises an instance without starting it, so a
 * test can bind handlers or add a world before calling Start. Most order checks read TestEvents, a
 * shared list which the recording script manager and the tests' own lambdas append to. Main is
 * just recorded unless a test turns RunScripts on, and then a script written into the temporary
 * project really runs.
 */
#include "VelmoraGameInstance.h"

#include "PakUtil.h"

#include "ChildProcess.h"
#include "VelmoraTestObjects.h"

#include "Components/SceneComponent.h"
#include "GameFramework/Actor.h"
#include "RTGizmoSubsystem.h"
#include "String/Printf.h"

#include "AppCoreSubSys.h"
#include "Engine/Engine.h"
#include "Engine/Viewport.h"
#include "Engine/World.h"
#include "Framework/NotificationManager.h"
#include "Framework/SlateApplication.h"
#include "HAL/PlatformMisc.h"
#include "Logging/LogCapture.h"
#include "Misc/CoreDelegates.h"
#include "Misc/OutputDevice.h"
#include "PathTracingShotNotifier.h"
#include "String/Printf.h"
#include "UObject/GarbageCollection.h"
#include "UObject/ObjectGlobals.h"
#include "Widgets/SlateBasicWidgets.h"
#include <gmock/gmock.h>
#include <gtest/gtest.h>

using testing::ElementsAre;

namespace
{
// Upper bound for a process to end after its job is closed; a wait that succeeds returns sooner.
constexpr int EndTimeoutMs = 10000;

class VelmoraGameInstanceTest : public testing::Test
{
protected:
    void SetUp() override
    {
        TestEvents().clear();
        // Static state shared by the tests, reset here because a test that turns scripts on does
        // not turn them off again.
        URecordingJsManager::RunScripts() = false;
        URecordingJsManager::OnRun() = nullptr;
        GameInstance = NewObject<UTestVelmoraGameInstance>(nullptr, "TestGameInstance", RF_Transient);
        // Rooted so that a garbage collection during the test cannot take it.
        GameInstance->AddToRoot();
        GameInstance->Init();
    }
    void TearDown() override
    {
        // The hook may hold a lambda that captured this fixture, so it is dropped before anything
        // else can run it.
        URecordingJsManager::OnRun() = nullptr;
        // Some tests have shut down already, so Shutdown has to bear a second call.
        GameInstance->Shutdown();
        // World stays null in the tests that never call AddWorld. It is cleaned up after the
        // instance, which may still use its gizmo while shutting down.
        if (World)
        {
            World->CleanupWorld();
            World->RemoveFromRoot();
        }
        GameInstance->RemoveFromRoot();
        CollectGarbage();
    }
    // A world with the gizmo subsystem, as the engine gives the game instance one.
    void AddWorld()
    {
        // Created with the instance as outer, then set on it; until SetWorld the instance has no
        // gizmo to reach.
        World = UWorld::CreateWorld(EWorldType::Game, "TestWorld", GameInstance);
        World->AddToRoot();
        GameInstance->SetWorld(World);
    }
    // Needs AddWorld first, as World is null before.
    URTGizmoSubsystem* Gizmo() const { return World->GetSubsystem<URTGizmoSubsystem>(); }
    // Records the gizmo's state at the moment the Main script runs.
    void RecordGizmoWhenMainRuns()
    {
        // The hook runs inside the script run, so its line lands right after the RunJavascript
        // line and shows which steps came before Main.
        URecordingJsManager::OnRun() = [this]
        { TestEvents().push_back(Printf("Gizmo enabled=%d", Gizmo()->IsEnabled() ? 1 : 0)); };
    }

    FTempProject Project{"VelmoraGameTest"};
    UTestVelmoraGameInstance* GameInstance = nullptr;
    UWorld* World = nullptr;
};

TEST_F(VelmoraGameInstanceTest, EditorModeChosenBeforeStartReachesTheGizmoAtStart)
{
    std::vector<bool> Changes;
    GameInstance->OnEditorModeEnabledChanged.AddLambda([&](bool bEnabled) { Changes.push_back(bEnabled); });
    GameInstance->EnableEditorMode(); // no world yet: only the flag changes
    AddWorld();
    EXPECT_EQ(GameInstance->GetJsManager(), nullptr) << "scripts come with the start, not before";

    // Switched off by hand, so that the 1 recorded below can come from nothing but the start.
    Gizmo()->SetEnabled(false);
    RecordGizmoWhenMainRuns();
    GameInstance->Start();
    EXPECT_THAT(TestEvents(), ElementsAre("RunJavascript Main (Instance set)", "Gizmo enabled=1"));
    // The single entry is from EnableEditorMode above.
    EXPECT_THAT(Changes, ElementsAre(true)) << "the start applies the mode without announcing it again";
    EXPECT_TRUE(GameInstance->IsEditorModeEnabled());
}

TEST_F(VelmoraGameInstanceTest, StartRunsItsStepsInOrder)
{
    AddWorld();
    GameInstance->OnViewportSizeChange.BindLambda([] { TestEvents().push_back("OnViewportSizeChange"); });
    // Bound to prove an absence: the expected list has no EditorModeChanged line, so a start with
    // the mode off announces nothing.
    GameInstance->OnEditorModeEnabledChanged.AddLambda([](bool)
                                                       { TestEvents().push_back("EditorModeChanged"); });
    GameInstance->GetSubsystem<UAppCoreSubSys>()->OnStart.AddLambda(
        [] { TestEvents().push_back("AppCore.OnStart"); });
    // While Main runs, the viewport-resize subscription must not exist yet, and the gizmo is off.
    URecordingJsManager::OnRun() = [this]
    {
        FViewport::ViewportResizedEvent.Broadcast(nullptr, 0);
        TestEvents().push_back(Printf("Gizmo enabled=%d", Gizmo()->IsEnabled() ? 1 : 0));
    };

    GameInstance->Start();
    URecordingJsManager::OnRun() = nullptr;
    FViewport::ViewportResizedEvent.Broadcast(nullptr, 0);
    // The broadcast inside Main leaves no line, while the one after the start does. This places
    // the viewport subscription after the script run.
    EXPECT_THAT(TestEvents(), ElementsAre("RunJavascript Main (Instance set)", "Gizmo enabled=0",
                                          "AppCore.OnStart", "OnViewportSizeChange"));
    UJsManager* Manager = GameInstance->GetJsManager();
    ASSERT_NE(Manager, nullptr);
    EXPECT_EQ(Manager->GetOuter(), GameInstance);
    // Transient objects are left out of saving.
    EXPECT_TRUE(Manager->HasAnyFlags(RF_Transient));
    EXPECT_EQ(Manager->Instance, GameInstance);
}

TEST_F(VelmoraGameInstanceTest, TheRendererSetsTheShotFlag)
{
    GameInstance->Start();
    // IsShot is the opposite of the value passed: true gives false here, and the notifier's false
    // gives true below.
    GameInstance->SetShotEnable(true);
    EXPECT_FALSE(GameInstance->IsShot());
    NotifyPathTracingShot(false);
    EXPECT_TRUE(GameInstance->IsShot()) << "the start hook bound SetShotEnable to the notifier";
}

TEST_F(VelmoraGameInstanceTest, ShutdownReleasesThePakSingleton)
{
    // The singleton is made on first use and roots itself, so without a release at shutdown it
    // would outlive the game instance.
    UPakUtil* Util = UPakUtil::GetInstance();
    ASSERT_TRUE(Util->IsRooted());
    GameInstance->Shutdown();
    EXPECT_FALSE(Util->IsRooted());
    EXPECT_NE(UPakUtil::GetInstance(), Util);
    // The comparison above made a new singleton, which is freed here so that it does not reach the
    // next test.
    UPakUtil::Free();
}

TEST_F(VelmoraGameInstanceTest, ShutdownTellsTheScriptsBeforeDestroyingThem)
{
    GameInstance->Start();
    GameInstance->OnGameShutdown.BindLambda([] { TestEvents().push_back("OnGameShutdown"); });
    GameInstance->OnJavascriptShutdown.AddLambda([] { TestEvents().push_back("OnJavascriptShutdown"); });
    // Drops the lines of the start, so the list below holds the shutdown alone.
    TestEvents().clear();
    GameInstance->Shutdown();
    // Both notices come before the scripts are destroyed, while their handlers can still run.
    EXPECT_THAT(TestEvents(), ElementsAre("OnGameShutdown", "OnJavascriptShutdown", "ShutdownAllJavascript"));
    EXPECT_EQ(GameInstance->GetJsManager(), nullptr);
}

TEST_F(VelmoraGameInstanceTest, EditorModeSwitchesTheGizmoAndFiresOnChange)
{
    std::vector<bool> Changes;
    GameInstance->OnEditorModeEnabledChanged.AddLambda([&](bool bEnabled) { Changes.push_back(bEnabled); });
    // Without a world there is no gizmo to switch; the flag and the event still change.
    GameInstance->EnableEditorMode();
    EXPECT_TRUE(GameInstance->IsEditorModeEnabled());
    EXPECT_TRUE(TestEvents().empty());

    AddWorld();
    // The flag is already true from before the world existed; the gizmo is put out of step with it
    // so the next call has something to mend.
    Gizmo()->SetEnabled(false);
    GameInstance->SetEditorModeEnabled(true);
    EXPECT_TRUE(Gizmo()->IsEnabled()) << "setting the current value still switches the gizmo";
    AActor* Model = World->SpawnActor<AActor>();
    // The actor gets a registered root component before it is selected, since a plain AActor
    // brings none.
    Model->SetRootComponent(NewObject<USceneComponent>(Model));
    Model->GetRootComponent()->RegisterComponent();
    ASSERT_TRUE(Gizmo()->SelectActor(Model));
    GameInstance->DisableEditorMode();
    // Setting true a second time added no entry: the event follows changes, the gizmo follows
    // every call.
    EXPECT_THAT(Changes, ElementsAre(true, false));
    EXPECT_FALSE(Gizmo()->IsEnabled());
    EXPECT_FALSE(Gizmo()->HasTargets()) << "switching editor mode off resets the targets";
}

TEST_F(VelmoraGameInstanceTest, AttachOCCProcessKeepsOneProcess)
{
    FChildProcess First;
    FChildProcess Second;
    ASSERT_TRUE(First.IsValid() && Second.IsValid());
    GameInstance->StopOCCProcesses(); // nothing attached: nothing happens
    EXPECT_TRUE(GameInstance->AttachOCCProcess(First.GetPid()));
    for (const int32 Bad : {0, -5})
    {
        SCOPED_TRACE(Bad);
        EXPECT_FALSE(GameInstance->AttachOCCProcess(Bad));
        EXPECT_FALSE(First.HasEnded(0)) << "a refused id leaves the attached process alone";
    }
    // A successful attach replaces the process held so far, which ends the first one.
    EXPECT_TRUE(GameInstance->AttachOCCProcess(Second.GetPid()));
    EXPECT_TRUE(First.HasEnded(EndTimeoutMs));
    EXPECT_TRUE(First.ReapKilled());
    // Checked before the stop, so that the second process is known to have outlived the
    // replacement.
    EXPECT_FALSE(Second.HasEnded(0));
    GameInstance->StopOCCProcesses();
    EXPECT_TRUE(Second.HasEnded(EndTimeoutMs));
    EXPECT_TRUE(Second.ReapKilled());
}

TEST_F(VelmoraGameInstanceTest, AttachingAnEndedProcessFailsWithALogLine)
{
    FChildProcess Gone;
    ASSERT_TRUE(Gone.IsValid());
    const int32 Pid = Gone.GetPid();
    ::kill(Pid, SIGKILL);
    // Reaped so that the id is really free; a zombie would still hold it.
    ASSERT_TRUE(Gone.ReapKilled());
    FScopedLogCapture Capture;
    EXPECT_FALSE(GameInstance->AttachOCCProcess(Pid));
    // The id in the line is that of the failed call.
    EXPECT_TRUE(Capture.Contains(Printf("Failed to attach OCC process %d to UE job", Pid)));
}

TEST_F(VelmoraGameInstanceTest, ReloadReplacesTheScriptsAndEndsTheWorker)
{
    GameInstance->Reload(); // before the start hook: no manager, nothing happens
    EXPECT_TRUE(TestEvents().empty());

    int32 AppStarts = 0;
    // Counts the application starts, to tell a reload from a start.
    GameInstance->GetSubsystem<UAppCoreSubSys>()->OnStart.AddLambda([&] { ++AppStarts; });
    GameInstance->Start();
    int32 ShutdownSeen = 0;
    GameInstance->OnJavascriptShutdown.AddLambda([&] { ++ShutdownSeen; });
    FChildProcess Worker;
    ASSERT_TRUE(Worker.IsValid());
    ASSERT_TRUE(GameInstance->AttachOCCProcess(Worker.GetPid()));
    // Cleared after the start, so the list shows what the reload alone does.
    TestEvents().clear();

    GameInstance->Reload();
    // The old scripts are shut down before the new Main runs.
    EXPECT_THAT(TestEvents(), ElementsAre("ShutdownAllJavascript", "RunJavascript Main (Instance set)"));
    EXPECT_EQ(ShutdownSeen, 1);
    EXPECT_TRUE(Worker.HasEnded(EndTimeoutMs));
    EXPECT_TRUE(Worker.ReapKilled());

    GameInstance->Reload();
    // The handler was added once and not again after the first reload, so a count of 2 would mean
    // it had survived.
    EXPECT_EQ(ShutdownSeen, 1) << "handlers of the old scripts are gone";
    EXPECT_EQ(AppStarts, 1) << "a reload does not start the application again";
    // One start and two reloads make three runs.
    EXPECT_EQ(GameInstance->GetJsManager()->IdIndex, 3u);
}

TEST_F(VelmoraGameInstanceTest, ReloadConsoleCommandReachesTheEngineGameInstance)
{
    UEngine* Engine = NewObject<UEngine>(nullptr, "ReloadTestEngine", RF_Transient);
    Engine->AddToRoot();
    Engine->GameInstance = GameInstance;
    // The command finds the game instance through the engine, so a bare one is set up with the
    // fixture's instance; it is never initialised.
    GEngine = Engine;
    GameInstance->Start();
    TestEvents().clear();
    EXPECT_TRUE(Engine->Exec(nullptr, "Reload", *GLog));
    EXPECT_THAT(TestEvents(), ElementsAre("ShutdownAllJavascript", "RunJavascript Main (Instance set)"));
    GEngine = nullptr;
    // The instance belongs to the fixture and is detached before the engine is let go.
    Engine->GameInstance = nullptr;
    Engine->RemoveFromRoot();
}

// The user-interface framework for one test, as the engine starts it with the game viewport.
struct FScopedSlateApplication
{
    // Lives as long as the local variable, so the framework is gone again before TearDown shuts
    // the instance down.
    FScopedSlateApplication() { FSlateApplication::Create(); }
    ~FScopedSlateApplication() { FSlateApplication::Shutdown(); }
};

TEST_F(VelmoraGameInstanceTest, FocusEventFiresOncePerActivationChange)
{
    // Must exist before Start, which subscribes to the framework only if it finds one.
    FScopedSlateApplication Slate;
    GameInstance->Start();
    std::vector<bool> Seen;
    GameInstance->GetAppFocusEvent().AddLambda([&](bool bActive) { Seen.push_back(bActive); });
    FSlateApplication& App = FSlateApplication::Get();
    App.SetApplicationActive(true); // already active
    App.SetApplicationActive(false);
    App.SetApplicationActive(false);
    App.SetApplicationActive(true);
    // Four calls, two changes: repeating the current state reports nothing.
    EXPECT_THAT(Seen, ElementsAre(false, true));
    // Called here, while the framework is still alive, so that the removal of the subscription can
    // be observed.
    GameInstance->Shutdown();
    App.SetApplicationActive(false);
    EXPECT_THAT(Seen, ElementsAre(false, true)) << "shut-down removed the subscription";
    EXPECT_FALSE(App.OnApplicationActivationStateChanged().IsBound());
}

TEST_F(VelmoraGameInstanceTest, WithoutTheFrameworkTheStartSkipsNavigationAndActivation)
{
    // A framework left over from another test would make the start subscribe and void this test.
    ASSERT_FALSE(FSlateApplication::IsInitialized());
    GameInstance->Start();
    std::vector<bool> Seen;
    GameInstance->GetAppFocusEvent().AddLambda([&](bool bActive) { Seen.push_back(bActive); });
    // A different deactivation signal, which must not be passed on as a focus change.
    FCoreDelegates::ApplicationWillDeactivateDelegate.Broadcast();
    EXPECT_TRUE(Seen.empty()) << "only the framework's activation event reaches the scripts";
    FScopedSlateApplication Slate; // appears after the start: nothing was subscribed to it
    FSlateApplication::Get().SetApplicationActive(false);
    EXPECT_TRUE(Seen.empty());
    EXPECT_EQ(FSlateApplication::Get().GetNavigationConfig()->GetNavigationActionForKey(EKeys::SpaceBar),
              EUINavigationAction::Accept)
        << "the default configuration stays";
}

// Enter on a focused button clicks it; with the configuration the start installs, the space bar
// no longer does.
TEST_F(VelmoraGameInstanceTest, NavigationConfigurationKeepsEnterAndFreesTheSpaceBar)
{
    FScopedSlateApplication Slate;
    FSlateApplication& App = FSlateApplication::Get();
    int32 Clicks = 0;
    SButton::FArguments ButtonArgs;
    ButtonArgs.Text = "OK";
    ButtonArgs.OnClicked = FOnClicked::CreateLambda(
        [&]
        {
            ++Clicks;
            return FReply::Handled();
        });
    auto Button = SNew<SButton>(ButtonArgs);
    SWindow::FArguments WindowArgs;
    WindowArgs.ClientSize = FVector2D(100, 40);
    WindowArgs.Content = Button;
    App.AddWindow(SNew<SWindow>(WindowArgs));
    // The tick lays the window out before the button takes the focus.
    App.Tick(0.016f);
    App.SetKeyboardFocus(Button);

    // A full stroke, down and up, so that a click made on either half is counted.
    auto Press = [&](const FKey& Key)
    {
        App.OnKeyDown(Key);
        App.OnKeyUp(Key);
    };
    Press(EKeys::SpaceBar);
    EXPECT_EQ(Clicks, 1) << "before the start, the space bar accepts like Enter";

    GameInstance->Start();
    Press(EKeys::Enter);
    EXPECT_EQ(Clicks, 2);
    Press(EKeys::SpaceBar);
    EXPECT_EQ(Clicks, 2) << "the space bar no longer clicks";
    // The virtual accept key keeps clicking, so the change is limited to the space bar.
    Press(EKeys::Virtual_Accept);
    EXPECT_EQ(Clicks, 3);
    // Fetched after the start, which replaced the configuration; a reference taken earlier would
    // show the old one.
    const FNavigationConfig& Config = *App.GetNavigationConfig();
    EXPECT_EQ(Config.GetNavigationActionForKey(EKeys::Escape), EUINavigationAction::Back);
    EXPECT_EQ(Config.GetNavigationActionForKey(EKeys::Virtual_Back), EUINavigationAction::Back);
    EXPECT_EQ(Config.GetNavigationActionForKey(EKeys::SpaceBar), EUINavigationAction::Invalid);
}

TEST_F(VelmoraGameInstanceTest, PrintShowsTheMessage)
{
    // The manager is shared by the whole program; without the reset, earlier notifications would
    // spoil the count of one.
    FSlateNotificationManager::Get().Reset();
    FScopedLogCapture Capture;
    GameInstance->Print("模型已加载");
    // The text is outside ASCII, so this also shows that log and notification carry it unchanged.
    EXPECT_TRUE(Capture.Contains("模型已加载"));
    const auto& Shown = FSlateNotificationManager::Get().GetAllNotifications();
    ASSERT_EQ(Shown.size(), 1u);
    const FNotificationInfo& Info = Shown[0]->GetInfo();
    EXPECT_EQ(Info.Text, "模型已加载");
    EXPECT_TRUE(Info.bFireAndForget);
    EXPECT_FLOAT_EQ(Info.FadeInDuration, 0.0f);
    EXPECT_FLOAT_EQ(Info.FadeOutDuration, 5.0f);
    EXPECT_FLOAT_EQ(Info.ExpireDuration, 1.0f);
    // It stays for fade-in + expire + fade-out = 6 s of framework time.
    const double Start = Shown[0]->GetStartTime();
    EXPECT_EQ(FSlateNotificationManager::Get().GetNumActiveNotifications(Start + 5.9), 1);
    // The end is exclusive: still active at 5.9 s, gone at exactly 6.0 s.
    EXPECT_EQ(FSlateNotificationManager::Get().GetNumActiveNotifications(Start + 6.0), 0);
    FSlateNotificationManager::Get().Reset();
}

// The real script manager, environment and bridge: Main reaches the game instance and binds the
// application's start event.
TEST_F(VelmoraGameInstanceTest, MainScriptReachesTheGameInstance)
{
    // From here Main is executed and not just recorded; SetUp of the next test turns this off.
    URecordingJsManager::RunScripts() = true;
    // Main binds OnStart while it runs, which works because the start runs Main before it
    // announces the application's start. The argument that is no number must arrive in the script
    // as a TypeError it can catch, so the last line is still reached.
    Project.Write(
        "Content/JavaScript/Main.js",
        "const gi = puerts.getNamedObject('JsManager').Instance;\n"
        "gi.EnableEditorMode();\n"
        "const app = UE.WorldExtensionMethods.GetAppCoreSubSys(gi);\n"
        "app.OnStart.Add(() => console.log('OnStart reached Main'));\n"
        "gi.OnJavascriptShutdown.Add(() => console.log('Main saw the shutdown'));\n"
        "try { gi.AttachOCCProcess('not a number'); } catch (e) { console.log('caught ' + e.name); }\n"
        "console.log('editor mode ' + gi.IsEditorModeEnabled());\n");
    FScopedLogCapture Capture;
    GameInstance->Start();
    EXPECT_TRUE(GameInstance->IsEditorModeEnabled());
    EXPECT_TRUE(Capture.Contains("editor mode true"));
    EXPECT_TRUE(Capture.Contains("caught TypeError"));
    EXPECT_TRUE(Capture.Contains("OnStart reached Main"));
    GameInstance->Shutdown();
    // The handler is a script function, so the scripts must still be alive when the shutdown is
    // announced.
    EXPECT_TRUE(Capture.Contains("Main saw the shutdown"));
}

TEST_F(VelmoraGameInstanceTest, AMainThatThrowsLeavesTheProgramRunning)
{
    URecordingJsManager::RunScripts() = true;
    Project.Write("Content/JavaScript/Main.js", "throw new Error('Main is broken');");
    int32 AppStarts = 0;
    GameInstance->GetSubsystem<UAppCoreSubSys>()->OnStart.AddLambda([&] { ++AppStarts; });
    FScopedLogCapture Capture;
    GameInstance->Start();
    // The start goes on to its later steps although Main threw.
    EXPECT_EQ(AppStarts, 1);
    bool bLogged = false;
    for (const FCapturedLogLine& Line : Capture.GetLines())
    {
        // Any error line holding the message is enough, whatever text surrounds it.
        bLogged |=
            Line.Verbosity == ELogVerbosity::Error && Line.Text.find("Main is broken") != FString::npos;
    }
    EXPECT_TRUE(bLogged);
    // The environment is kept after the failure.
    EXPECT_EQ(GameInstance->GetJsManager()->NumEnvironments(), 1);
}
TEST_F(VelmoraGameInstanceTest, MainCanAskTheProgramToQuit)
{
    UEngine* Engine = NewObject<UEngine>(nullptr, "QuitTestEngine", RF_Transient);
    Engine->AddToRoot();
    Engine->GameInstance = GameInstance;
    GEngine = Engine;
    URecordingJsManager::RunScripts() = true;
    // The quit command is given from the OnStart handler, so the request comes during Start, after
    // Main itself has ended.
    Project.Write("Content/JavaScript/Main.js",
                  "const gi = puerts.getNamedObject('JsManager').Instance;\n"
                  "const app = UE.WorldExtensionMethods.GetAppCoreSubSys(gi);\n"
                  "app.OnStart.Add(() => UE.KismetSystemLibrary.ExecuteConsoleCommand(gi, 'quit'));\n");
    // The exit request is a flag of the whole program: cleared before, so that an old request
    // cannot pass the test, and after, so that later tests do not see this one.
    ResetEngineExitRequest();
    GameInstance->Start();
    EXPECT_TRUE(IsEngineExitRequested());
    ResetEngineExitRequest();
    // Shut down while the engine is still set; TearDown then calls Shutdown a second time.
    GameInstance->Shutdown();
    GEngine = nullptr;
    Engine->GameInstance = nullptr;
    Engine->RemoveFromRoot();
}
TEST_F(VelmoraGameInstanceTest, AMainThatReloadsItselfFinishesItsRun)
{
    URecordingJsManager::RunScripts() = true;
    // The setting-material flag serves as a marker. It lives on the game instance and so survives
    // the reload: the first Main finds it false, sets it and reloads, the second finds it true and
    // stops, which keeps the reloads from going on without end.
    Project.Write("Content/JavaScript/Main.js", "const gi = puerts.getNamedObject('JsManager').Instance;\n"
                                                "console.log('Main runs');\n"
                                                "if (!gi.IsSettingMaterial()) {\n"
                                                "  gi.SetIsSettingMaterial(true);\n"
                                                "  gi.Reload();\n"
                                                "  console.log('the old Main finished after Reload');\n"
                                                "}\n");
    FScopedLogCapture Capture;
    GameInstance->Start();
    // The second run starts inside the first: Reload shuts the old scripts down and runs the new
    // Main before it returns to the old one.
    EXPECT_THAT(TestEvents(), ElementsAre("RunJavascript Main (Instance set)", "ShutdownAllJavascript",
                                          "RunJavascript Main (Instance set)"));
    EXPECT_TRUE(Capture.Contains("the old Main finished after Reload"));
    int32 Runs = 0;
    for (const FCapturedLogLine& Line : Capture.GetLines())
    {
        // The whole line is compared, so no other message that mentions Main is counted.
        Runs += Line.Text == "Main runs" ? 1 : 0;
    }
    EXPECT_EQ(Runs, 2);
    // The environment of the old Main is gone once its run has finished; the new one remains.
    EXPECT_EQ(GameInstance->GetJsManager()->NumEnvironments(), 1);
}
} // namespace
