// Cancel event on a POSIX named semaphore; the watcher thread runs only during the pbr call.
#include "CancelWatch.h"

#include "RunnerErrors.h"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <semaphore.h>

namespace QMAIRunner
{
namespace
{
// Cancellation travels from a named semaphore to a callback. Open attaches to the semaphore,
// CancelCheck polls it and throws, and FCancelWatchScope runs CancelWatcher on a thread that waits
// in short slices and then repeats the callback. Stop ends that thread through the shared StopFlag
// and joins it, so the event must outlive the scope.
sem_t* AsSemaphore(void* Handle)
{
    return static_cast<sem_t*>(Handle);
}

timespec MonotonicDeadline(std::chrono::milliseconds Timeout)
{
    timespec Now{};
    clock_gettime(CLOCK_MONOTONIC, &Now);
    // The sum can pass one second, so whole seconds are carried over: tv_nsec 980000000 plus 50 ms
    // is 1030000000, giving one more second and 30000000 ns. sem_clockwait rejects a tv_nsec of
    // 1000000000 or more.
    const long long Nanos = static_cast<long long>(Now.tv_nsec) + Timeout.count() * 1000000LL;
    timespec Deadline{};
    Deadline.tv_sec = Now.tv_sec + static_cast<time_t>(Nanos / 1000000000LL);
    Deadline.tv_nsec = static_cast<long>(Nanos % 1000000000LL);
    return Deadline;
}
} // namespace

std::string CancelEventPosixName(const std::string& EventName)
{
    std::string Name = "/";
    for (char C : EventName)
        Name.push_back(C == '\\' ? '_' : C);
    return Name;
}

std::unique_ptr<FCancelEvent> FCancelEvent::Open(const std::string& EventName)
{
    sem_t* Semaphore = sem_open(CancelEventPosixName(EventName).c_str(), 0);
    if (Semaphore == SEM_FAILED)
        return nullptr;
    return std::unique_ptr<FCancelEvent>(new FCancelEvent(Semaphore));
}

FCancelEvent::~FCancelEvent()
{
    sem_close(AsSemaphore(Semaphore));
}

// A named event stays signalled until the client resets it, so a successful take is given back.
bool FCancelEvent::IsSet() const
{
    int Result;
    do
        Result = sem_trywait(AsSemaphore(Semaphore));
    while (Result != 0 && errno == EINTR);
    if (Result != 0)
        return false;
    sem_post(AsSemaphore(Semaphore));
    return true;
}

bool FCancelEvent::WaitFor(std::chrono::milliseconds Timeout) const
{
    const timespec Deadline = MonotonicDeadline(Timeout);
    // False covers a time-out as well as an error or a signal interruption; CancelWatcher simply
    // waits again.
    if (sem_clockwait(AsSemaphore(Semaphore), CLOCK_MONOTONIC, &Deadline) != 0)
        return false;
    sem_post(AsSemaphore(Semaphore));
    return true;
}

void CancelCheck(const FCancelEvent* Event)
{
    if (Event && Event->IsSet())
        throw Cancelled{};
}

void CancelWatcher(const std::atomic<bool>& Stop, const FCancelEvent& Event, void (*RequestCancel)())
{
    while (!Stop.load())
    {
        // Stop is read again because it may have been set during the wait; no request is then
        // started.
        if (!Event.WaitFor(std::chrono::milliseconds(50)) || Stop.load())
            continue;
        // The library checks its flag only between steps, so the request is repeated until pbr
        // has returned.
        while (!Stop.load())
        {
            RequestCancel();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return;
    }
}

FCancelWatchScope::FCancelWatchScope(const FCancelEvent* Event, void (*RequestCancel)())
{
    StopFlag.store(false, std::memory_order_release);
    if (Event)
        Watcher =
            std::thread([this, Event, RequestCancel] { CancelWatcher(StopFlag, *Event, RequestCancel); });
}

FCancelWatchScope::~FCancelWatchScope()
{
    Stop();
}

void FCancelWatchScope::Stop()
{
    // A second call, such as the destructor's after an explicit Stop, finds the thread no longer
    // joinable and does nothing more.
    StopFlag.exchange(true);
    if (Watcher.joinable())
        Watcher.join();
}
} // namespace QMAIRunner
