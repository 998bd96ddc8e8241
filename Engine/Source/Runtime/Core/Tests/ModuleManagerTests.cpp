/*
 * Checks how the module manager registers, loads, starts, shuts down and destroys modules. The
 * manager is a process-wide singleton, so the tests share it and keep apart by using their own
 * module names. Most tests register a recording module whose start-up, shut-down and destructor
 * append to one shared event list, then compare that list with the expected order. A recording
 * module can also load another one from inside its own start-up or shut-down, which drives the
 * manager re-entrantly. The fixture empties the list and unloads modules around each test.
 */
#include "Modules/ModuleManager.h"

#include "Logging/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace
{
// Adds nothing to its base; a type of its own lets a test ask GetModulePtr for exactly this class.
class FNamedGameModule : public FDefaultGameModuleImpl
{
};
} // namespace

// These macros register the modules during static initialization, under names that the first test
// looks up. Registering does not load them.
IMPLEMENT_MODULE(FDefaultModuleImpl, ModuleTestPlain);
IMPLEMENT_GAME_MODULE(FNamedGameModule, ModuleTestGame);
IMPLEMENT_PRIMARY_GAME_MODULE(FDefaultGameModuleImpl, ModuleTestPrimaryGame, "ModuleTestPrimaryGame");

namespace
{
// What each recording module did, in order: "start:<Name>", "shutdown:<Name>", "destroy:<Name>".
std::vector<FString>& Events()
{
    // Created on the first call and shared by the fixture and every recording module, so events
    // from different modules land in one sequence.
    static std::vector<FString> Recorded;
    return Recorded;
}

struct FRecordingOptions
{
    // When false, UnloadModulesAtShutdown passes the module over and it has to be unloaded by
    // name.
    bool bAutomaticShutdown = true;
    FString LoadDuringStartup;  // a module this one loads from its start-up
    FString LoadDuringShutdown; // a module this one loads from its shut-down
    EModuleLoadResult* OutNestedResult = nullptr;
};

// Test double that writes its life cycle to Events() and can call back into the manager while the
// manager is starting it or shutting it down.
class FRecordingModule : public IModuleInterface
{
public:
    FRecordingModule(FString InName, FRecordingOptions InOptions)
        : Name(std::move(InName)), Options(std::move(InOptions))
    {
    }
    // Recorded apart from the shut-down, so a test can see what happened between the two steps.
    ~FRecordingModule() override { Events().push_back("destroy:" + Name); }

    void StartupModule() override
    {
        // Logged before the nested load, so the outer module's start event comes ahead of the
        // inner one's although the inner one finishes first.
        Events().push_back("start:" + Name);
        LoadNested(Options.LoadDuringStartup);
    }
    void ShutdownModule() override
    {
        // As with start-up, the event goes in first, so a module loaded from here shows up after
        // it.
        Events().push_back("shutdown:" + Name);
        LoadNested(Options.LoadDuringShutdown);
    }
    bool SupportsAutomaticShutdown() override { return Options.bAutomaticShutdown; }

private:
    void LoadNested(const FString& Other)
    {
        // An empty name is the default and means there is nothing to load.
        if (Other.empty())
            return;
        EModuleLoadResult Result = EModuleLoadResult::Success;
        FModuleManager::Get().LoadModuleWithFailureReason(Other, Result);
        if (Options.OutNestedResult)
            *Options.OutNestedResult = Result;
    }

