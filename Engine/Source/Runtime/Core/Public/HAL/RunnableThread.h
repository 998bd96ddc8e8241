// A named OS thread that runs one FRunnable. Create on any thread; the creator owns the object and
// deleting it stops the runnable and waits for the thread.
#pragma once
#include "CoreTypes.h"
#include <functional>
#include <memory>
#include <thread>

class FRunnable;

enum EThreadPriority
{
    TPri_Normal,
    TPri_AboveNormal,
    TPri_BelowNormal,
    TPri_Highest,
    TPri_Lowest,
    TPri_SlightlyBelowNormal,
    TPri_TimeCritical
};

class FRunnableThread
{
public:
    // Starts the thread, names it (the OS keeps the first 15 bytes) and returns once Init has run.
    // StackSize 0 means the platform default. Returns null for a null runnable or when the OS refuses
    // the thread.
    static FRunnableThread* Create(FRunnable* InRunnable, const char* ThreadName, uint32 InStackSize = 0,
                                   EThreadPriority InThreadPri = TPri_Normal,
                                   uint64 InThreadAffinityMask = 0);
    virtual ~FRunnableThread();
    FRunnableThread(const FRunnableThread&) = delete;
    FRunnableThread& operator=(const FRunnableThread&) = delete;

    // Calls the runnable's Stop, then with bShouldWait waits until the thread has ended.
    bool Kill(bool bShouldWait = true);
    void WaitForCompletion();

    const FString& GetThreadName() const { return ThreadName; }
    // The kernel's thread id.
    uint32 GetThreadID() const;
    EThreadPriority GetThreadPriority() const { return Priority; }

private:
    struct FImpl;
    FRunnableThread(FRunnable* InRunnable, const char* InThreadName, EThreadPriority InPriority);

    std::unique_ptr<FImpl> Impl;
    FRunnable* Runnable;
    FString ThreadName;
    EThreadPriority Priority;
};

// Names the calling thread: the OS keeps the first 15 bytes, cut at a character boundary. A refusal
// is logged, never silent.
void SetCurrentThreadName(const FString& Name);

// A plain thread that names itself before it runs Body. Threads outside FRunnableThread start
// here, so every thread of the program carries a name.
std::thread StartNamedThread(const FString& Name, std::function<void()> Body);
