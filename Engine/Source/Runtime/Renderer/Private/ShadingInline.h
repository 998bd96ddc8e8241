// Inline bodies of Shading.h: the per-pixel loops call these millions of times per frame, so they must
// be visible to the compiler there. Included only by Shading.h. The ones called per bounce are forced
// inline: left out of line, their returned records go through memory on every call.
#pragma once
#include <algorithm>
#include <cmath>
#include <limits>

namespace ShadingDetail
{
// Light falls to zero at the attenuation radius: (1 - (d/R)^4)^2 clamped.
inline float DistanceWindow(float DistanceSquared, float InvRadiusSquared)
{
    // Ratio2 is (d/R)^2, so squaring it gives the fourth power with no root or division. At half
    // the radius it is 0.25, the window is 0.9375 and the result about 0.88. An InvRadiusSquared
    // of 0 leaves light unwindowed at finite distances.
    const float Ratio2 = DistanceSquared * InvRadiusSquared;
    const float Window = std::clamp(1.0f - Ratio2 * Ratio2, 0.0f, 1.0f);
    return Window * Window;
}

// FromLight must be a unit vector pointing away from the light, which is why callers pass the
// negated axis. Types other than Spot get 1, so point lights share the same path.
inline float SpotMask(const FRenderLight& Light, const FVector3f& FromLight)
{
    if (Light.Type != ELightType::Spot)
        return 1.0f;
    // The ramp is linear in the cosine, not the angle, and is then squared: halfway up gives 0.25.
    const float T =
        std::clamp(((FromLight | Light.Direction) - Light.CosOuter) * Light.InvConeDelta, 0.0f, 1.0f);
    return T * T;
}

inline float GgxD(float NoH, float A2)
{
    // At NoH = 1 this collapses to A2, so A2 must stay above zero; the roughness floor in
    // MakeShadingPoint sees to that.
    const float D = NoH * NoH * (A2 - 1.0f) + 1.0f;
    return A2 / (RendererPi * D * D);
}

// Height-correlated Smith visibility, G / (4 NoL NoV).
inline float GgxVis(float NoV, float NoL, float A2)
{
    // The 1 / (4 NoL NoV) of the specular BRDF is already folded in, so the caller multiplies by
    // NoL alone. With A2 = 1 and both cosines 1 the result is 0.25. The floor keeps grazing angles
    // finite.
    const float V = NoL * std::sqrt(NoV * NoV * (1.0f - A2) + A2);
    const float L = NoV * std::sqrt(NoL * NoL * (1.0f - A2) + A2);
    return 0.5f / std::max(V + L, 1e-8f);
}

// Schlick's approximation: F0 when looking along the half vector, rising to white at grazing. For
// VoH = 0.5 the fifth power is 0.03125, so an F0 of 0.04 becomes 0.07.
inline FLinearColor Fresnel(const FLinearColor& F0, float VoH)
{
    const float X = 1.0f - std::clamp(VoH, 0.0f, 1.0f);
    const float X2 = X * X;
    const float F = X2 * X2 * X;
    return {F0.R + (1.0f - F0.R) * F, F0.G + (1.0f - F0.G) * F, F0.B + (1.0f - F0.B) * F, 1.0f};
}

// V points away from the surface and so does the result. N must be unit length; SampleBsdf passes
// the sampled half vector here, not the surface normal.
inline FVector3f Reflect(const FVector3f& V, const FVector3f& N)
{
    return N * (2.0f * (V | N)) - V;
}
} // namespace ShadingDetail

