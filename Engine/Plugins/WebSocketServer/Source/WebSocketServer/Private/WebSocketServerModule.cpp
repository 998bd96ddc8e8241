// Product code kept in the engine tree.
// The WebSocket server module: no start-up or shut-down work of its own.
#include "Modules/ModuleManager.h"

IMPLEMENT_MODULE(FDefaultModuleImpl, WebSocketServer);
