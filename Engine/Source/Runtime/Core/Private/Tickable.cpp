/*
 * Keeps a list of tickable objects and ticks them in order of registration. Constructors add an
 * object's address and the destructor removes it, under TickableMutex. TickObjects releases that
 * lock around its calls into the objects, so a tick may create or destroy tickables.
 */
#include "Tickable.h"

#include "ThreadingState.h"

#include <algorithm>

namespace
{
void Register(FTickableGameObject* Object)
{
    FCoreThreadingState& State = GetCoreThreadingState();
    std::lock_guard Lock(State.TickableMutex);
    State.Tickables.push_back(Object);
}
} // namespace

FTickableGameObject::FTickableGameObject()
{
    Register(this);
}

FTickableGameObject::FTickableGameObject(const FTickableGameObject&)
{
    // A copy has its own address and so needs its own entry.
    Register(this);
}

FTickableGameObject::~FTickableGameObject()
{
    FCoreThreadingState& State = GetCoreThreadingState();
    std::lock_guard Lock(State.TickableMutex);
    auto Found = std::find(State.Tickables.begin(), State.Tickables.end(), this);
    if (Found == State.Tickables.end())
        return;
    if (State.bTickingObjects)
        *Found = nullptr; // the running pass indexes the list; it compacts afterwards
    else
        State.Tickables.erase(Found);
}

void FTickableGameObject::TickObjects(float DeltaSeconds, bool bIsPaused)
{
    FCoreThreadingState& State = GetCoreThreadingState();
    size_t Count;
    {
        std::lock_guard Lock(State.TickableMutex);
        if (State.bTickingObjects)
            return; // a tickable that ticks the objects again would tick itself recursively
        State.bTickingObjects = true;
        // Objects registered during the pass land beyond Count and wait for the next one.
        Count = State.Tickables.size();
    }

    for (size_t Index = 0; Index < Count; ++Index)
    {
        FTickableGameObject* Object;
        {
            std::lock_guard Lock(State.TickableMutex);
            // Read afresh under the lock, since an earlier tick may have nulled this entry or made
            // the vector reallocate.
            Object = State.Tickables[Index];
        }
        if (Object == nullptr)
            continue;
        const ETickableTickType TickType = Object->GetTickableTickType();
        if (TickType == ETickableTickType::Never)
            continue;
        if (bIsPaused && !Object->IsTickableWhenPaused())
            continue;
        if (TickType == ETickableTickType::Conditional && !Object->IsTickable())
            continue;
        Object->Tick(DeltaSeconds);
    }

    std::lock_guard Lock(State.TickableMutex);
    // Removing nulls and clearing the flag under one lock leaves no gap in which a destructor
    // could add another null.
    std::erase(State.Tickables, nullptr);
    State.bTickingObjects = false;
}
