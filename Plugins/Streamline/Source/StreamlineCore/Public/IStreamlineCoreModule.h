// Stand-in for the vendor's frame-generation and latency plugin: what the export's viewport isolation
// asks of it. No GPU here, so there are no pending inputs to drain; the suspend answers from
// r.Velmora.Streamline.DrainSucceeds, so a failing drain can be reproduced. Game thread.
#pragma once
#include "CoreTypes.h"
#include "Modules/ModuleInterface.h"

class IStreamlineCoreModule : public IModuleInterface
{
public:
    // Drains the plugin's pending inputs and releases its frame-generation resources for off-screen
    // rendering; true once both are done. Enqueues "StreamlineSuspendForOfflineRendering" and waits
    // for it.
    virtual bool SuspendForOfflineRendering() = 0;
    // Ends a suspension (also one whose drain failed). Enqueues "StreamlineResumeAfterOfflineRendering".
    virtual void ResumeAfterOfflineRendering() = 0;
    // Calls so far, for the callers' own accounting.
    virtual int32 GetSuspendCount() const = 0;
    virtual int32 GetResumeCount() const = 0;
    virtual bool IsSuspended() const = 0;
};