    FString Name;
    FRecordingOptions Options;
};

FRecordingOptions LoadsDuringStartup(const FString& Other, EModuleLoadResult* OutResult = nullptr)
{
    FRecordingOptions Options;
    Options.LoadDuringStartup = Other;
    Options.OutNestedResult = OutResult;
    return Options;
}

FRecordingOptions LoadsDuringShutdown(const FString& Other)
{
    FRecordingOptions Options;
    Options.LoadDuringShutdown = Other;
    return Options;
}

FRecordingOptions WithoutAutomaticShutdown()
{
    FRecordingOptions Options;
    Options.bAutomaticShutdown = false;
    return Options;
}

// Registration cannot be undone, so each test uses names of its own; a repeated run reuses them.
void RegisterRecording(const FString& Name, FRecordingOptions Options = {})
{
    // A second registration would be ignored anyway, but with a log message; returning early keeps
    // repeated runs quiet.
    if (FModuleManager::Get().ModuleExists(Name))
        return;
    // Name and Options are captured by value because the factory runs later, when the caller's
    // arguments may be gone. Each call builds a new module, which loading again after an unload
    // depends on.
    FModuleManager::RegisterStaticallyLinkedModule(
        Name, [Name, Options] { return std::make_unique<FRecordingModule>(Name, Options); });
}

class ModuleManagerTest : public testing::Test
{
protected:
    void SetUp() override { Events().clear(); }
    void TearDown() override
    {
        // Unloading appends shut-down and destroy events, so it has to come before the list is
        // cleared. Modules that opted out of automatic shut-down are not removed here; a test that
        // loads one must unload it itself.
        FModuleManager::Get().UnloadModulesAtShutdown();
        Events().clear();
    }
};
} // namespace

TEST_F(ModuleManagerTest, ImplementMacrosRegisterBeforeMain)
{
    struct FCase
    {
        const char* Name;
        bool bGameModule;
    };
    const FCase Cases[] = {
        {"ModuleTestPlain", false}, {"ModuleTestGame", true}, {"ModuleTestPrimaryGame", true}};
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        EXPECT_TRUE(FModuleManager::Get().ModuleExists(Case.Name));
        // Holds on a repeated run as well only if the previous TearDown unloaded the module.
        EXPECT_FALSE(FModuleManager::Get().IsModuleLoaded(Case.Name));
        IModuleInterface* Module = FModuleManager::Get().LoadModule(Case.Name);
        ASSERT_NE(Module, nullptr);
        EXPECT_EQ(Module->IsGameModule(), Case.bGameModule);
        EXPECT_TRUE(FModuleManager::Get().IsModuleLoaded(Case.Name));
    }
    EXPECT_NE(FModuleManager::GetModulePtr<FNamedGameModule>("ModuleTestGame"), nullptr);
}

TEST_F(ModuleManagerTest, LoadingTwiceStartsOnceAndReturnsTheSameModule)
{
    RegisterRecording("ModTwice");
    IModuleInterface* First = FModuleManager::Get().LoadModule("ModTwice");
    IModuleInterface* Second = FModuleManager::Get().LoadModule("ModTwice");
    ASSERT_NE(First, nullptr);
    EXPECT_EQ(First, Second);
    EXPECT_EQ(FModuleManager::Get().GetModule("ModTwice"), First);
    EXPECT_EQ(&FModuleManager::LoadModuleChecked<FRecordingModule>("ModTwice"), First);
    // The second load adds no start event, which shows that StartupModule ran once.
    EXPECT_EQ(Events(), (std::vector<FString>{"start:ModTwice"}));
}

TEST_F(ModuleManagerTest, UnknownModuleFailsCleanly)
{
    FScopedLogCapture Capture;
    // Starts as Success so that NotRegistered can come only from the call.
    EModuleLoadResult Result = EModuleLoadResult::Success;
    EXPECT_EQ(FModuleManager::Get().LoadModuleWithFailureReason("ModNeverRegistered", Result), nullptr);
    EXPECT_EQ(Result, EModuleLoadResult::NotRegistered);
    EXPECT_TRUE(Capture.Contains(
        "Unable to load module 'ModNeverRegistered': no module of that name is registered."));
    EXPECT_FALSE(FModuleManager::Get().ModuleExists("ModNeverRegistered"));
    EXPECT_FALSE(FModuleManager::Get().IsModuleLoaded("ModNeverRegistered"));
    EXPECT_EQ(FModuleManager::GetModulePtr<FRecordingModule>("ModNeverRegistered"), nullptr);
    EXPECT_FALSE(FModuleManager::Get().UnloadModule("ModNeverRegistered"));
    // Names match exactly.
    RegisterRecording("ModExactName");
    // Differs from the registered name in case alone, and that is enough to miss it.
    EXPECT_EQ(FModuleManager::Get().LoadModule("modexactname"), nullptr);
}

