// The engine loop's own command-line switches, read once at pre-initialisation. Any thread.
#pragma once
#include "CoreTypes.h"
#include <vector>

struct FEngineLoopOptions
{
    // The map to enter first; empty for the default empty map. The first token that is not a switch.
    FString MapName;
    // -Project=<dir>: the project folder; empty for the program's own folder.
    FString ProjectDir;
    // -ExecCmds="a; b": console lines run one per frame from the first frame on.
    std::vector<FString> ExecCmds;
    // -Frames=N: frames to run before exiting; negative for no limit.
    int32 MaxFrames = -1;
    // -ResX=W -ResY=H: the headless viewport's size; 0 keeps the engine's default for that side.
    int32 ResX = 0;
    int32 ResY = 0;
};

struct FEngineLoopOptionsResult
{
    bool bOk = true;
    // Why the command line was refused, for the error line.
    FString Error;
    FEngineLoopOptions Options;
};

// Reads the switches above. -Frames must be a whole number of at least 0, -ResX and -ResY whole
// numbers of at least 1.
FEngineLoopOptionsResult ParseEngineLoopOptions(const FString& CommandLine);

// The command line as the log may show it: the values of switches that carry secrets
// (-PakEncryptionKey=) become "***".
FString MaskSecretSwitches(const FString& CommandLine);
