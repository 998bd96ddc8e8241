// Embree bookkeeping and the two ray queries every technique uses.
#include "SceneAccel.h"

#include "Math/Matrix.h"
#include "RendererLog.h"
#include "Sampling.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{

// Installed on the device by the constructor. It only logs, so a failed Embree call still returns
// to its caller, which has to cope with a null result itself.
void OnEmbreeError(void* /*UserPtr*/, RTCError Code, const char* Message)
{
    UE_LOG(LogRenderer, Error, "Embree error %d: %s", static_cast<int32>(Code), Message ? Message : "");
}

// Multiplies in column form, row of M by N, which matches how Commit lays out NormalToWorld. The
// result is not unit length under scaling, so callers normalize it.
FVector3f TransformNormal(const float M[3][3], const FVector3f& N)
{
    return {M[0][0] * N.X + M[0][1] * N.Y + M[0][2] * N.Z, M[1][0] * N.X + M[1][1] * N.Y + M[1][2] * N.Z,
            M[2][0] * N.X + M[2][1] * N.Y + M[2][2] * N.Z};
}

FVector3f ToFloat(const FVector& V)
{
    return FVector3f(V);
}

// The material's opacity at a hit, texture alpha included.
float SurfaceOpacity(const FRenderMaterial& Material, const FVector2f& UV)
{
    // The factors multiply without a clamp: opacity 0.5, base alpha 0.8 and texture alpha 0.5 give
    // 0.2. Visibility clamps the product itself before using it as a fraction.
    float Opacity = Material.Opacity * Material.BaseColor.A;
    if (Material.BaseColorTexture)
        Opacity *= Material.BaseColorTexture->Sample(UV.X, UV.Y).A;
    return Opacity;
}

struct FHitLocal
{
    const FPrimitiveData* Primitive = nullptr;
    uint32 Triangle = 0;
    float U = 0.0f, V = 0.0f;
};

// The primitive, triangle and barycentrics of an Embree hit on an instance.
FHitLocal MakeHitLocal(const RTCRayHit& RayHit, const std::vector<FPrimitiveData*>& InstanceToPrimitive)
{
    FHitLocal Local;
    // Instancing is one level deep, so instID[0] is the id that rtcAttachGeometry returned in
    // Commit. There is no bounds or miss check here; call this only after geomID has shown a hit.
    Local.Primitive = InstanceToPrimitive[RayHit.hit.instID[0]];
    Local.Triangle = RayHit.hit.primID;
    Local.U = RayHit.hit.u;
    Local.V = RayHit.hit.v;
    return Local;
}

FVector2f HitUV(const FHitLocal& Local)
{
    const FPrimitiveData& P = *Local.Primitive;
    // A mesh without UVs falls back to the raw barycentrics, so a texture lookup still gets
    // defined coordinates.
    if (P.UVs.empty())
        return {Local.U, Local.V};
    const uint32* Tri = &P.Indices[Local.Triangle * 3];
    // U weighs the second corner and V the third, leaving W for the first. With U = 0.25 and V =
    // 0.25 the first corner counts for 0.5.
    const float W = 1.0f - Local.U - Local.V;
    const FVector2f& A = P.UVs[Tri[0]];
    const FVector2f& B = P.UVs[Tri[1]];
    const FVector2f& C = P.UVs[Tri[2]];
    return {A.X * W + B.X * Local.U + C.X * Local.V, A.Y * W + B.Y * Local.U + C.Y * Local.V};
}
} // namespace

FSceneAccel::FSceneAccel()
{
    Device = rtcNewDevice(nullptr);
    if (!Device)
    {
        // With no device to ask, the error code is read through a null device. TopScene stays null
        // from here on, and Commit, Trace and Visibility each test it before touching Embree.
        UE_LOG(LogRenderer, Error, "Embree device could not be created (error %d); the scene renders empty",
               static_cast<int32>(rtcGetDeviceError(nullptr)));
        return;
    }
    rtcSetDeviceErrorFunction(Device, OnEmbreeError, nullptr);
    TopScene = rtcNewScene(Device);
}

