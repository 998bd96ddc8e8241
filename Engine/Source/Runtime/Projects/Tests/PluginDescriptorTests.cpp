/*
 * Checks how descriptor JSON becomes plugin, project and module descriptors, mostly from text held
 * in the tests themselves. Successful reads are compared field by field, while failed ones must
 * give a definite reason and leave the descriptor as it was. The module tests go through the
 * spellings of phases and host types in both directions, because descriptors refer to them by
 * text. They also fix two rules that loading depends on: the order of the phases and the host
 * types this program accepts.
 */
#include "ModuleDescriptor.h"
#include "PluginDescriptor.h"
#include "ProjectDescriptor.h"

#include <gtest/gtest.h>

#include <iterator>

// Reads a descriptor that fills every field and then two minimal ones, so that both the given
// values and the defaults for absent keys are checked.
TEST(PluginDescriptor, ReadsNameModulesDependenciesAndDefault)
{
    // The second module has no "LoadingPhase" and the second plugin reference is switched off, so
    // one text covers the default phase and both values of "Enabled".
    const FString Text = R"({
        "FileVersion": 3,
        "FriendlyName": "AI material client",
        "EnabledByDefault": true,
        "Modules": [
            {"Name": "QMAI", "Type": "Runtime", "LoadingPhase": "PostEngineInit"},
            {"Name": "QMAIEditor", "Type": "Editor"}
        ],
        "Plugins": [{"Name": "NNERuntimeORT", "Enabled": true}, {"Name": "OpenCV", "Enabled": false}]
    })";
    FPluginDescriptor Descriptor;
    FString Reason;
    ASSERT_TRUE(Descriptor.Read(Text, Reason)) << Reason;
    EXPECT_EQ(Descriptor.FriendlyName, "AI material client");
    EXPECT_EQ(Descriptor.EnabledByDefault, EPluginEnabledByDefault::Enabled);
    // ASSERT rather than EXPECT: a wrong size ends the test here, before the indexing below could
    // run past the end of the vector.
    ASSERT_EQ(Descriptor.Modules.size(), 2u);
    EXPECT_EQ(Descriptor.Modules[0].Name, "QMAI");
    EXPECT_EQ(Descriptor.Modules[0].Type, EHostType::Runtime);
    EXPECT_EQ(Descriptor.Modules[0].LoadingPhase, ELoadingPhase::PostEngineInit);
    EXPECT_EQ(Descriptor.Modules[1].Type, EHostType::Editor);
    // An absent "LoadingPhase" means Default, whereas an absent "Type" is an error in the
    // malformed cases below.
    EXPECT_EQ(Descriptor.Modules[1].LoadingPhase, ELoadingPhase::Default);
    ASSERT_EQ(Descriptor.Plugins.size(), 2u);
    EXPECT_EQ(Descriptor.Plugins[0].Name, "NNERuntimeORT");
    EXPECT_TRUE(Descriptor.Plugins[0].bEnabled);
    EXPECT_EQ(Descriptor.Plugins[1].Name, "OpenCV");
    EXPECT_FALSE(Descriptor.Plugins[1].bEnabled);

    // No key is required at the top level. "EnabledByDefault" has three outcomes: absent gives
    // Unspecified, true gives Enabled and false gives Disabled, so absent and false must not be
    // mixed up.
    FPluginDescriptor Minimal;
    ASSERT_TRUE(Minimal.Read("{}", Reason)) << Reason;
    EXPECT_TRUE(Minimal.Modules.empty());
    EXPECT_TRUE(Minimal.Plugins.empty());
    EXPECT_EQ(Minimal.EnabledByDefault, EPluginEnabledByDefault::Unspecified);
    ASSERT_TRUE(Minimal.Read(R"({"EnabledByDefault": false})", Reason)) << Reason;
    EXPECT_EQ(Minimal.EnabledByDefault, EPluginEnabledByDefault::Disabled);
}

