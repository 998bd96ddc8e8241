// A pawn world with one point light carrying its icon on the user-interface layer, the viewport
// client's key reports and the pawn's end-of-move reports recorded as text.
#pragma once
#include "PawnTestWorld.h"

#include "Engine/Texture2D.h"
#include "Light/LightEditorIconWidgetComponent.h"
#include "Widgets/SlateLayoutWidgets.h"

// SetUp finishes with the icon laid out, so a test can press at IconCentre straight away and then
// read what Reports and Moves gathered, in order.
struct FIconWorld : public FPawnWorld
{
    AActor* Light = nullptr;
    ULightEditorIconWidgetComponent* Icon = nullptr;
    UTexture2D* Texture = nullptr;
    // One line per key event: the key's name, a space and the event's number.
    std::vector<FString> Reports;
    // One line per finished move: the first moved actor's name, or an empty string when the list
    // is empty.
    std::vector<FString> Moves;

    void SetUp() override
    {
        // World, Engine and Pawn are null until the base has run.
        FPawnWorld::SetUp();
        PlaceCamera(FVector(-1000, 0, 0), FRotator(0, 0, 0));
        Light = World->SpawnActor<AActor>();
        Light->Tags = {"PointLight"};
        USceneComponent* Root = NewObject<USceneComponent>(Light);
        Light->SetRootComponent(Root);
        Root->RegisterComponent();
        Light->SetActorLocation(FVector(0, 100, 50));
        Icon = NewObject<ULightEditorIconWidgetComponent>(Light);
        Icon->SetupAttachment(Root);
        Icon->RegisterComponent();
        Texture = UTexture2D::CreateTransient(8, 8);
        Icon->SetIconTexture(Texture);
        Cast<UVelmoraGameViewportClient>(Engine->GameViewport)
            ->OnInputKeyEvent.AddLambda(
                [this](FKey Key, EInputEvent Event)
                { Reports.push_back(Printf("%s %d", Key.KeyName, static_cast<int32>(Event))); });
        Pawn->OnRuntimeGizmoEndMove.AddLambda([this](const std::vector<AActor*>& Moved)
                                              { Moves.push_back(Moved.empty() ? "" : Moved[0]->GetName()); });
        // Frame lays out before it ticks the world, so what the first tick changes is laid out in
        // the second frame, and IconCentre reads that layout.
        Frame();
        Frame();
    }
    FVector2D IconCentre() const
    {
        // Cached geometry is that of the last layout; after moving the light or the camera, run a
        // Frame before asking.
        const FGeometry& Geometry = Icon->IconWidget->GetCachedGeometry();
        return Geometry.AbsolutePosition + Geometry.GetAbsoluteSize() * 0.5;
    }
    void Down(const FKey& Button, const FVector2D& At)
    {
        // The cursor is moved first so that the press finds it at the same place; Up sends no
        // move.
        App().OnMouseMove(At);
        App().OnMouseDown(Button, At);
        Frame();
    }
    void Up(const FKey& Button, const FVector2D& At)
    {
        App().OnMouseUp(Button, At);
        Frame();
    }
};