FSceneAccel::~FSceneAccel()
{
    // A primitive that was never committed has neither handle, hence the null checks. The device
    // goes last, after the scenes and geometries made from it.
    for (auto& [Id, Data] : Primitives)
    {
        if (Data->Instance)
            rtcReleaseGeometry(Data->Instance);
        if (Data->MeshScene)
            rtcReleaseScene(Data->MeshScene);
    }
    if (TopScene)
        rtcReleaseScene(TopScene);
    if (Device)
        rtcReleaseDevice(Device);
}

void FSceneAccel::Commit()
{
    // Does nothing unless a flag was raised. Whoever moves, hides or adds a primitive must set
    // bTopSceneDirty as well as bNeedsInstanceCommit, because the instance flag alone neither gets
    // past this test nor rebuilds the top level.
    if ((!bTopSceneDirty && !bShadowModeDirty) || !TopScene)
        return;
    // Recomputed from scratch on each pass: it starts true and any visible primitive can clear it.
    // That is why the loop visits primitives whose geometry has not changed.
    bOpaqueShadows = true;
    for (auto& [Id, DataPtr] : Primitives)
    {
        FPrimitiveData& Data = *DataPtr;
        if (!Data.MeshScene)
        {
            // Local-space mesh built once; later moves only change the instance.
            RTCGeometry Mesh = rtcNewGeometry(Device, RTC_GEOMETRY_TYPE_TRIANGLE);
            auto* Vertices = static_cast<float*>(rtcSetNewGeometryBuffer(Mesh, RTC_BUFFER_TYPE_VERTEX, 0,
                                                                         RTC_FORMAT_FLOAT3, 3 * sizeof(float),
                                                                         Data.Positions.size()));
            auto* Triangles =
                static_cast<uint32*>(rtcSetNewGeometryBuffer(Mesh, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3,
                                                             3 * sizeof(uint32), Data.Indices.size() / 3));
            // Embree returns null when a buffer cannot be allocated, and the copy is then skipped.
            if (Vertices && Triangles)
            {
                for (size_t I = 0; I < Data.Positions.size(); ++I)
                {
                    Vertices[I * 3 + 0] = Data.Positions[I].X;
                    Vertices[I * 3 + 1] = Data.Positions[I].Y;
                    Vertices[I * 3 + 2] = Data.Positions[I].Z;
                }
                std::memcpy(Triangles, Data.Indices.data(), Data.Indices.size() * sizeof(uint32));
            }
            rtcCommitGeometry(Mesh);
            Data.MeshScene = rtcNewScene(Device);
            rtcSetSceneBuildQuality(Data.MeshScene, RTC_BUILD_QUALITY_HIGH);
            rtcAttachGeometry(Data.MeshScene, Mesh);
            // The mesh scene holds its own reference after the attach, so the local one can go.
            // The instance handle below is kept instead, since later transform and visibility
            // changes need it.
            rtcReleaseGeometry(Mesh);
            rtcCommitScene(Data.MeshScene);
            ++MeshBuilds;

            Data.Instance = rtcNewGeometry(Device, RTC_GEOMETRY_TYPE_INSTANCE);
            rtcSetGeometryInstancedScene(Data.Instance, Data.MeshScene);
            Data.InstanceId = rtcAttachGeometry(TopScene, Data.Instance);
            // Attach ids index this table directly, so it grows to fit the new id and gaps stay
            // null. The raw pointer holds because each record is owned through a unique_ptr and
            // does not move when the map changes.
            if (Data.InstanceId >= InstanceToPrimitive.size())
                InstanceToPrimitive.resize(Data.InstanceId + 1, nullptr);
            InstanceToPrimitive[Data.InstanceId] = &Data;
            Data.bNeedsInstanceCommit = true;
        }
        if (Data.bNeedsInstanceCommit)
        {
            // Row vectors (p * M) become Embree's column form: ToWorld[j][i] = M[i][j].
            const FMatrix M = Data.LocalToWorld.ToMatrixWithScale();
            for (int32 J = 0; J < 3; ++J)
            {
                for (int32 I = 0; I < 3; ++I)
                    Data.ToWorld[J][I] = static_cast<float>(M.M[I][J]);
                // The fourth column takes the translation, which row-vector matrices keep in their
                // last row, M[3].
                Data.ToWorld[J][3] = static_cast<float>(M.M[3][J]);
            }
            // Normals go through the inverse transpose: n'_j = sum_i n_i * Inverse[j][i].
            const FMatrix Inverse = M.Inverse();
            for (int32 J = 0; J < 3; ++J)
                for (int32 I = 0; I < 3; ++I)
                    Data.NormalToWorld[J][I] = static_cast<float>(Inverse.M[J][I]);
            // Transform and enabled state take effect only through the geometry commit that
            // follows, and the top scene must be committed after that. Reversing the order would
            // leave rays seeing the old placement.
            rtcSetGeometryTransform(Data.Instance, 0, RTC_FORMAT_FLOAT3X4_ROW_MAJOR, &Data.ToWorld[0][0]);
            if (Data.bVisible)
                rtcEnableGeometry(Data.Instance);
            else
                rtcDisableGeometry(Data.Instance);
            rtcCommitGeometry(Data.Instance);
            Data.bNeedsInstanceCommit = false;
        }
        if (Data.bVisible)
        {
            // A primitive that casts no shadow must be skipped by shadow rays, which an any-hit
            // query cannot do, so a single one forces the layered path in Visibility.
            if (!Data.bCastShadow)
                bOpaqueShadows = false;
            for (const FRenderMaterial& Material : Data.Materials)
                if (Material.BlendMode != ERenderBlendMode::Opaque)
                    bOpaqueShadows = false;
        }
    }
    // A change of materials alone reaches this point with only bShadowModeDirty set, and so pays
    // for the loop but not for a top-level build.
    if (bTopSceneDirty)
    {
        rtcCommitScene(TopScene);
        ++TopLevelBuilds;
    }
    bTopSceneDirty = false;
    bShadowModeDirty = false;
}

