/*
 * Suspending and resuming each enqueue a named render command and flush before returning, so work
 * queued earlier on the rendering thread has run by then. The outcome of a suspend is read from a
 * console variable on the game thread, carried into the command and read back after the flush. Two
 * counters and a flag, all touched outside the commands, record the calls and the current state.
 */
#include "IStreamlineCoreModule.h"

#include "HAL/ConsoleAutoObjects.h"
#include "Modules/ModuleManager.h"
#include "RenderingThread.h"

#include <atomic>

namespace
{
TAutoConsoleVariable<int32> CVarDLSSGEnable("r.Streamline.DLSSG.Enable", 0,
                                            "Frame generation on or off (stand-in).");
TAutoConsoleVariable<int32> CVarDLSSGRetain("r.Streamline.DLSSG.RetainResourcesWhenOff", 0,
                                            "Keep frame-generation resources while it is off (stand-in).");
TAutoConsoleVariable<int32> CVarDLSSGFrames("r.Streamline.DLSSG.FramesToGenerate", 1,
                                            "Frames generated per rendered frame (stand-in).");
TAutoConsoleVariable<int32> CVarReflexEnable("t.Streamline.Reflex.Enable", 0,
                                             "Latency reduction on or off (stand-in).");
TAutoConsoleVariable<int32> CVarReflexMode("t.Streamline.Reflex.Mode", 1,
                                           "Latency reduction mode (stand-in).");
TAutoConsoleVariable<int32> CVarDrainSucceeds(
    "r.Velmora.Streamline.DrainSucceeds", 1,
    "Stand-in: 1 = suspending for off-screen rendering drains at once; 0 = the drain fails (tests).");

class FStreamlineCoreModule final : public IStreamlineCoreModule
{
public:
    bool SuspendForOfflineRendering() override
    {
        ++SuspendCount;
        // The command holds its own share of this flag, so the lambda never refers to this stack
        // frame.
        auto Drained = std::make_shared<std::atomic<bool>>(false);
        const bool bSucceeds = CVarDrainSucceeds.GetValueOnGameThread() != 0;
        ENQUEUE_RENDER_COMMAND(StreamlineSuspendForOfflineRendering)
        ([Drained, bSucceeds] { *Drained = bSucceeds; });
        // The flush has to precede the load below: until the command has run, the flag is still
        // false and a successful drain would be reported as failed.
        FlushRenderingCommands();
        // Set whatever the drain returned, so a caller that gets false must still resume to clear
        // it.
        bSuspended = true;
        return Drained->load();
    }
    void ResumeAfterOfflineRendering() override
    {
        ++ResumeCount;
        ENQUEUE_RENDER_COMMAND(StreamlineResumeAfterOfflineRendering)([] {});
        FlushRenderingCommands();
        bSuspended = false;
    }
    int32 GetSuspendCount() const override { return SuspendCount; }
    int32 GetResumeCount() const override { return ResumeCount; }
    bool IsSuspended() const override { return bSuspended; }

private:
    int32 SuspendCount = 0;
    int32 ResumeCount = 0;
    bool bSuspended = false;
};
} // namespace

IMPLEMENT_MODULE(FStreamlineCoreModule, StreamlineCore);
