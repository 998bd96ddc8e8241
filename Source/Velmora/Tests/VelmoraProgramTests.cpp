// The staged program run for real: plugin discovery and start-up by phase, the single-instance guard
// between two copies, and the game mode it spawns. Each test gives the copies its own project folder
// and its own runtime folder (through XDG_RUNTIME_DIR), so parallel tests and a copy the user runs
// never meet.
#include "TestProcess.h"
#include "VelmoraTestObjects.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

namespace
{
constexpr int WaitMs = 20000;
const std::string Program = VELMORA_PROGRAM;
const std::string StageDir = VELMORA_STAGE;

// A project folder and a runtime folder closed to others, as the guard requires.
struct FProgramFolders
{
    FProgramFolders()
    {
        RuntimeDir = Project.GetRoot() + "/Run";
        ::mkdir(RuntimeDir.c_str(), 0700);
    }
    std::vector<std::string> Environment() const { return {"XDG_RUNTIME_DIR=" + RuntimeDir}; }
    std::string ProjectSwitch() const { return "-Project=" + Project.GetRoot(); }

    FTempProject Project{"VelmoraGameTest"};
    std::string RuntimeDir;
};

size_t CountStagedDescriptors()
{
    size_t Count = 0;
    for (const char* Folder : {"/Plugins", "/Engine/Plugins"})
    {
        std::error_code Error;
        for (auto It = std::filesystem::recursive_directory_iterator(StageDir + Folder, Error);
             !Error && It != std::filesystem::recursive_directory_iterator(); It.increment(Error))
        {
            Count += It->path().extension() == ".uplugin" ? 1 : 0;
        }
    }
    return Count;
}

// Position of Text in Output, or npos; a failed expectation names the missing text.
size_t Find(const std::string& Output, const std::string& Text)
{
    const size_t At = Output.find(Text);
    EXPECT_NE(At, std::string::npos) << "missing: " << Text << "\n" << Output;
    return At;
}
} // namespace

TEST(VelmoraProgram, FindsTheStagedPluginsAndStartsTheirModulesByPhase)
{
    FProgramFolders Folders;
    FTestProcess Run(Program, {Folders.ProjectSwitch(), "-Frames=1"}, Folders.Environment());
    ASSERT_TRUE(Run.IsStarted());
    ASSERT_EQ(Run.WaitForExitCode(WaitMs), 0) << Run.GetOutput();
    const std::string& Output = Run.GetOutput();

    const size_t Staged = CountStagedDescriptors();
    ASSERT_GE(Staged, 6u);
    Find(Output, "Found " + std::to_string(Staged) + " plugins in '" + StageDir + "/Engine/Plugins/' and '" +
                     Folders.Project.GetRoot() + "/Plugins' and '" + StageDir + "/Plugins', " +
                     std::to_string(Staged) + " enabled;");
    const size_t Guard = Find(Output, "Interactive Velmora single-instance guard started.");
    const size_t Early =
        Find(Output, "Plugin modules of phase PostConfigInit: VelmoraSingleInstance/VelmoraSingleInstance\n");
    const size_t Default = Find(Output, "Plugin modules of phase Default: ");
    const size_t Map = Find(Output, "Entered map Untitled");
    EXPECT_LT(Guard, Early);
    EXPECT_LT(Early, Default);
    EXPECT_LT(Default, Map);
    const std::string DefaultLine = Output.substr(Default, Output.find('\n', Default) - Default);
    for (const char* Module :
         {"EarcutPlugin/EarcutPlugin", "PuertsExtra/PuertsExtra", "RuntimeGeometryUtils/RuntimeGeometryUtils",
          "RuntimeMeshLoader/RuntimeMeshLoader", "WebImportServer/WebImportServer"})
        EXPECT_NE(DefaultLine.find(Module), std::string::npos) << Module << " in " << DefaultLine;
}

