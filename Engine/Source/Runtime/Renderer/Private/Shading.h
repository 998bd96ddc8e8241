// Surface shading shared by the techniques: material lookup at a hit, Lambert plus GGX evaluation and
// sampling, and light sampling with the renderer's photometric units (distances in cm, intensities per
// square metre). Any thread.
#pragma once
#include "CoreTypes.h"
#include "Math/Color.h"
#include "Math/Vector.h"
#include "Sampling.h"
#include "SceneAccel.h"

struct FShadingPoint
{
    FVector3f Position;
    FVector3f GeometricNormal;
    FVector3f Normal;
    FLinearColor BaseColor;
    FLinearColor Diffuse;
    FLinearColor F0;
    FLinearColor Emissive;
    float Alpha = 0.25f; // GGX alpha (roughness squared)
    float SpecularProbability = 0.0f;
};

struct FBsdfEval
{
    FLinearColor Value; // BSDF times the cosine at the light side
    float Pdf = 0.0f;   // solid angle density of SampleBsdf for this direction
};

struct FBsdfSample
{
    FVector3f Direction;
    FLinearColor Weight; // BSDF * cosine / pdf
    float Pdf = 0.0f;
    bool bValid = false;
};

struct FLightSample
{
    FVector3f Direction;
    float Distance = 0.0f;     // to the sampled point; infinite for directional
    FLinearColor Contribution; // incident radiance over the solid-angle pdf (or irradiance for delta lights)
    float Pdf = 0.0f;          // solid-angle density; 0 for delta lights
    bool bValid = false;
};

inline FShadingPoint MakeShadingPoint(const FSurfaceHit& Hit);
inline FBsdfEval EvaluateBsdf(const FShadingPoint& Point, const FVector3f& V, const FVector3f& L);
inline FBsdfSample SampleBsdf(const FShadingPoint& Point, const FVector3f& V, float U0, float U1, float U2);
inline FLightSample SampleLight(const FRenderLight& Light, const FVector3f& Position, float U1, float U2);
// Emission of area lights (spheres and rects) a ray hits before MaxT, with the solid-angle pdf that
// SampleLight would have had for that point; OutPdf is set for the nearest hit.
inline bool IntersectAreaLight(const FRenderLight& Light, const FVector3f& Origin, const FVector3f& Direction,
                               float MaxT, float& OutT, FLinearColor& OutRadiance, float& OutPdf);

// True when no point of the light can lie above the plane of normal N at Position, so its samples
// would all shade to zero.
inline bool IsLightBelowHorizon(const FRenderLight& Light, const FVector3f& Position, const FVector3f& N)
{
    if (Light.Type == ELightType::Directional)
        return (Light.Direction | N) >= 0.0f;
    const float Height = (Light.Position - Position) | N;
    const float Reach =
        Light.Type == ELightType::Rect ? Light.HalfWidth + Light.HalfHeight : Light.SourceRadius;
    return Height < -Reach || (Reach == 0.0f && Height <= 0.0f);
}

inline FLinearColor Scaled(const FLinearColor& C, float S)
{
    return {C.R * S, C.G * S, C.B * S, C.A};
}
inline FLinearColor Modulate(const FLinearColor& A, const FLinearColor& B)
{
    return {A.R * B.R, A.G * B.G, A.B * B.B, A.A};
}
inline FLinearColor AddRgb(const FLinearColor& A, const FLinearColor& B)
{
    return {A.R + B.R, A.G + B.G, A.B + B.B, A.A};
}
inline float MaxComponent(const FLinearColor& C)
{
    return std::max(C.R, std::max(C.G, C.B));
}
// Offset along the geometric normal so a new ray does not hit the surface it leaves.
inline FVector3f OffsetOrigin(const FShadingPoint& Point, const FVector3f& Direction)
{
    const float Scale = 1e-3f + 1e-5f * Point.Position.GetAbsMax();
    const float Side = (Direction | Point.GeometricNormal) >= 0.0f ? 1.0f : -1.0f;
    return Point.Position + Point.GeometricNormal * (Scale * Side);
}

// Next-event estimation: one shadowed sample of every scene light at Point towards V. Accumulate gets
// (BSDF times the light's sample, its weight) for each visible sample; the weight is the visibility,
// times the power-heuristic MIS weight against BSDF sampling when bMisWeight is set (for callers whose
// bounce rays also pick up area lights). The caller's accumulator applies its own clamping.
template <typename AccumulateType>
void SampleDirectLights(const FSceneAccel& Accel, const FShadingPoint& Point, const FVector3f& V,
                        bool bMisWeight, FPathSampleStream& Random, uint64& RayCount,
                        AccumulateType&& Accumulate);

// Unweighted, unclamped sum of SampleDirectLights. Used where bounce rays do not look for lights.
inline FLinearColor EstimateDirectLight(const FSceneAccel& Accel, const FShadingPoint& Point,
                                        const FVector3f& V, FPathSampleStream& Random, uint64& RayCount);

#include "ShadingInline.h"
