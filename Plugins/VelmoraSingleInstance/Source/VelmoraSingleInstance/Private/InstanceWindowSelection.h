// Finding the running copy's main window and bringing it forward. Game thread.
#pragma once
#include "CoreTypes.h"
#include <optional>

class IInstanceWindowActivator;

// The first visible top-level window without an owner that belongs to another process (not id 0)
// whose executable has OwnExecutableFileName as its file name, ASCII letters compared without case.
// Windows whose process cannot be queried are skipped.
std::optional<uint64> FindRunningInstanceWindow(IInstanceWindowActivator& Windows,
                                                const FString& OwnExecutableFileName, uint32 OwnProcessId);

// Restores the window when minimised, else shows it when hidden; raises it and makes it the
// foreground window, flashing its taskbar button twice when the system refuses. Nothing happens to
// a handle that is no longer a window.
void BringInstanceWindowForward(IInstanceWindowActivator& Windows, uint64 WindowId);