TEST(VelmoraProgram, SecondStartActivatesTheFirstUnlessBypassed)
{
    struct FCase
    {
        const char* Name;
        std::vector<std::string> SecondArguments;
        bool bSecondRuns;
    };
    const FCase Cases[] = {{"plain second start", {}, false},
                           {"-NoSingleInstance", {"-NoSingleInstance", "-Frames=1"}, true},
                           {"-AllowMultipleInstances", {"-AllowMultipleInstances", "-Frames=1"}, true}};
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        FProgramFolders Folders;
        // The first copy raises the guard's log to Verbose (the activation line is Verbose), then
        // slows its frames; the test ends it.
        FTestProcess First(Program,
                           {Folders.ProjectSwitch(), "-Frames=100000000",
                            "-ExecCmds=log LogVelmoraSingleInstance Verbose; t.MaxFPS 30"},
                           Folders.Environment());
        ASSERT_TRUE(First.IsStarted());
        ASSERT_TRUE(First.WaitForText("Running console command: t.MaxFPS 30", WaitMs)) << First.GetOutput();
        ASSERT_NE(First.GetOutput().find("Interactive Velmora single-instance guard started."),
                  std::string::npos);

        std::vector<std::string> Arguments = {Folders.ProjectSwitch()};
        Arguments.insert(Arguments.end(), Case.SecondArguments.begin(), Case.SecondArguments.end());
        FTestProcess Second(Program, Arguments, Folders.Environment());
        ASSERT_TRUE(Second.IsStarted());
        EXPECT_EQ(Second.WaitForExitCode(WaitMs), 0) << Second.GetOutput();
        const std::string& Output = Second.GetOutput();
        if (Case.bSecondRuns)
        {
            Find(Output, "Entered map Untitled");
            EXPECT_EQ(Output.find("An interactive Velmora instance is already running."), std::string::npos);
        }
        else
        {
            Find(Output, "An interactive Velmora instance is already running.");
            Find(Output, "Exit requested during start-up; the engine is not started");
            // Exiting at once: no later module, no engine, no map, no script.
            EXPECT_EQ(Output.find("Plugin modules of phase Default"), std::string::npos);
            EXPECT_EQ(Output.find("Entered map"), std::string::npos);
            EXPECT_TRUE(First.WaitForText("Received an activation request.", WaitMs)) << First.GetOutput();
        }
        // The first copy is still running either way.
        EXPECT_EQ(First.WaitForExitCode(0), -1);
    }
}

TEST(VelmoraProgram, EntersTheMapWithItsGameModeTheUsersPawnAndController)
{
    FProgramFolders Folders;
    // The script reports what the engine spawned into the world in play.
    Folders.Project.Write("Content/JavaScript/Main.js", R"(
const Exactly = (Object, Class) => Object !== null && Object.constructor === Class;
const World = puerts.getNamedObject('Engine').GetCurrentPlayWorld();
const Controller = World.GetFirstPlayerController();
const Pawn = Controller.GetPawn();
console.log(`GameMode exactly VelmoraGameModeBase: ${Exactly(World.GetAuthGameMode(), UE.VelmoraGameModeBase)}`);
console.log(`Controller exactly PlayerController: ${Exactly(Controller, UE.PlayerController)}`);
console.log(`Pawn exactly DravikCharacter: ${Exactly(Pawn, UE.DravikCharacter)}, controlled by it: ${Pawn.GetController() === Controller}`);
)");
    FTestProcess Run(Program, {Folders.ProjectSwitch(), "-Frames=1", "-NoSingleInstance"},
                     Folders.Environment());
    ASSERT_TRUE(Run.IsStarted());
    ASSERT_EQ(Run.WaitForExitCode(WaitMs), 0) << Run.GetOutput();
    Find(Run.GetOutput(), "GameMode exactly VelmoraGameModeBase: true");
    Find(Run.GetOutput(), "Controller exactly PlayerController: true");
    Find(Run.GetOutput(), "Pawn exactly DravikCharacter: true, controlled by it: true");
}
