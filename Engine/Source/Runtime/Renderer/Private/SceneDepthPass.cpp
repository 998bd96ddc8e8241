/*
 * Fills a float image with view-space depth by casting one ray through the centre of each pixel.
 * The rays go against the shared top-level scene, or against a temporary one holding just the
 * requested primitives, which is released once all rows are done. Both reuse the mesh scenes that
 * FSceneAccel has built. Materials are not consulted, so masked and translucent surfaces write
 * depth like opaque ones.
 */
#include "SceneDepthPass.h"

#include "CameraRays.h"
#include "Scene.h"
#include "SceneAccel.h"

#include "Async/ParallelFor.h"

#include <algorithm>

namespace
{
// A top-level scene over the chosen primitives' local scenes: a show-only pass must not see the rest,
// and a handful of instances builds in microseconds.
RTCScene BuildShowOnlyScene(const FSceneAccel& Accel, const std::vector<FPrimitiveId>& ShowOnly)
{
    RTCScene Top = rtcNewScene(Accel.Device);
    std::vector<FPrimitiveId> Ids = ShowOnly;
    // Sorting brings repeated ids together for unique, so a primitive listed twice is instanced
    // once.
    std::sort(Ids.begin(), Ids.end());
    Ids.erase(std::unique(Ids.begin(), Ids.end()), Ids.end());
    for (const FPrimitiveId Id : Ids)
    {
        const auto It = Accel.Primitives.find(Id);
        // Unknown ids, hidden primitives and those without a built mesh are left out; if none
        // remain, the scene is empty and each pixel keeps SceneDepthNoHit.
        if (It == Accel.Primitives.end() || !It->second->bVisible || !It->second->MeshScene)
        {
            continue;
        }
        const FPrimitiveData& Data = *It->second;
        RTCGeometry Instance = rtcNewGeometry(Accel.Device, RTC_GEOMETRY_TYPE_INSTANCE);
        rtcSetGeometryInstancedScene(Instance, Data.MeshScene);
        rtcSetGeometryTransform(Instance, 0, RTC_FORMAT_FLOAT3X4_ROW_MAJOR, &Data.ToWorld[0][0]);
        rtcCommitGeometry(Instance);
        rtcAttachGeometry(Top, Instance);
        // Top keeps its own reference, so releasing Top later frees the instance too.
        rtcReleaseGeometry(Instance);
    }
    rtcCommitScene(Top);
    return Top;
}
} // namespace

void RenderSceneDepth(FScene& Scene, const FSceneView& View, const std::vector<FPrimitiveId>* ShowOnly,
                      std::vector<float>& OutDepth)
{
    const int32 Width = std::max(View.UnscaledViewRect.Width(), 0);
    const int32 Height = std::max(View.UnscaledViewRect.Height(), 0);
    OutDepth.assign(static_cast<size_t>(Width) * static_cast<size_t>(Height), SceneDepthNoHit);
    if (Width == 0 || Height == 0)
    {
        return;
    }
    // Must come before BuildShowOnlyScene, which reads the MeshScene and ToWorld values that
    // FSceneAccel::Commit fills in.
    const FSceneAccel& Accel = Scene.PrepareForRendering();
    RTCScene Target = ShowOnly ? BuildShowOnlyScene(Accel, *ShowOnly) : Accel.TopScene;
    const FCameraRays Rays(View);
    const float Origin[3] = {Rays.Origin.X, Rays.Origin.Y, Rays.Origin.Z};
    ParallelFor("SceneDepthPass.Rows", Height, 4,
                [&](int32 Y)
                {
                    // Each task writes only its own row, so the workers need no lock.
                    float* Row = OutDepth.data() + static_cast<size_t>(Y) * static_cast<size_t>(Width);
                    for (int32 X = 0; X < Width; ++X)
                    {
                        const FVector3f Dir = Rays.Direction(X + 0.5, Y + 0.5);
                        const float Direction[3] = {Dir.X, Dir.Y, Dir.Z};
                        RTCRayHit RayHit = EmbreeShim::MakeRayHit(Origin, Direction, 0.0f, SceneDepthNoHit);
                        EmbreeShim::Intersect1(Target, RayHit);
                        if (RayHit.hit.geomID != RTC_INVALID_GEOMETRY_ID)
                        {
                            // Scene depth is the view-space Z, not the distance along the ray.
                            Row[X] = RayHit.ray.tfar * (Dir | Rays.Forward);
                        }
                    }
                });
    if (ShowOnly)
    {
        rtcReleaseScene(Target);
    }
}
