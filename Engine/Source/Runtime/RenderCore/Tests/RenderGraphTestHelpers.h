// Helpers of the render-graph tests: running a body on the rendering thread and pinning a console variable.
#pragma once
#include "HAL/IConsoleManager.h"
#include "RenderingThread.h"

#include <gtest/gtest.h>

#include <utility>

// The flush waits until the body has run, which is what lets callers capture their locals by
// reference.
template <typename BodyType> void RunOnRenderingThread(BodyType&& Body)
{
    ENQUEUE_RENDER_COMMAND(RenderGraphTestBody)(std::forward<BodyType>(Body));
    FlushRenderingCommands();
}

// Declare it before other locals: destruction runs in reverse, so the thread stops only after they
// are gone.
struct FScopedRenderingThread
{
    FScopedRenderingThread() { StartRenderingThread(); }
    ~FScopedRenderingThread() { StopRenderingThread(); }
};

class FScopedConsoleInt
{
public:
    FScopedConsoleInt(const char* Name, int32 Value)
        : Variable(IConsoleManager::Get().FindConsoleVariable(Name))
    {
        // A missing variable fails the test without stopping it; the null pointer then makes the
        // destructor skip the restore.
        if (Variable == nullptr)
        {
            ADD_FAILURE() << "no console variable " << Name;
            return;
        }
        Previous = Variable->GetInt();
        Variable->Set(Value, ECVF_SetByCode);
    }
    ~FScopedConsoleInt()
    {
        if (Variable != nullptr)
            Variable->Set(Previous, ECVF_SetByCode);
    }

private:
    IConsoleVariable* Variable;
    int32 Previous = 0;
};
