/*
 * Fills a scene with procedural geometry, materials and lights and returns a camera shot to view
 * it from. Two of the scenes are fixed, a furnished room and a product on a backdrop, while the
 * third is drawn from the caller's random generator. For that one, textures come first, then floor
 * and walls, objects, lights, an optional sky and last the camera. The aim point lives in two
 * file-level variables that the random scene must set before a shot is drawn. Every draw advances
 * the generator, so adding or reordering one changes all that follows for a given seed.
 */
#include "DenoiserScenes.h"

#include "RenderTestScenes.h"
#include "Scene.h"
#include "SceneTypes.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

namespace DenoiserScenes
{
namespace
{
constexpr double Pi = 3.14159265358979323846;
using FTexturePtr = std::shared_ptr<const FRenderTexture>;

// The distribution is built anew on each call, so the generator holds all the random state and
// nothing carries over between calls.
float Uniform(std::mt19937& Rng, float Low, float High)
{
    return std::uniform_real_distribution<float>(Low, High)(Rng);
}
// Draws evenly in the logarithm, so equal ratios are equally likely and small values are not
// crowded out. Between 300 and 6000 half the draws fall below about 1342, the geometric mean,
// where a plain uniform draw would centre on 3150. Low must be above zero.
float LogUniform(std::mt19937& Rng, float Low, float High)
{
    return std::exp(Uniform(Rng, std::log(Low), std::log(High)));
}
bool Chance(std::mt19937& Rng, float P)
{
    return Uniform(Rng, 0.0f, 1.0f) < P;
}

// Yaw comes from the horizontal direction and pitch from the rise over the horizontal distance, in
// degrees and without roll. From (380, -260, 170) to (-60, 40, 70) the difference is (-440, 300,
// -100), which gives a yaw of about 145.7 and a pitch of about -10.6. atan2 accepts zeros, so a
// target straight above gives pitch 90 and yaw 0.
FRotator LookAt(const FVector& From, const FVector& To)
{
    const FVector D = To - From;
    const double Yaw = std::atan2(D.Y, D.X) * 180.0 / Pi;
    const double Pitch = std::atan2(D.Z, std::sqrt(D.X * D.X + D.Y * D.Y)) * 180.0 / Pi;
    return FRotator(Pitch, Yaw, 0.0);
}

// Value noise on a wrapping lattice, so every texture tiles.
float LatticeNoise(int32 X, int32 Y, uint32 Seed)
{
    // Unsigned arithmetic lets the products wrap without undefined behaviour. The same cell and
    // seed give the same value, and keeping 16 bits divided by 65535 bounds it to 0 to 1, both
    // ends included.
    uint32 H = uint32(X) * 374761393u + uint32(Y) * 668265263u + Seed * 2246822519u;
    H = (H ^ (H >> 13)) * 1274126177u;
    return float((H ^ (H >> 16)) & 0xffffu) / 65535.0f;
}
// Blends the four lattice values around the point. With Period 4 and U = 0.9, X is 3.6, so the
// cell is 3 and its right neighbour 4 wraps to 0, the same lattice column that U = 0 starts on.
float SmoothNoise(float U, float V, int32 Period, uint32 Seed)
{
    const float X = U * Period, Y = V * Period;
    const int32 X0 = int32(std::floor(X)), Y0 = int32(std::floor(Y));
    const float FX = X - X0, FY = Y - Y0;
    // The remainder of a negative number is negative in C++, so Period is added and the remainder
    // taken again to keep the index within 0 to Period - 1.
    auto At = [&](int32 I, int32 J)
    { return LatticeNoise(((I % Period) + Period) % Period, ((J % Period) + Period) % Period, Seed); };
    // The smoothstep weight has zero slope at both ends of a cell, which hides the lattice lines a
    // linear blend would show. A fraction of 0.6 becomes 0.648.
    const float SX = FX * FX * (3 - 2 * FX), SY = FY * FY * (3 - 2 * FY);
    const float A = At(X0, Y0) + (At(X0 + 1, Y0) - At(X0, Y0)) * SX;
    const float B = At(X0, Y0 + 1) + (At(X0 + 1, Y0 + 1) - At(X0, Y0 + 1)) * SX;
    return A + (B - A) * SY;
}
float Fbm(float U, float V, uint32 Seed)
{
    float Sum = 0.0f, Amplitude = 0.5f;
    // The lattice periods are 4, 8, 16 and 32, all whole numbers, so the sum repeats over the unit
    // square just as its octaves do. Each octave has its own seed so that the layers do not line
    // up.
    for (int32 Octave = 0; Octave < 4; ++Octave, Amplitude *= 0.5f)
        Sum += Amplitude * SmoothNoise(U, V, 4 << Octave, Seed + Octave);
    // 0.9375 is the sum of the four amplitudes, 0.5 + 0.25 + 0.125 + 0.0625, so the result stays
    // within 0 to 1. It must change with the octave count.
    return Sum / 0.9375f;
}

// Each channel is the grey level times a factor between 1 - Saturation and 1 + Saturation. Grey
// 0.5 with saturation 0.4 puts the channels between 0.3 and 0.7. Three times in ten the saturation
// is zero and the colour is a pure grey. The clamp keeps bright saturated colours below 1 and dark
// ones above 0.
FLinearColor RandomColour(std::mt19937& Rng)
{
    const float Grey = Uniform(Rng, 0.03f, 0.9f);
    const float Saturation = Chance(Rng, 0.3f) ? 0.0f : Uniform(Rng, 0.0f, 0.9f);
    FLinearColor C(Grey, Grey, Grey, 1.0f);
    float* Channels[3] = {&C.R, &C.G, &C.B};
    for (float* Channel : Channels)
        *Channel = std::clamp(Grey * (1.0f - Saturation + 2.0f * Saturation * Uniform(Rng, 0.0f, 1.0f)),
                              0.01f, 0.95f);
    return C;
}

// AddRandomScene casts a random number from 0 to 4 to this type, so a new pattern also needs that
// range widened.
enum class EPattern
{
    Checker,
    Stripes,
    Noise,
    Tiles,
    Planks
};

// Computes a blend factor T for each texel, 0 for colour A and 1 for colour B, and mixes the two
// in linear light. Only the mixed result is encoded to 8 bits. Repeats is the number of pattern
// cells across the texture, and Seed picks the noise.
FTexturePtr MakeTexture(EPattern Pattern, const FLinearColor& A, const FLinearColor& B, uint32 Seed,
                        int32 Repeats)
{
    auto Texture = std::make_shared<FRenderTexture>();
    constexpr int32 Size = 128;
    Texture->Width = Texture->Height = Size;
    Texture->Bytes.resize(size_t(Size) * Size * 4);
    auto Encode = [](float Linear)
    {
        const float V = std::clamp(Linear, 0.0f, 1.0f);
        // The sRGB transfer curve, with its linear part near black. Linear 0.5 is stored as 188,
        // not 128, so whatever reads these bytes has to decode them as sRGB.
        const float S = V <= 0.0031308f ? V * 12.92f : 1.055f * std::pow(V, 1.0f / 2.4f) - 0.055f;
        return uint8(std::lround(S * 255.0f));
    };
    for (int32 Y = 0; Y < Size; ++Y)
        for (int32 X = 0; X < Size; ++X)
        {
            // Sampling at texel centres keeps U and V below 1, so the cell numbers derived from
            // them stay within 0 to Repeats - 1.
            const float U = (X + 0.5f) / Size, V = (Y + 0.5f) / Size;
            const float N = Fbm(U, V, Seed);
            float T = 0.0f;
            switch (Pattern)
            {
            case EPattern::Checker:
                T = ((int32(U * Repeats) + int32(V * Repeats)) & 1) ? 1.0f : 0.0f;
                break;
            case EPattern::Stripes:
                // The noise shifts the phase by up to 0.3 of a stripe, which makes the edges
                // waver.
                T = 0.5f + 0.5f * std::sin(float(2 * Pi) * (U * Repeats + 0.3f * N));
                break;
            case EPattern::Noise:
                T = N;
                break;
            case EPattern::Tiles:
            {
                const float FU = U * Repeats - std::floor(U * Repeats),
                            FV = V * Repeats - std::floor(V * Repeats);
                // The joint takes the first 6% of a cell on its two low sides. Neighbouring cells
                // supply the other two, so the joints have an even width.
                const bool bMortar = FU < 0.06f || FV < 0.06f;
                T = bMortar ? 1.0f : 0.25f * N;
                break;
            }
            case EPattern::Planks:
            {
                const int32 Row = int32(V * Repeats);
                // U spans 2 lattice cells and V spans 64, which stretches the grain along U, the
                // direction the planks run. The offset and the seed depend on the row, so adjacent
                // planks do not share their grain.
                const float Grain = SmoothNoise(U * 0.25f + Row * 0.37f, V * 8.0f, 8, Seed + uint32(Row));
                const float FV = V * Repeats - Row;
                T = FV < 0.05f ? 1.0f : 0.6f * Grain + 0.2f * N;
                break;
            }
            }
            uint8* P = &Texture->Bytes[(size_t(Y) * Size + X) * 4];
            P[0] = Encode(A.R + (B.R - A.R) * T);
            P[1] = Encode(A.G + (B.G - A.G) * T);
            P[2] = Encode(A.B + (B.B - A.B) * T);
            P[3] = 255;
        }
    return Texture;
}

// Texture pointers are shared, so many materials can use one texture without copying its bytes. An
// empty list is allowed and gives a plain colour.
FRenderMaterial RandomMaterial(std::mt19937& Rng, const std::vector<FTexturePtr>& Textures)
{
    FRenderMaterial M;
    M.bTwoSided = true;
    M.BaseColor = RandomColour(Rng);
    if (!Textures.empty() && Chance(Rng, 0.4f))
    {
        M.BaseColorTexture = Textures[std::uniform_int_distribution<size_t>(0, Textures.size() - 1)(Rng)];
        // White replaces the random colour drawn above, so a textured material carries its colour
        // in the texture alone. Emissive objects in AddRandomScene read this field, so a textured
        // one glows white.
        M.BaseColor = FLinearColor(1, 1, 1, 1);
    }
    M.Roughness = Chance(Rng, 0.3f) ? Uniform(Rng, 0.03f, 0.25f) : Uniform(Rng, 0.25f, 1.0f);
    M.Metallic = Chance(Rng, 0.25f) ? 1.0f : 0.0f;
    M.Specular = Uniform(Rng, 0.0f, 1.0f);
    return M;
}

void ScaleUVs(FMeshPrimitiveDesc& Mesh, float Scale)
{
    for (FVector2f& UV : Mesh.UVs)
        UV = UV * Scale;
}

// Surface of revolution around Z through the profile points (radius, height), smooth normals.
FMeshPrimitiveDesc MakeLathe(const std::vector<FVector2f>& Profile, int32 Segments,
                             const FRenderMaterial& Material)
{
    FMeshPrimitiveDesc Mesh;
    Mesh.Materials = {Material};
    const int32 Rows = int32(Profile.size());
    for (int32 R = 0; R < Rows; ++R)
    {
        // Inner points use both neighbours for the tangent, which smooths the normal across the
        // bend. The first and last points have one neighbour and use the point itself for the
        // other.
        const FVector2f Prev = Profile[std::max(R - 1, 0)], Next = Profile[std::min(R + 1, Rows - 1)];
        const FVector2f Tangent = Next - Prev;
        // Outward normal of the profile: (dz, -dr) in (radius, height).
        FVector2f N(Tangent.Y, -Tangent.X);
        // The lower bound avoids a division by zero when neighbouring profile points coincide.
        const float Length = std::max(std::sqrt(N.X * N.X + N.Y * N.Y), 1e-6f);
        N = N / Length;
        // The last column repeats the position of the first with U = 1 instead of 0. Sharing one
        // vertex there would squeeze the whole texture backwards into the last segment.
        for (int32 S = 0; S <= Segments; ++S)
        {
            const float Phi = float(2 * Pi * S / Segments);
            const float C = std::cos(Phi), Sn = std::sin(Phi);
            Mesh.Positions.push_back(FVector3f(Profile[R].X * C, Profile[R].X * Sn, Profile[R].Y));
            Mesh.Normals.push_back(FVector3f(N.X * C, N.X * Sn, N.Y));
            Mesh.UVs.push_back(FVector2f(float(S) / Segments, float(R) / std::max(Rows - 1, 1)));
        }
    }
    for (int32 R = 0; R + 1 < Rows; ++R)
        for (int32 S = 0; S < Segments; ++S)
        {
            // B lies one ring above A. With 40 segments a ring has 41 vertices, so ring 1, segment
            // 2 gives A = 43 and B = 84. Both triangles are wound so that their edge cross product
            // points outwards, matching the normals.
            const uint32 A = R * (Segments + 1) + S, B = A + Segments + 1;
            Mesh.Indices.insert(Mesh.Indices.end(), {A, A + 1, B, B, A + 1, B + 1});
        }
    return Mesh;
}

// The profile starts and ends near the axis at the same heights as its first and last wave points,
// which closes the body with a flat base and top. The end radius is 0.001 rather than 0, so the
// rings there do not collapse to a point.
std::vector<FVector2f> RandomProfile(std::mt19937& Rng, float Radius, float Height)
{
    std::vector<FVector2f> Profile = {{0.001f, 0.0f}};
    const int32 Steps = 12;
    const float A = Uniform(Rng, 0.2f, 0.9f), B = Uniform(Rng, 1.0f, 4.0f), Phase = Uniform(Rng, 0.0f, 3.0f);
    for (int32 I = 0; I <= Steps; ++I)
    {
        const float T = float(I) / Steps;
        // The wave removes between 0 and A of the radius, and A is at most 0.9. The result lies
        // between a tenth of Radius plus 2 and Radius plus 2, so the body cannot pinch shut. For
        // Radius 8 the thinnest waist is 2.8.
        const float R = Radius * (1.0f - A * 0.5f * (1.0f + std::sin(B * T * 3.0f + Phase))) + 2.0f;
        Profile.push_back({R, Height * T});
    }
    Profile.push_back({0.001f, Height});
    return Profile;
}

// Takes the mesh by value and moves it into the scene, so a caller that passes a variable keeps
// its own copy. The transform must be set before that move.
void Place(FScene& Scene, FMeshPrimitiveDesc Mesh, const FRotator& Rotation, const FVector& Location)
{
    Mesh.LocalToWorld = FTransform(Rotation, Location);
    Scene.AddPrimitive(std::move(Mesh));
}

FMeshPrimitiveDesc Wall(float HalfSize, const FRenderMaterial& Material, float UVScale)
{
    FMeshPrimitiveDesc Mesh = RendererTest::MakeQuad(HalfSize, Material);
    ScaleUVs(Mesh, UVScale);
    return Mesh;
}

// Two-sided because the rooms use the same unrotated quad for floor and ceiling, so one of them
// shows its back to the camera.
FRenderMaterial Matte(const FLinearColor& Colour, float Roughness = 0.9f)
{
    FRenderMaterial M;
    M.BaseColor = Colour;
    M.Roughness = Roughness;
    M.bTwoSided = true;
    return M;
}

// The light stands 150 to 600 from the target horizontally and 80 to 600 above it, well inside its
// attenuation radius of 4000. Cone angles and source sizes are filled in for every type, whichever
// was picked.
FLightDesc RandomLight(std::mt19937& Rng, const FVector& Target)
{
    FLightDesc Light;
    const int32 Kind = std::uniform_int_distribution<int32>(0, 2)(Rng);
    Light.Type = Kind == 0 ? ELightType::Point : Kind == 1 ? ELightType::Spot : ELightType::Rect;
    const double Angle = Uniform(Rng, 0.0f, float(2 * Pi));
    const double Distance = Uniform(Rng, 150.0f, 600.0f);
    Light.Location =
        Target + FVector(Distance * std::cos(Angle), Distance * std::sin(Angle), Uniform(Rng, 80.0f, 600.0f));
    // Aims up to 100 to each side of the target, so the brightest spot is not always in the same
    // place.
    Light.Rotation =
        LookAt(Light.Location, Target + FVector(Uniform(Rng, -100, 100), Uniform(Rng, -100, 100), 0));
    // Red and blue move in opposite directions around a fixed green. Warmth 0.25 gives (1.25, 1,
    // 0.75), and a negative value gives a cool light.
    const float Warmth = Uniform(Rng, -0.25f, 0.25f);
    Light.Color = FLinearColor(1.0f + Warmth, 1.0f, 1.0f - Warmth, 1.0f);
    Light.Intensity = LogUniform(Rng, 300.0f, 6000.0f);
    Light.AttenuationRadius = 4000.0f;
    Light.SourceRadius = Chance(Rng, 0.3f) ? 0.0f : Uniform(Rng, 2.0f, 40.0f);
    Light.InnerConeAngle = Uniform(Rng, 0.0f, 20.0f);
    // Adding to the inner angle keeps the outer cone at least 5 degrees wider, so the falloff
    // between them has a width.
    Light.OuterConeAngle = Light.InnerConeAngle + Uniform(Rng, 5.0f, 40.0f);
    Light.SourceWidth = Uniform(Rng, 30.0f, 250.0f);
    Light.SourceHeight = Uniform(Rng, 30.0f, 250.0f);
    return Light;
}

// AddRandomScene writes these and RandomShot reads them. They are shared by all calls, so random
// scenes must not be built on several threads at once.
FVector GShotTarget(0, 0, 50);
float GShotRadius = 500.0f;
} // namespace

// Uses no random numbers, so each call adds the same room. Box sizes are half extents, so an
// object rests on a surface when its centre is its half height above it.
FShot AddInterior(FScene& Scene)
{
    // Room 800 x 600 x 300 cm with its floor at Z = 0; the window is in the +Y wall.
    const FTexturePtr Planks = MakeTexture(EPattern::Planks, FLinearColor(0.30f, 0.17f, 0.08f, 1),
                                           FLinearColor(0.08f, 0.04f, 0.02f, 1), 11, 8);
    FRenderMaterial Floor = Matte(FLinearColor(1, 1, 1, 1), 0.45f);
    Floor.BaseColorTexture = Planks;
    FMeshPrimitiveDesc FloorQuad = Wall(400.0f, Floor, 2.0f);
    Place(Scene, FloorQuad, FRotator(0, 0, 0), FVector(0, 0, 0));
    const FRenderMaterial Plaster = Matte(FLinearColor(0.75f, 0.72f, 0.66f, 1));
    Place(Scene, Wall(400.0f, Plaster, 1.0f), FRotator(0, 0, 0), FVector(0, 0, 300)); // ceiling
    // The quads are larger than the room and run past one another. The planes at X = -400 and 400,
    // Y = -300 and 300 and Z = 0 and 300 bound the visible space.
    Place(Scene, Wall(400.0f, Plaster, 1.0f), FRotator(90, 0, 0), FVector(400, 0, 150));
    Place(Scene, Wall(400.0f, Plaster, 1.0f), FRotator(90, 0, 0), FVector(-400, 0, 150));
    Place(Scene, Wall(400.0f, Matte(FLinearColor(0.45f, 0.55f, 0.62f, 1)), 1.0f), FRotator(0, 0, 90),
          FVector(0, -300, 150));
    Place(Scene, Wall(400.0f, Plaster, 1.0f), FRotator(0, 0, 90), FVector(0, 300, 150));
    // The window: a bright emitter just in front of the +Y wall.
    FRenderMaterial Window = Matte(FLinearColor(0, 0, 0, 1));
    Window.Emissive = FLinearColor(9.0f, 9.0f, 8.0f, 1.0f);
    FMeshPrimitiveDesc Pane = RendererTest::MakeBox(FVector3f(90.0f, 1.0f, 70.0f), Window);
    // The pane is 2 thick, so it fills Y = 297 to 299 and stays clear of the wall at 300. Coplanar
    // surfaces would fight over which one is hit.
    Place(Scene, Pane, FRotator(0, 0, 0), FVector(60, 298, 170));

    // Table: top and four legs.
    const FRenderMaterial Wood = Matte(FLinearColor(0.35f, 0.20f, 0.10f, 1), 0.35f);
    // The top spans Z = 72 to 78. The legs end at 72, and the glossy sphere of radius 18 sits at
    // 96, which is 78 + 18. Moving the table means changing all three.
    Place(Scene, RendererTest::MakeBox(FVector3f(70, 45, 3), Wood), FRotator(0, 0, 0), FVector(100, 40, 75));
    // Bit 0 of Leg picks the X side and bit 1 the Y side, so 0 to 3 covers the four corners.
    for (int32 Leg = 0; Leg < 4; ++Leg)
        Place(Scene, RendererTest::MakeBox(FVector3f(3, 3, 36), Wood), FRotator(0, 0, 0),
              FVector(100 + (Leg & 1 ? 62 : -62), 40 + (Leg & 2 ? 38 : -38), 36));
    // Sofa: seat, back and arms in a fabric-like matte.
    const FRenderMaterial Fabric = Matte(FLinearColor(0.50f, 0.12f, 0.10f, 1), 1.0f);
    Place(Scene, RendererTest::MakeBox(FVector3f(100, 40, 22), Fabric), FRotator(0, 0, 0),
          FVector(-180, -230, 22));
    Place(Scene, RendererTest::MakeBox(FVector3f(100, 12, 40), Fabric), FRotator(0, 0, 0),
          FVector(-180, -272, 62));
    // The arms touch the seat without overlapping it. The seat spans X = -280 to -80, this arm
    // ends at -280 and the other starts at -80.
    Place(Scene, RendererTest::MakeBox(FVector3f(12, 40, 32), Fabric), FRotator(0, 0, 0),
          FVector(-292, -230, 32));
    Place(Scene, RendererTest::MakeBox(FVector3f(12, 40, 32), Fabric), FRotator(0, 0, 0),
          FVector(-68, -230, 32));
    // Glossy and metallic spheres on the table and the floor.
    FRenderMaterial Glossy = Matte(FLinearColor(0.05f, 0.2f, 0.6f, 1), 0.08f);
    Glossy.Specular = 1.0f;
    Place(Scene, RendererTest::MakeSmoothSphere(18.0f, 64, Glossy), FRotator(0, 0, 0), FVector(80, 30, 96));
    FRenderMaterial Gold = Matte(FLinearColor(0.9f, 0.65f, 0.3f, 1), 0.2f);
    Gold.Metallic = 1.0f;
    Place(Scene, RendererTest::MakeSmoothSphere(30.0f, 64, Gold), FRotator(0, 0, 0), FVector(220, -120, 30));
    // A dim ceiling lamp and the sky seen through nothing (the room is closed), so the window rules.
    FLightDesc Lamp;
    Lamp.Location = FVector(-100, 0, 280);
    Lamp.Intensity = 400.0f;
    Lamp.SourceRadius = 8.0f;
    Lamp.AttenuationRadius = 2000.0f;
    Lamp.Color = FLinearColor(1.0f, 0.85f, 0.7f, 1.0f);
    Scene.AddLight(Lamp);
    // The camera must stay inside the closed room. It stands 20 from the +X wall and 40 from the
    // -Y wall.
    const FVector Camera(380, -260, 170);
    return {Camera, LookAt(Camera, FVector(-60, 40, 70)), 75.0f};
}

FShot AddProductShot(FScene& Scene)
{
    // Seamless backdrop: floor running into a quarter cylinder and up into a back wall.
    FRenderMaterial Paper = Matte(FLinearColor(0.8f, 0.8f, 0.82f, 1), 0.8f);
    FMeshPrimitiveDesc Sweep;
    Sweep.Materials = {Paper};
    const float Radius = 120.0f, HalfWidth = 400.0f;
    std::vector<FVector2f> Section; // (x, z) and normals along the sweep
    std::vector<FVector2f> Normals;
    Section.push_back({-300.0f, 0.0f});
    Normals.push_back({0.0f, 1.0f});
    // The arc is centred at (200, 120). It starts at (200, 0) with the floor's normal and ends at
    // (320, 120) with the wall's normal, so the shading shows no seam at either joint. Halfway, at
    // 45 degrees, the point is about (284.9, 35.1).
    for (int32 I = 0; I <= 16; ++I)
    {
        const float A = float(0.5 * Pi * I / 16);
        Section.push_back({200.0f + Radius * std::sin(A), Radius - Radius * std::cos(A)});
        Normals.push_back({-std::sin(A), std::cos(A)});
    }
    Section.push_back({200.0f + Radius, 500.0f});
    Normals.push_back({-1.0f, 0.0f});
    // Section and Normals are read with the same index, so every point pushed to one needs its
    // partner in the other. Each point gives two vertices, first at -Y and then at +Y.
    for (size_t I = 0; I < Section.size(); ++I)
        for (float Y : {-HalfWidth, HalfWidth})
        {
            Sweep.Positions.push_back(FVector3f(Section[I].X, Y, Section[I].Y));
            Sweep.Normals.push_back(FVector3f(Normals[I].X, 0.0f, Normals[I].Y));
            Sweep.UVs.push_back(FVector2f(float(I) / Section.size(), Y > 0 ? 1.0f : 0.0f));
        }
    for (uint32 I = 0; I + 1 < Section.size(); ++I)
    {
        // A and B are the two sides of this section point, C and D those of the next. The 19
        // points make 18 strips of two triangles.
        const uint32 A = 2 * I, B = A + 1, C = A + 2, D = A + 3;
        Sweep.Indices.insert(Sweep.Indices.end(), {A, B, C, B, D, C});
    }
    // The vertices are already in world coordinates, so the mesh is added without going through
    // Place.
    Scene.AddPrimitive(Sweep);
    // The product: a glossy vase-like body of revolution.
    FRenderMaterial Glaze = Matte(FLinearColor(0.6f, 0.08f, 0.05f, 1), 0.12f);
    Glaze.Specular = 0.8f;
    // Radius and height from the base up, as MakeLathe needs for outward normals. The last point
    // returns to the axis at height 78 and closes the top.
    std::vector<FVector2f> Profile = {{0.001f, 0}, {22, 0},  {28, 8},  {32, 25},    {26, 45},
                                      {12, 60},    {10, 72}, {14, 78}, {0.001f, 78}};
    Place(Scene, MakeLathe(Profile, 64, Glaze), FRotator(0, 0, 0), FVector(100, 0, 0));
    FLightDesc Softbox;
    Softbox.Type = ELightType::Rect;
    Softbox.Location = FVector(-60, -160, 260);
    Softbox.Rotation = LookAt(Softbox.Location, FVector(100, 0, 30));
    Softbox.Intensity = 3000.0f;
    Softbox.SourceWidth = 150.0f;
    Softbox.SourceHeight = 100.0f;
    Softbox.AttenuationRadius = 3000.0f;
    Scene.AddLight(Softbox);
    const FVector Camera(-120, 60, 90);
    return {Camera, LookAt(Camera, FVector(100, 0, 40)), 45.0f};
}

// Puts the camera 250 to 650 from the target horizontally at the usual radius of 500, and 20 to
// 350 above it. The look point is scattered as well, so the subject is not always centred.
FShot RandomShot(std::mt19937& Rng)
{
    const double Angle = Uniform(Rng, 0.0f, float(2 * Pi));
    const double Distance = GShotRadius * Uniform(Rng, 0.5f, 1.3f);
    const FVector Camera = GShotTarget + FVector(Distance * std::cos(Angle), Distance * std::sin(Angle),
                                                 Uniform(Rng, 20.0f, 350.0f));
    const FVector Look =
        GShotTarget + FVector(Uniform(Rng, -150, 150), Uniform(Rng, -150, 150), Uniform(Rng, -40, 60));
    return {Camera, LookAt(Camera, Look), Uniform(Rng, 30.0f, 85.0f)};
}

// One draw picks the kind of scene. Below 0.08 it is the sphere room, from there to 0.12 the
// half-sky floor with random objects, and otherwise a random floor with optional walls and
// objects.
FShot AddRandomScene(FScene& Scene, std::mt19937& Rng)
{
    // An earlier call may have moved the target, so it is reset before a branch is chosen.
    GShotTarget = FVector(0, 0, 50);
    GShotRadius = 500.0f;
    const float Pick = Uniform(Rng, 0.0f, 1.0f);
    if (Pick < 0.08f)
    {
        // The renderer's own test scenes, seen from random cameras.
        RendererTest::AddSphereGridRoom(Scene);
        GShotTarget = FVector(340, 0, 45);
        // Returns early, so this room gets no random objects, lights or sky.
        return RandomShot(Rng);
    }
    if (Pick < 0.12f)
    {
        RendererTest::AddHalfSkyFloor(Scene);
        GShotTarget = FVector(300, 0, 20);
    }

    std::vector<FTexturePtr> Textures;
    const int32 TextureCount = std::uniform_int_distribution<int32>(2, 6)(Rng);
    for (int32 I = 0; I < TextureCount; ++I)
        Textures.push_back(MakeTexture(EPattern(std::uniform_int_distribution<int32>(0, 4)(Rng)),
                                       RandomColour(Rng), RandomColour(Rng), Rng(),
                                       std::uniform_int_distribution<int32>(2, 12)(Rng)));

    if (Pick >= 0.12f)
    {
        FRenderMaterial FloorMaterial = RandomMaterial(Rng, Textures);
        // Overrides the one in four chance from RandomMaterial, so that mirror-like floors stay
        // rarer.
        FloorMaterial.Metallic = Chance(Rng, 0.1f) ? 1.0f : 0.0f;
        Place(Scene, Wall(1500.0f, FloorMaterial, Uniform(Rng, 2.0f, 30.0f)), FRotator(0, 0, 0),
              FVector(0, 0, 0));
        if (Chance(Rng, 0.55f))
        {
            // Room walls on some sides, sometimes a ceiling.
            const float HalfX = Uniform(Rng, 300, 700), HalfY = Uniform(Rng, 300, 700),
                        Height = Uniform(Rng, 250, 450);
            const FRenderMaterial WallMaterial = RandomMaterial(Rng, Textures);
            // Each wall is drawn separately, so a room can be open on any side. The quads are
            // centred at Z = 0, so their lower half lies under the floor, and they reach 800
            // sideways, past the largest room half size of 700.
            if (Chance(Rng, 0.8f))
                Place(Scene, Wall(800.0f, WallMaterial, 2.0f), FRotator(90, 0, 0), FVector(HalfX, 0, 0));
            if (Chance(Rng, 0.6f))
                Place(Scene, Wall(800.0f, WallMaterial, 2.0f), FRotator(90, 0, 0), FVector(-HalfX, 0, 0));
            if (Chance(Rng, 0.7f))
                Place(Scene, Wall(800.0f, RandomMaterial(Rng, Textures), 2.0f), FRotator(0, 0, 90),
                      FVector(0, HalfY, 0));
            if (Chance(Rng, 0.5f))
                Place(Scene, Wall(800.0f, WallMaterial, 2.0f), FRotator(0, 0, 90), FVector(0, -HalfY, 0));
            if (Chance(Rng, 0.4f))
                Place(Scene, Wall(800.0f, Matte(RandomColour(Rng)), 1.0f), FRotator(0, 0, 0),
                      FVector(0, 0, Height));
            if (Chance(Rng, 0.4f))
            {
                // A window-like emitter in a wall.
                FRenderMaterial Emitter = Matte(FLinearColor(0, 0, 0, 1));
                // The panel is placed even when the +Y wall was not drawn and then stands free.
                // Its 2 thickness at HalfY - 2 leaves a gap of 1 to that wall.
                const float Power = LogUniform(Rng, 1.0f, 20.0f);
                Emitter.Emissive = FLinearColor(Power, Power * Uniform(Rng, 0.85f, 1.0f),
                                                Power * Uniform(Rng, 0.75f, 1.0f), 1);
                Place(Scene,
                      RendererTest::MakeBox(FVector3f(Uniform(Rng, 30, 120), 1.0f, Uniform(Rng, 30, 90)),
                                            Emitter),
                      FRotator(0, 0, 0),
                      FVector(Uniform(Rng, -200, 200), HalfY - 2.0f, Uniform(Rng, 100, 220)));
            }
        }
    }

    const int32 Objects = std::uniform_int_distribution<int32>(3, 14)(Rng);
    for (int32 I = 0; I < Objects; ++I)
    {
        FRenderMaterial M = RandomMaterial(Rng, Textures);
        if (Chance(Rng, 0.06f))
        {
            const float Power = LogUniform(Rng, 0.5f, 15.0f);
            M.Emissive = FLinearColor(Power * M.BaseColor.R, Power * M.BaseColor.G, Power * M.BaseColor.B, 1);
        }
        // The logarithmic draw favours small objects, with half of them below about 27.
        const float Size = LogUniform(Rng, 8.0f, 90.0f);
        // Z is left at 0 here, and each case lifts its shape by what it needs to clear the floor.
        const FVector At(GShotTarget.X + Uniform(Rng, -300, 300), GShotTarget.Y + Uniform(Rng, -300, 300),
                         0.0);
        const FRotator Spin(0, Uniform(Rng, 0, 360), 0);
        switch (std::uniform_int_distribution<int32>(0, 4)(Rng))
        {
        case 0:
        {
            const FVector3f Half(Size * Uniform(Rng, 0.3f, 1.5f), Size * Uniform(Rng, 0.3f, 1.5f),
                                 Size * Uniform(Rng, 0.1f, 1.5f));
            FMeshPrimitiveDesc Box = RendererTest::MakeBox(Half, M);
            ScaleUVs(Box, Uniform(Rng, 0.5f, 3.0f));
            // One box in five floats with its centre at 50 to 150, which gives shadows detached
            // from the object. The others rest on the floor.
            Place(Scene, Box, Spin, At + FVector(0, 0, Chance(Rng, 0.2f) ? Uniform(Rng, 50, 150) : Half.Z));
            break;
        }
        case 1:
            Place(Scene, RendererTest::MakeSmoothSphere(Size, 48, M), Spin, At + FVector(0, 0, Size));
            break;
        case 2:
            Place(Scene, RendererTest::MakeSphere(Size, std::uniform_int_distribution<int32>(6, 24)(Rng), M),
                  Spin, At + FVector(0, 0, Size));
            break;
        case 3:
            // No lift is needed, because the profile starts at height 0 and not at the centre of
            // the body.
            Place(Scene, MakeLathe(RandomProfile(Rng, Size, Size * Uniform(Rng, 1.0f, 3.0f)), 40, M), Spin,
                  At);
            break;
        default:
        {
            // A thin slab or panel standing or lying.
            const FVector3f Half(Size * 2.0f, Size * Uniform(Rng, 0.5f, 2.0f), Uniform(Rng, 1.0f, 4.0f));
            FMeshPrimitiveDesc Slab = RendererTest::MakeBox(Half, M);
            const bool bStanding = Chance(Rng, 0.5f);
            // A pitch of 90 turns the long X axis upright, so Half.X becomes the half height. With
            // Size 40 it is 80, and a centre at 80 rests the panel on the floor. A lying slab
            // floats at 30 to 100.
            Place(Scene, Slab, bStanding ? FRotator(90, Spin.Yaw, 0) : Spin,
                  At + FVector(0, 0, bStanding ? Half.X : Uniform(Rng, 30, 100)));
            break;
        }
        }
    }

    // At least one light is added, so a scene without a sky or an emitter is still lit.
    const int32 Lights = std::uniform_int_distribution<int32>(1, 3)(Rng);
    for (int32 I = 0; I < Lights; ++I)
        Scene.AddLight(RandomLight(Rng, GShotTarget));
    if (Chance(Rng, 0.6f))
    {
        FSceneEnvironment Sky;
        Sky.Type = EEnvironmentType::SkyLight;
        Sky.Color = RandomColour(Rng);
        Sky.Intensity = LogUniform(Rng, 0.1f, 3.0f);
        Scene.SetEnvironment(Sky);
    }
    return RandomShot(Rng);
}
} // namespace DenoiserScenes
