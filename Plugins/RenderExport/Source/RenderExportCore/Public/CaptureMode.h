// The technique policy of a capture: recipe, capture source, per-frame family and view overrides, apron,
// prewarm, warm-up verdicts, frames per tick and what to release. States ask the mode instead of testing
// the technique. Game thread.
#pragma once
#include "Components/SceneCaptureComponent2D.h"
#include "CoreTypes.h"
#include "Engine/PostProcessSettings.h"
#include "Math/IntPoint.h"
#include "Math/Matrix.h"
#include "RenderCaptureTypes.h"
#include "SceneView.h"
#include <memory>
#include <vector>

class FRenderCaptureEnv;
class FSceneViewState;

// What one frame of a capture knows about itself; handed to the mode hooks.
struct FCaptureFrameContext
{
    FIntPoint Tile = FIntPoint(0, 0);
    FIntPoint Grid = FIntPoint(1, 1);
    FIntPoint CoreSize = FIntPoint(0, 0);
    FIntPoint PaddedSize = FIntPoint(0, 0);
    FIntPoint Apron = FIntPoint(0, 0);
    FMatrix Projection = FMatrix::Identity;
    bool bCameraCut = false;
    bool bFullFrame = false;
};

class ICaptureViewExtension;

// The view family of one capture frame: the renderer's family plus what the engine's family carries
// for captures (show flags the renderer does not read, capture source, exposure, upscaler, extensions).
struct FCaptureViewFamily
{
    FSceneViewFamily Family;
    bool bMotionBlur = false;
    bool bEyeAdaptation = true;
    bool bBloom = true;
    bool bVignette = true;
    bool bLightShafts = true;
    bool bLocalExposure = true;
    bool bDepthOfField = false;
    int32 CaptureSource = SCS_FinalColorLDR;
    bool bHDROutput = false;
    bool bFixedExposure = false;
    float FixedExposureEV100 = 1.0f;
    bool bTemporalUpscalerMounted = false;
    std::vector<std::shared_ptr<ICaptureViewExtension>> ViewExtensions;
};

// Per-view settings a capture sets beside the renderer's view.
struct FCaptureViewSettings
{
    bool bLumenWithRTXDIIndirect = true;
    int32 AntiAliasingMethod = 2; // 0 none, 2 temporal, 4 temporal super-resolution
    // Blendables the capture adds over the view's blended post-process settings (its outline); they
    // reach the view's final settings after the volumes' own.
    std::vector<FWeightedBlendable> Blendables;
};

class ICaptureViewExtension
{
public:
    virtual ~ICaptureViewExtension() = default;
    virtual void SetupViewFamily(FCaptureViewFamily& Family) = 0;
};

class ICaptureMode
{
public:
    virtual ~ICaptureMode() = default;
    virtual FString GetName() const = 0;
    virtual ERenderCaptureTech GetTech() const = 0;
    virtual void ApplyRecipe(const FRenderCaptureParams& Params, FRenderCaptureEnv& Env) = 0;
    virtual int32 GetCaptureSource(const FRenderCaptureParams& Params) const = 0;
    virtual void ConfigureViewFamily(FCaptureViewFamily& Family, const FRenderCaptureParams& Params,
                                     const FCaptureFrameContext& Context) = 0;
    virtual void ConfigureView(FSceneView& View, FCaptureViewSettings& Settings,
                               const FRenderCaptureParams& Params, const FCaptureFrameContext& Context) = 0;
    virtual float GetApronOverride(const FRenderCaptureParams& /*Params*/) const { return -1.0f; }
    virtual bool WantsFullFramePrewarm(const FRenderCaptureParams& Params) const
    {
        return Params.bFullFramePrewarm && (Params.TileCount.X > 1 || Params.TileCount.Y > 1);
    }
    // 0 no opinion, 1 not converged (end at WarmupMax), 2 converged.
    virtual int32 GetConvergenceVerdict(const FRenderCaptureParams& /*Params*/, int32 /*Frame*/,
                                        const FSceneViewState* /*TileViewState*/)
    {
        return 0;
    }
    virtual int32 GetFramesPerTick(const FRenderCaptureParams& /*Params*/) const { return 1; }
    virtual bool SupportsReflectionProxy() const { return true; }
    virtual void ReleaseModeResources(FRenderCaptureEnv& Env) = 0;
};

// The mode object of a technique; null for a value outside the four.
std::shared_ptr<ICaptureMode> MakeCaptureMode(ERenderCaptureTech Tech);

// Shared overrides of the non-path-traced modes.
void ClearPathTracingViewFamily(FCaptureViewFamily& Family);
void ApplyManualExposureIfForced(FSceneView& View, const FRenderCaptureParams& Params);
// The path-traced mode's hooks.
void ConfigurePathTracingViewFamily(FCaptureViewFamily& Family, const FRenderCaptureParams& Params,
                                    const FCaptureFrameContext& Context);
void ApplyExportSettingsToView(FSceneView& View, const FRenderCaptureParams& Params,
                               const FCaptureFrameContext& Context);

// Technique baseline pins (before the recipe) and the DLSS hook of ray-traced captures.
void ApplyTechniqueBaseline(ERenderCaptureTech Tech, const FIntPoint& OutputSize, bool bOrdinaryStill,
                            FRenderCaptureEnv& Env);
void PinLumenQuality(FRenderCaptureEnv& Env);
void PinProbeOctahedron(const FIntPoint& OutputSize, FRenderCaptureEnv& Env);

class FDlssCaptureExtension final : public ICaptureViewExtension
{
public:
    void SetupViewFamily(FCaptureViewFamily& Family) override;
    bool bLogged = false;
};
void MountDlssForCapture(FDlssCaptureExtension& State, FCaptureViewFamily& Family);
