#include "HAL/RunnableThread.h"

#include "HAL/Event.h"
#include "HAL/Runnable.h"
#include "Logging/LogMacros.h"

#include <algorithm>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

namespace
{
// glibc takes thread-local storage out of the requested stack, so tiny requests get a floor.
constexpr size_t MinStackSize = 128 * 1024;
// The kernel keeps 15 bytes of a thread name; cut on a UTF-8 boundary so the name stays valid text.
constexpr size_t MaxThreadNameBytes = 15;

std::string TruncateThreadName(const std::string& Name)
{
    if (Name.size() <= MaxThreadNameBytes)
        return Name;
    size_t Length = MaxThreadNameBytes;
    while (Length > 0 && (static_cast<unsigned char>(Name[Length]) & 0xC0) == 0x80)
        --Length;
    return Name.substr(0, Length);
}

// Only lowering is possible without privileges; higher priorities keep the default niceness.
int NiceIncrementFor(EThreadPriority Priority)
{
    switch (Priority)
    {
    case TPri_SlightlyBelowNormal:
        return 1;
    case TPri_BelowNormal:
        return 5;
    case TPri_Lowest:
        return 10;
    default:
        return 0;
    }
}
} // namespace

struct FRunnableThread::FImpl
{
    pthread_t Handle{};
    std::mutex JoinMutex;
    bool bJoined = false;
    pid_t KernelId = 0;
    FEvent InitDone{true};
    // Read by the new thread before it signals InitDone.
    FRunnable* Runnable = nullptr;
    std::string Name;
    int NiceIncrement = 0;
};

FRunnableThread::FRunnableThread(FRunnable* InRunnable, const char* InThreadName, EThreadPriority InPriority)
    : Impl(std::make_unique<FImpl>()), Runnable(InRunnable),
      ThreadName(InThreadName != nullptr ? InThreadName : ""), Priority(InPriority)
{
}

FRunnableThread* FRunnableThread::Create(FRunnable* InRunnable, const char* ThreadName, uint32 InStackSize,
                                         EThreadPriority InThreadPri, uint64 InThreadAffinityMask)
{
    if (InRunnable == nullptr)
        return nullptr;
    auto* Thread = new FRunnableThread(InRunnable, ThreadName, InThreadPri);
    FImpl* Start = Thread->Impl.get();
    Start->Runnable = InRunnable;
    Start->Name = TruncateThreadName(Thread->ThreadName);
    Start->NiceIncrement = NiceIncrementFor(InThreadPri);

    pthread_attr_t Attributes;
    pthread_attr_init(&Attributes);
    if (InStackSize != 0)
        pthread_attr_setstacksize(&Attributes, std::max<size_t>(InStackSize, MinStackSize));
    const auto Entry = [](void* Argument) -> void*
    {
        auto* Start = static_cast<FImpl*>(Argument);
        SetCurrentThreadName(Start->Name);
        Start->KernelId = gettid();
        if (Start->NiceIncrement != 0)
            setpriority(PRIO_PROCESS, static_cast<id_t>(Start->KernelId), Start->NiceIncrement);
        FRunnable* Runnable = Start->Runnable;
        FEvent& InitDone = Start->InitDone;
        const bool bInitialised = Runnable->Init();
        // Create returns now; the owner may already be waiting for completion from here on.
        InitDone.Trigger();
        if (bInitialised)
        {
            Runnable->Run();
            Runnable->Exit();
        }
        return nullptr;
    };
    const int Result = pthread_create(&Thread->Impl->Handle, &Attributes, Entry, Start);
    pthread_attr_destroy(&Attributes);
    if (Result != 0)
    {
        Thread->Impl->bJoined = true;
        delete Thread;
        return nullptr;
    }
    if (InThreadAffinityMask != 0)
    {
        cpu_set_t Set;
        CPU_ZERO(&Set);
        for (int Cpu = 0; Cpu < 64; ++Cpu)
            if ((InThreadAffinityMask >> Cpu) & 1u)
                CPU_SET(Cpu, &Set);
        pthread_setaffinity_np(Thread->Impl->Handle, sizeof(Set), &Set);
    }
    Thread->Impl->InitDone.Wait();
    return Thread;
}

FRunnableThread::~FRunnableThread()
{
    Kill(true);
    // Deleted from its own thread: nobody is left to join it.
    if (!Impl->bJoined)
        pthread_detach(Impl->Handle);
}

bool FRunnableThread::Kill(bool bShouldWait)
{
    std::unique_lock Lock(Impl->JoinMutex);
    if (Impl->bJoined)
        return true;
    Lock.unlock();
    Runnable->Stop();
    if (bShouldWait)
        WaitForCompletion();
    return true;
}

void FRunnableThread::WaitForCompletion()
{
    std::lock_guard Lock(Impl->JoinMutex);
    // Joining itself would never return; the thread ends on its own once Run has returned.
    if (Impl->bJoined || pthread_equal(Impl->Handle, pthread_self()))
        return;
    pthread_join(Impl->Handle, nullptr);
    Impl->bJoined = true;
}

uint32 FRunnableThread::GetThreadID() const
{
    return static_cast<uint32>(Impl->KernelId);
}

void SetCurrentThreadName(const FString& Name)
{
    const std::string Truncated = TruncateThreadName(Name);
    if (const int Error = pthread_setname_np(pthread_self(), Truncated.c_str()); Error != 0)
        UE_LOG(LogTemp, Warning, "Thread name %s refused (%d)", Truncated, Error);
}

std::thread StartNamedThread(const FString& Name, std::function<void()> Body)
{
    return std::thread(
        [Name, Body = std::move(Body)]
        {
            SetCurrentThreadName(Name);
            Body();
        });
}
