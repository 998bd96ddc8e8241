// Holds an FCriticalSection for the lifetime of a scope. Any thread.
#pragma once
#include "HAL/CriticalSection.h"

class FScopeLock
{
public:
    explicit FScopeLock(FCriticalSection* InSynchObject) : SynchObject(InSynchObject) { SynchObject->Lock(); }
    ~FScopeLock() { SynchObject->Unlock(); }
    FScopeLock(const FScopeLock&) = delete;
    FScopeLock& operator=(const FScopeLock&) = delete;

private:
    FCriticalSection* SynchObject;
};
