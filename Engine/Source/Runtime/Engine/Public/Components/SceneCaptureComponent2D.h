// USceneCaptureComponent2D: renders the world from the component's place into a 2D render target
// when asked (CaptureScene). The renderer module draws it through FSceneCaptureRendering, so the
// engine never links the renderer. Game thread.
#pragma once
#include "Camera/CameraComponent.h"
#include "Components/SceneComponent.h"
#include "CoreTypes.h"
#include "Math/Matrix.h"
#include "UObject/WeakObjectPtr.h"
#include <map>
#include <vector>

class AActor;
class UTextureRenderTarget2D;
class USceneCaptureComponent2D;

// What a capture writes into its target; values follow the engine's numbering.
enum ESceneCaptureSource : uint8
{
    SCS_SceneColorHDR = 0,
    SCS_SceneColorHDRNoAlpha = 1,
    SCS_FinalColorLDR = 2,
    SCS_SceneColorSceneDepth = 3,
    // Distance along the view's forward axis in world units, in the red channel.
    SCS_SceneDepth = 4,
    SCS_DeviceDepth = 5,
    SCS_Normal = 6,
    SCS_BaseColor = 7,
    SCS_FinalColorHDR = 8,
    SCS_FinalToneCurveHDR = 9,
};
VELMORA_DECLARE_ENUM(ESceneCaptureSource);

enum class ESceneCapturePrimitiveRenderMode : uint8
{
    PRM_LegacySceneCapture,
    PRM_RenderScenePrimitives,
    // Only the primitives of ShowOnlyActors.
    PRM_UseShowOnlyList,
};
VELMORA_DECLARE_ENUM(ESceneCapturePrimitiveRenderMode);

class ISceneCaptureRenderer
{
public:
    virtual ~ISceneCaptureRenderer() = default;
    // Renders the capture into its target now, or queues the render commands that do; the target's
    // read functions wait for them. False (with a log line) when it cannot render this capture.
    virtual bool CaptureScene(USceneCaptureComponent2D& Capture) = 0;
};

struct FSceneCaptureRendering
{
    // Set by the renderer module when it loads; null leaves captures unrendered.
    static ISceneCaptureRenderer* Renderer;
};

class USceneCaptureComponent2D : public USceneComponent
{
    VELMORA_CLASS(USceneCaptureComponent2D, USceneComponent)
    USceneCaptureComponent2D();

    // Renders now. False, with the target untouched, without a target, a world or a renderer.
    bool CaptureScene();
    // Captures rendered by CaptureScene since the component was made.
    int32 GetCaptureCount() const { return CaptureCount; }

    // Show flags by the engine's names; a flag never set reads as on. Recorded for the renderer,
    // which draws no lighting or post-processing for depth captures either way.
    void SetShowFlag(const FString& Name, bool bEnabled) { ShowFlagSettings[Name] = bEnabled; }
    bool GetShowFlag(const FString& Name) const;
    const std::map<FString, bool>& GetShowFlagSettings() const { return ShowFlagSettings; }

    void ClearShowOnlyComponents() { ShowOnlyActors.clear(); }

    UTextureRenderTarget2D* TextureTarget = nullptr;
    ESceneCaptureSource CaptureSource = SCS_SceneColorHDR;
    ECameraProjectionMode ProjectionType = ECameraProjectionMode::Perspective;
    // Horizontal field of view in degrees, used without a custom projection.
    float FOVAngle = 90.0f;
    bool bUseCustomProjectionMatrix = false;
    // View space to clip space in the engine's reversed-Z form (see SceneViewMatrices.h).
    FMatrix CustomProjectionMatrix = FMatrix::Identity;
    // Recorded: only CaptureScene renders here; nothing captures on tick or on movement.
    bool bCaptureEveryFrame = true;
    bool bCaptureOnMovement = true;
    bool bAlwaysPersistRenderingState = false;
    FString ProfilingEventName;
    ESceneCapturePrimitiveRenderMode PrimitiveRenderMode =
        ESceneCapturePrimitiveRenderMode::PRM_RenderScenePrimitives;
    std::vector<TWeakObjectPtr<AActor>> ShowOnlyActors;

private:
    std::map<FString, bool> ShowFlagSettings;
    int32 CaptureCount = 0;
};
