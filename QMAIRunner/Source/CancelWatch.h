// The named cancel event (a POSIX named semaphore), the cancel check of the routes and the
// watcher thread that forwards a cancellation to the library while pbr runs.
#pragma once
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace QMAIRunner
{
// The semaphore name for an event name: "/" + the name with every '\' turned into '_'
// ("Local\X" gives "/Local_X"); the client maps the name the same way.
std::string CancelEventPosixName(const std::string& EventName);

// An opened cancel event. Set means "posted"; the tests below leave a set event set.
class FCancelEvent
{
public:
    // Opens an existing event (never creates one); null when it cannot be opened.
    static std::unique_ptr<FCancelEvent> Open(const std::string& EventName);
    ~FCancelEvent();
    FCancelEvent(const FCancelEvent&) = delete;
    FCancelEvent& operator=(const FCancelEvent&) = delete;

    // Any thread. Zero time-out test.
    bool IsSet() const;
    // Any thread. Waits at most Timeout for the event; true when it is set.
    bool WaitFor(std::chrono::milliseconds Timeout) const;

private:
    explicit FCancelEvent(void* InSemaphore) : Semaphore(InSemaphore) {}
    void* Semaphore;
};

// Throws Cancelled when Event is open and set; returns at once otherwise.
void CancelCheck(const FCancelEvent* Event);

using FCancelCheckFn = std::function<void()>;

// The watcher thread's body: waits on Event in 50 ms slices until Stop is set; once the event is
// seen set, calls RequestCancel every 20 ms until Stop is set.
void CancelWatcher(const std::atomic<bool>& Stop, const FCancelEvent& Event, void (*RequestCancel)());

// Runs CancelWatcher on its own thread for the lifetime of the scope (no thread without an event).
class FCancelWatchScope
{
public:
    FCancelWatchScope(const FCancelEvent* Event, void (*RequestCancel)());
    ~FCancelWatchScope();
    // Sets the stop flag and joins the watcher.
    void Stop();

private:
    std::atomic<bool> StopFlag{false};
    std::thread Watcher;
};
} // namespace QMAIRunner
