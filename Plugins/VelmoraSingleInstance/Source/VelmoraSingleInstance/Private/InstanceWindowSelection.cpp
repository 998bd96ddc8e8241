/*
 * Picks another running copy's window by its executable name and raises it, working only through
 * the activator interface so that the window layer can be swapped.
 */
#include "InstanceWindowSelection.h"

#include "InstanceWindowActivator.h"

#include "Misc/Paths.h"
#include "String/StringUtils.h"

std::optional<uint64> FindRunningInstanceWindow(IInstanceWindowActivator& Windows,
                                                const FString& OwnExecutableFileName, uint32 OwnProcessId)
{
    for (const FInstanceWindowInfo& Window : Windows.EnumerateTopLevelWindows())
    {
        if (!Window.bVisible || Window.bHasOwner || Window.ProcessId == 0 || Window.ProcessId == OwnProcessId)
        {
            continue;
        }
        FString ImagePath;
        if (!Windows.QueryProcessImagePath(Window.ProcessId, ImagePath))
        {
            continue;
        }
        // Only the file name counts, so a copy started from a different folder also matches.
        if (StringUtils::Equals(FPaths::GetCleanFilename(ImagePath), OwnExecutableFileName,
                                ESearchCase::IgnoreCase))
        {
            return Window.WindowId;
        }
    }
    return std::nullopt;
}

void BringInstanceWindowForward(IInstanceWindowActivator& Windows, uint64 WindowId)
{
    // The window may have closed between being found and being raised.
    if (!Windows.IsWindow(WindowId))
    {
        return;
    }
    // Restoring and showing exclude each other: a minimised window is only restored, even if it
    // also reports itself as hidden.
    if (Windows.IsMinimized(WindowId))
    {
        Windows.RestoreWindow(WindowId);
    }
    else if (!Windows.IsVisible(WindowId))
    {
        Windows.ShowWindow(WindowId);
    }
    Windows.BringWindowToTop(WindowId);
    if (!Windows.SetForegroundWindow(WindowId))
    {
        Windows.FlashWindowTray(WindowId, 2);
    }
}
