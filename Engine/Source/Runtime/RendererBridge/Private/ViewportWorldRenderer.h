// Draws each game viewport's world with the CPU renderer, from the first local player's view point,
// with the technique "r.Velmora.ViewportTechnique" chooses. Game thread; the frame is rendered by a
// render command (tracing on the task workers) and handed to the viewport's frame.
#pragma once
#include "CoreTypes.h"
#include "Engine/GameViewportRenderer.h"
#include "Math/Rotator.h"
#include "Math/Vector.h"
#include "SceneView.h"
#include "SceneViewState.h"
#include "UObject/WeakObjectPtr.h"
#include <map>
#include <memory>

class UGameViewportClient;

// Where the player looks from: the pawn's camera component, else the pawn, else the controller.
struct FPlayerViewPoint
{
    FVector Location = FVector::ZeroVector;
    FRotator Rotation;
    float FieldOfView = 90.0f; // horizontal, degrees
};
FPlayerViewPoint GetPlayerViewPoint(const UGameViewportClient& Client);

class FViewportWorldRenderer final : public IGameViewportRenderer
{
public:
    ~FViewportWorldRenderer() override;
    void DrawWorld(UGameViewportClient& Client, FViewport& Viewport) override;

private:
    // The settling history and accumulation of one viewport, kept from frame to frame.
    struct FViewportHistory
    {
        TWeakObjectPtr<UGameViewportClient> Client;
        // Used by the render commands only.
        std::shared_ptr<FSceneViewState> ViewState = std::make_shared<FSceneViewState>();
        uint32 FrameNumber = 0;
        // The flags of the last frame: a change starts the history over.
        FEngineShowFlags LastFlags;
    };
    std::map<const FViewport*, FViewportHistory> Histories;
};
