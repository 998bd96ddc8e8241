// The scene as the techniques trace it: one Embree mesh scene per primitive in local space, instanced
// into a top-level scene by its transform, so a move or a visibility change only touches that
// instance and the cheap top-level build. Render thread for changes; tracing from any worker.
#pragma once
#include "CoreTypes.h"
#include "EmbreeShim.h"
#include "Math/Color.h"
#include "Math/Vector.h"
#include "Math/Vector2D.h"
#include "SceneTypes.h"
#include <map>
#include <memory>
#include <vector>

class FPathSampleStream;

struct FPrimitiveData
{
    std::vector<FVector3f> Positions;
    // Three normals per triangle in triangle order: one contiguous read per hit instead of an index
    // lookup and three scattered vertex reads. Empty for flat-shaded meshes.
    std::vector<FVector3f> CornerNormals;
    std::vector<FVector2f> UVs;
    std::vector<uint32> Indices;
    std::vector<int32> TriangleMaterial; // material slot per triangle
    std::vector<FRenderMaterial> Materials;
    FTransform LocalToWorld;
    float ToWorld[3][4] = {};       // column-vector form: world = ToWorld * (local, 1)
    float NormalToWorld[3][3] = {}; // inverse transpose of the linear part, same form
    bool bVisible = true;
    bool bCastShadow = true;
    bool bRenderCustomDepth = false;
    int32 CustomDepthStencilValue = 0;
    bool bSingleSlot = false; // every triangle uses material slot 0
    bool bNeedsInstanceCommit = true;
    RTCScene MeshScene = nullptr;
    RTCGeometry Instance = nullptr;
    uint32 InstanceId = RTC_INVALID_GEOMETRY_ID;
    int64 NumTriangles = 0;

    const FRenderMaterial& GetMaterial(uint32 Triangle) const
    {
        // Most primitives have one section; skipping the per-triangle table saves a cache miss per hit.
        const int32 Slot = bSingleSlot ? 0 : TriangleMaterial[Triangle];
        return Slot < static_cast<int32>(Materials.size()) ? Materials[Slot] : DefaultMaterial;
    }

    // Used by slots the primitive has no material for.
    static inline const FRenderMaterial DefaultMaterial{};
};

// A light prepared for shading: world positions in cm, emission in the renderer's photometric units.
struct FRenderLight
{
    ELightType Type = ELightType::Point;
    FVector3f Position;
    FVector3f Direction;           // emission axis
    FVector3f AxisY;               // rect: half-width direction
    FVector3f AxisZ;               // rect: half-height direction
    FLinearColor Intensity;        // point, spot: candela; rect: luminance (cd/m2); directional: lux
    float InvRadiusSquared = 0.0f; // attenuation window
    float CosOuter = -1.0f;
    float InvConeDelta = 0.0f;
    float SourceRadius = 0.0f; // cm
    float HalfWidth = 0.0f;    // cm
    float HalfHeight = 0.0f;   // cm
    bool bCastShadows = true;
};

struct FSurfaceHit
{
    bool bHit = false;
    float T = 0.0f;
    FVector3f Position;
    FVector3f GeometricNormal; // unit, faces the incoming ray
    FVector3f ShadingNormal;   // unit, same side as GeometricNormal
    FVector2f UV;
    const FRenderMaterial* Material = nullptr;
};

enum class ERayKind : uint8
{
    Camera, // culls back faces of one-sided materials
    Secondary
};

struct FSceneAccel
{
    FSceneAccel();
    ~FSceneAccel();

    // Closest surface along the ray that is not a masked hole (or, with the stream's help, a surface a
    // translucent material lets through). RayCount counts Embree queries.
    FSurfaceHit Trace(const FVector3f& Origin, const FVector3f& Direction, float TMax, ERayKind Kind,
                      FPathSampleStream& Random, uint64& RayCount) const;
    // Fraction of light that reaches TMax along the ray (0 blocked, 1 clear, between for translucency).
    float Visibility(const FVector3f& Origin, const FVector3f& Direction, float TMax, uint64& RayCount) const;
    FLinearColor EnvironmentRadiance(const FVector3f& Direction) const;
    bool HasEnvironment() const { return Environment.Type != EEnvironmentType::None; }

    // Brings Embree in step with the records.
    void Commit();
    void RebuildLights();

    RTCDevice Device = nullptr;
    RTCScene TopScene = nullptr;
    std::map<uint32, std::unique_ptr<FPrimitiveData>> Primitives;
    std::vector<FPrimitiveData*> InstanceToPrimitive;
    std::map<uint32, FLightDesc> LightDescs;
    std::vector<FRenderLight> Lights;
    FSceneEnvironment Environment;
    uint32 NextPrimitiveId = 1;
    uint32 NextLightId = 1;
    uint64 Revision = 1;
    int64 NumTriangles = 0;
    bool bTopSceneDirty = true;
    // Materials changed: only the shadow-query choice needs recomputing, not the structure.
    bool bShadowModeDirty = true;
    uint32 MeshBuilds = 0;
    uint32 TopLevelBuilds = 0;
    // Every visible primitive is opaque and casts shadows, so shadow rays can stop at any hit.
    bool bOpaqueShadows = true;
};

FRenderLight PrepareLight(const FLightDesc& Desc);