// Hit.Material is dereferenced at once, so call this only for a hit that carries a material.
inline FShadingPoint MakeShadingPoint(const FSurfaceHit& Hit)
{
    const FRenderMaterial& M = *Hit.Material;
    FShadingPoint Point;
    Point.Position = Hit.Position;
    Point.GeometricNormal = Hit.GeometricNormal;
    Point.Normal = Hit.ShadingNormal;
    FLinearColor Base = M.BaseColor;
    if (M.BaseColorTexture)
        Base = Modulate(Base, M.BaseColorTexture->Sample(Hit.UV.X, Hit.UV.Y));
    // Clamped after the texture is applied, so neither the tint nor the texel can push diffuse or
    // F0 above 1.
    Base = {std::clamp(Base.R, 0.0f, 1.0f), std::clamp(Base.G, 0.0f, 1.0f), std::clamp(Base.B, 0.0f, 1.0f),
            1.0f};
    const float Metallic = std::clamp(M.Metallic, 0.0f, 1.0f);
    // A Specular of 0.5 gives a reflectance of 0.04. Metallic then blends F0 from this value to
    // the base colour while the diffuse part fades to black.
    const float Dielectric = 0.08f * std::clamp(M.Specular, 0.0f, 1.0f);
    Point.BaseColor = Base;
    Point.Diffuse = Scaled(Base, 1.0f - Metallic);
    Point.F0 = {Dielectric + (Base.R - Dielectric) * Metallic, Dielectric + (Base.G - Dielectric) * Metallic,
                Dielectric + (Base.B - Dielectric) * Metallic, 1.0f};
    Point.Emissive = M.Emissive;
    // The floor gives a smallest Alpha of 0.0004, which keeps the GGX terms away from a division
    // by zero.
    const float Roughness = std::clamp(M.Roughness, 0.02f, 1.0f);
    Point.Alpha = Roughness * Roughness;
    const float SpecWeight = Luminance(Point.F0.R, Point.F0.G, Point.F0.B);
    const float DiffWeight = Luminance(Point.Diffuse.R, Point.Diffuse.G, Point.Diffuse.B);
    // A lobe with no weight gets no samples. When both exist, the clamp keeps each one sampled
    // often enough to avoid rare, very bright weights: a white dielectric with F0 0.04 has a ratio
    // near 0.038 and is raised to 0.1.
    if (SpecWeight <= 0.0f)
        Point.SpecularProbability = 0.0f;
    else if (DiffWeight <= 0.0f)
        Point.SpecularProbability = 1.0f;
    else
        Point.SpecularProbability = std::clamp(SpecWeight / (SpecWeight + DiffWeight), 0.1f, 0.9f);
    return Point;
}

// V and L are unit vectors pointing away from the surface. The pdf is that of the whole diffuse
// and specular mixture, whichever lobe produced L, so SampleBsdf and the MIS weight in
// SampleDirectLights can share it.
[[gnu::always_inline]] inline FBsdfEval EvaluateBsdf(const FShadingPoint& Point, const FVector3f& V,
                                                     const FVector3f& L)
{
    FBsdfEval Eval;
    const float NoL = Point.Normal | L;
    const float NoV = Point.Normal | V;
    // The geometric normal is tested too, because an interpolated shading normal can accept
    // directions that pass through the real surface. The returned Pdf of 0 is what SampleBsdf
    // takes as a rejected direction.
    if (NoL <= 0.0f || NoV <= 0.0f || (L | Point.GeometricNormal) <= 0.0f)
        return Eval;
    const float Ps = Point.SpecularProbability;
    Eval.Value = Scaled(Point.Diffuse, NoL / RendererPi);
    Eval.Pdf = (1.0f - Ps) * NoL / RendererPi;
    if (Ps > 0.0f)
    {
        const FVector3f H = FastNormalize(V + L);
        const float NoH = std::max(Point.Normal | H, 0.0f);
        const float VoH = std::max(V | H, 1e-6f);
        const float A2 = Point.Alpha * Point.Alpha;
        const float D = ShadingDetail::GgxD(NoH, A2);
        const FLinearColor F = ShadingDetail::Fresnel(Point.F0, VoH);
        Eval.Value = AddRgb(Eval.Value, Scaled(F, D * ShadingDetail::GgxVis(NoV, NoL, A2) * NoL));
        // D * NoH is the density of the half vector; dividing by 4 VoH turns it into a density
        // over L. It must match the half-vector sampling in SampleBsdf.
        Eval.Pdf += Ps * D * NoH / (4.0f * VoH);
    }
    return Eval;
}

