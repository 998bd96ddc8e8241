/*
 * Checks command-line parsing and log masking with one table of inputs for each. An accepted
 * parsing row is compared on all its option fields, whereas a refused row is checked only for the
 * switch its error names. Both functions are called directly on text, so no engine loop is needed.
 */
#include "EngineLoopOptions.h"

#include "Math/IntPoint.h"

#include <gtest/gtest.h>

TEST(EngineLoopOptions, CommandLineTable)
{
    struct FCase
    {
        const char* Name;
        const char* CommandLine;
        bool bOk;
        // Used only when bOk is false: the text that the error message must contain.
        const char* ErrorSwitch;
        const char* MapName;
        const char* ProjectDir;
        int32 MaxFrames;
        std::vector<FString> ExecCmds;
        // Rows that leave this out expect 0 by 0, meaning that neither side was given.
        FIntPoint Res = {0, 0};
    };
    // "/frames=3" and "/Game/Maps/Showroom" mark the line between a slash switch and a map path.
    // "-NoFrames" guards against finding a key inside a longer switch name. The -1 in most rows is
    // the default of no frame limit.
    const FCase Cases[] = {
        {"empty", "", true, "", "", "", -1, {}},
        {"frames", "-Frames=12", true, "", "", "", 12, {}},
        {"frames any case and slash", "/frames=3", true, "", "", "", 3, {}},
        {"frames zero", "-Frames=0", true, "", "", "", 0, {}},
        {"frames negative", "-Frames=-2", false, "-Frames", "", "", -1, {}},
        {"frames not a number", "-Frames=ten", false, "-Frames", "", "", -1, {}},
        {"frames trailing text", "-Frames=5x", false, "-Frames", "", "", -1, {}},
        {"frames empty", "-Frames=", false, "-Frames", "", "", -1, {}},
        {"project", "-Project=/tmp/Demo", true, "", "", "/tmp/Demo", -1, {}},
        {"project quoted with blanks",
         "-Project=\"/tmp/My Demo\" -Frames=1",
         true,
         "",
         "",
         "/tmp/My Demo",
         1,
         {}},
        {"exec cmds", "-ExecCmds=\"t.MaxFPS 30; quit\"", true, "", "", "", -1, {"t.MaxFPS 30", "quit"}},
        {"exec cmds comma", "-ExecCmds=\"a,b\"", true, "", "", "", -1, {"a", "b"}},
        {"map first", "Showroom -Frames=2", true, "", "Showroom", "", 2, {}},
        {"map path", "/Game/Maps/Showroom /Frames=1", true, "", "/Game/Maps/Showroom", "", 1, {}},
        {"map after switches", "-Frames=2 Showroom", true, "", "Showroom", "", 2, {}},
        {"resolution", "-ResX=640 -ResY=480", true, "", "", "", -1, {}, {640, 480}},
        {"resolution zero", "-ResX=0", false, "-ResX", "", "", -1, {}},
        {"resolution not a number", "-ResY=wide", false, "-ResY", "", "", -1, {}},
        {"switch containing frames is not frames", "-NoFrames", true, "", "", "", -1, {}},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        const FEngineLoopOptionsResult Result = ParseEngineLoopOptions(Case.CommandLine);
        EXPECT_EQ(Result.bOk, Case.bOk);
        // A refused line stops here, so the option columns of such rows are never compared.
        if (!Case.bOk)
        {
            EXPECT_NE(Result.Error.find(Case.ErrorSwitch), FString::npos) << Result.Error;
            continue;
        }
        EXPECT_EQ(Result.Options.MapName, Case.MapName);
        EXPECT_EQ(Result.Options.ProjectDir, Case.ProjectDir);
        EXPECT_EQ(Result.Options.MaxFrames, Case.MaxFrames);
        EXPECT_EQ(Result.Options.ExecCmds, Case.ExecCmds);
        EXPECT_EQ(Result.Options.ResX, Case.Res.X);
        EXPECT_EQ(Result.Options.ResY, Case.Res.Y);
    }
}

TEST(EngineLoopOptions, SecretSwitchValuesAreMaskedForTheLog)
{
    // The rows cover matching in any case with the original spelling kept, a quoted value with a
    // blank masked as one, and an empty value that still gets the mark. The last row contains the
    // secret name only as part of a longer one and must stay unchanged.
    const std::pair<const char*, const char*> Cases[] = {
        {"-Frames=3", "-Frames=3"},
        {"-PakEncryptionKey=c2VjcmV0 -Frames=3", "-PakEncryptionKey=*** -Frames=3"},
        {"Map /pakencryptionkey=abc", "Map /pakencryptionkey=***"},
        {"-PakEncryptionKey=\"a b\" -Frames=1", "-PakEncryptionKey=*** -Frames=1"},
        {"-PakEncryptionKey=", "-PakEncryptionKey=***"},
        {"-NotPakEncryptionKey=abc", "-NotPakEncryptionKey=abc"},
    };
    // The input is added to the failure message because these rows have no names.
    for (const auto& [In, Expected] : Cases)
        EXPECT_EQ(MaskSecretSwitches(In), Expected) << In;
}
