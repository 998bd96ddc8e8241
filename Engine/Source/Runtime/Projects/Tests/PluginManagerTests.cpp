/*
 * Runs the real plugin manager against a temporary folder tree and checks what it finds, enables,
 * logs and loads. A test writes descriptor files through small JSON helpers, and the first query
 * or an explicit refresh then scans them. Modules registered by the tests append their starts and
 * shutdowns to the shared ModuleEvents list, which turns load order into something to compare. The
 * manager, the module manager and that list are shared by the whole process, so the fixture resets
 * them around every test. Files must be written before the first query, since later queries reuse
 * the scan.
 */
#include "Interfaces/IPluginManager.h"

#include "PluginTestTree.h"

#include "Logging/LogCapture.h"
#include "Modules/ModuleManager.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace
{
// Wraps the given fields in a descriptor object. An empty string adds no comma, so Plugin("")
// gives {"FileVersion": 3}, a descriptor that leaves everything to its defaults. The tests use it
// for ".uproject" files too, as both formats are JSON objects with the same "Modules" and
// "Plugins" lists.
FString Plugin(const FString& Fields)
{
    return "{\"FileVersion\": 3" + (Fields.empty() ? FString() : ", " + Fields) + "}";
}

// One entry for a "Modules" list. Callers join several entries with ", " and add the brackets
// themselves.
FString Module(const FString& Name, const FString& Phase, const FString& Type = "Runtime")
{
    return "{\"Name\": \"" + Name + "\", \"Type\": \"" + Type + "\", \"LoadingPhase\": \"" + Phase + "\"}";
}

// One switched-on entry for a "Plugins" list: a dependency when it stands in a plugin's
// descriptor, an override when it stands in the project's.
FString Needs(const FString& Name)
{
    return "{\"Name\": \"" + Name + "\", \"Enabled\": true}";
}

// Reduces plugins to their names, so that a whole load order can be compared in one expectation
// and a failure prints both lists.
std::vector<FString> Names(const std::vector<std::shared_ptr<IPlugin>>& Plugins)
{
    std::vector<FString> Result;
    for (const std::shared_ptr<IPlugin>& Each : Plugins)
        Result.push_back(Each->GetName());
    return Result;
}

// Must follow the order of ELoadingPhase: LoadAllPhases walks this array, and the expected start
// order depends on it.
constexpr ELoadingPhase AllPhases[] = {
    ELoadingPhase::EarliestPossible, ELoadingPhase::PostConfigInit,
    ELoadingPhase::PostSplashScreen, ELoadingPhase::PreEarlyLoadingScreen,
    ELoadingPhase::PreLoadingScreen, ELoadingPhase::PreDefault,
    ELoadingPhase::Default,          ELoadingPhase::PostDefault,
    ELoadingPhase::PostEngineInit,
};

// Gives each test its own folder tree and takes the shared managers back to a neutral state
// afterwards.
class PluginManagerTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ModuleEvents().clear();
        // This drops the scan of an earlier test but does not start one, so a test can still write
        // its files after SetUp. The third folder is empty, meaning no program plugins; tests that
        // need one set the folders again.
        IPluginManager::Get().SetSearchFolders({Tree.EnginePluginsDir(), Tree.ProjectDir(), FString()});
    }
    void TearDown() override
    {
        // Modules are unloaded before the event list is cleared, because shutdowns are recorded
        // there as well and would otherwise show up in the next test. The empty folders take the
        // manager off the temporary tree.
        FModuleManager::Get().UnloadModulesAtShutdown();
        IPluginManager::Get().SetSearchFolders({});
        ModuleEvents().clear();
    }

    // Runs every phase the way the engine loop does: enabled plugins first, then the project.
    void LoadAllPhases()
    {
        for (ELoadingPhase Phase : AllPhases)
        {
            EXPECT_TRUE(IPluginManager::Get().LoadModulesForEnabledPlugins(Phase)) << ToString(Phase);
            EXPECT_TRUE(IPluginManager::Get().LoadModulesForProject(Phase)) << ToString(Phase);
        }
    }

    // A member, so it is built before SetUp asks for its paths and still exists while TearDown
    // runs.
    FPluginTestTree Tree;
};
} // namespace

