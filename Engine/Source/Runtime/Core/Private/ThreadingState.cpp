#include "ThreadingState.h"

#include "Async/QueuedThreadPool.h"
#include "HAL/Runnable.h"
#include "HAL/RunnableThread.h"

FCoreThreadingState::FCoreThreadingState() : GameThreadId(std::this_thread::get_id()) {}

FCoreThreadingState::~FCoreThreadingState()
{
    Velmora::Detail::StopRenderingThread(Rendering);
    Velmora::Detail::ShutdownTaskGraph(*this);
}

FCoreThreadingState& GetCoreThreadingState()
{
    static FCoreThreadingState State;
    return State;
}

namespace
{
// Builds the state during static initialisation, on the thread that loads the program.
[[maybe_unused]] const bool bStateBuiltAtLoad = (GetCoreThreadingState(), true);
} // namespace
