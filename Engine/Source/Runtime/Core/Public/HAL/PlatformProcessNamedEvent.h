// A manual-reset event other processes open by name, on a POSIX named semaphore: set means the
// count is above zero, and an opener that takes the count gives it back. Any thread.
#pragma once
#include "CoreTypes.h"

#include <memory>
#include <vector>

class FPlatformNamedEvent
{
public:
    // Creates a new, unset event; PosixName starts with "/" and holds no other "/". Null when the
    // name exists already or cannot be created; OutErrno then holds the system error.
    static std::unique_ptr<FPlatformNamedEvent> Create(const FString& PosixName, int32& OutErrno);
    // Closes and removes the name; processes that opened it keep their handle.
    ~FPlatformNamedEvent();
    FPlatformNamedEvent(const FPlatformNamedEvent&) = delete;
    FPlatformNamedEvent& operator=(const FPlatformNamedEvent&) = delete;

    // Sets the event; setting a set event leaves it set.
    void Set();
    bool IsSet() const;
    const FString& GetPosixName() const { return PosixName; }

    // Names (with the leading "/") of the named semaphores that exist now and begin with
    // PosixPrefix ("/" included).
    static std::vector<FString> FindByPrefix(const FString& PosixPrefix);
    // Removes a name; true when it existed.
    static bool Unlink(const FString& PosixName);

private:
    FPlatformNamedEvent(void* InSemaphore, FString InPosixName);

    void* Semaphore;
    FString PosixName;
};
