// AVelmoraGameModeBase: the program's game mode. It adds nothing to the engine's game mode; the
// program names it so that the project's choice of pawn and controller has one place. Game thread.
#pragma once
#include "GameFramework/GameModeBase.h"

class AVelmoraGameModeBase : public AGameModeBase
{
    VELMORA_CLASS(AVelmoraGameModeBase, AGameModeBase)
};