// Walks the ray surface by surface: each pass asks Embree for the closest hit beyond TNear, and a
// rejected hit resumes just behind itself. A miss, a null scene or 64 rejected layers all return a
// hit with bHit false.
FSurfaceHit FSceneAccel::Trace(const FVector3f& Origin, const FVector3f& Direction, float TMax, ERayKind Kind,
                               FPathSampleStream& Random, uint64& RayCount) const
{
    FSurfaceHit Hit;
    if (!TopScene)
        return Hit;
    const float Org[3] = {Origin.X, Origin.Y, Origin.Z};
    const float Dir[3] = {Direction.X, Direction.Y, Direction.Z};
    float TNear = 0.0f;
    // Bounded so that a stack of coplanar holes cannot loop for ever.
    for (int32 Layer = 0; Layer < 64; ++Layer)
    {
        RTCRayHit RayHit = EmbreeShim::MakeRayHit(Org, Dir, TNear, TMax);
        EmbreeShim::Intersect1(TopScene, RayHit);
        ++RayCount;
        if (RayHit.hit.geomID == RTC_INVALID_GEOMETRY_ID)
            return Hit;
        const float T = RayHit.ray.tfar;
        // Advanced before any test, because each continue below relies on it to avoid finding the
        // same surface again. The relative term takes over past T = 10; at T = 10000 it steps 0.1,
        // where 1e-4 would vanish in float rounding.
        TNear = T + std::max(1e-4f, T * 1e-5f);

        const FHitLocal Local = MakeHitLocal(RayHit, InstanceToPrimitive);
        const FPrimitiveData& Prim = *Local.Primitive;
        const FRenderMaterial& Material = Prim.GetMaterial(Local.Triangle);
        // UVs cost three scattered loads, so only materials that read them get them.
        const bool bNeedsUV = Material.BlendMode != ERenderBlendMode::Opaque || Material.BaseColorTexture;
        // For an opaque, untextured material these are barycentrics, and Hit.UV passes them on, so
        // they must not be read as texture coordinates.
        const FVector2f UV = bNeedsUV ? HitUV(Local) : FVector2f(Local.U, Local.V);

        if (Material.BlendMode == ERenderBlendMode::Masked &&
            SurfaceOpacity(Material, UV) < Material.OpacityMaskClipValue)
            continue;
        // Stochastic transparency: the surface is kept with a probability equal to its opacity, so
        // at 0.3 about 70 percent of rays go through. No weight is needed on the result. Other
        // blend modes draw nothing from the stream.
        if (Material.BlendMode == ERenderBlendMode::Translucent &&
            Random.Next() >= SurfaceOpacity(Material, UV))
            continue;

        // Embree's normal, (v1 - v0) x (v2 - v0) in the instance's local space, saves reloading the
        // three positions.
        const FVector3f LocalNg(RayHit.hit.Ng_x, RayHit.hit.Ng_y, RayHit.hit.Ng_z);
        FVector3f Ng = FastNormalize(TransformNormal(Prim.NormalToWorld, LocalNg));
        const bool bBackFace = (Ng | Direction) > 0.0f;
        // Only camera rays drop the back of a one-sided material; secondary rays hit it and get
        // flipped normals.
        if (bBackFace && Kind == ERayKind::Camera && !Material.bTwoSided)
            continue;
        FVector3f Ns = Ng;
        if (!Prim.CornerNormals.empty())
        {
            const float W = 1.0f - Local.U - Local.V;
            const FVector3f* Corner = &Prim.CornerNormals[static_cast<size_t>(Local.Triangle) * 3];
            const FVector3f Interpolated = Corner[0] * W + Corner[1] * Local.U + Corner[2] * Local.V;
            const FVector3f World = FastNormalize(TransformNormal(Prim.NormalToWorld, Interpolated));
            // The interpolated normal is first turned to the geometric normal's side, so the
            // back-face flip below can negate both and keep them in agreement. If it came out
            // zero, the flat normal stays.
            if (!World.IsZero())
                Ns = (World | Ng) < 0.0f ? -World : World;
        }
        if (bBackFace)
        {
            Ng = -Ng;
            Ns = -Ns;
        }
        Hit.bHit = true;
        Hit.T = T;
        Hit.Position = Origin + Direction * T;
        Hit.GeometricNormal = Ng;
        Hit.ShadingNormal = Ns;
        Hit.UV = UV;
        // Points into the primitive's own material list or at DefaultMaterial, so the hit must not
        // outlive a change to that list.
        Hit.Material = &Material;
        return Hit;
    }
    return Hit;
}