// U0 picks the lobe, U1 and U2 pick the direction within it. Check bValid before using the other
// fields.
[[gnu::always_inline]] inline FBsdfSample SampleBsdf(const FShadingPoint& Point, const FVector3f& V, float U0,
                                                     float U1, float U2)
{
    FBsdfSample Sample;
    const FShadingFrame Frame(Point.Normal);
    FVector3f L;
    if (U0 < Point.SpecularProbability)
    {
        // Half vector from the GGX distribution.
        const float A2 = Point.Alpha * Point.Alpha;
        // Inverts the GGX distribution: U1 = 0 puts the half vector on the normal, and U1 near 1
        // tilts it towards the horizon.
        const float CosTheta = std::sqrt((1.0f - U1) / (1.0f + (A2 - 1.0f) * U1));
        const float SinTheta = std::sqrt(std::max(0.0f, 1.0f - CosTheta * CosTheta));
        const float Phi = 2.0f * RendererPi * U2;
        const FVector3f H = Frame.ToWorld({SinTheta * std::cos(Phi), SinTheta * std::sin(Phi), CosTheta});
        L = ShadingDetail::Reflect(V, H);
    }
    else
    {
        L = Frame.ToWorld(SampleCosineHemisphere(U1, U2));
    }
    const FBsdfEval Eval = EvaluateBsdf(Point, V, L);
    // Reflecting about a tilted half vector can send L below the surface; such a sample is
    // returned invalid, not redrawn.
    if (Eval.Pdf <= 0.0f)
        return Sample;
    Sample.Direction = L;
    Sample.Pdf = Eval.Pdf;
    // Dividing by the mixture pdf accounts for the lobe choice, so no further division by the
    // probability is needed. With SpecularProbability 0 the cosine and pi cancel and the weight is
    // simply Diffuse.
    Sample.Weight = Scaled(Eval.Value, 1.0f / Eval.Pdf);
    Sample.bValid = true;
    return Sample;
}

