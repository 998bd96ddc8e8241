#include "Engine/GameViewportClient.h"

#include "Engine/GameInstance.h"
#include "Engine/GameViewportRenderer.h"
#include "Engine/Viewport.h"
#include "UObject/GarbageCollection.h"
#include "UObject/ReflectionBuilder.h"

VELMORA_REGISTER_CLASS(UGameViewportClient, "Engine") {}

IGameViewportRenderer* FGameViewportRendering::Renderer = nullptr;

bool GUIApplicationMayRender = true;

UGameViewportClient::FOnViewportRendered& UGameViewportClient::OnViewportRendered()
{
    // A function-local event so handlers bound from static initialisers of other modules find it.
    static FOnViewportRendered Event;
    return Event;
}

UGameViewportClient::UGameViewportClient() = default;

UGameViewportClient::~UGameViewportClient() = default;

void UGameViewportClient::Init(UGameInstance* OwningGameInstance, FIntPoint Size)
{
    GameInstance = OwningGameInstance;
    Viewport = std::make_unique<FViewport>(this, Size);
}

UWorld* UGameViewportClient::GetWorld() const
{
    return GameInstance ? GameInstance->GetWorld() : nullptr;
}

void UGameViewportClient::GetViewportSize(FVector2D& OutViewportSize) const
{
    const FIntPoint Size = Viewport ? Viewport->GetSizeXY() : FIntPoint(0, 0);
    OutViewportSize = FVector2D(Size.X, Size.Y);
}

void UGameViewportClient::Tick([[maybe_unused]] float DeltaTime) {}

void UGameViewportClient::RedrawViewport()
{
    if (!Viewport)
    {
        return;
    }
    Draw(Viewport.get());
    EndDrawEvent.Broadcast();
    OnViewportRendered().Broadcast(Viewport.get());
}

void UGameViewportClient::Draw(FViewport* InViewport)
{
    if (!bDisableWorldRendering)
    {
        InViewport->NoteDrawn();
        if (FGameViewportRendering::Renderer)
        {
            FGameViewportRendering::Renderer->DrawWorld(*this, *InViewport);
        }
    }
}

void UGameViewportClient::AddReferencedObjects(FReferenceCollector& Collector)
{
    Super::AddReferencedObjects(Collector);
    Collector.AddReferencedObject(GameInstance);
}

void UGameViewportClient::SetViewModeIndex(EViewModeIndex InViewModeIndex)
{
    if (!IsValidViewModeIndex(InViewModeIndex))
    {
        return;
    }
    ViewModeIndex = InViewModeIndex;
    ApplyViewMode(InViewModeIndex, EngineShowFlags);
}