// Follows four plugins and a project through all phases, checking that phase comes first, then
// dependency order, then the order within a descriptor's list.
TEST_F(PluginManagerTest, LoadsModulesByPhaseWithNeededPluginsFirst)
{
    // The editor module is registered too. If it stays unloaded, that is due to its type and not
    // because the module manager does not know it.
    for (const char* Name : {"PmZetaEarly", "PmZetaMain", "PmAlphaMain", "PmAlphaLate", "PmBetaMain",
                             "PmBetaEditor", "PmGammaPreDefault", "PmProjectMain", "PmProjectEarly"})
        RegisterRecordingModule(Name);
    // Zeta is an engine plugin and would be off without "EnabledByDefault". It lists its Default
    // module before its PostConfigInit one, so following the list alone would give the wrong start
    // order.
    Tree.Write(Tree.EnginePluginsDir(), "Zeta/Zeta.uplugin",
               Plugin("\"EnabledByDefault\": true, \"Modules\": [" + Module("PmZetaMain", "Default") + ", " +
                      Module("PmZetaEarly", "PostConfigInit") + "]"));
    Tree.Write(Tree.ProjectPluginsDir(), "Alpha/Alpha.uplugin",
               Plugin("\"Modules\": [" + Module("PmAlphaLate", "PostEngineInit") + ", " +
                      Module("PmAlphaMain", "Default") + "], \"Plugins\": [" + Needs("Zeta") + "]"));
    Tree.Write(Tree.ProjectPluginsDir(), "Beta/Beta.uplugin",
               Plugin("\"Modules\": [" + Module("PmBetaEditor", "Default", "Editor") + ", " +
                      Module("PmBetaMain", "Default") + "]"));
    Tree.Write(Tree.ProjectPluginsDir(), "Gamma/Gamma.uplugin",
               Plugin("\"Modules\": [" + Module("PmGammaPreDefault", "PreDefault") + "], \"Plugins\": [" +
                      Needs("Alpha") + "]"));
    Tree.Write(Tree.ProjectDir(), "Demo.uproject",
               Plugin("\"Modules\": [" + Module("PmProjectMain", "Default") + ", " +
                      Module("PmProjectEarly", "PreDefault") + "]"));

    // Beta and Zeta need nothing and go by name; Alpha waits for Zeta and Gamma for Alpha.
    EXPECT_EQ(Names(IPluginManager::Get().GetEnabledPlugins()),
              (std::vector<FString>{"Beta", "Zeta", "Alpha", "Gamma"}));
    LoadAllPhases();
    // PostConfigInit starts only PmZetaEarly. PreDefault starts Gamma's module and then the
    // project's. Default goes Beta, Zeta, Alpha and then the project, and PostEngineInit starts
    // PmAlphaLate. That makes 8 starts from 9 registered modules, the editor module being left
    // out.
    EXPECT_EQ(ModuleEvents(),
              (std::vector<FString>{"start:PmZetaEarly", "start:PmGammaPreDefault", "start:PmProjectEarly",
                                    "start:PmBetaMain", "start:PmZetaMain", "start:PmAlphaMain",
                                    "start:PmProjectMain", "start:PmAlphaLate"}));
    EXPECT_FALSE(FModuleManager::Get().IsModuleLoaded("PmBetaEditor"));

    // Loading a phase again starts nothing new.
    EXPECT_TRUE(IPluginManager::Get().LoadModulesForEnabledPlugins(ELoadingPhase::Default));
    EXPECT_EQ(ModuleEvents().size(), 8u);

    // Cleared so that only shutdowns remain. They must come in exactly the reverse of the start
    // order, so a module goes down before the modules that were started ahead of it.
    ModuleEvents().clear();
    FModuleManager::Get().UnloadModulesAtShutdown();
    EXPECT_EQ(ModuleEvents(),
              (std::vector<FString>{"shutdown:PmAlphaLate", "shutdown:PmProjectMain", "shutdown:PmAlphaMain",
                                    "shutdown:PmZetaMain", "shutdown:PmBetaMain", "shutdown:PmProjectEarly",
                                    "shutdown:PmGammaPreDefault", "shutdown:PmZetaEarly"}));
}

