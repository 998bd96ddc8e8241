// Fixtures for the single-instance tests: a private temporary folder, a window-system fake that
// records what the guard asked of it, and a scoped command line.
#pragma once
#include "InstanceWindowActivator.h"

#include "Misc/CommandLine.h"
#include "TempFolder.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

// A private folder (0700, the same as a user's runtime folder) for the guard's socket and lock.
class FInstanceTestFolder
{
public:
    const std::string& Path() const { return Root; }
    // These two names must equal the ones the guard builds from its runtime folder; tests compare
    // them with GetPipeName and GetMutexName.
    std::string SocketPath() const { return Root + "/Velmora.Interactive.Activate"; }
    std::string LockPath() const { return Root + "/Velmora.Interactive.SingleInstance"; }

private:
    // Declared before Root, which is initialised from it; members are built in declaration order,
    // so swapping them would read an unbuilt object.
    FTempFolder Folder{"VelmoraGuardTest"};
    std::string Root = Folder.Path();
};

// One scripted window with the answers the fake gives about it. The defaults describe a window
// that exists, is not minimised and accepts the foreground; Info starts out hidden and without a
// process, so a test must fill it in.
struct FFakeWindow
{
    FInstanceWindowInfo Info;
    std::string ImagePath; // empty: the process cannot be queried
    bool bMinimized = false;
    bool bRefusesForeground = false;
    bool bStillAWindow = true;
};

// Answers questions from a list fixed at construction and writes each action down as text. Actions
// change no state: after RestoreWindow the window still reports itself minimised. Only the call
// record is locked, because the window list is never altered.
class FFakeInstanceWindowActivator : public IInstanceWindowActivator
{
public:
    explicit FFakeInstanceWindowActivator(std::vector<FFakeWindow> InWindows = {})
        : Windows(std::move(InWindows))
    {
    }

    std::vector<FInstanceWindowInfo> EnumerateTopLevelWindows() override
    {
        std::vector<FInstanceWindowInfo> Infos;
        for (const FFakeWindow& Window : Windows)
            Infos.push_back(Window.Info);
        return Infos;
    }
    // Windows are searched by process, and one with an empty path is passed over, so another
    // window of the same process may still answer. OutPath is left untouched on failure.
    bool QueryProcessImagePath(uint32 ProcessId, FString& OutPath) override
    {
        for (const FFakeWindow& Window : Windows)
            if (Window.Info.ProcessId == ProcessId && !Window.ImagePath.empty())
            {
                OutPath = Window.ImagePath;
                return true;
            }
        return false;
    }
    // An id that is not in the list answers false here and in the two queries below.
    bool IsWindow(uint64 Id) override { return Find(Id) && Find(Id)->bStillAWindow; }
    bool IsMinimized(uint64 Id) override { return Find(Id) && Find(Id)->bMinimized; }
    bool IsVisible(uint64 Id) override { return Find(Id) && Find(Id)->Info.bVisible; }
    void RestoreWindow(uint64 Id) override { Record("Restore", Id); }
    void ShowWindow(uint64 Id) override { Record("Show", Id); }
    void BringWindowToTop(uint64 Id) override { Record("BringToTop", Id); }
    bool SetForegroundWindow(uint64 Id) override
    {
        Record("SetForeground", Id);
        // The attempt is recorded even when refused. An id that is not in the list counts as
        // accepted.
        return !(Find(Id) && Find(Id)->bRefusesForeground);
    }
    void FlashWindowTray(uint64 Id, uint32 Count) override
    {
        // The count becomes part of the operation's name, so two flashes of window 7 read
        // "FlashTray x2 7".
        Record("FlashTray x" + std::to_string(Count), Id);
    }

    // Returns a copy made under the lock, so the caller can compare it while further calls are
    // being recorded.
    std::vector<std::string> GetCalls() const
    {
        std::lock_guard Lock(Mutex);
        return Calls;
    }

private:
    // The pointer leads into Windows and stays valid for the fake's life, since the list does not
    // change after construction. With duplicate ids the first entry wins.
    const FFakeWindow* Find(uint64 Id) const
    {
        for (const FFakeWindow& Window : Windows)
            if (Window.Info.WindowId == Id)
                return &Window;
        return nullptr;
    }
    // Writes the operation, a space and the id, as in "BringToTop 7"; tests compare these strings
    // exactly.
    void Record(const std::string& Call, uint64 Id)
    {
        std::lock_guard Lock(Mutex);
        Calls.push_back(Call + " " + std::to_string(Id));
    }

    std::vector<FFakeWindow> Windows;
    mutable std::mutex Mutex;
    std::vector<std::string> Calls;
};

// Sets the process command line for one test and puts the previous one back.
class FScopedCommandLine
{
public:
    // The old line is copied into Previous before the body replaces it. The command line is global
    // to the process, so scopes must end in reverse order, as local objects do.
    explicit FScopedCommandLine(const std::string& Line) : Previous(FCommandLine::Get())
    {
        FCommandLine::Set(Line);
    }
    ~FScopedCommandLine() { FCommandLine::Set(Previous); }
    FScopedCommandLine(const FScopedCommandLine&) = delete;
    FScopedCommandLine& operator=(const FScopedCommandLine&) = delete;

private:
    std::string Previous;
};
