/*
 * Checks the two halves of raising the running copy's window against a scripted window list.
 * FindRunningInstanceWindow picks the window id from the list, given this copy's executable name
 * and process id; BringInstanceWindowForward then issues the activation calls for that id. Both
 * tests walk a table and build a new fake for each row, so no recorded call or window state
 * carries over. The fake keeps its windows in the order given, which stands for front to back.
 */
#include "InstanceWindowSelection.h"

#include "SingleInstanceTestSupport.h"

#include <gtest/gtest.h>

#include <optional>

namespace
{
constexpr uint32 OwnPid = 100;
const std::string OwnExe = "Velmora";

// The defaults describe a window that qualifies, visible and without an owner, so a row spells out
// only what should disqualify it. An empty Image makes the fake's process query fail.
FFakeWindow Window(uint64 Id, uint32 Pid, std::string Image, bool bVisible = true, bool bOwned = false)
{
    FFakeWindow Result;
    Result.Info = {Id, Pid, bVisible, bOwned};
    Result.ImagePath = std::move(Image);
    return Result;
}
} // namespace

TEST(InstanceWindowSelection, FindsTheFirstVisibleUnownedWindowOfAnotherCopy)
{
    struct FCase
    {
        const char* Name;
        std::vector<FFakeWindow> Windows;
        std::optional<uint64> Expected;
    };
    // Most skip rows put the unsuitable window 5 in front of a good window 7. Expecting 7 proves
    // that the search passes over the bad entry and goes on, where a lone bad window would only
    // prove that it is not returned.
    const FCase Cases[] = {
        {"no windows", {}, std::nullopt},
        {"another copy", {Window(7, 200, "/opt/velmora/Velmora")}, 7},
        {"file name compared without ASCII case", {Window(7, 200, "/opt/VELMORA")}, 7},
        {"other programs are skipped",
         {Window(5, 300, "/usr/bin/Velmora2"), Window(7, 200, "/a/Velmora")},
         7},
        {"a folder of the same name is not the file name", {Window(5, 300, "/Velmora/other")}, std::nullopt},
        {"own process is skipped", {Window(5, OwnPid, "/a/Velmora"), Window(7, 200, "/b/Velmora")}, 7},
        {"process id 0 is skipped", {Window(5, 0, "/a/Velmora")}, std::nullopt},
        {"hidden windows are skipped",
         {Window(5, 200, "/a/Velmora", false), Window(7, 201, "/a/Velmora")},
         7},
        {"owned windows are skipped",
         {Window(5, 200, "/a/Velmora", true, true), Window(7, 201, "/a/Velmora")},
         7},
        {"processes that cannot be queried are skipped",
         {Window(5, 200, ""), Window(7, 201, "/a/Velmora")},
         7},
        {"the first match wins", {Window(7, 200, "/a/Velmora"), Window(9, 201, "/b/Velmora")}, 7},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        FFakeInstanceWindowActivator Windows(Case.Windows);
        EXPECT_EQ(FindRunningInstanceWindow(Windows, OwnExe, OwnPid), Case.Expected);
    }
}

TEST(InstanceWindowSelection, BringsTheWindowForwardAsItsStateNeeds)
{
    struct FCase
    {
        const char* Name;
        bool bMinimized;
        bool bVisible;
        bool bRefusesForeground;
        bool bStillAWindow;
        std::vector<std::string> Calls;
    };
    // The calls are compared as a whole list, so order and absence count as well. A window both
    // minimised and hidden expects Restore 7 without Show 7, and the vanished window expects an
    // empty list.
    const FCase Cases[] = {
        {"visible window", false, true, false, true, {"BringToTop 7", "SetForeground 7"}},
        {"minimised window is restored",
         true,
         true,
         false,
         true,
         {"Restore 7", "BringToTop 7", "SetForeground 7"}},
        {"hidden window is shown", false, false, false, true, {"Show 7", "BringToTop 7", "SetForeground 7"}},
        {"minimised wins over hidden",
         true,
         false,
         false,
         true,
         {"Restore 7", "BringToTop 7", "SetForeground 7"}},
        {"refused foreground flashes twice",
         false,
         true,
         true,
         true,
         {"BringToTop 7", "SetForeground 7", "FlashTray x2 7"}},
        {"a window that went away is left alone", false, true, false, false, {}},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        FFakeWindow Target = Window(7, 200, "/a/Velmora", Case.bVisible);
        Target.bMinimized = Case.bMinimized;
        Target.bRefusesForeground = Case.bRefusesForeground;
        Target.bStillAWindow = Case.bStillAWindow;
        FFakeInstanceWindowActivator Windows({Target});
        BringInstanceWindowForward(Windows, 7);
        EXPECT_EQ(Windows.GetCalls(), Case.Calls);
    }
}