// Runs each broken text against a descriptor that already holds values, and checks both the reason
// and that those values survive.
TEST(PluginDescriptor, MalformedTextFailsWithItsReasonAndChangesNothing)
{
    struct FCase
    {
        const char* Name;
        const char* Text;
        const char* Reason;
    };
    // Reasons name an entry by its index while its name is unknown, and by its name afterwards: a
    // module without "Name" is "entry 0", one without "Type" is "module 'A'". In "second module
    // broken" the first entry is valid, so a reader that stored modules as it went would leave 'A'
    // behind.
    const FCase Cases[] = {
        {"empty text", "", "not a JSON object: "},
        {"truncated", R"({"Modules": [)", "not a JSON object: "},
        {"top level array", "[]", "not a JSON object: "},
        {"modules not array", R"({"Modules": {"Name": "A"}})", "\"Modules\" is not an array"},
        {"module not object", R"({"Modules": ["A"]})", "entry 0 of \"Modules\" is not an object"},
        {"module null", R"({"Modules": [null]})", "entry 0 of \"Modules\" is not an object"},
        {"module without name", R"({"Modules": [{"Type": "Runtime"}]})",
         "entry 0 of \"Modules\" has no \"Name\""},
        {"module empty name", R"({"Modules": [{"Name": "", "Type": "Runtime"}]})",
         "entry 0 of \"Modules\" has no \"Name\""},
        {"module name not text", R"({"Modules": [{"Name": 3, "Type": "Runtime"}]})",
         "entry 0 of \"Modules\" has no \"Name\""},
        {"module without type", R"({"Modules": [{"Name": "A"}]})", "module 'A' has no \"Type\""},
        {"unknown type", R"({"Modules": [{"Name": "A", "Type": "Runtim"}]})",
         "module 'A' has the unknown \"Type\" 'Runtim'"},
        {"type in other case", R"({"Modules": [{"Name": "A", "Type": "runtime"}]})",
         "module 'A' has the unknown \"Type\" 'runtime'"},
        {"unknown phase", R"({"Modules": [{"Name": "A", "Type": "Runtime", "LoadingPhase": "Late"}]})",
         "module 'A' has the unknown \"LoadingPhase\" 'Late'"},
        {"phase not text", R"({"Modules": [{"Name": "A", "Type": "Runtime", "LoadingPhase": 1}]})",
         "module 'A': \"LoadingPhase\" is not a string"},
        {"second module broken", R"({"Modules": [{"Name": "A", "Type": "Runtime"}, {"Name": "B"}]})",
         "module 'B' has no \"Type\""},
        {"friendly name not text", R"({"FriendlyName": 7})", "\"FriendlyName\" is not a string"},
        {"enabled by default not bool", R"({"EnabledByDefault": "yes"})",
         "\"EnabledByDefault\" is not a boolean"},
        {"plugins not array", R"({"Plugins": "OpenCV"})", "\"Plugins\" is not an array"},
        {"reference without name", R"({"Plugins": [{"Enabled": true}]})",
         "entry 0 of \"Plugins\" has no \"Name\""},
        {"reference without enabled", R"({"Plugins": [{"Name": "OpenCV"}]})",
         "plugin reference 'OpenCV' has no boolean \"Enabled\""},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        FPluginDescriptor Descriptor;
        // Recognisable values put in before the call, so that a partial write or a reset by the
        // failing Read would show.
        Descriptor.FriendlyName = "before";
        Descriptor.Modules.push_back({"Kept", EHostType::Runtime, ELoadingPhase::Default});
        FString Reason;
        EXPECT_FALSE(Descriptor.Read(Case.Text, Reason));
        // rfind with position 0 matches only at the start of the string. A prefix is enough
        // because the "not a JSON object: " reasons go on with detail from the parser.
        EXPECT_EQ(Reason.rfind(Case.Reason, 0), 0u) << Reason;
        EXPECT_EQ(Descriptor.FriendlyName, "before");
        ASSERT_EQ(Descriptor.Modules.size(), 1u);
        EXPECT_EQ(Descriptor.Modules[0].Name, "Kept");
    }
}

TEST(PluginDescriptor, LoadOfAMissingFileFails)
{
    FPluginDescriptor Descriptor;
    FString Reason;
    EXPECT_FALSE(Descriptor.Load("/nonexistent/Velmora/None.uplugin", Reason));
    EXPECT_EQ(Reason, "the file cannot be read");
}

