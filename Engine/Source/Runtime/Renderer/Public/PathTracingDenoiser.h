// The seam through which denoiser plugins plug into the path tracer: two denoiser interfaces on graph
// textures and the process-wide registry they register with by name. Plugins register at start-up or
// on the rendering thread, never while a frame is being built; everything else runs on the rendering
// thread.
#pragma once
#include "CoreTypes.h"
#include "Logging/LogMacros.h"
#include "RenderGraphBuilder.h"
#include <memory>

class FSceneView;
DECLARE_LOG_CATEGORY_EXTERN(LogPathTracingDenoising, Log, All);

struct FPathTracingSpatialDenoiserInputs
{
    FRDGTextureRef Color = nullptr;  // noisy radiance, PF_A32B32G32R32F
    FRDGTextureRef Albedo = nullptr; // PF_FloatRGBA
    FRDGTextureRef Normal = nullptr; // PF_FloatRGBA
    FRDGTextureRef Output = nullptr; // written by the denoiser, the radiance's description
};

// Denoises one frame.
class IPathTracingSpatialDenoiser
{
public:
    virtual ~IPathTracingSpatialDenoiser() = default;
    // Whether the path tracer must create its textures with extra usage for this denoiser.
    virtual bool NeedsExtraTextureFlags() const { return false; }
    // A placeholder (a generated model that passed no quality check): selection passes over it while
    // another denoiser is registered.
    virtual bool IsStandIn() const { return false; }
    virtual void AddPasses(FRDGBuilder& GraphBuilder, const FSceneView& View,
                           const FPathTracingSpatialDenoiserInputs& Inputs) const = 0;
};

// What a spatial-temporal denoiser keeps from one frame for the next.
class IPathTracingDenoiserHistory
{
public:
    virtual ~IPathTracingDenoiserHistory() = default;
    // Equal to the identity of the denoiser that made it.
    virtual const void* GetDenoiserIdentity() const = 0;
};

struct FPathTracingSpatialTemporalDenoiserInputs
{
    FRDGTextureRef Color = nullptr;
    FRDGTextureRef Albedo = nullptr;
    FRDGTextureRef Normal = nullptr;
    FRDGTextureRef Depth = nullptr;
    FRDGTextureRef Variance = nullptr;
    FRDGTextureRef Output = nullptr;
    FRDGTextureRef OpticalFlow = nullptr;
    FRDGTextureRef PreviousHistoryImage = nullptr;
    int32 FrameIndex = 0;
    bool bForceSpatial = false;
    std::shared_ptr<IPathTracingDenoiserHistory> PreviousHistory;
};

struct FPathTracingMotionInputs
{
    FRDGTextureRef Current = nullptr;
    FRDGTextureRef Previous = nullptr;
    FRDGTextureRef OpticalFlow = nullptr; // written
    float PreExposure = 1.0f;
};

// Denoises with the previous frame's history when it has one.
class IPathTracingSpatialTemporalDenoiser
{
public:
    virtual ~IPathTracingSpatialTemporalDenoiser() = default;
    virtual const void* GetIdentity() const { return this; }
    virtual bool NeedsExtraTextureFlags() const { return false; }
    virtual bool NeedsVarianceTexture() const { return false; }
    virtual bool IsStandIn() const { return false; } // as for the spatial denoiser
    virtual std::shared_ptr<IPathTracingDenoiserHistory>
    AddPasses(FRDGBuilder& GraphBuilder, const FSceneView& View,
              const FPathTracingSpatialTemporalDenoiserInputs& Inputs) const = 0;
    virtual void AddMotionVectorPass(FRDGBuilder& GraphBuilder, const FSceneView& View,
                                     const FPathTracingMotionInputs& Inputs) const = 0;
};

enum class EPathTracingDenoiserKind : uint8
{
    Spatial,
    SpatialTemporal,
};

// Registration. Names are compared without regard to ASCII case; a name registered again replaces
// the denoiser in its place. Each writes one register or unregister line.
void RegisterPathTracingSpatialDenoiser(std::unique_ptr<IPathTracingSpatialDenoiser> Denoiser,
                                        const FString& Name);
void RegisterPathTracingSpatialTemporalDenoiser(std::unique_ptr<IPathTracingSpatialTemporalDenoiser> Denoiser,
                                                const FString& Name);
// Removes the name from both kinds; an unknown name is ignored.
void UnregisterPathTracingDenoiser(const FString& Name);

// The requested name ("r.PathTracing.Denoiser.Name" / ".TemporalDenoiser.Name"), else, unless
// bExactOnly, the first registered one; null when none.
const IPathTracingSpatialDenoiser* FindSpatialDenoiser(bool bExactOnly);
const IPathTracingSpatialTemporalDenoiser* FindSpatialTemporalDenoiser(bool bExactOnly);
// The name a denoiser is registered under, or "none".
FString FindDenoiserName(EPathTracingDenoiserKind Kind, const void* Denoiser);
// The registered names of a kind, sorted without regard to case and joined with ",", or "none".
FString GetRegisteredDenoiserNames(EPathTracingDenoiserKind Kind);
// 0 a spatial-only plugin is used, 1 a spatial-temporal one, -1 none is registered.
int32 GetPathTracingSpatialDenoiserType();
// Grows only: some denoiser ever registered needed extra texture usage.
bool DoesAnyPathTracingDenoiserNeedExtraFlags();

// Denoising asked for the view: 1 for export views, else "r.PathTracing.Denoiser" (negative follows the
// post-process setting). Non-zero means requested.
int32 GetPathTracingDenoiseRequest(const FSceneView& View);
bool IsPathTracingDenoiserAvailable(const FSceneView& View);
bool IsDenoiserCompatibleWithAdaptiveSampling(const FSceneView& View);
