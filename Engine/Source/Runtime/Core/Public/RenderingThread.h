// The rendering thread: commands enqueued from any thread run there one at a time in the order they
// were enqueued. Without a rendering thread, or when enqueued on it, a command runs inline on the
// caller.
#pragma once
#include "CoreTypes.h"
#include "Rendering/RHICommandListImmediate.h"
#include "Templates/Function.h"
#include <memory>
#include <type_traits>
#include <utility>

// Game thread. Starting twice does nothing; Stop runs the commands still queued, then joins.
void StartRenderingThread();
void StopRenderingThread();
// Any thread.
bool IsRenderingThreadRunning();

// Any thread. Name labels the command for readers; it does not change behaviour.
void EnqueueRenderCommand(const char* Name, TFunction<void(FRHICommandListImmediate&)> Command);

// Waits until every command enqueued before the call has run. On the rendering thread itself it
// returns at once, since waiting there could never end. Any thread.
void FlushRenderingCommands();

namespace Velmora::Detail
{
struct FRenderCommandEnqueuer
{
    const char* Name;

    // Accepts lambdas taking FRHICommandListImmediate& or nothing; move-only lambdas are shared so
    // they fit the copyable command wrapper.
    template <typename LambdaType> void operator()(LambdaType&& Lambda) const
    {
        auto Shared = std::make_shared<std::decay_t<LambdaType>>(std::forward<LambdaType>(Lambda));
        EnqueueRenderCommand(
            Name,
            [Shared](FRHICommandListImmediate& RHICmdList)
            {
                if constexpr (std::is_invocable_v<std::decay_t<LambdaType>&, FRHICommandListImmediate&>)
                    (*Shared)(RHICmdList);
                else
                    (*Shared)();
            });
    }
};
} // namespace Velmora::Detail

// ENQUEUE_RENDER_COMMAND(Name)([](FRHICommandListImmediate& RHICmdList) { ... });
#define ENQUEUE_RENDER_COMMAND(Type)                                                                         \
    ::Velmora::Detail::FRenderCommandEnqueuer                                                                \
    {                                                                                                        \
#Type                                                                                                \
    }

// Marks a point in the command stream; complete once the rendering thread has run every command
// enqueued before BeginFence. A fence never begun counts as complete. Game thread.
class FRenderCommandFence
{
public:
    void BeginFence();
    bool IsFenceComplete() const;
    // With bProcessGameThreadTasks the game-thread queue keeps draining while waiting, for commands
    // that wait on game-thread work themselves.
    void Wait(bool bProcessGameThreadTasks = false) const;

private:
    uint64 CommandIndex = 0;
};

// Ends each game-thread frame: begins a fence behind the frame's commands and waits for the fence of
// the frame before. The rendering thread is then never more than one frame behind, so a run of frames
// takes as long as its frames render and its end has no backlog to drain. Game thread.
class FFrameEndSync
{
public:
    // Waits with the game-thread queue draining, for commands that wait on game-thread work.
    void Sync();

private:
    FRenderCommandFence Fences[2];
    int32 FrameIndex = 0;
};