// Puts one plugin on each path of the enabling rules, then compares every flag and the messages
// for the ones that could not be satisfied.
TEST_F(PluginManagerTest, DecidesWhichPluginsAreEnabled)
{
    const FString On = "\"EnabledByDefault\": true";
    const FString Off = "\"EnabledByDefault\": false";
    Tree.Write(Tree.EnginePluginsDir(), "EngineUnspecified/EngineUnspecified.uplugin", Plugin(""));
    Tree.Write(Tree.EnginePluginsDir(), "EngineOn/EngineOn.uplugin", Plugin(On));
    Tree.Write(Tree.EnginePluginsDir(), "EngineOnOffByProject/EngineOnOffByProject.uplugin", Plugin(On));
    Tree.Write(Tree.EnginePluginsDir(), "EngineOnByProject/EngineOnByProject.uplugin", Plugin(""));
    // Explicitly off by default, yet expected on: being needed by the enabled NeedsEngine
    // outweighs a plugin's own default.
    Tree.Write(Tree.EnginePluginsDir(), "EngineNeeded/EngineNeeded.uplugin", Plugin(Off));
    // A chain of two: NeedsChain switches on EngineChainFirst, which is unspecified and so off by
    // itself, and that one switches on EngineChainSecond.
    Tree.Write(Tree.EnginePluginsDir(), "EngineChainFirst/EngineChainFirst.uplugin",
               Plugin("\"Plugins\": [" + Needs("EngineChainSecond") + "]"));
    // The folder is called Chain, but the plugin is found as EngineChainSecond, since the name
    // comes from the descriptor file.
    Tree.Write(Tree.EnginePluginsDir(), "Chain/EngineChainSecond.uplugin", Plugin(Off));
    Tree.Write(Tree.ProjectPluginsDir(), "ProjectUnspecified/ProjectUnspecified.uplugin", Plugin(""));
    Tree.Write(Tree.ProjectPluginsDir(), "ProjectOff/ProjectOff.uplugin", Plugin(Off));
    Tree.Write(Tree.ProjectPluginsDir(), "ProjectOffByProject/ProjectOffByProject.uplugin", Plugin(""));
    Tree.Write(Tree.ProjectPluginsDir(), "NeedsEngine/NeedsEngine.uplugin",
               Plugin("\"Plugins\": [" + Needs("EngineNeeded") + "]"));
    Tree.Write(Tree.ProjectPluginsDir(), "NeedsChain/NeedsChain.uplugin",
               Plugin("\"Plugins\": [" + Needs("EngineChainFirst") + "]"));
    // A missing dependency spreads upwards: NotThere keeps NeedsMissing off, and a disabled
    // NeedsMissing then keeps NeedsNeedsMissing off, each with its own message.
    Tree.Write(Tree.ProjectPluginsDir(), "NeedsMissing/NeedsMissing.uplugin",
               Plugin("\"Plugins\": [" + Needs("NotThere") + "]"));
    Tree.Write(Tree.ProjectPluginsDir(), "NeedsNeedsMissing/NeedsNeedsMissing.uplugin",
               Plugin("\"Plugins\": [" + Needs("NeedsMissing") + "]"));
    // A reference with "Enabled" false is not a need, so this plugin stays on although
    // NotThereEither does not exist.
    Tree.Write(Tree.ProjectPluginsDir(), "NeedsOptionalOff/NeedsOptionalOff.uplugin",
               Plugin("\"Plugins\": [{\"Name\": \"NotThereEither\", \"Enabled\": false}]"));
    // The project turns one engine plugin off, another on and one project plugin off. Its
    // reference to AbsentPlugin matches nothing, which is logged and leaves the other entries in
    // effect.
    Tree.Write(Tree.ProjectDir(), "Demo.uproject",
               Plugin("\"Plugins\": [{\"Name\": \"EngineOnOffByProject\", \"Enabled\": false}, " +
                      Needs("EngineOnByProject") +
                      ", {\"Name\": \"ProjectOffByProject\", \"Enabled\": false}, " + Needs("AbsentPlugin") +
                      "]"));

    // The capture has to exist before the scan, because the messages checked below are written
    // during RefreshPluginsList. The queries that follow do not scan again.
    FScopedLogCapture Capture;
    IPluginManager::Get().RefreshPluginsList();
    struct FCase
    {
        const char* Name;
        bool bEnabled;
    };
    const FCase Cases[] = {
        {"EngineUnspecified", false}, {"EngineOn", true},         {"EngineOnOffByProject", false},
        {"EngineOnByProject", true},  {"EngineNeeded", true},     {"EngineChainFirst", true},
        {"ProjectUnspecified", true}, {"ProjectOff", false},      {"ProjectOffByProject", false},
        {"NeedsEngine", true},        {"NeedsChain", true},       {"NeedsMissing", false},
        {"NeedsNeedsMissing", false}, {"NeedsOptionalOff", true}, {"EngineChainSecond", true},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        const std::shared_ptr<IPlugin> Found = IPluginManager::Get().FindPlugin(Case.Name);
        ASSERT_NE(Found, nullptr);
        EXPECT_EQ(Found->IsEnabled(), Case.bEnabled);
    }
    EXPECT_TRUE(Capture.Contains("The project enables plugin 'AbsentPlugin', which was not found."));
    EXPECT_TRUE(Capture.Contains(
        "Plugin 'NeedsMissing' stays disabled: it needs plugin 'NotThere', which was not found."));
    EXPECT_TRUE(Capture.Contains(
        "Plugin 'NeedsNeedsMissing' stays disabled: it needs plugin 'NeedsMissing', which is disabled."));
    // The list and the flags come from the same decision, so a plugin in the list must also report
    // itself as enabled.
    for (const std::shared_ptr<IPlugin>& Enabled : IPluginManager::Get().GetEnabledPlugins())
        EXPECT_TRUE(Enabled->IsEnabled()) << Enabled->GetName();
}

