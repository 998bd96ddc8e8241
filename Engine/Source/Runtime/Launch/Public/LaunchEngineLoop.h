// FEngineLoop: start-up, the per-frame tick and the orderly shut-down of the program, on the
// main (game) thread.
#pragma once
#include "CoreTypes.h"
#include "EngineLoopOptions.h"
#include "RenderingThread.h"
#include "Templates/Function.h"

class UEngine;

struct FEngineLoopParams
{
    // Names the log file (Saved/Logs/<ProgramName>.log) and the program in log lines.
    FString ProgramName = "Velmora";
    // Class paths tried for the game instance and viewport client; the engine's base classes
    // are used when a path names no registered class.
    FString GameInstanceClassPath;
    FString GameViewportClientClassPath;
    // The game mode spawned for each map; AGameModeBase when the path names no registered class,
    // no game mode when empty.
    FString GameModeClassPath;
    // The pawn the game mode gives the player; the game mode's own when the path names no pawn class.
    FString DefaultPawnClassPath;
    // Loaded in the Default phase when linked in and no descriptor loaded it.
    FString PrimaryModuleName;
};

class FEngineLoop
{
public:
    using FWaitFunction = TFunction<void(double Seconds)>;

    explicit FEngineLoop(FEngineLoopParams InParams);
    ~FEngineLoop();
    FEngineLoop(const FEngineLoop&) = delete;
    FEngineLoop& operator=(const FEngineLoop&) = delete;

    // Command line, project folder, log file, task workers and rendering thread, then the modules
    // of the phases up to PostDefault, found in the engine's and the project's plugin folders and in
    // "Plugins" beside the program. Stops after the phase in which a module requests exit. Returns 0,
    // or 1 (with an error line) for a bad command line.
    int32 PreInit(const FString& CommandLine);
    int32 PreInit(int32 ArgC, const char* const* ArgV);
    // The engine, its game instance and subsystems, the PostEngineInit modules, the post-engine-init
    // event, the first map and the game instance's start.
    void Init();
    // One frame: console-variable render copies, frame pacing (t.MaxFPS), the game-thread queue,
    // the next -ExecCmds line, the core ticker, the engine's frame (world, tickables, viewport
    // client, draw, garbage collection), the frame counter, then the wait for the rendering thread to
    // finish the frame before this one. Requests exit after the last -Frames frame or once the
    // -ExecCmds lines have run.
    void Tick();
    // Pre-exit event, game instance shut-down and world cleanup, pre-exit of the modules' event,
    // the rendering thread, the modules in reverse load order, the engine object, the log file.
    void Exit();

    // Runs PreInit, Init, Tick until exit is requested, and Exit; returns the exit code. An exit
    // requested during PreInit skips Init and the frames.
    int32 Run(int32 ArgC, const char* const* ArgV);

    const FEngineLoopOptions& GetOptions() const { return Options; }
    uint64 GetFramesRun() const { return FramesRun; }
    // How the loop waits for the next frame when t.MaxFPS caps the rate; tests advance a clock.
    void SetWaitFunction(FWaitFunction InWait) { Wait = std::move(InWait); }

private:
    void LoadModulesForPhase(int32 Phase);
    void ApplyClassPaths(UEngine& Engine) const;

    FEngineLoopParams Params;
    FEngineLoopOptions Options;
    FWaitFunction Wait;
    FFrameEndSync FrameEndSync;
    size_t NextExecCmd = 0;
    uint64 FramesRun = 0;
    bool bPreInitDone = false;
    bool bInitDone = false;
    bool bExited = false;
};
