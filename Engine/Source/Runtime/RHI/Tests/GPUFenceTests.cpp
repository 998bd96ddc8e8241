/*
 * Follows one fence from unsignalled through a write on the rendering thread to signalled, then
 * through a clear and a wait.
 */
#include "RHI.h"

#include "RHITestHelpers.h"

#include "HAL/Event.h"

#include <gtest/gtest.h>

TEST(RHIGPUFence, SignalledOnceTheRenderingThreadExecutedItsWriteAndClearedForReuse)
{
    FScopedRenderingThread Rendering;
    FGPUFenceRHIRef Fence = RHICreateGPUFence("RenderExportMarkGPU");
    EXPECT_FALSE(Fence->Poll());

    FEvent Gate(true);
    // Blocks the rendering thread so the write queued next cannot run before the poll below;
    // without the gate, that poll would race with it.
    ENQUEUE_RENDER_COMMAND(HoldRenderingThread)([&Gate] { Gate.Wait(); });
    ENQUEUE_RENDER_COMMAND(RenderExportMarkGPU)
    ([Fence](FRHICommandListImmediate& RHICmdList) { RHICmdList.WriteGPUFence(Fence.get()); });
    EXPECT_FALSE(Fence->Poll(FRHIGPUMask::All()));
    Gate.Trigger();
    // Gate is captured by reference, so its command must finish before this scope ends.
    FlushRenderingCommands();
    EXPECT_TRUE(Fence->Poll(FRHIGPUMask::All()));

    Fence->Clear();
    EXPECT_FALSE(Fence->Poll());
    // Nothing is queued on the device, so waiting on a cleared fence returns at once and changes nothing.
    RunOnRenderingThread([Fence](FRHICommandListImmediate& RHICmdList)
                         { Fence->Wait(RHICmdList, FRHIGPUMask::All()); });
    EXPECT_FALSE(Fence->Poll());
}
