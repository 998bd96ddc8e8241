/*
 * Exposes scene capture settings to reflection and runs captures through a renderer reached by a
 * static pointer. CaptureScene checks that the target, world and renderer exist, hands the whole
 * component to the renderer, and counts the capture only if the renderer reports success.
 */
#include "Components/SceneCaptureComponent2D.h"

#include "Engine/TextureRenderTarget2D.h"
#include "EngineLog.h"

#include "UObject/ReflectionBuilder.h"

// Null until a renderer is installed; captures requested before then log a warning and return
// false.
ISceneCaptureRenderer* FSceneCaptureRendering::Renderer = nullptr;

VELMORA_REGISTER_ENUM(ESceneCaptureSource, "Engine")
{
    Enum.Value("SCS_SceneColorHDR", SCS_SceneColorHDR)
        .Value("SCS_SceneColorHDRNoAlpha", SCS_SceneColorHDRNoAlpha)
        .Value("SCS_FinalColorLDR", SCS_FinalColorLDR)
        .Value("SCS_SceneColorSceneDepth", SCS_SceneColorSceneDepth)
        .Value("SCS_SceneDepth", SCS_SceneDepth)
        .Value("SCS_DeviceDepth", SCS_DeviceDepth)
        .Value("SCS_Normal", SCS_Normal)
        .Value("SCS_BaseColor", SCS_BaseColor)
        .Value("SCS_FinalColorHDR", SCS_FinalColorHDR)
        .Value("SCS_FinalToneCurveHDR", SCS_FinalToneCurveHDR);
}

VELMORA_REGISTER_ENUM(ESceneCapturePrimitiveRenderMode, "Engine")
{
    Enum.Value("PRM_LegacySceneCapture", ESceneCapturePrimitiveRenderMode::PRM_LegacySceneCapture)
        .Value("PRM_RenderScenePrimitives", ESceneCapturePrimitiveRenderMode::PRM_RenderScenePrimitives)
        .Value("PRM_UseShowOnlyList", ESceneCapturePrimitiveRenderMode::PRM_UseShowOnlyList);
}

VELMORA_REGISTER_CLASS(USceneCaptureComponent2D, "Engine")
{
    using C = USceneCaptureComponent2D;
    Class.Property("TextureTarget", &C::TextureTarget)
        .Property("CaptureSource", &C::CaptureSource)
        .Property("ProjectionType", &C::ProjectionType)
        .Property("FOVAngle", &C::FOVAngle)
        .Property("bUseCustomProjectionMatrix", &C::bUseCustomProjectionMatrix)
        .Property("bCaptureEveryFrame", &C::bCaptureEveryFrame)
        .Property("bCaptureOnMovement", &C::bCaptureOnMovement)
        .Property("bAlwaysPersistRenderingState", &C::bAlwaysPersistRenderingState)
        .Property("ProfilingEventName", &C::ProfilingEventName)
        .Property("PrimitiveRenderMode", &C::PrimitiveRenderMode);
    Class.Function("CaptureScene", &C::CaptureScene);
    Class.Function("ClearShowOnlyComponents", &C::ClearShowOnlyComponents);
}

USceneCaptureComponent2D::USceneCaptureComponent2D() = default;

// A flag with no entry counts as on, so only an explicit false turns one off. If the map holds
// just Fog set to false, Fog returns false and Bloom returns true.
bool USceneCaptureComponent2D::GetShowFlag(const FString& Name) const
{
    const auto It = ShowFlagSettings.find(Name);
    return It == ShowFlagSettings.end() || It->second;
}

bool USceneCaptureComponent2D::CaptureScene()
{
    // Checked before the renderer is called, so a renderer can count on the component having both
    // a target and a world.
    if (!TextureTarget || !GetWorld())
    {
        UE_LOG(LogEngine, Warning, "%s: CaptureScene needs a texture target and a world.", GetName());
        return false;
    }
    if (!FSceneCaptureRendering::Renderer)
    {
        UE_LOG(LogEngine, Warning, "%s: CaptureScene: no renderer is loaded.", GetName());
        return false;
    }
    // A failure reported by the renderer is passed on without a log message here, unlike the
    // missing prerequisites above.
    if (!FSceneCaptureRendering::Renderer->CaptureScene(*this))
    {
        return false;
    }
    // Reached only after a successful capture, so a change in this count means that a capture was
    // actually made.
    ++CaptureCount;
    return true;
}
