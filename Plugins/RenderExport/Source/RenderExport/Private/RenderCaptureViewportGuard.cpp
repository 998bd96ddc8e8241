/*
 * Keeps one file-wide count of outstanding leases and exposes the lease object to script. Acquire
 * raises the count, the first Release on a guard lowers it, and IsViewportIsolated reports whether
 * the count is above zero, so each Acquire needs its own Release before isolation ends.
 */
#include "RenderCaptureViewportGuard.h"

#include "UObject/ObjectGlobals.h"
#include "UObject/ReflectionBuilder.h"

namespace
{
int32 LiveLeases = 0;
}

VELMORA_REGISTER_CLASS(URenderCaptureViewportGuard, "RenderExport")
{
    constexpr EFunctionFlags Static =
        EFunctionFlags::Public | EFunctionFlags::Static | EFunctionFlags::Native | EFunctionFlags::ScriptCallable;
    Class.Function("Acquire", &URenderCaptureViewportGuard::Acquire, Static);
    Class.Function("IsReady", &URenderCaptureViewportGuard::IsReady, EFunctionFlags::Public | EFunctionFlags::ScriptCallable);
    Class.Function("IsReleased", &URenderCaptureViewportGuard::IsReleased,
                   EFunctionFlags::Public | EFunctionFlags::ScriptCallable);
    Class.Function("IsViewportIsolated", &URenderCaptureViewportGuard::IsViewportIsolated, Static);
    Class.Function("Release", &URenderCaptureViewportGuard::Release, {"bImmediate"},
                   EFunctionFlags::Public | EFunctionFlags::ScriptCallable)
        .Default("bImmediate", "false");
}

URenderCaptureViewportGuard* URenderCaptureViewportGuard::Acquire()
{
    URenderCaptureViewportGuard* Guard = NewObject<URenderCaptureViewportGuard>(GetTransientPackage());
    ++LiveLeases;
    return Guard;
}

void URenderCaptureViewportGuard::Release(bool /*bImmediate*/)
{
    // The flag makes repeated calls harmless to the count: with two guards live, releasing the
    // first one twice leaves 1, and the viewport still reads as isolated.
    if (!bReleased)
    {
        bReleased = true;
        --LiveLeases;
    }
}

bool URenderCaptureViewportGuard::IsViewportIsolated() { return LiveLeases > 0; }
