// Work that runs on a thread of its own through FRunnableThread. The hooks run on that thread
// except Stop, which any thread may call to ask Run to return.
#pragma once
#include "CoreTypes.h"

class FSingleThreadRunnable;

class FRunnable
{
public:
    // Returns false to skip Run and Exit.
    virtual bool Init() { return true; }
    virtual uint32 Run() = 0;
    virtual void Stop() {}
    virtual void Exit() {}
    // For single-threaded builds; this engine always runs threads, so nobody ticks it.
    virtual FSingleThreadRunnable* GetSingleThreadInterface() { return nullptr; }
    virtual ~FRunnable() = default;
};
