// The ray context the generators cast with: the library's query context first, then what the
// scene's hit filter reads and writes. The shared shim gives the library headers and the
// context-free calls; the context-taking cast lives here until the shim offers it.
#pragma once
#include "CoreTypes.h"
#include "EmbreeShim.h"

struct FMeshRayContext
{
#if RTC_VERSION_MAJOR >= 4
    RTCRayQueryContext Base;
#else
    RTCIntersectContext Base;
#endif
    // Triangle the filter rejects, or -1.
    int32 SkipTriangle = -1;
    // Two-sided flag of the last candidate the filter saw, or -1 before any.
    int32 HitTwoSided = -1;

    FMeshRayContext()
    {
#if RTC_VERSION_MAJOR >= 4
        rtcInitRayQueryContext(&Base);
#else
        rtcInitIntersectContext(&Base);
#endif
    }

    static FMeshRayContext* FromFilter(const RTCFilterFunctionNArguments* Args)
    {
        return reinterpret_cast<FMeshRayContext*>(Args->context);
    }
};
static_assert(offsetof(FMeshRayContext, Base) == 0, "the library hands back the address of Base");

inline void IntersectWithContext(RTCScene Scene, FMeshRayContext& Context, RTCRayHit& RayHit)
{
#if RTC_VERSION_MAJOR >= 4
    RTCIntersectArguments Arguments;
    rtcInitIntersectArguments(&Arguments);
    Arguments.context = &Context.Base;
    rtcIntersect1(Scene, &RayHit, &Arguments);
#else
    rtcIntersect1(Scene, &Context.Base, &RayHit);
#endif
}
