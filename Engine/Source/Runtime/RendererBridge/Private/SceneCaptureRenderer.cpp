// Scene captures drawn by the CPU renderer. Only scene depth is rendered: it is what the engine's
// users of captures here ask for; other sources are refused with a log line.
#include "RendererBridgeLog.h"
#include "RendererSceneSubsystem.h"

#include "Components/PrimitiveComponent.h"
#include "Components/SceneCaptureComponent2D.h"
#include "Engine/TextureRenderTarget2D.h"
#include "Engine/World.h"
#include "GameFramework/Actor.h"
#include "PixelConversion.h"
#include "RenderingThread.h"
#include "SceneDepthPass.h"
#include "SceneView.h"
#include "SceneViewMatrices.h"
#include "TextureResource.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace
{
// Checks a capture on the game thread, turns its show-only actors into primitive ids, describes
// the view and leaves depth rendering and pixel encoding to one render command. It keeps no state
// between captures.
class FSceneCaptureRenderer final : public ISceneCaptureRenderer
{
public:
    ~FSceneCaptureRenderer() override
    {
        // Cleared only while it still points here, so that a renderer installed later is left in
        // place.
        if (FSceneCaptureRendering::Renderer == this)
        {
            FSceneCaptureRendering::Renderer = nullptr;
        }
    }

    // True means that the render command was enqueued, not that the pixels are written; a caller
    // that reads the target must flush first. Each refusal logs the reason and returns false with
    // the target untouched.
    bool CaptureScene(USceneCaptureComponent2D& Capture) override
    {
        UTextureRenderTarget2D* Target = Capture.TextureTarget;
        // Shared ownership goes into the render command with the raw TargetResource, which keeps
        // the resource alive even if the target lets go of it before the command runs.
        const std::shared_ptr<FTextureResource> Resource = Target ? Target->GetResourceShared() : nullptr;
        // The cast of a null pointer is null, so a missing target, a target without a resource and
        // a resource of another kind all end in the branch below.
        auto* TargetResource = dynamic_cast<FTextureRenderTargetResource*>(Resource.get());
        if (!TargetResource)
        {
            UE_LOG(LogRendererBridge, Warning, "%s: scene capture without a render target resource.",
                   Capture.GetName());
            return false;
        }
        if (Capture.CaptureSource != SCS_SceneDepth)
        {
            UE_LOG(LogRendererBridge, Warning,
                   "%s: capture source %d is not rendered; only SCS_SceneDepth is.", Capture.GetName(),
                   int32(Capture.CaptureSource));
            return false;
        }
        if (Capture.ProjectionType != ECameraProjectionMode::Perspective)
        {
            UE_LOG(LogRendererBridge, Warning, "%s: only perspective captures are rendered.",
                   Capture.GetName());
            return false;
        }
        UWorld* World = Capture.GetWorld();
        FScene* Scene = World ? URendererSceneSubsystem::GetScene(World) : nullptr;
        if (!Scene)
        {
            UE_LOG(LogRendererBridge, Warning, "%s: scene capture without a world scene.", Capture.GetName());
            return false;
        }

        // Primitive ids are written by render commands: let the ones already queued land first.
        FlushRenderingCommands();
        const bool bShowOnly =
            Capture.PrimitiveRenderMode == ESceneCapturePrimitiveRenderMode::PRM_UseShowOnlyList;
        // Reaches the renderer only in show-only mode. There an empty list stays an empty list and
        // does not become null, which is what captures without such a list pass.
        auto ShowOnly = std::make_shared<std::vector<FPrimitiveId>>();
        if (bShowOnly)
        {
            for (const TWeakObjectPtr<AActor>& Weak : Capture.ShowOnlyActors)
            {
                const AActor* Actor = Weak.Get();
                if (!IsValid(Actor))
                {
                    continue;
                }
                std::vector<UPrimitiveComponent*> Primitives;
                Actor->GetComponents(Primitives);
                for (const UPrimitiveComponent* Primitive : Primitives)
                {
                    // Id 0 marks a component with no primitive in the scene, such as one without a
                    // mesh, and is left out.
                    if (const FPrimitiveId Id = URendererSceneSubsystem::FindPrimitiveId(Primitive))
                    {
                        ShowOnly->push_back(Id);
                    }
                }
            }
        }

        const int32 Width = Target->SizeX;
        const int32 Height = Target->SizeY;
        // Shared because the command outlives this call; it also holds the camera as it was when
        // the capture was asked for.
        auto View = std::make_shared<FSceneView>();
        View->ViewLocation = Capture.GetComponentLocation();
        View->ViewRotation = Capture.GetComponentRotation();
        View->UnscaledViewRect = FIntRect(0, 0, Width, Height);
        View->bIsSceneCapture = true;
        if (Capture.bUseCustomProjectionMatrix)
        {
            View->ProjectionMatrix = Capture.CustomProjectionMatrix;
        }
        else
        {
            // An angle that is not finite or not strictly between 0 and 180 degrees would give no
            // usable projection, so 90 is used: 0, 180 and NaN all become 90, while 60 is kept.
            const double FOV =
                std::isfinite(Capture.FOVAngle) && Capture.FOVAngle > 0.0f && Capture.FOVAngle < 180.0f
                    ? Capture.FOVAngle
                    : 90.0;
            constexpr double NearPlaneCm = 10.0;
            // The matrix takes half the angle in radians, hence the division by 360: 90 degrees
            // become 90 * pi / 360 = pi / 4, which is 45 degrees.
            View->ProjectionMatrix = MakeReversedZPerspectiveMatrix(FOV * 3.14159265358979323846 / 360.0,
                                                                    Width, Height, NearPlaneCm);
        }
        ENQUEUE_RENDER_COMMAND(RenderSceneCaptureDepth)
        (
            [Scene, View, ShowOnly, bShowOnly, Resource, TargetResource]
            {
                std::vector<float> Depth;
                RenderSceneDepth(*Scene, *View, bShowOnly ? ShowOnly.get() : nullptr, Depth);
                std::vector<uint8>& Pixels = TargetResource->GetRenderTargetData();
                const EPixelFormat Format = TargetResource->GetFormat();
                const size_t PixelBytes = static_cast<size_t>(GetPixelFormatBytes(Format));
                // Guards the writes below, which trust the buffer to match the depth values. With
                // 8 depth values and 4 bytes per pixel it must hold exactly 32 bytes, and pixel 3
                // starts at byte 12. A format with no byte size is skipped as well.
                if (PixelBytes == 0 || Pixels.size() != Depth.size() * PixelBytes)
                {
                    return; // resized since the capture was asked for
                }
                const bool bSRGB = TargetResource->IsSRGB();
                for (size_t Index = 0; Index < Depth.size(); ++Index)
                {
                    // Depth travels in the red channel; green and blue are 0 and alpha is 1. The
                    // encoder turns that into the target's own format.
                    EncodeLinearToPixel(FLinearColor(Depth[Index], 0.0f, 0.0f, 1.0f), Format, bSRGB,
                                        Pixels.data() + Index * PixelBytes);
                }
            });
        return true;
    }
};

// Must stand above bRegistered: objects of one file are initialised from top to bottom, so the
// pointer is published only after the renderer is constructed.
FSceneCaptureRenderer SceneCaptureRenderer;
const bool bRegistered = (FSceneCaptureRendering::Renderer = &SceneCaptureRenderer, true);
} // namespace