// Checks the paths a plugin reports and what counts as a plugin at all, using one engine and one
// project plugin.
TEST_F(PluginManagerTest, PluginsKnowTheirFolders)
{
    const FString Deep = Tree.Write(Tree.EnginePluginsDir(), "Experimental/Deep/Deep.uplugin", Plugin(""));
    Tree.Write(Tree.ProjectPluginsDir(), "QMAI/QMAI.uplugin", Plugin(""));
    // A folder holding a descriptor is a plugin's own; nothing below it is another plugin.
    Tree.Write(Tree.ProjectPluginsDir(), "QMAI/ThirdParty/Nested/Nested.uplugin", Plugin(""));
    // Ends in ".uplugin.bak" and lies beside the real descriptor, where it must not disturb the
    // lookup of QMAI.
    Tree.Write(Tree.ProjectPluginsDir(), "QMAI/QMAI.uplugin.bak", Plugin(""));

    struct FCase
    {
        const char* Name;
        FString BaseDir;
        EPluginLoadedFrom LoadedFrom;
    };
    const FCase Cases[] = {
        {"Deep", Tree.EnginePluginsDir() + "/Experimental/Deep", EPluginLoadedFrom::Engine},
        {"QMAI", Tree.ProjectPluginsDir() + "/QMAI", EPluginLoadedFrom::Project},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        const std::shared_ptr<IPlugin> Found = IPluginManager::Get().FindPlugin(Case.Name);
        ASSERT_NE(Found, nullptr);
        EXPECT_EQ(Found->GetName(), Case.Name);
        EXPECT_EQ(Found->GetBaseDir(), Case.BaseDir);
        EXPECT_EQ(Found->GetContentDir(), Case.BaseDir + "/Content");
        EXPECT_EQ(Found->GetDescriptorFileName(), Case.BaseDir + "/" + Case.Name + ".uplugin");
        EXPECT_EQ(Found->GetLoadedFrom(), Case.LoadedFrom);
    }
    EXPECT_EQ(IPluginManager::Get().FindPlugin("Nested"), nullptr);
    // The name differs from QMAI only in case, and lookups are case-sensitive.
    EXPECT_EQ(IPluginManager::Get().FindPlugin("qmai"), nullptr);
    EXPECT_EQ(IPluginManager::Get().FindPlugin("Unknown"), nullptr);
    // Null because this test writes no ".uproject" file; plugins are found without one all the
    // same.
    EXPECT_EQ(IPluginManager::Get().GetCurrentProject(), nullptr);
    EXPECT_EQ(FString(Deep), IPluginManager::Get().FindPlugin("Deep")->GetDescriptorFileName());

    // Forgetting the folders forgets the plugins found in them.
    IPluginManager::Get().SetSearchFolders(
        {Tree.ProjectPluginsDir() + "/none", Tree.ProjectDir() + "/none", FString()});
    // Folders that do not exist count as empty. Passing empty strings instead would select the
    // program's own folders, and whatever they hold would decide the result.
    EXPECT_EQ(IPluginManager::Get().FindPlugin("QMAI"), nullptr);
    EXPECT_TRUE(IPluginManager::Get().GetEnabledPlugins().empty());
}