TEST_F(ModuleManagerTest, ShutsDownInReverseOrderOfFinishedStartUp)
{
    RegisterRecording("ModOrderA");
    RegisterRecording("ModOrderInner");
    RegisterRecording("ModOrderOuter", LoadsDuringStartup("ModOrderInner"));
    RegisterRecording("ModOrderC");
    // ModOrderInner is left out on purpose: it gets loaded by the start-up of ModOrderOuter.
    for (const char* Name : {"ModOrderA", "ModOrderOuter", "ModOrderC"})
        ASSERT_NE(FModuleManager::Get().LoadModule(Name), nullptr) << Name;

    // The inner module finished starting first, so it counts as loaded before the outer one.
    EXPECT_EQ(FModuleManager::Get().GetLoadedModuleNames(),
              (std::vector<FString>{"ModOrderA", "ModOrderInner", "ModOrderOuter", "ModOrderC"}));
    // Drops the start events so that the comparison below sees the shut-down alone.
    Events().clear();
    FModuleManager::Get().UnloadModulesAtShutdown();
    // Each module is destroyed right after its own shut-down, before the next one is shut down.
    // ModOrderOuter goes before ModOrderInner, so the module it loaded is still there during its
    // shut-down.
    EXPECT_EQ(Events(),
              (std::vector<FString>{"shutdown:ModOrderC", "destroy:ModOrderC", "shutdown:ModOrderOuter",
                                    "destroy:ModOrderOuter", "shutdown:ModOrderInner",
                                    "destroy:ModOrderInner", "shutdown:ModOrderA", "destroy:ModOrderA"}));
    EXPECT_TRUE(FModuleManager::Get().GetLoadedModuleNames().empty());
}

TEST_F(ModuleManagerTest, ModuleLoadedDuringShutDownIsShutDownToo)
{
    RegisterRecording("ModLateHelper");
    RegisterRecording("ModLoadsAtExit", LoadsDuringShutdown("ModLateHelper"));
    ASSERT_NE(FModuleManager::Get().LoadModule("ModLoadsAtExit"), nullptr);
    // Called here rather than left to TearDown, which would clear the events before they could be
    // compared.
    FModuleManager::Get().UnloadModulesAtShutdown();
    EXPECT_FALSE(FModuleManager::Get().IsModuleLoaded("ModLateHelper"));
    // The helper starts while ModLoadsAtExit is still shutting down, hence before that module is
    // destroyed. The same unloading pass must then pick up the helper, although it was not loaded
    // when the pass began.
    EXPECT_EQ(Events(), (std::vector<FString>{"start:ModLoadsAtExit", "shutdown:ModLoadsAtExit",
                                              "start:ModLateHelper", "destroy:ModLoadsAtExit",
                                              "shutdown:ModLateHelper", "destroy:ModLateHelper"}));
}

TEST_F(ModuleManagerTest, ModuleWithoutAutomaticShutdownStaysUntilUnloaded)
{
    RegisterRecording("ModManualShutdown", WithoutAutomaticShutdown());
    ASSERT_NE(FModuleManager::Get().LoadModule("ModManualShutdown"), nullptr);
    FModuleManager::Get().UnloadModulesAtShutdown();
    EXPECT_TRUE(FModuleManager::Get().IsModuleLoaded("ModManualShutdown"));
    // An explicit unload ignores the opt-out. It also keeps the module from staying loaded for
    // later tests, since TearDown would skip it.
    EXPECT_TRUE(FModuleManager::Get().UnloadModule("ModManualShutdown"));
    EXPECT_FALSE(FModuleManager::Get().IsModuleLoaded("ModManualShutdown"));
    EXPECT_EQ(Events(), (std::vector<FString>{"start:ModManualShutdown", "shutdown:ModManualShutdown",
                                              "destroy:ModManualShutdown"}));
}

