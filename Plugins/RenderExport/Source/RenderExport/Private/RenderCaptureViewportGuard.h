// The viewport-isolation lease a capture holds while it runs. Without a desktop viewport stack to
// isolate, the lease is ready when acquired and released at once; the periphery fills it in.
#pragma once
#include "CoreTypes.h"
#include "Tickable.h"
#include "UObject/Object.h"

class URenderCaptureViewportGuard : public UObject
{
    VELMORA_CLASS(URenderCaptureViewportGuard, UObject)

    static URenderCaptureViewportGuard* Acquire();
    bool IsReady() const { return !bReleased; }
    bool IsReleased() const { return bReleased; }
    void Release(bool bImmediate);
    static bool IsViewportIsolated();

private:
    bool bReleased = false;
};
