// The primary game module: no start-up or shut-down work of its own; its static data registers the
// reflected classes and the module's console variable.
#include "HAL/ConsoleAutoObjects.h"
#include "Modules/ModuleManager.h"

namespace
{
TAutoConsoleVariable<int32> CVarAlignFloorDebugDraw(
    "r.AlignFloor.DebugDraw", 0,
    "Draw the floor-align trace rays, hit points (green=visible mesh, orange=move-collision proxy) and proxy "
    "boxes. 0=off (default), 1=on.");
} // namespace

IMPLEMENT_PRIMARY_GAME_MODULE(FDefaultGameModuleImpl, Velmora, "Velmora");
