// Small scenes, views and file helpers the renderer's tests and benchmarks build in code.
#pragma once
#include "RenderImage.h"
#include "Scene.h"
#include "SceneTypes.h"
#include "SceneView.h"
#include "SceneViewState.h"
#include <filesystem>
#include <memory>
#include <string>

namespace RendererTest
{
// Axis-aligned box of the given half extents around the origin, flat shaded, outward faces.
FMeshPrimitiveDesc MakeBox(const FVector3f& HalfExtent, const FRenderMaterial& Material);
// Square in the XY plane facing +Z, HalfSize each way, with UVs 0..1.
FMeshPrimitiveDesc MakeQuad(float HalfSize, const FRenderMaterial& Material);
// Flat-shaded UV sphere (convex), Segments around and Segments / 2 from pole to pole.
FMeshPrimitiveDesc MakeSphere(float Radius, int32 Segments, const FRenderMaterial& Material);
// UV sphere with smooth vertex normals, Segments around and Segments / 2 from pole to pole.
FMeshPrimitiveDesc MakeSmoothSphere(float Radius, int32 Segments, const FRenderMaterial& Material);
FRenderMaterial MakeDiffuse(float Albedo);

// A room of some 220k triangles: floor, back wall and a 5 x 5 grid of smooth spheres in mixed
// materials, lit by a point light with a source radius, a rect light and a sky.
void AddSphereGridRoom(FScene& Scene);

// A view with its own family and state; the family's Views list holds the view.
struct FTestView
{
    FSceneViewFamily Family;
    FSceneView View;
    FSceneViewState State;
    FRenderImage Target;
};
// Perspective view of Width x Height pixels with the given horizontal field of view.
std::unique_ptr<FTestView> MakeView(int32 Width, int32 Height, const FVector& Location,
                                    const FRotator& Rotation, double HorizontalFOVDegrees = 60.0);
// A view of TileRect of Full, rendered on its own with an off-centre projection.
std::unique_ptr<FTestView> MakeTileView(const FTestView& Full, const FIntRect& TileRect);

// Radiance that depends on nothing but the direction, with variation along every axis.
FSceneEnvironment MakeDirectionOnlySky();

// Temporary folder for one test, removed with its contents when the object goes.
class FTestTempDir
{
public:
    FTestTempDir();
    ~FTestTempDir();
    FTestTempDir(const FTestTempDir&) = delete;
    FTestTempDir& operator=(const FTestTempDir&) = delete;
    const std::filesystem::path& Path() const { return Dir; }

private:
    std::filesystem::path Dir;
};

// The 8-bit value WritePng stores for a linear value: exposure, a simple curve, then sRGB.
uint8 EncodeDisplayValue(float Linear, float Exposure);
// Tone-maps with EncodeDisplayValue and writes an 8-bit PNG; false on failure.
bool WritePng(const FRenderImage& Image, float Exposure, const std::filesystem::path& File);
// The 8-bit colour of a PNG as values 0..1 (alpha 1); an empty image when it cannot be read.
FRenderImage ReadPng(const std::filesystem::path& File);
} // namespace RendererTest
