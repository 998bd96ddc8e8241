/*
 * Implements a named event on a POSIX semaphore, where a count above zero means set. Create makes
 * the name, and the destructor closes the semaphore and removes the name. FindByPrefix and Unlink
 * work on names alone, so they also reach semaphores that this process did not create.
 */
#include "HAL/PlatformProcessNamedEvent.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <semaphore.h>

namespace
{
sem_t* AsSemaphore(void* Handle)
{
    return static_cast<sem_t*>(Handle);
}

// glibc keeps named semaphores as files "sem.<name>" in this folder.
constexpr const char* SemaphoreFolder = "/dev/shm";
} // namespace

std::unique_ptr<FPlatformNamedEvent> FPlatformNamedEvent::Create(const FString& PosixName, int32& OutErrno)
{
    OutErrno = 0;
    // O_EXCL makes an existing name fail with EEXIST instead of being shared. The count starts at
    // 0, so the event is unset.
    sem_t* Handle = ::sem_open(PosixName.c_str(), O_CREAT | O_EXCL, 0600, 0);
    if (Handle == SEM_FAILED)
    {
        OutErrno = errno;
        return nullptr;
    }
    return std::unique_ptr<FPlatformNamedEvent>(new FPlatformNamedEvent(Handle, PosixName));
}

FPlatformNamedEvent::FPlatformNamedEvent(void* InSemaphore, FString InPosixName)
    : Semaphore(InSemaphore), PosixName(std::move(InPosixName))
{
}

FPlatformNamedEvent::~FPlatformNamedEvent()
{
    ::sem_close(AsSemaphore(Semaphore));
    ::sem_unlink(PosixName.c_str());
}

void FPlatformNamedEvent::Set()
{
    // One post is enough: openers give back what they take, so the count never drops to zero again.
    int Value = 0;
    // Two threads may both see 0 and both post; a count of 2 still just means set.
    if (::sem_getvalue(AsSemaphore(Semaphore), &Value) == 0 && Value > 0)
        return;
    ::sem_post(AsSemaphore(Semaphore));
}

bool FPlatformNamedEvent::IsSet() const
{
    // Reads the count without taking from it, so asking does not change the event.
    int Value = 0;
    return ::sem_getvalue(AsSemaphore(Semaphore), &Value) == 0 && Value > 0;
}

std::vector<FString> FPlatformNamedEvent::FindByPrefix(const FString& PosixPrefix)
{
    std::vector<FString> Names;
    if (PosixPrefix.empty() || PosixPrefix[0] != '/')
        return Names;
    const FString FilePrefix = "sem." + PosixPrefix.substr(1);
    DIR* Folder = ::opendir(SemaphoreFolder);
    if (!Folder)
        return Names;
    while (const dirent* Entry = ::readdir(Folder))
    {
        const FString Name = Entry->d_name;
        // Prefix /my searches for sem.my; the file sem.my1 loses its first 4 characters and is
        // returned as /my1.
        if (Name.compare(0, FilePrefix.size(), FilePrefix) == 0)
            Names.push_back("/" + Name.substr(4));
    }
    ::closedir(Folder);
    return Names;
}

bool FPlatformNamedEvent::Unlink(const FString& PosixName)
{
    return ::sem_unlink(PosixName.c_str()) == 0;
}
