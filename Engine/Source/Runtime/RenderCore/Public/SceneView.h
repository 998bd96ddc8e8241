// Scene views and view families: what one frame renders, from where, with which settings.
// Built on the game thread, read on the render thread.
#pragma once
#include "CoreTypes.h"
#include "Math/Color.h"
#include "Math/IntPoint.h"
#include "Math/IntRect.h"
#include "Math/Matrix.h"
#include "Math/Rotator.h"
#include "Math/Vector.h"
#include "Math/Vector2D.h"
#include "PathTracerExport.h"
#include "RHIDefinitions.h"
#include <map>
#include <memory>
#include <vector>

class FSceneViewState;

struct FForegroundVertex
{
    FVector Position = FVector::ZeroVector;
    FColor Color = FColor(255, 255, 255, 255); // sRGB
};

struct FForegroundMeshElement
{
    std::vector<FForegroundVertex> Vertices;
    std::vector<uint32> Indices; // triangle list
};
class FSceneViewFamily;
class ISceneViewExtension;
struct FRenderImage;

enum class ESceneRenderTechnique : uint8
{
    Lumen,
    RayTracing,
    PathTracing
};

struct FEngineShowFlags
{
    bool PathTracing = false;
    // Scene colour is scaled by the view's eye-adaptation exposure before it is stored. Off by
    // default: without it views store linear radiance.
    bool EyeAdaptation = false;
    // Game-view flags the viewport's view mode and low-render switch drive.
    bool AntiAliasing = true;
    bool LumenGlobalIllumination = true;
    // Off: surfaces show their base colour unlit.
    bool Lighting = true;
    // Off: every surface is a white diffuse one, lit.
    bool Materials = true;

    bool operator==(const FEngineShowFlags&) const = default;
};

// Named apart from the engine's EAutoExposureMethod, so code that reads cameras can include both.
enum class ERenderAutoExposureMethod : uint8
{
    Histogram,
    Basic,
    Manual
};

// One post-process material after blending, as the renderer draws it: no material compiler exists
// here, so the renderer picks the pass by the base material's name and reads the parameters by name.
struct FFinalPostProcessBlendable
{
    FString BaseMaterialName;
    uint8 MaterialDomain = 0;    // EMaterialDomain numbering; 4 is post process
    uint8 BlendableLocation = 0; // EBlendableLocation numbering
    float Weight = 1.0f;         // out = Weight * pass + (1 - Weight) * in
    std::map<FString, float> ScalarParameters;
    std::map<FString, FLinearColor> VectorParameters;
};

// Post-process values after blending; a bOverride_ bit marks a value set by the view's owner.
struct FFinalPostProcessSettings
{
    bool bOverride_AutoExposureMethod = false;
    bool bOverride_AutoExposureBias = false;
    bool bOverride_PathTracingSamplesPerPixel = false;
    bool bOverride_PathTracingMaxBounces = false;
    bool bOverride_PathTracingMaxPathIntensity = false;
    bool bOverride_DepthOfFieldFocalDistance = false;
    bool bOverride_DepthOfFieldFstop = false;
    bool bOverride_DepthOfFieldSensorWidth = false;
    bool bOverride_PathTracingEnableDenoiser = false;

    ERenderAutoExposureMethod AutoExposureMethod = ERenderAutoExposureMethod::Histogram;
    float AutoExposureBias = 0.0f; // EV
    int32 PathTracingSamplesPerPixel = 16;
    int32 PathTracingMaxBounces = 32;
    float PathTracingMaxPathIntensity = 24.0f;
    // Whether path-traced views of this camera ask to be denoised (when "r.PathTracing.Denoiser" is -1).
    bool PathTracingEnableDenoiser = true;
    float DepthOfFieldFocalDistance = 0.0f; // cm; 0 switches depth of field off
    float DepthOfFieldFstop = 4.0f;
    float DepthOfFieldSensorWidth = 24.576f; // mm
    // The volumes' blended post-process materials in blend order; a capture's own outline comes last.
    std::vector<FFinalPostProcessBlendable> Blendables;
};

