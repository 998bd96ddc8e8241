// The few calls whose form differs between Embree 3 and Embree 4: the single-ray queries and their
// context argument. Everything else the renderer uses has the same form in both. Any thread.
#pragma once
// The headers of the Embree the build links: 3 unless the build asks for 4 (both can be installed).
#if defined(VELMORA_EMBREE4) || !__has_include(<embree3/rtcore.h>)
#include <embree4/rtcore.h>
#else
#include <embree3/rtcore.h>
#endif

namespace EmbreeShim
{
#if RTC_VERSION_MAJOR >= 4
inline void Intersect1(RTCScene Scene, RTCRayHit& RayHit)
{
    rtcIntersect1(Scene, &RayHit);
}
inline bool Occluded1(RTCScene Scene, RTCRay& Ray)
{
    rtcOccluded1(Scene, &Ray);
    return Ray.tfar < 0.0f;
}
#else
inline void Intersect1(RTCScene Scene, RTCRayHit& RayHit)
{
    RTCIntersectContext Context;
    rtcInitIntersectContext(&Context);
    rtcIntersect1(Scene, &Context, &RayHit);
}
inline bool Occluded1(RTCScene Scene, RTCRay& Ray)
{
    RTCIntersectContext Context;
    rtcInitIntersectContext(&Context);
    rtcOccluded1(Scene, &Context, &Ray);
    // A blocked ray comes back with tfar set to -inf.
    return Ray.tfar < 0.0f;
}
#endif

inline RTCRayHit MakeRayHit(const float Origin[3], const float Direction[3], float TNear, float TFar)
{
    RTCRayHit RayHit;
    RayHit.ray.org_x = Origin[0];
    RayHit.ray.org_y = Origin[1];
    RayHit.ray.org_z = Origin[2];
    RayHit.ray.dir_x = Direction[0];
    RayHit.ray.dir_y = Direction[1];
    RayHit.ray.dir_z = Direction[2];
    RayHit.ray.tnear = TNear;
    RayHit.ray.tfar = TFar;
    RayHit.ray.time = 0.0f;
    RayHit.ray.mask = 0xFFFFFFFFu;
    RayHit.ray.id = 0;
    RayHit.ray.flags = 0;
    RayHit.hit.geomID = RTC_INVALID_GEOMETRY_ID;
    RayHit.hit.primID = RTC_INVALID_GEOMETRY_ID;
    RayHit.hit.instID[0] = RTC_INVALID_GEOMETRY_ID;
    return RayHit;
}

// Calls Function for every primitive whose bounds meet the sphere (Centre, Radius); the function
// returns false to go on. Same form in Embree 3 and 4.
inline void PointQuery(RTCScene Scene, const float Centre[3], float Radius, RTCPointQueryFunction Function,
                       void* UserPtr)
{
    RTCPointQuery Query;
    Query.x = Centre[0];
    Query.y = Centre[1];
    Query.z = Centre[2];
    Query.radius = Radius;
    Query.time = 0.0f;
    RTCPointQueryContext Context;
    rtcInitPointQueryContext(&Context);
    rtcPointQuery(Scene, &Query, &Context, Function, UserPtr);
}
} // namespace EmbreeShim