// A module may query the manager from inside its start-up, while the manager is still in the
// middle of loading a phase.
TEST_F(PluginManagerTest, ModuleStartUpCanAskForItsPluginFolder)
{
    // The second argument runs during the module's start-up, after its "start:" event is recorded,
    // so the folder must be the second entry in the list. If the lookup failed, the entry would
    // read "no plugin".
    RegisterRecordingModule("PmAsksForBaseDir",
                            []
                            {
                                const std::shared_ptr<IPlugin> Self =
                                    IPluginManager::Get().FindPlugin("Asker");
                                ModuleEvents().push_back(Self ? Self->GetBaseDir() : FString("no plugin"));
                            });
    Tree.Write(Tree.ProjectPluginsDir(), "Asker/Asker.uplugin",
               Plugin("\"Modules\": [" + Module("PmAsksForBaseDir", "PostEngineInit") + "]"));
    EXPECT_TRUE(IPluginManager::Get().LoadModulesForEnabledPlugins(ELoadingPhase::PostEngineInit));
    EXPECT_EQ(ModuleEvents(),
              (std::vector<FString>{"start:PmAsksForBaseDir", Tree.ProjectPluginsDir() + "/Asker"}));
}

// Each broken descriptor costs only itself: the scan carries on, the good plugin is enabled and
// every skipped file leaves a message.
TEST_F(PluginManagerTest, MalformedDescriptorsAreSkippedWithALogLine)
{
    const FString Broken = Tree.Write(Tree.ProjectPluginsDir(), "Broken/Broken.uplugin", "{\"Modules\": [");
    // On by default, so nothing but the skipped descriptor keeps this engine plugin out of the
    // enabled list. "Sometimes" is not a known host type.
    const FString BadType = Tree.Write(Tree.EnginePluginsDir(), "BadType/BadType.uplugin",
                                       Plugin("\"EnabledByDefault\": true, \"Modules\": [" +
                                              Module("PmBadType", "Default", "Sometimes") + "]"));
    // Removing ".uplugin" from this file name leaves nothing, so there would be no key to store
    // the plugin under.
    const FString Hidden = Tree.Write(Tree.ProjectPluginsDir(), "Nameless/.uplugin", Plugin(""));
    // Valid JSON, but an array at the top level instead of an object, so the project counts as
    // absent.
    const FString Project = Tree.Write(Tree.ProjectDir(), "Demo.uproject", "[1, 2]");
    Tree.Write(Tree.ProjectPluginsDir(), "Good/Good.uplugin", Plugin(""));

    FScopedLogCapture Capture;
    IPluginManager::Get().RefreshPluginsList();
    EXPECT_EQ(IPluginManager::Get().FindPlugin("Broken"), nullptr);
    EXPECT_EQ(IPluginManager::Get().FindPlugin("BadType"), nullptr);
    EXPECT_NE(IPluginManager::Get().FindPlugin("Good"), nullptr);
    EXPECT_EQ(IPluginManager::Get().GetCurrentProject(), nullptr);
    EXPECT_EQ(Names(IPluginManager::Get().GetEnabledPlugins()), (std::vector<FString>{"Good"}));

    EXPECT_TRUE(Capture.Contains("Skipping plugin descriptor '" + BadType +
                                 "': module 'PmBadType' has the unknown \"Type\" 'Sometimes'."));
    EXPECT_TRUE(
        Capture.Contains("Skipping plugin descriptor '" + Hidden + "': the file name gives no plugin name."));
    const std::vector<FCapturedLogLine> Lines = Capture.GetLines();
    // Counts warnings that begin with Prefix. The messages checked this way end in detail from the
    // JSON parser, so only their fixed part is compared, and the count of 1 shows that each file
    // is reported once.
    const auto StartsWith = [&](const FString& Prefix)
    {
        return std::count_if(Lines.begin(), Lines.end(),
                             [&](const FCapturedLogLine& Line) {
                                 return Line.Verbosity == ELogVerbosity::Warning &&
                                        Line.Text.rfind(Prefix, 0) == 0;
                             });
    };
    EXPECT_EQ(StartsWith("Skipping plugin descriptor '" + Broken + "': not a JSON object: "), 1);
    EXPECT_EQ(StartsWith("Skipping project descriptor '" + Project + "': not a JSON object: "), 1);
}