// Computes unshadowed light only; the caller traces visibility. An invalid sample means Position
// coincides with the light, lies outside its falloff or cone, or is behind a rect.
[[gnu::always_inline]] inline FLightSample SampleLight(const FRenderLight& Light, const FVector3f& Position,
                                                       float U1, float U2)
{
    FLightSample Sample;
    switch (Light.Type)
    {
    case ELightType::Directional:
        Sample.Direction = -Light.Direction;
        Sample.Distance = std::numeric_limits<float>::infinity();
        Sample.Contribution = Light.Intensity;
        Sample.bValid = true;
        return Sample;
    case ELightType::Point:
    case ELightType::Spot:
    {
        const FVector3f ToLight = Light.Position - Position;
        const float D2 = ToLight.SizeSquared();
        if (D2 <= 0.0f)
            return Sample;
        const float D = std::sqrt(D2);
        const FVector3f Axis = ToLight / D;
        const float Falloff =
            ShadingDetail::DistanceWindow(D2, Light.InvRadiusSquared) * ShadingDetail::SpotMask(Light, -Axis);
        if (Falloff <= 0.0f)
            return Sample;
        const float R = Light.SourceRadius;
        // Inside the sphere there is no cone to sample, so it acts as a point light with Pdf 0.
        // IntersectAreaLight ignores spheres from inside as well, so this light is not counted
        // twice.
        if (R <= 0.0f || D <= R)
        {
            // Inverse square with distances in metres.
            Sample.Direction = Axis;
            Sample.Distance = D;
            // 1e4 converts square centimetres to square metres: at 200 cm the factor is 1e4 /
            // 40000 = 0.25.
            Sample.Contribution = Scaled(Light.Intensity, Falloff * 1e4f / D2);
            Sample.bValid = true;
            return Sample;
        }
        // The sphere fills a cone whose half-angle has sine R / D. Sampling only that cone means
        // each direction hits the light, apart from rounding.
        const float SinMax2 = R * R / D2;
        const float CosMax = std::sqrt(std::max(0.0f, 1.0f - SinMax2));
        const FShadingFrame Frame(Axis);
        const FVector3f Dir = FastNormalize(Frame.ToWorld(SampleUniformCone(U1, U2, CosMax)));
        const float B = Dir | ToLight;
        const float Disc = B * B - (D2 - R * R);
        Sample.Direction = Dir;
        // Near root of the ray-sphere equation. A direction at the cone's edge can make Disc
        // slightly negative, hence the clamp.
        Sample.Distance = B - std::sqrt(std::max(0.0f, Disc));
        // For a small or distant light CosMax rounds to 1; the floor avoids dividing by zero.
        Sample.Pdf = 1.0f / (2.0f * RendererPi * std::max(1.0f - CosMax, 1e-7f));
        // Intensity spread over the sphere's disc in square metres. Times the cone's solid angle,
        // about pi R^2 / D^2 for small lights, it returns to the inverse-square 1e4 / D^2.
        const float Radiance = 1e4f / (RendererPi * R * R);
        Sample.Contribution = Scaled(Light.Intensity, Falloff * Radiance / Sample.Pdf);
        Sample.bValid = true;
        return Sample;
    }
    case ELightType::Rect:
    {
        const FVector3f Point = Light.Position + Light.AxisY * ((2.0f * U1 - 1.0f) * Light.HalfWidth) +
                                Light.AxisZ * ((2.0f * U2 - 1.0f) * Light.HalfHeight);
        const FVector3f ToPoint = Point - Position;
        const float D2 = ToPoint.SizeSquared();
        if (D2 <= 0.0f)
            return Sample;
        const float D = std::sqrt(D2);
        const FVector3f Dir = ToPoint / D;
        const float CosLight = -(Dir | Light.Direction);
        const float Area = 4.0f * Light.HalfWidth * Light.HalfHeight;
        if (CosLight <= 0.0f || Area <= 0.0f)
            return Sample;
        // Measured to the centre, not the sampled point, so the whole rect shares one factor, the
        // same one IntersectAreaLight uses.
        const float Falloff =
            ShadingDetail::DistanceWindow((Light.Position - Position).SizeSquared(), Light.InvRadiusSquared);
        if (Falloff <= 0.0f)
            return Sample;
        Sample.Direction = Dir;
        Sample.Distance = D;
        // Converts the uniform area density to solid angle. At 100 cm, facing a 20 by 20 cm rect,
        // it is 10000 / 400 = 25, so the contribution is 0.04 of the intensity.
        Sample.Pdf = D2 / (Area * CosLight);
        Sample.Contribution = Scaled(Light.Intensity, Falloff / Sample.Pdf);
        Sample.bValid = true;
        return Sample;
    }
    }
    return Sample;
}

