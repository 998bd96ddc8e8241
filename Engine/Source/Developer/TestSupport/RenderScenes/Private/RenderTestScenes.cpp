/*
 * Builds test meshes, a room, materials, a sky and views in code, and turns rendered images into
 * PNG files and back. The mesh builders return a description centred on the origin, which
 * AddSphereGridRoom places through LocalToWorld before handing it to the scene. A view is one heap
 * object whose family, view, state and target image are tied together by pointers, and a tile view
 * is derived from a full one. Images are tone-mapped to 8 bits on the way out, and reading one
 * back does not undo that curve.
 */
#include "RenderTestScenes.h"

#include "SceneViewMatrices.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <cmath>
#include <cstdlib>
#include <system_error>

namespace RendererTest
{
namespace
{
// Adds four vertices of its own for every quad, so neighbouring faces share none and their edges
// stay hard. Normals is left untouched. The corners must go round the face in the order that makes
// (B-A)^(C-A) point outward.
void AddFlatQuad(FMeshPrimitiveDesc& Mesh, const FVector3f& A, const FVector3f& B, const FVector3f& C,
                 const FVector3f& D)
{
    // Indices count from the vertices already present: the second quad of a box has Base 4 and
    // adds 4, 5, 6 and 4, 6, 7.
    const uint32 Base = static_cast<uint32>(Mesh.Positions.size());
    Mesh.Positions.insert(Mesh.Positions.end(), {A, B, C, D});
    Mesh.UVs.insert(Mesh.UVs.end(), {FVector2f(0, 0), FVector2f(1, 0), FVector2f(1, 1), FVector2f(0, 1)});
    // Counter-clockwise seen from outside in a left-handed frame gives (B-A)^(C-A) outward.
    Mesh.Indices.insert(Mesh.Indices.end(), {Base, Base + 1, Base + 2, Base, Base + 2, Base + 3});
}
} // namespace

FMeshPrimitiveDesc MakeBox(const FVector3f& H, const FRenderMaterial& Material)
{
    FMeshPrimitiveDesc Mesh;
    Mesh.Materials = {Material};
    // Corners 0 to 3 go round the bottom and 4 to 7 repeat them above, so P[I + 4] is over P[I].
    // The bottom face lists its corners backwards to face down.
    const FVector3f P[8] = {{-H.X, -H.Y, -H.Z}, {H.X, -H.Y, -H.Z}, {H.X, H.Y, -H.Z}, {-H.X, H.Y, -H.Z},
                            {-H.X, -H.Y, H.Z},  {H.X, -H.Y, H.Z},  {H.X, H.Y, H.Z},  {-H.X, H.Y, H.Z}};
    AddFlatQuad(Mesh, P[4], P[5], P[6], P[7]); // top
    AddFlatQuad(Mesh, P[3], P[2], P[1], P[0]); // bottom
    AddFlatQuad(Mesh, P[0], P[1], P[5], P[4]); // -Y
    AddFlatQuad(Mesh, P[2], P[3], P[7], P[6]); // +Y
    AddFlatQuad(Mesh, P[1], P[2], P[6], P[5]); // +X
    AddFlatQuad(Mesh, P[3], P[0], P[4], P[7]); // -X
    return Mesh;
}

FMeshPrimitiveDesc MakeQuad(float S, const FRenderMaterial& Material)
{
    FMeshPrimitiveDesc Mesh;
    Mesh.Materials = {Material};
    AddFlatQuad(Mesh, {-S, -S, 0}, {S, -S, 0}, {S, S, 0}, {-S, S, 0});
    return Mesh;
}

// Places rings from the +Z pole (Theta 0) to the -Z pole (Theta Pi) and joins neighbouring rings
// with two triangles per cell, filling neither UVs nor Normals. Segments must be at least 4: with
// 2 or 3 the single band is both first and last, and both of its triangles are skipped.
FMeshPrimitiveDesc MakeSphere(float Radius, int32 Segments, const FRenderMaterial& Material)
{
    FMeshPrimitiveDesc Mesh;
    Mesh.Materials = {Material};
    const int32 Rings = Segments / 2;
    const double Pi = 3.14159265358979323846;
    for (int32 R = 0; R <= Rings; ++R)
        for (int32 S = 0; S <= Segments; ++S)
        {
            const double Theta = Pi * R / Rings;
            const double Phi = 2.0 * Pi * S / Segments;
            Mesh.Positions.push_back(FVector3f(static_cast<float>(Radius * std::sin(Theta) * std::cos(Phi)),
                                               static_cast<float>(Radius * std::sin(Theta) * std::sin(Phi)),
                                               static_cast<float>(Radius * std::cos(Theta))));
        }
    // A ring holds Segments + 1 vertices, the last at the place of the first, so S + 1 needs no
    // wrap-around. With 8 segments, ring 2, column 3 is vertex 2 * 9 + 3 = 21.
    auto Index = [Segments](int32 R, int32 S) { return static_cast<uint32>(R * (Segments + 1) + S); };
    for (int32 R = 0; R < Rings; ++R)
        for (int32 S = 0; S < Segments; ++S)
        {
            const uint32 A = Index(R, S), B = Index(R + 1, S), C = Index(R + 1, S + 1), D = Index(R, S + 1);
            // In the first band A and D both lie on the +Z pole, so this triangle would have no
            // area.
            if (R != 0)
                Mesh.Indices.insert(Mesh.Indices.end(), {A, B, D});
            // In the last band B and C both lie on the -Z pole, so this one would have none.
            if (R != Rings - 1)
                Mesh.Indices.insert(Mesh.Indices.end(), {B, C, D});
        }
    return Mesh;
}

// Uses the same ring layout as MakeSphere but stores the unit direction from the centre as each
// vertex's normal. It keeps the zero-area triangles at the poles, so the index count is a plain 6
// * Segments * Rings.
FMeshPrimitiveDesc MakeSmoothSphere(float Radius, int32 Segments, const FRenderMaterial& Material)
{
    FMeshPrimitiveDesc Mesh;
    Mesh.Materials = {Material};
    const int32 Rings = Segments / 2;
    const double Pi = 3.14159265358979323846;
    for (int32 R = 0; R <= Rings; ++R)
        for (int32 S = 0; S <= Segments; ++S)
        {
            const double Theta = Pi * R / Rings, Phi = 2.0 * Pi * S / Segments;
            const FVector3f N(static_cast<float>(std::sin(Theta) * std::cos(Phi)),
                              static_cast<float>(std::sin(Theta) * std::sin(Phi)),
                              static_cast<float>(std::cos(Theta)));
            Mesh.Positions.push_back(N * Radius);
            Mesh.Normals.push_back(N);
        }
    for (int32 R = 0; R < Rings; ++R)
        for (int32 S = 0; S < Segments; ++S)
        {
            const uint32 A = R * (Segments + 1) + S, B = A + Segments + 1;
            // The same two triangles as A, B, D and B, C, D in MakeSphere, with D = A + 1 and C =
            // B + 1.
            Mesh.Indices.insert(Mesh.Indices.end(), {A, B, A + 1, B, B + 1, A + 1});
        }
    return Mesh;
}

void AddSphereGridRoom(FScene& Scene)
{
    FRenderMaterial Floor;
    Floor.BaseColor = FLinearColor(0.6f, 0.6f, 0.6f, 1.0f);
    Scene.AddPrimitive(MakeQuad(1500.0f, Floor));
    FRenderMaterial Wall;
    Wall.BaseColor = FLinearColor(0.7f, 0.4f, 0.3f, 1.0f);
    FMeshPrimitiveDesc WallQuad = MakeQuad(1500.0f, Wall);
    // The pitch of 90 stands the quad upright at X = 900, beyond the last row of spheres at X =
    // 580.
    WallQuad.LocalToWorld = FTransform(FRotator(90, 0, 0), FVector(900, 0, 0));
    Scene.AddPrimitive(WallQuad);
    for (int32 I = 0; I < 25; ++I)
    {
        FRenderMaterial M;
        // Over I = 0..24 red climbs from 0.2 to 0.92, blue falls from 0.9 to 0.18 and roughness
        // climbs from 0.2 to 0.92, so all stay within 0..1.
        M.BaseColor = FLinearColor(0.2f + 0.03f * I, 0.5f, 0.9f - 0.03f * I, 1.0f);
        M.Metallic = (I % 3 == 0) ? 1.0f : 0.0f;
        M.Roughness = 0.2f + 0.03f * I;
        FMeshPrimitiveDesc Sphere = MakeSmoothSphere(45.0f, 96, M);
        // I / 5 picks the row along X and I % 5 the place along Y: sphere 7 is at (220, 0). The
        // height equals the radius, so the spheres rest on the floor at Z = 0.
        Sphere.LocalToWorld = FTransform(FVector(100.0 + 120.0 * (I / 5), -240.0 + 120.0 * (I % 5), 45.0));
        Scene.AddPrimitive(Sphere);
    }
    FLightDesc Point;
    Point.Location = FVector(300, 0, 500);
    Point.Intensity = 2000.0f;
    Point.AttenuationRadius = 3000.0f;
    Point.SourceRadius = 20.0f;
    Scene.AddLight(Point);
    FLightDesc Rect;
    Rect.Type = ELightType::Rect;
    Rect.Location = FVector(400, 500, 250);
    Rect.Rotation = FRotator(-20, -90, 0);
    Rect.Intensity = 1500.0f;
    Rect.AttenuationRadius = 3000.0f;
    Scene.AddLight(Rect);
    FSceneEnvironment Sky;
    Sky.Type = EEnvironmentType::SkyLight;
    Sky.Color = FLinearColor(0.3f, 0.4f, 0.6f, 1.0f);
    Scene.SetEnvironment(Sky);
}

// Without specular and at full roughness the surface reflects by its diffuse part, with the same
// Albedo in all three channels.
FRenderMaterial MakeDiffuse(float Albedo)
{
    FRenderMaterial Material;
    Material.BaseColor = FLinearColor(Albedo, Albedo, Albedo, 1.0f);
    Material.Specular = 0.0f;
    Material.Roughness = 1.0f;
    return Material;
}

// The parts point at each other inside the object, so it is made on the heap and handed over by
// pointer. Copying or moving an FTestView would leave these pointers aimed at the old one.
std::unique_ptr<FTestView> MakeView(int32 Width, int32 Height, const FVector& Location,
                                    const FRotator& Rotation, double HorizontalFOVDegrees)
{
    auto Result = std::make_unique<FTestView>();
    Result->Family.TargetSize = FIntPoint(Width, Height);
    Result->Family.RenderTarget = &Result->Target;
    Result->Family.Views = {&Result->View};
    Result->View.Family = &Result->Family;
    Result->View.State = &Result->State;
    Result->View.ViewLocation = Location;
    Result->View.ViewRotation = Rotation;
    Result->View.UnscaledViewRect = FIntRect(0, 0, Width, Height);
    // Degrees * Pi / 360 is half the field of view in radians: 60 degrees gives Pi / 6.
    Result->View.ProjectionMatrix = MakeReversedZPerspectiveMatrix(
        HorizontalFOVDegrees * 3.14159265358979323846 / 360.0, Width, Height, 10.0);
    Result->View.FinalPostProcessSettings.PathTracingSamplesPerPixel = 4;
    return Result;
}

// TileRect is in pixels of the full view. MakeView's default field of view does not matter here,
// because the projection is replaced below. The tile has its own state, and only the settings
// copied here follow Full, so a test that changes another one must set it on the tile too.
std::unique_ptr<FTestView> MakeTileView(const FTestView& Full, const FIntRect& TileRect)
{
    auto Result =
        MakeView(TileRect.Width(), TileRect.Height(), Full.View.ViewLocation, Full.View.ViewRotation);
    Result->Family.EngineShowFlags = Full.Family.EngineShowFlags;
    Result->Family.RasterTechnique = Full.Family.RasterTechnique;
    Result->View.FinalPostProcessSettings = Full.View.FinalPostProcessSettings;
    Result->View.ProjectionMatrix =
        MakeTileProjectionMatrix(Full.View.ProjectionMatrix, Full.View.UnscaledViewRect.Size(), TileRect);
    Result->View.TileOffsetInFrame = TileRect.Min;
    return Result;
}

// Maps each component of a unit direction from -1..1 to 0..1, so no channel is negative: straight
// up (0, 0, 1) gives (0.5, 0.5, 1).
FSceneEnvironment MakeDirectionOnlySky()
{
    FSceneEnvironment Sky;
    Sky.Type = EEnvironmentType::DirectionOnly;
    Sky.Radiance = [](const FVector3f& D)
    { return FLinearColor(0.5f + 0.5f * D.X, 0.5f + 0.5f * D.Y, 0.5f + 0.5f * D.Z, 1.0f); };
    return Sky;
}

// mkdtemp writes the final name over the X's in place, hence the writable string. On failure Dir
// stays empty and nothing is thrown, so a caller can test Path().
FTestTempDir::FTestTempDir()
{
    std::string Template = (std::filesystem::temp_directory_path() / "VelmoraRendererTest-XXXXXX").string();
    if (mkdtemp(Template.data()))
        Dir = Template;
}

FTestTempDir::~FTestTempDir()
{
    std::error_code Error;
    if (!Dir.empty())
        std::filesystem::remove_all(Dir, Error);
}

// The curve 1 - exp(-x) squeezes any brightness into 0..1 before the sRGB step: linear 1 at
// exposure 1 maps to 0.632, then 0.816, and is stored as 208. Negative input gives 0, and so does
// NaN, because std::max returns its first argument when the comparison fails.
uint8 EncodeDisplayValue(float Linear, float Exposure)
{
    const float Mapped = 1.0f - std::exp(-std::max(0.0f, Linear * Exposure));
    const float S = Mapped <= 0.0031308f ? Mapped * 12.92f : 1.055f * std::pow(Mapped, 1.0f / 2.4f) - 0.055f;
    return static_cast<uint8>(std::lround(std::clamp(S, 0.0f, 1.0f) * 255.0f));
}

bool WritePng(const FRenderImage& Image, float Exposure, const std::filesystem::path& File)
{
    if (Image.IsEmpty())
        return false;
    // OpenCV keeps colour as blue, green, red, hence the swapped channels here and in ReadPng.
    // Alpha is dropped.
    cv::Mat Pixels(Image.Height, Image.Width, CV_8UC3);
    for (int32 Y = 0; Y < Image.Height; ++Y)
        for (int32 X = 0; X < Image.Width; ++X)
        {
            const FLinearColor& C = Image.At(X, Y);
            Pixels.at<cv::Vec3b>(Y, X) =
                cv::Vec3b(EncodeDisplayValue(C.B, Exposure), EncodeDisplayValue(C.G, Exposure),
                          EncodeDisplayValue(C.R, Exposure));
        }
    // Written beside the target and moved over it only when complete.
    const std::filesystem::path Temp = File.string() + ".tmp.png";
    // imwrite picks the encoder by extension, so the temporary name must end in .png as well.
    if (!cv::imwrite(Temp.string(), Pixels))
        return false;
    std::error_code Error;
    std::filesystem::rename(Temp, File, Error);
    return !Error;
}

// Returns the stored display values, not linear ones: the byte 208 comes back as 0.816, whatever
// linear value and exposure produced it.
FRenderImage ReadPng(const std::filesystem::path& File)
{
    FRenderImage Image;
    const cv::Mat Pixels = cv::imread(File.string(), cv::IMREAD_COLOR);
    if (Pixels.empty() || Pixels.type() != CV_8UC3)
        return Image;
    Image.Reset(Pixels.cols, Pixels.rows);
    for (int32 Y = 0; Y < Pixels.rows; ++Y)
        for (int32 X = 0; X < Pixels.cols; ++X)
        {
            const cv::Vec3b& P = Pixels.at<cv::Vec3b>(Y, X);
            Image.At(X, Y) = FLinearColor(P[2] / 255.0f, P[1] / 255.0f, P[0] / 255.0f, 1.0f);
        }
    return Image;
}
} // namespace RendererTest