// The same plugin name in the engine and the project folder: the project's descriptor replaces the
// engine's as a whole.
TEST_F(PluginManagerTest, ProjectCopyOfAPluginReplacesTheEngineCopy)
{
    Tree.Write(Tree.EnginePluginsDir(), "Shared/Shared.uplugin", Plugin("\"EnabledByDefault\": true"));
    const FString ProjectCopy = Tree.Write(Tree.ProjectPluginsDir(), "Shared/Shared.uplugin",
                                           Plugin("\"FriendlyName\": \"project copy\""));
    // FindPlugin on the next line triggers the scan, so the capture must already be in place to
    // see the message.
    FScopedLogCapture Capture;
    const std::shared_ptr<IPlugin> Found = IPluginManager::Get().FindPlugin("Shared");
    ASSERT_NE(Found, nullptr);
    EXPECT_EQ(Found->GetDescriptorFileName(), ProjectCopy);
    // Only the project copy has a "FriendlyName", so this shows which of the two descriptors was
    // kept.
    EXPECT_EQ(Found->GetDescriptor().FriendlyName, "project copy");
    EXPECT_EQ(Found->GetLoadedFrom(), EPluginLoadedFrom::Project);
    EXPECT_TRUE(Capture.Contains("Plugin 'Shared' in '" + ProjectCopy + "' replaces the engine plugin in '" +
                                 Tree.EnginePluginsDir() + "/Shared/Shared.uplugin'."));
}