TEST_F(ModuleManagerTest, UnloadedModuleStartsAfreshWhenLoadedAgain)
{
    RegisterRecording("ModReload");
    ASSERT_NE(FModuleManager::Get().LoadModule("ModReload"), nullptr);
    EXPECT_TRUE(FModuleManager::Get().UnloadModule("ModReload"));
    // Nothing is loaded under that name any more, so the call returns false and adds no events.
    EXPECT_FALSE(FModuleManager::Get().UnloadModule("ModReload"));
    ASSERT_NE(FModuleManager::Get().LoadModule("ModReload"), nullptr);
    // The registration outlives the unload, and the second start comes from a new instance because
    // the first was destroyed.
    EXPECT_EQ(Events(), (std::vector<FString>{"start:ModReload", "shutdown:ModReload", "destroy:ModReload",
                                              "start:ModReload"}));
}

TEST_F(ModuleManagerTest, LoadCycleAndBrokenFactoryFailWithTheirReason)
{
    FScopedLogCapture Capture;
    EModuleLoadResult Nested = EModuleLoadResult::Success;
    // The module asks for itself from its own StartupModule. The nested request is refused with
    // StillStarting instead of recursing, and the outer load still succeeds.
    RegisterRecording("ModSelfLoad", LoadsDuringStartup("ModSelfLoad", &Nested));
    ASSERT_NE(FModuleManager::Get().LoadModule("ModSelfLoad"), nullptr);
    EXPECT_EQ(Nested, EModuleLoadResult::StillStarting);
    EXPECT_TRUE(Capture.Contains(
        "Unable to load module 'ModSelfLoad': it was asked for while it is still starting up."));
    EXPECT_TRUE(FModuleManager::Get().IsModuleLoaded("ModSelfLoad"));

    // The guard lets a repeated run skip a registration that is already in place. The factory
    // returns null, which the manager has to report as a failed load.
    if (!FModuleManager::Get().ModuleExists("ModNullFactory"))
        FModuleManager::RegisterStaticallyLinkedModule("ModNullFactory", [] { return nullptr; });
    EModuleLoadResult Result = EModuleLoadResult::Success;
    EXPECT_EQ(FModuleManager::Get().LoadModuleWithFailureReason("ModNullFactory", Result), nullptr);
    EXPECT_EQ(Result, EModuleLoadResult::FailedToInitialize);
    EXPECT_FALSE(FModuleManager::Get().IsModuleLoaded("ModNullFactory"));
    // The failed attempt leaves nothing behind, so the next one reports the same reason.
    EXPECT_EQ(FModuleManager::Get().LoadModuleWithFailureReason("ModNullFactory", Result), nullptr);
    EXPECT_EQ(Result, EModuleLoadResult::FailedToInitialize);
}

TEST_F(ModuleManagerTest, SecondRegistrationOfANameKeepsTheFirst)
{
    RegisterRecording("ModRegisteredTwice");
    FScopedLogCapture Capture;
    // This factory returns null, so the successful load at the end proves that the first
    // registration is the one still in use.
    FModuleManager::RegisterStaticallyLinkedModule("ModRegisteredTwice", [] { return nullptr; });
    EXPECT_TRUE(Capture.Contains(
        "Module 'ModRegisteredTwice' is registered twice; the second registration is ignored."));
    EXPECT_NE(FModuleManager::Get().LoadModule("ModRegisteredTwice"), nullptr);
}
