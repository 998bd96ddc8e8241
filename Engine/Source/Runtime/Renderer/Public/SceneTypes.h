// What the renderer's scene is built from: triangle-mesh primitives, lights and the environment.
// Component code fills these records; the renderer copies them. Any thread.
#pragma once
#include "CoreTypes.h"
#include "Math/Color.h"
#include "Math/Rotator.h"
#include "Math/Transform.h"
#include "Math/Vector.h"
#include "Math/Vector2D.h"
#include "RenderMaterial.h"
#include <functional>
#include <memory>
#include <vector>

// Identifies a primitive or light of one FScene; 0 is never used.
using FPrimitiveId = uint32;
using FLightId = uint32;

// A contiguous index range drawn with one material slot.
struct FMeshSection
{
    uint32 FirstIndex = 0; // into Indices; a multiple of 3
    uint32 NumTriangles = 0;
    int32 MaterialIndex = 0;
};

struct FMeshPrimitiveDesc
{
    std::vector<FVector3f> Positions; // local space, centimetres
    std::vector<FVector3f> Normals;   // optional, one per position; empty means flat shading
    std::vector<FVector2f> UVs;       // optional, one per position
    std::vector<uint32> Indices;      // three per triangle
    // Empty means one section over all triangles with material slot 0.
    std::vector<FMeshSection> Sections;
    std::vector<FRenderMaterial> Materials; // empty means the default material
    FTransform LocalToWorld;
    bool bVisible = true;
    bool bCastShadow = true;
    // Drawn into the custom-depth stencil with this value (post-process outlines read it).
    bool bRenderCustomDepth = false;
    int32 CustomDepthStencilValue = 0;
};

enum class ELightType : uint8
{
    Point,
    Spot,
    Rect,
    Directional
};

// Named apart from the engine's ELightUnits, so code that reads light components can include both.
enum class ERenderLightUnits : uint8
{
    Candelas,
    Lumens
};

struct FLightDesc
{
    ELightType Type = ELightType::Point;
    FVector Location = FVector::ZeroVector;
    // Lights emit along the rotation's forward (X) axis; point lights ignore it.
    FRotator Rotation;
    FLinearColor Color = FLinearColor::White;
    // Point, spot and rect: luminous intensity in IntensityUnits. Directional: illuminance in lux.
    float Intensity = 1.0f;
    ERenderLightUnits IntensityUnits = ERenderLightUnits::Candelas;
    float AttenuationRadius = 1000.0f; // cm; light falls smoothly to zero there
    float InnerConeAngle = 0.0f;       // spot, degrees from the axis
    float OuterConeAngle = 44.0f;      // spot, degrees from the axis
    float SourceRadius = 0.0f;         // point and spot, cm; 0 is a point emitter
    float SourceWidth = 64.0f;         // rect, cm
    float SourceHeight = 64.0f;        // rect, cm
    bool bCastShadows = true;
};

enum class EEnvironmentType : uint8
{
    None,
    SkyLight,     // uniform radiance Color * Intensity from every direction
    DirectionOnly // radiance is a pure function of the ray direction
};

struct FSceneEnvironment
{
    EEnvironmentType Type = EEnvironmentType::None;
    FLinearColor Color = FLinearColor::White;
    float Intensity = 1.0f;
    // DirectionOnly: radiance for a unit world direction; must be pure and thread-safe.
    std::function<FLinearColor(const FVector3f& Direction)> Radiance;
};