// Keep radiance, falloff and pdf in step with SampleLight, or MIS weights from the two sides no
// longer add up. Direction must be unit length. Use the outputs only on true: they are also
// written when the falloff is zero.
[[gnu::always_inline]] inline bool IntersectAreaLight(const FRenderLight& Light, const FVector3f& Origin,
                                                      const FVector3f& Direction, float MaxT, float& OutT,
                                                      FLinearColor& OutRadiance, float& OutPdf)
{
    if ((Light.Type == ELightType::Point || Light.Type == ELightType::Spot) && Light.SourceRadius > 0.0f)
    {
        const float R = Light.SourceRadius;
        const FVector3f ToLight = Light.Position - Origin;
        const float D2 = ToLight.SizeSquared();
        if (D2 <= R * R)
            return false;
        const float B = Direction | ToLight;
        const float Disc = B * B - (D2 - R * R);
        if (B <= 0.0f || Disc < 0.0f)
            return false;
        const float T = B - std::sqrt(Disc);
        if (T <= 0.0f || T >= MaxT)
            return false;
        const float D = std::sqrt(D2);
        const float Falloff = ShadingDetail::DistanceWindow(D2, Light.InvRadiusSquared) *
                              ShadingDetail::SpotMask(Light, -(ToLight / D));
        const float CosMax = std::sqrt(std::max(0.0f, 1.0f - R * R / D2));
        OutT = T;
        OutPdf = 1.0f / (2.0f * RendererPi * std::max(1.0f - CosMax, 1e-7f));
        OutRadiance = Scaled(Light.Intensity, Falloff * 1e4f / (RendererPi * R * R));
        return Falloff > 0.0f;
    }
    if (Light.Type == ELightType::Rect)
    {
        // Negative for a ray meeting the front, so -Denom below is SampleLight's CosLight.
        // Rejecting zero also keeps the division for T defined.
        const float Denom = Direction | Light.Direction;
        if (Denom >= 0.0f) // only the front side emits
            return false;
        const float T = ((Light.Position - Origin) | Light.Direction) / Denom;
        if (T <= 0.0f || T >= MaxT)
            return false;
        const FVector3f Local = Origin + Direction * T - Light.Position;
        if (std::abs(Local | Light.AxisY) > Light.HalfWidth ||
            std::abs(Local | Light.AxisZ) > Light.HalfHeight)
            return false;
        const float Area = 4.0f * Light.HalfWidth * Light.HalfHeight;
        const float Falloff =
            ShadingDetail::DistanceWindow((Light.Position - Origin).SizeSquared(), Light.InvRadiusSquared);
        OutT = T;
        OutPdf = T * T / (Area * -Denom);
        OutRadiance = Scaled(Light.Intensity, Falloff);
        return Falloff > 0.0f;
    }
    return false;
}

template <typename AccumulateType>
[[gnu::always_inline]] inline void
SampleDirectLights(const FSceneAccel& Accel, const FShadingPoint& Point, const FVector3f& V, bool bMisWeight,
                   FPathSampleStream& Random, uint64& RayCount, AccumulateType&& Accumulate)
{
    // Every light is visited, so there is no selection probability to divide by, and cost grows
    // with the light count.
    for (const FRenderLight& Light : Accel.Lights)
    {
        // Both numbers are drawn even for skipped lights, so a light's samples never shift the stream.
        const float U1 = Random.Next();
        const float U2 = Random.Next();
        if (IsLightBelowHorizon(Light, Point.Position, Point.Normal))
            continue;
        const FLightSample Sample = SampleLight(Light, Point.Position, U1, U2);
        if (!Sample.bValid)
            continue;
        const FBsdfEval Eval = EvaluateBsdf(Point, V, Sample.Direction);
        // Tested before visibility, so directions the surface does not reflect cost no shadow ray.
        if (MaxComponent(Eval.Value) <= 0.0f)
            continue;
        float Visible = 1.0f;
        // The ray stops just short of the sampled point so that geometry there does not block it;
        // an infinite distance stays infinite.
        if (Light.bCastShadows)
            Visible = Accel.Visibility(OffsetOrigin(Point, Sample.Direction), Sample.Direction,
                                       Sample.Distance * 0.9999f, RayCount);
        if (Visible <= 0.0f)
            continue;
        // Delta lights have Pdf 0 and cannot be found by a BSDF ray, so they keep full weight even
        // with MIS on.
        const float Weight = bMisWeight && Sample.Pdf > 0.0f ? PowerHeuristic(Sample.Pdf, Eval.Pdf) : 1.0f;
        Accumulate(Modulate(Eval.Value, Sample.Contribution), Visible * Weight);
    }
}

inline FLinearColor EstimateDirectLight(const FSceneAccel& Accel, const FShadingPoint& Point,
                                        const FVector3f& V, FPathSampleStream& Random, uint64& RayCount)
{
    FLinearColor Sum(0, 0, 0, 0);
    // MIS is off because no bounce ray supplies the other share; weighting here would lose energy.
    SampleDirectLights(Accel, Point, V, false, Random, RayCount,
                       [&Sum](const FLinearColor& Light, float Scale)
                       { Sum = AddRgb(Sum, Scaled(Light, Scale)); });
    return Sum;
}