float FSceneAccel::Visibility(const FVector3f& Origin, const FVector3f& Direction, float TMax,
                              uint64& RayCount) const
{
    if (!TopScene)
        return 1.0f;
    const float Org[3] = {Origin.X, Origin.Y, Origin.Z};
    const float Dir[3] = {Direction.X, Direction.Y, Direction.Z};
    // One any-hit query settles the ray here, as whatever it meets blocks fully. The layered walk
    // below needs closest hits in order to look at each material.
    if (bOpaqueShadows)
    {
        RTCRayHit RayHit = EmbreeShim::MakeRayHit(Org, Dir, 0.0f, TMax);
        ++RayCount;
        return EmbreeShim::Occluded1(TopScene, RayHit.ray) ? 0.0f : 1.0f;
    }
    float Transmittance = 1.0f;
    float TNear = 0.0f;
    for (int32 Layer = 0; Layer < 64 && Transmittance > 0.0f; ++Layer)
    {
        RTCRayHit RayHit = EmbreeShim::MakeRayHit(Org, Dir, TNear, TMax);
        EmbreeShim::Intersect1(TopScene, RayHit);
        ++RayCount;
        if (RayHit.hit.geomID == RTC_INVALID_GEOMETRY_ID)
            return Transmittance;
        const float T = RayHit.ray.tfar;
        TNear = T + std::max(1e-4f, T * 1e-5f);
        const FHitLocal Local = MakeHitLocal(RayHit, InstanceToPrimitive);
        if (!Local.Primitive->bCastShadow)
            continue;
        const FRenderMaterial& Material = Local.Primitive->GetMaterial(Local.Triangle);
        switch (Material.BlendMode)
        {
        case ERenderBlendMode::Opaque:
            return 0.0f;
        case ERenderBlendMode::Masked:
            if (SurfaceOpacity(Material, HitUV(Local)) >= Material.OpacityMaskClipValue)
                return 0.0f;
            break;
        case ERenderBlendMode::Translucent:
            // Layers multiply: opacities 0.5 and 0.2 leave 0.5 * 0.8 = 0.4. Unlike Trace this uses
            // no random draw, so the answer is the same for every call.
            Transmittance *= 1.0f - std::clamp(SurfaceOpacity(Material, HitUV(Local)), 0.0f, 1.0f);
            break;
        }
    }
    // Reached when nothing is left to transmit or after 64 layers; a ray that runs out of layers
    // counts as blocked.
    return 0.0f;
}

