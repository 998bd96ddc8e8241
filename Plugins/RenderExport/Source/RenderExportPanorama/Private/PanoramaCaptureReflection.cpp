// Reflection of the panorama progress record, the orchestrator and the WebP handle in the
// "/Script/RenderExport" package.
#include "PanoramaCaptureTypes.h"
#include "RenderCaptureSession.h"
#include "RenderCaptureViewportGuard.h"

#include "UObject/ReflectionBuilder.h"

namespace
{
// Ties name strings to member pointers, one registration block per type. The progress record
// exposes its counters read-only, so scripts can look but not write. The orchestrator and the
// handle offer the same cancel and status functions, and the handle adds two assignable events on
// top. The object references run from the handle to its orchestrator and from there to the current
// session and viewport guard. Renaming a C++ member breaks the build here, while editing a string
// changes just the registered name.
constexpr EFunctionFlags Member =
    EFunctionFlags::Public | EFunctionFlags::Native | EFunctionFlags::ScriptCallable;
// Adds Pure and Const to Member, for queries that report state without changing it.
constexpr EFunctionFlags PureConst = Member | EFunctionFlags::Pure | EFunctionFlags::Const;
} // namespace

VELMORA_REGISTER_STRUCT(FPanoramaCaptureProgress, "RenderExport")
{
    using P = FPanoramaCaptureProgress;
    constexpr EPropertyFlags RO = EPropertyFlags::Public | EPropertyFlags::ReadOnly;
    Struct.Property("Phase", &P::Phase, RO)
        .Property("FaceIndex", &P::FaceIndex, RO)
        .Property("FaceCount", &P::FaceCount, RO)
        .Property("TileIndex", &P::TileIndex, RO)
        .Property("TileCount", &P::TileCount, RO)
        .Property("Frame", &P::Frame, RO)
        .Property("FrameTarget", &P::FrameTarget, RO)
        .Property("CompletedWork", &P::CompletedWork, RO)
        .Property("RemainingWork", &P::RemainingWork, RO)
        .Property("bAdaptiveSampling", &P::bAdaptiveSampling, RO)
        .Property("PathTraceTime", &P::PathTraceTime, RO);
}

VELMORA_REGISTER_CLASS(UPanoramaCaptureOrchestrator, "RenderExport")
{
    Class.Property("WorldContextObject", &UPanoramaCaptureOrchestrator::WorldContextObject);
    Class.Property("ViewportGuard", &UPanoramaCaptureOrchestrator::ViewportGuard);
    Class.Property("CurrentSession", &UPanoramaCaptureOrchestrator::CurrentSession);
    // The flags are written out because Member would also add Native.
    Class.Function("Cancel", &UPanoramaCaptureOrchestrator::Cancel,
                   EFunctionFlags::Public | EFunctionFlags::ScriptCallable);
    // Registered with its parameter name and no explicit flags, so unlike Cancel it is not marked
    // script callable here.
    Class.Function("HandleFaceProgress", &UPanoramaCaptureOrchestrator::HandleFaceProgress, {"Progress"});
    Class.Function("IsRunning", &UPanoramaCaptureOrchestrator::IsRunning, PureConst);
    Class.Function("GetLastError", &UPanoramaCaptureOrchestrator::GetLastError, PureConst);
    Class.Function("GetFailureReasonCode", &UPanoramaCaptureOrchestrator::GetFailureReasonCode, PureConst);
}

VELMORA_REGISTER_CLASS(UPanoramaWebPCaptureHandle, "RenderExport")
{
    // Both events carry Assignable so that handlers can be bound to them; the progress fields
    // carry ReadOnly instead.
    Class.Property("OnPanoramaWebPCompleted", &UPanoramaWebPCaptureHandle::OnPanoramaWebPCompleted,
                   EPropertyFlags::Public | EPropertyFlags::Assignable);
    Class.Property("OnPanoramaProgress", &UPanoramaWebPCaptureHandle::OnPanoramaProgress,
                   EPropertyFlags::Public | EPropertyFlags::Assignable);
    Class.Property("Orchestrator", &UPanoramaWebPCaptureHandle::Orchestrator);
    Class.Function("Cancel", &UPanoramaWebPCaptureHandle::Cancel,
                   EFunctionFlags::Public | EFunctionFlags::ScriptCallable);
    Class.Function("IsRunning", &UPanoramaWebPCaptureHandle::IsRunning, PureConst);
    Class.Function("GetLastError", &UPanoramaWebPCaptureHandle::GetLastError, PureConst);
    Class.Function("GetFailureReasonCode", &UPanoramaWebPCaptureHandle::GetFailureReasonCode, PureConst);
}
