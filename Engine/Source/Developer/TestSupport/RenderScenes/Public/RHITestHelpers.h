// Helpers of the RHI and render-graph tests: running a body on the rendering thread and pinning a console
// variable.
#pragma once
#include "HAL/IConsoleManager.h"
#include "RenderingThread.h"
#include "RHICommandList.h"

#include <gtest/gtest.h>

#include <utility>

// Runs Body with the immediate command list on the rendering thread (inline on the caller when none
// runs) and waits until it has run.
template <typename BodyType> void RunOnRenderingThread(BodyType&& Body)
{
    ENQUEUE_RENDER_COMMAND(RHITestBody)(std::forward<BodyType>(Body));
    FlushRenderingCommands();
}

// Starts the rendering thread for one test and stops it again.
struct FScopedRenderingThread
{
    FScopedRenderingThread() { StartRenderingThread(); }
    ~FScopedRenderingThread() { StopRenderingThread(); }
};

// Sets an integer console variable for one scope and puts the former value back.
class FScopedConsoleInt
{
public:
    FScopedConsoleInt(const char* Name, int32 Value)
        : Variable(IConsoleManager::Get().FindConsoleVariable(Name))
    {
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
