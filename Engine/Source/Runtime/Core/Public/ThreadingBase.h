// Which engine thread the caller is on. Any thread.
#pragma once

// The game thread is the thread that started the program (Core records it while the program loads)
// until the engine loop names another one with SetCurrentThreadAsGameThread.
bool IsInGameThread();
// Game thread, before any other thread asks.
void SetCurrentThreadAsGameThread();

// True on the rendering thread, and on the game thread while no rendering thread runs (commands
// then run inline there).
bool IsInRenderingThread();
// True only on the separate rendering thread.
bool IsInActualRenderingThread();