class FSceneView
{
public:
    const FSceneViewFamily* Family = nullptr;
    FSceneViewState* State = nullptr; // may be null: nothing persists between frames
    // When set, the view's exposure is this state's eye adaptation, read as it stands and not adapted
    // by the view (a measured exposure lent to a capture, the same for all of its tiles).
    FSceneViewState* EyeAdaptationViewState = nullptr;

    FVector ViewLocation = FVector::ZeroVector;
    FRotator ViewRotation;
    // View space to clip space (reversed Z); see SceneViewMatrices.h.
    FMatrix ProjectionMatrix = FMatrix::Identity;
    // Pixels of the family's target this view covers.
    FIntRect UnscaledViewRect;
    // Where the view rect sits in the whole frame when this view renders one tile of it. Per-pixel
    // random streams are keyed by whole-frame pixel, so tiles match the untiled frame.
    FIntPoint TileOffsetInFrame = FIntPoint(0, 0);
    FFinalPostProcessSettings FinalPostProcessSettings;
    bool bIsOfflineRender = false;
    // Set on every view a still capture renders; the path tracer's export test reads the offline flag.
    bool bIsCaptureView = false;
    // Views of scene captures and reflection captures (scene-view extensions tell them apart).
    bool bIsSceneCapture = false;
    bool bIsReflectionCapture = false;
    bool bIsPlanarReflection = false;
    bool bCameraCut = false;
    // The capture's switches; defaults (export pipeline off) outside path-traced exports.
    FPathTracerExportSettings PathTracerExportSettings;
    // GPUs that render the view. The device has one; wider masks drive the multi-GPU rules as data.
    FRHIGPUMask GPUMask = FRHIGPUMask::GPU0();
    // Exposure applied to scene colour before it is stored.
    float PreExposure = 1.0f;
    // Added to the path tracer's temporal seed.
    int32 PathTracingSeedOffset = 0;

    // World-to-view rotation (engine axes to view axes: X right, Y up, Z forward).
    FMatrix GetViewRotationMatrix() const;
    // Unit world direction through a point of the view rect in pixels (0,0 = top-left of the rect).
    FVector GetPixelDirection(double PixelX, double PixelY) const;
    // The point of the view rect (pixels, same convention) where WorldPosition is seen; false for a
    // point at or behind the eye.
    bool ProjectWorldToScreen(const FVector& WorldPosition, FVector2D& OutScreenPosition) const;
    // The ray through a point of the view rect: its start on the near plane and its unit direction.
    void DeprojectScreenToWorld(const FVector2D& ScreenPosition, FVector& OutOrigin,
                                FVector& OutDirection) const;
    // Orthographic projections keep w at 1.
    bool IsPerspectiveProjection() const { return ProjectionMatrix.M[3][3] < 1.0; }

    // Unlit triangles (vertex colour, no depth test) the renderer draws over the finished view,
    // in world space; filled from the scene proxies' foreground elements.
    std::vector<FForegroundMeshElement> ForegroundElements;
};

class FSceneViewFamily
{
public:
    FIntPoint TargetSize = FIntPoint(0, 0);
    FRenderImage* RenderTarget = nullptr; // written by RenderViewFamily, TargetSize pixels
    FEngineShowFlags EngineShowFlags;
    // Used when the PathTracing show flag is off.
    ESceneRenderTechnique RasterTechnique = ESceneRenderTechnique::Lumen;
    double Time = 0.0; // seconds
    uint32 FrameNumber = 0;
    // Read only by the path tracer's export code.
    bool bPathTracedExportFamily = false;
    std::vector<FSceneView*> Views;
    // The scene-view extensions that take part in this family; the renderer calls only these. A
    // viewport gathers every active one; a capture gathers them only when it chooses to.
    std::vector<std::shared_ptr<ISceneViewExtension>> ViewExtensions;
    bool bIsMainViewFamily = false;

    ESceneRenderTechnique GetTechnique() const
    {
        return EngineShowFlags.PathTracing ? ESceneRenderTechnique::PathTracing : RasterTechnique;
    }
};
