// The renderer's scene: primitives, lights and the environment, with the ray-tracing structure kept
// in step with them. Render thread: mutations and rendering must not overlap.
#pragma once
#include "CoreTypes.h"
#include "SceneTypes.h"
#include <memory>
#include <string>

struct FSceneAccel;

// How often the ray-tracing structure was built, for checking that changes stay local.
struct FSceneBuildStats
{
    uint32 MeshBuilds = 0;     // per-primitive structures, built once when a primitive arrives
    uint32 TopLevelBuilds = 0; // the instance level, rebuilt when instances move, appear or go
};

// Result of a scene mutation; Message says why it was refused.
struct FSceneResult
{
    bool bOk = true;
    FString Message;
};

class FScene
{
public:
    FScene();
    ~FScene();
    FScene(const FScene&) = delete;
    FScene& operator=(const FScene&) = delete;

    // Validates and copies the mesh; returns 0 with OutError filled when it is refused (indices out of
    // range, non-finite positions, attribute counts that do not match, sections outside the indices).
    FPrimitiveId AddPrimitive(const FMeshPrimitiveDesc& Desc, FString* OutError = nullptr);
    FSceneResult UpdatePrimitiveTransform(FPrimitiveId Id, const FTransform& LocalToWorld);
    FSceneResult UpdatePrimitiveMaterials(FPrimitiveId Id, const std::vector<FRenderMaterial>& Materials);
    FSceneResult SetPrimitiveVisibility(FPrimitiveId Id, bool bVisible, bool bCastShadow);
    FSceneResult SetPrimitiveCustomDepth(FPrimitiveId Id, bool bRenderCustomDepth, int32 StencilValue);
    // Visible primitives drawn into custom depth, with their stencil values, by id.
    std::vector<std::pair<FPrimitiveId, int32>> GetCustomDepthPrimitives() const;
    FSceneResult RemovePrimitive(FPrimitiveId Id);
    int32 GetNumPrimitives() const;
    int64 GetNumTriangles() const;

    // Returns 0 with OutError filled for non-finite values or negative sizes.
    FLightId AddLight(const FLightDesc& Desc, FString* OutError = nullptr);
    FSceneResult UpdateLight(FLightId Id, const FLightDesc& Desc);
    FSceneResult RemoveLight(FLightId Id);
    int32 GetNumLights() const;

    void SetEnvironment(const FSceneEnvironment& Environment);
    const FSceneEnvironment& GetEnvironment() const;

    // Bumped by every change that alters rendered pixels; view states restart their history on it.
    uint64 GetRevision() const;

    // Brings the ray-tracing structure up to date (only what changed) and returns it. Render thread.
    const FSceneAccel& PrepareForRendering();
    FSceneBuildStats GetBuildStats() const;

private:
    std::unique_ptr<FSceneAccel> Accel;
};
