#include "ViewportWorldRenderer.h"
#include "Engine/PostProcessVolume.h"

#include "RendererSceneSubsystem.h"

#include "Camera/CameraComponent.h"
#include "Engine/GameInstance.h"
#include "Engine/GameViewportClient.h"
#include "Engine/LocalPlayer.h"
#include "Engine/Viewport.h"
#include "Engine/World.h"
#include "GameFramework/Pawn.h"
#include "GameFramework/PlayerController.h"
#include "HAL/ConsoleAutoObjects.h"
#include "RenderImage.h"
#include "RenderingThread.h"
#include "SceneRenderer.h"
#include "SceneView.h"
#include "SceneViewExtension.h"
#include "SceneViewMatrices.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <memory>
#include <vector>

namespace
{
TAutoConsoleVariable<int32> CVarViewportTechnique(
    "r.Velmora.ViewportTechnique", 0,
    "How the game viewport renders the world: 0 the Lumen stand-in (default), 1 RayTracing, 2 the path "
    "tracer. Other values use 0.");

ESceneRenderTechnique GetViewportTechnique()
{
    switch (CVarViewportTechnique.GetValueOnGameThread())
    {
    case 1:
        return ESceneRenderTechnique::RayTracing;
    case 2:
        return ESceneRenderTechnique::PathTracing;
    default:
        return ESceneRenderTechnique::Lumen;
    }
}

FViewportWorldRenderer ViewportWorldRenderer;

// Registered before main, like the engine's other static registrations; the engine's pointer is
// constant-initialised, so the order against the engine's own initialisers does not matter.
const bool bRegistered = (FGameViewportRendering::Renderer = &ViewportWorldRenderer, true);
} // namespace

FPlayerViewPoint GetPlayerViewPoint(const UGameViewportClient& Client)
{
    // The player's own view, so that a clicked pixel and the drawn pixel agree.
    FPlayerViewPoint Result;
    const UGameInstance* GameInstance = Client.GetGameInstance();
    const ULocalPlayer* Player = GameInstance ? GameInstance->GetFirstGamePlayer() : nullptr;
    FSceneView View;
    if (!Player || !Player->CalcSceneView(View, nullptr, Client.GetViewport()))
    {
        return Result;
    }
    Result.Location = View.ViewLocation;
    Result.Rotation = View.ViewRotation;
    // Twice the horizontal half angle the projection holds.
    Result.FieldOfView = static_cast<float>(2.0 * std::atan(1.0 / View.ProjectionMatrix.M[0][0]) * 180.0 /
                                            3.14159265358979323846);
    return Result;
}

FViewportWorldRenderer::~FViewportWorldRenderer()
{
    // Static destruction: a draw after this must find no renderer rather than a destroyed one.
    if (FGameViewportRendering::Renderer == this)
    {
        FGameViewportRendering::Renderer = nullptr;
    }
}

void FViewportWorldRenderer::DrawWorld(UGameViewportClient& Client, FViewport& Viewport)
{
    std::erase_if(Histories, [](const auto& Entry) { return !Entry.second.Client.IsValid(); });
    UWorld* World = Client.GetWorld();
    const FIntPoint Size = Viewport.GetSizeXY();
    const std::shared_ptr<FViewportFrame> Frame = Viewport.GetFrame();
    // Released only by a render command enqueued at the world's cleanup, after this frame's; a world
    // already cleaned up has none.
    FScene* Scene = World && Size.X > 0 && Size.Y > 0 ? URendererSceneSubsystem::GetScene(World) : nullptr;
    if (!Scene)
    {
        ENQUEUE_RENDER_COMMAND(ClearViewportFrame)([Frame] { Frame->Set(FIntPoint(0, 0), {}); });
        return;
    }
    URendererSceneSubsystem::SyncMaterialParameters(World);

    FViewportHistory& History = Histories[&Viewport];
    History.Client = &Client;
    const FPlayerViewPoint ViewPoint = GetPlayerViewPoint(Client);
    const ESceneRenderTechnique Technique = GetViewportTechnique();
    const double Time = World->GetTimeSeconds();
    const uint32 FrameNumber = History.FrameNumber++;
    // The family is described on the game thread, where scene-view extensions see it begin.
    const auto Family = std::make_shared<FSceneViewFamily>();
    const auto View = std::make_shared<FSceneView>();
    Family->TargetSize = Size;
    // The client's flags with its view mode applied: a mode written straight into ViewModeIndex
    // shows too.
    FEngineShowFlags Flags = Client.EngineShowFlags;
    if (IsValidViewModeIndex(Client.ViewModeIndex))
    {
        ApplyViewMode(static_cast<EViewModeIndex>(Client.ViewModeIndex), Flags);
    }
    Flags.PathTracing = Technique == ESceneRenderTechnique::PathTracing;
    const bool bFlagsChanged = !(Flags == History.LastFlags);
    History.LastFlags = Flags;
    Family->EngineShowFlags = Flags;
    Family->RasterTechnique =
        Technique == ESceneRenderTechnique::PathTracing ? ESceneRenderTechnique::Lumen : Technique;
    Family->Time = Time;
    Family->FrameNumber = FrameNumber;
    View->Family = Family.get();
    View->bCameraCut = bFlagsChanged;
    View->ViewLocation = ViewPoint.Location;
    View->ViewRotation = ViewPoint.Rotation;
    View->UnscaledViewRect = FIntRect(0, 0, Size.X, Size.Y);
    constexpr double NearPlaneCm = 10.0;
    View->ProjectionMatrix = MakeReversedZPerspectiveMatrix(
        ViewPoint.FieldOfView * 3.14159265358979323846 / 360.0, Size.X, Size.Y, NearPlaneCm);
    URendererSceneSubsystem::CollectForegroundElements(World, *View);
    BlendPostProcessVolumes(World, ViewPoint.Location, View->FinalPostProcessSettings.Blendables);
    Family->Views = {View.get()};
    FSceneViewExtensions::GatherActiveExtensions(*Family);
    Family->bIsMainViewFamily = true;
    for (const std::shared_ptr<ISceneViewExtension>& Extension : Family->ViewExtensions)
        Extension->BeginRenderViewFamily(*Family);
    ENQUEUE_RENDER_COMMAND(DrawViewportWorld)
    (
        [Scene, ViewState = History.ViewState, Frame, Size, Family, View]
        {
            FRenderImage Target;
            Family->RenderTarget = &Target;
            View->State = ViewState.get();
            RenderViewFamily(*Scene, *Family);

            std::vector<FColor> Pixels;
            Pixels.reserve(Target.Pixels.size());
            std::transform(Target.Pixels.begin(), Target.Pixels.end(), std::back_inserter(Pixels),
                           [](const FLinearColor& Color) { return Color.ToFColor(true); });
            Frame->Set(Size, std::move(Pixels));
        });
}
