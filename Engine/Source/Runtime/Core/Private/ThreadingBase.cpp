/*
 * Tells which role the calling thread has by comparing its id with those in the shared threading
 * state; the game thread counts as the rendering thread while no rendering thread id is set.
 */
#include "ThreadingBase.h"

#include "ThreadingState.h"

bool IsInGameThread()
{
    return GetCoreThreadingState().GameThreadId.load() == std::this_thread::get_id();
}

void SetCurrentThreadAsGameThread()
{
    GetCoreThreadingState().GameThreadId.store(std::this_thread::get_id());
}

bool IsInActualRenderingThread()
{
    return GetCoreThreadingState().Rendering.ThreadId.load() == std::this_thread::get_id();
}

bool IsInRenderingThread()
{
    if (IsInActualRenderingThread())
        return true;
    return GetCoreThreadingState().Rendering.ThreadId.load() == std::thread::id() && IsInGameThread();
}