// Plugins from the program folder count as project plugins but give way to a copy in the project's
// own folder.
TEST_F(PluginManagerTest, ProgramPluginsFolderAddsPluginsAndTheProjectCopyWins)
{
    // Replaces the folders set by the fixture in order to name a third one. Nothing has been
    // scanned yet, so the files written below are still picked up.
    IPluginManager::Get().SetSearchFolders(
        {Tree.EnginePluginsDir(), Tree.ProjectDir(), Tree.ProgramPluginsDir()});
    const FString ProductOnly = Tree.Write(Tree.ProgramPluginsDir(), "Product/Product.uplugin", Plugin(""));
    Tree.Write(Tree.ProgramPluginsDir(), "Shared/Shared.uplugin",
               Plugin("\"FriendlyName\": \"program copy\""));
    const FString ProjectCopy = Tree.Write(Tree.ProjectPluginsDir(), "Shared/Shared.uplugin",
                                           Plugin("\"FriendlyName\": \"project copy\""));
    FScopedLogCapture Capture;
    const std::shared_ptr<IPlugin> Product = IPluginManager::Get().FindPlugin("Product");
    ASSERT_NE(Product, nullptr);
    EXPECT_EQ(Product->GetDescriptorFileName(), ProductOnly);
    EXPECT_EQ(Product->GetLoadedFrom(), EPluginLoadedFrom::Project);
    // The descriptor says nothing about being enabled. It is on because plugins of the program
    // folder carry the origin Project, for which unspecified means on.
    EXPECT_TRUE(Product->IsEnabled());
    const std::shared_ptr<IPlugin> Shared = IPluginManager::Get().FindPlugin("Shared");
    ASSERT_NE(Shared, nullptr);
    // Both copies have the origin Project, so the rule for replacing an engine plugin does not
    // apply. The first one found stays, and the project folder is read first.
    EXPECT_EQ(Shared->GetDescriptorFileName(), ProjectCopy);
    // Three files give 2 plugins, because the two copies of Shared take one place in the map. The
    // program folder appears as a third path only when it was really read.
    EXPECT_TRUE(Capture.Contains("Found 2 plugins in '" + Tree.EnginePluginsDir() + "' and '" +
                                 Tree.ProjectPluginsDir() + "' and '" + Tree.ProgramPluginsDir() +
                                 "', 2 enabled; project descriptor: 'none'."));
}

// The program folder may be the project's plugin folder under a slightly different spelling, and
// must then not be scanned a second time.
TEST_F(PluginManagerTest, ProgramPluginsFolderThatIsTheProjectsIsReadOnce)
{
    // The trailing slash makes the two texts differ. They match only once it is stripped, so this
    // checks that step of the comparison.
    IPluginManager::Get().SetSearchFolders(
        {Tree.EnginePluginsDir(), Tree.ProjectDir(), Tree.ProjectPluginsDir() + "/"});
    Tree.Write(Tree.ProjectPluginsDir(), "Product/Product.uplugin", Plugin(""));
    FScopedLogCapture Capture;
    ASSERT_NE(IPluginManager::Get().FindPlugin("Product"), nullptr);
    EXPECT_FALSE(Capture.Contains("Plugin 'Product' is found again in '" + Tree.ProjectPluginsDir() +
                                  "/Product/Product.uplugin'; keeping '" + Tree.ProjectPluginsDir() +
                                  "/Product/Product.uplugin'."));
    // The line names two folders, not three: the program folder was dropped as a duplicate before
    // the message was built.
    EXPECT_TRUE(Capture.Contains("Found 1 plugins in '" + Tree.EnginePluginsDir() + "' and '" +
                                 Tree.ProjectPluginsDir() + "', 1 enabled; project descriptor: 'none'."));
}

