// The game viewport's headless window, which the window, dialog and clipboard functions act on.
// Game thread.
#pragma once
#include <memory>

class SWindow;
class UGameViewportClient;

// The engine's game viewport client, or null.
UGameViewportClient* GetGameViewportClient();
// The window of the game viewport while the user-interface framework runs, or null.
std::shared_ptr<SWindow> GetGameViewportWindow();