FLinearColor FSceneAccel::EnvironmentRadiance(const FVector3f& Direction) const
{
    switch (Environment.Type)
    {
    case EEnvironmentType::SkyLight:
        return Environment.Color * Environment.Intensity;
    case EEnvironmentType::DirectionOnly:
        // An unset radiance function gives black instead of calling an empty callable.
        return Environment.Radiance ? Environment.Radiance(Direction) * Environment.Intensity
                                    : FLinearColor::Black;
    case EEnvironmentType::None:
        break;
    }
    return FLinearColor::Black;
}

void FSceneAccel::RebuildLights()
{
    // Refilled in ascending id order, so the order is repeatable, but an index into Lights can
    // shift when a light is added or removed.
    Lights.clear();
    for (const auto& [Id, Desc] : LightDescs)
        Lights.push_back(PrepareLight(Desc));
}

FRenderLight PrepareLight(const FLightDesc& Desc)
{
    FRenderLight Light;
    Light.Type = Desc.Type;
    Light.Position = ToFloat(Desc.Location);
    Light.Direction = FastNormalize(ToFloat(Desc.Rotation.Vector()));
    Light.AxisY = FastNormalize(ToFloat(Desc.Rotation.RotateVector(FVector::RightVector)));
    Light.AxisZ = FastNormalize(ToFloat(Desc.Rotation.RotateVector(FVector::UpVector)));
    Light.bCastShadows = Desc.bCastShadows;
    // The floor keeps the division finite: a radius of 0 becomes 0.001 and gives about 1e6.
    const float Radius = std::max(Desc.AttenuationRadius, 1e-3f);
    Light.InvRadiusSquared = 1.0f / (Radius * Radius);
    Light.SourceRadius = std::max(0.0f, Desc.SourceRadius);
    Light.HalfWidth = std::max(0.0f, Desc.SourceWidth) * 0.5f;
    Light.HalfHeight = std::max(0.0f, Desc.SourceHeight) * 0.5f;
    const float Outer = std::clamp(Desc.OuterConeAngle, 0.0f, 89.9f) * RendererPi / 180.0f;
    const float Inner = std::clamp(Desc.InnerConeAngle, 0.0f, Desc.OuterConeAngle) * RendererPi / 180.0f;
    // Lights other than spots get -1, the lowest possible cosine, so no direction falls outside
    // their cone.
    Light.CosOuter = Desc.Type == ELightType::Spot ? std::cos(Outer) : -1.0f;
    // Scales the falloff between the cones: inner 0 and outer 45 degrees give 1 / (1 - 0.7071),
    // about 3.41. Equal angles would divide by zero, so the difference is held at 1e-4 or more.
    Light.InvConeDelta = 1.0f / std::max(std::cos(Inner) - std::cos(Outer), 1e-4f);

    // Negative, infinite and NaN intensities all become 0, which keeps them from spreading into
    // the shading sums.
    float Scale = std::max(0.0f, std::isfinite(Desc.Intensity) ? Desc.Intensity : 0.0f);
    if (Desc.IntensityUnits == ERenderLightUnits::Lumens)
    {
        // A spot's cone masks a point emitter, so its lumens are those of the unmasked point; a rect is a
        // Lambertian emitter whose flux is pi times its axial intensity.
        if (Desc.Type == ELightType::Point || Desc.Type == ELightType::Spot)
            Scale /= 4.0f * RendererPi;
        else if (Desc.Type == ELightType::Rect)
            Scale /= RendererPi;
    }
    if (Desc.Type == ELightType::Rect)
    {
        // Axial intensity over the emitting area in square metres gives luminance.
        const float AreaM2 = std::max(4.0f * Light.HalfWidth * Light.HalfHeight * 1e-4f, 1e-8f);
        // Applies whatever the units were. A 100 by 50 cm rect of 1000 lumens has 318.3 cd on its
        // axis and 0.5 square metres, so its luminance is 636.6 cd/m2.
        Scale /= AreaM2;
    }
    Light.Intensity = FLinearColor(Desc.Color.R * Scale, Desc.Color.G * Scale, Desc.Color.B * Scale, 1.0f);
    return Light;
}