// A failing module turns the result to false but does not stop the modules listed after it.
TEST_F(PluginManagerTest, ModuleThatCannotLoadIsReportedAndTheRestStillLoad)
{
    RegisterRecordingModule("PmAfterMissing");
    // The module that cannot load is listed first, so PmAfterMissing is reached only if loading
    // continues after the failure.
    Tree.Write(Tree.ProjectPluginsDir(), "Partial/Partial.uplugin",
               Plugin("\"Modules\": [" + Module("PmNeverRegistered", "Default") + ", " +
                      Module("PmAfterMissing", "Default") + "]"));
    Tree.Write(Tree.ProjectDir(), "Demo.uproject",
               Plugin("\"Modules\": [" + Module("PmProjectNeverRegistered", "Default") + "]"));
    FScopedLogCapture Capture;
    EXPECT_FALSE(IPluginManager::Get().LoadModulesForEnabledPlugins(ELoadingPhase::Default));
    // Called even though the plugins' phase failed: the project's modules are loaded and reported
    // separately, with a message of their own.
    EXPECT_FALSE(IPluginManager::Get().LoadModulesForProject(ELoadingPhase::Default));
    EXPECT_TRUE(FModuleManager::Get().IsModuleLoaded("PmAfterMissing"));
    EXPECT_TRUE(Capture.Contains("Unable to load module 'PmNeverRegistered' of plugin 'Partial'."));
    EXPECT_TRUE(Capture.Contains("Unable to load module 'PmProjectNeverRegistered' of the project."));
    // Phases without failing modules still report success.
    EXPECT_TRUE(IPluginManager::Get().LoadModulesForEnabledPlugins(ELoadingPhase::PostDefault));
    EXPECT_TRUE(IPluginManager::Get().LoadModulesForProject(ELoadingPhase::PostDefault));
}

// Yin and Yang need each other, so neither can ever come after the plugin it needs. They must
// still load, in a predictable order.
TEST_F(PluginManagerTest, DependencyCycleIsLoggedAndLoadsByName)
{
    Tree.Write(Tree.ProjectPluginsDir(), "Yin/Yin.uplugin", Plugin("\"Plugins\": [" + Needs("Yang") + "]"));
    Tree.Write(Tree.ProjectPluginsDir(), "Yang/Yang.uplugin", Plugin("\"Plugins\": [" + Needs("Yin") + "]"));
    // Not part of the cycle itself, but it waits for Yin, which never becomes ready. It is
    // therefore left over with the other two and named in the same message.
    Tree.Write(Tree.ProjectPluginsDir(), "After/After.uplugin",
               Plugin("\"Plugins\": [" + Needs("Yin") + "]"));
    Tree.Write(Tree.ProjectPluginsDir(), "Free/Free.uplugin", Plugin(""));
    FScopedLogCapture Capture;
    // Free needs nothing and is placed first. The three left over follow by name, which puts After
    // ahead of the Yin it needs: the dependency order is given up for them.
    EXPECT_EQ(Names(IPluginManager::Get().GetEnabledPlugins()),
              (std::vector<FString>{"Free", "After", "Yang", "Yin"}));
    EXPECT_TRUE(Capture.Contains(
        "Plugins After, Yang, Yin cannot be ordered: their dependencies form a cycle; they load by name."));
}

// With two ".uproject" files in the folder one is picked by name, and the message says which.
TEST_F(PluginManagerTest, FirstOfSeveralProjectDescriptorsIsUsed)
{
    RegisterRecordingModule("PmFromFirstProject");
    // Written before A.uproject, so creation order would favour the wrong file. Its module is
    // never registered, which means that using this descriptor would also make the load below
    // fail.
    Tree.Write(Tree.ProjectDir(), "B.uproject",
               Plugin("\"Modules\": [" + Module("PmFromSecondProject", "Default") + "]"));
    const FString First =
        Tree.Write(Tree.ProjectDir(), "A.uproject",
                   Plugin("\"Modules\": [" + Module("PmFromFirstProject", "Default") + "]"));
    FScopedLogCapture Capture;
    const FProjectDescriptor* Project = IPluginManager::Get().GetCurrentProject();
    ASSERT_NE(Project, nullptr);
    // Reading through Project is valid here because nothing since GetCurrentProject has caused
    // another scan.
    ASSERT_EQ(Project->Modules.size(), 1u);
    EXPECT_EQ(Project->Modules[0].Name, "PmFromFirstProject");
    EXPECT_TRUE(Capture.Contains("Several project descriptors in '" + Tree.ProjectDir() + "'; using '" +
                                 First + "'."));
    EXPECT_TRUE(IPluginManager::Get().LoadModulesForProject(ELoadingPhase::Default));
    EXPECT_EQ(ModuleEvents(), (std::vector<FString>{"start:PmFromFirstProject"}));
}
