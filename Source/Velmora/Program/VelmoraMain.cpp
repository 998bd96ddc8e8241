// The Velmora program: the platform's engine loop running the product's modules headless.
#include "LaunchEngineLoop.h"

int main(int ArgC, char** ArgV)
{
    FEngineLoopParams Params;
    Params.ProgramName = "Velmora";
    // The product's own classes, when the main module is linked in.
    Params.GameInstanceClassPath = "/Script/Velmora.VelmoraGameInstance";
    Params.GameViewportClientClassPath = "/Script/Velmora.VelmoraGameViewportClient";
    Params.GameModeClassPath = "/Script/Velmora.VelmoraGameModeBase";
    Params.DefaultPawnClassPath = "/Script/Velmora.DravikCharacter";
    Params.PrimaryModuleName = "Velmora";
    FEngineLoop EngineLoop(std::move(Params));
    return EngineLoop.Run(ArgC, ArgV);
}