// The project descriptor shares its module and plugin lists with the plugin format, so this covers
// one good text and one rejected text.
TEST(ProjectDescriptor, ReadsModulesAndPluginSwitches)
{
    FProjectDescriptor Project;
    FString Reason;
    ASSERT_TRUE(Project.Read(R"({"FileVersion": 3, "EngineAssociation": "",
        "Modules": [{"Name": "Velmora", "Type": "Runtime", "LoadingPhase": "Default"}],
        "Plugins": [{"Name": "RenderExport", "Enabled": true}, {"Name": "QMAI", "Enabled": false}]})",
                             Reason))
        << Reason;
    ASSERT_EQ(Project.Modules.size(), 1u);
    EXPECT_EQ(Project.Modules[0].Name, "Velmora");
    ASSERT_EQ(Project.Plugins.size(), 2u);
    EXPECT_FALSE(Project.Plugins[1].bEnabled);

    // "Game" is not a spelling of EHostType, so this Read fails on a descriptor that the first
    // Read had filled.
    EXPECT_FALSE(Project.Read(R"({"Modules": [{"Name": "Velmora", "Type": "Game"}]})", Reason));
    EXPECT_EQ(Reason, "module 'Velmora' has the unknown \"Type\" 'Game'");
    EXPECT_EQ(Project.Modules.size(), 1u);
}

// Phases are compared by their enum value, so inserting or moving an enumerator in ELoadingPhase
// can break this test even when all spellings stay the same.
TEST(ModuleDescriptor, PhasesKeepTheEngineOrderAndTheirSpelling)
{
    const char* const InOrder[] = {
        "EarliestPossible", "PostConfigInit", "PostSplashScreen", "PreEarlyLoadingScreen", "PreLoadingScreen",
        "PreDefault",       "Default",        "PostDefault",      "PostEngineInit"};
    // Empty on the first pass, so "EarliestPossible" is compared with nothing and each later phase
    // with the one before it.
    std::optional<ELoadingPhase> Previous;
    for (const char* Name : InOrder)
    {
        SCOPED_TRACE(Name);
        const std::optional<ELoadingPhase> Phase = ParseLoadingPhase(Name);
        ASSERT_TRUE(Phase.has_value());
        EXPECT_STREQ(ToString(*Phase), Name);
        if (Previous)
        {
            EXPECT_LT(static_cast<int>(*Previous), static_cast<int>(*Phase));
        }
        Previous = Phase;
    }
    // Matching is exact: another case, a trailing space or an empty string gives no phase, and
    // there is no fallback to Default.
    for (const char* Unknown : {"", "default", "Default ", "None", "Max"})
        EXPECT_FALSE(ParseLoadingPhase(Unknown).has_value()) << "[" << Unknown << "]";
}

// Lists all 14 host types, 6 that load and 8 that do not, and checks on the way that each spelling
// survives parsing and printing.
TEST(ModuleDescriptor, OnlyRuntimeKindsLoadInThisProgram)
{
    struct FCase
    {
        const char* Type;
        bool bLoaded;
    };
    const FCase Cases[] = {
        {"Runtime", true},       {"RuntimeNoCommandlet", true}, {"RuntimeAndProgram", true},
        {"CookedOnly", true},    {"ClientOnly", true},          {"ClientOnlyNoCommandlet", true},
        {"UncookedOnly", false}, {"Developer", false},          {"DeveloperTool", false},
        {"Editor", false},       {"EditorNoCommandlet", false}, {"EditorAndProgram", false},
        {"Program", false},      {"ServerOnly", false},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Type);
        const std::optional<EHostType> Type = ParseHostType(Case.Type);
        ASSERT_TRUE(Type.has_value());
        EXPECT_STREQ(ToString(*Type), Case.Type);
        // The extra parentheses are needed because the preprocessor does not treat braces as
        // grouping: without them the commas in the initializer would split the macro's arguments.
        EXPECT_EQ((FModuleDescriptor{"M", *Type, ELoadingPhase::Default}.IsLoadedInThisProgram()),
                  Case.bLoaded);
    }
}
