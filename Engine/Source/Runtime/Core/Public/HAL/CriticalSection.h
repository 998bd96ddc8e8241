// Recursive mutual exclusion for engine code; the owning thread may lock it again. Any thread.
#pragma once
#include <mutex>

class FCriticalSection
{
public:
    void Lock() { Mutex.lock(); }
    bool TryLock() { return Mutex.try_lock(); }
    void Unlock() { Mutex.unlock(); }

private:
    std::recursive_mutex Mutex;
};
