// UCameraComponent: a view point with field of view, aspect ratio, projection and post-process
// settings, read by whoever renders through it. Game thread.
#pragma once
#include "Components/SceneComponent.h"
#include "CoreTypes.h"
#include "Engine/PostProcessSettings.h"
#include "UObject/PropertyTraits.h"

enum class ECameraProjectionMode : uint8
{
    Perspective,
    Orthographic,
};
VELMORA_DECLARE_ENUM(ECameraProjectionMode);

class UCameraComponent : public USceneComponent
{
    VELMORA_CLASS(UCameraComponent, USceneComponent)
    UCameraComponent();

    // Horizontal field of view in degrees.
    void SetFieldOfView(float InFieldOfView) { FieldOfView = InFieldOfView; }
    void SetAspectRatio(float InAspectRatio) { AspectRatio = InAspectRatio; }
    void SetConstraintAspectRatio(bool bInConstrainAspectRatio)
    {
        bConstrainAspectRatio = bInConstrainAspectRatio;
    }
    void SetProjectionMode(ECameraProjectionMode InProjectionMode) { ProjectionMode = InProjectionMode; }
    void SetOrthoWidth(float InOrthoWidth) { OrthoWidth = InOrthoWidth; }
    void SetPostProcessBlendWeight(float InPostProcessBlendWeight)
    {
        PostProcessBlendWeight = InPostProcessBlendWeight;
    }

    float FieldOfView = 90.f;
    float AspectRatio = 1.777778f;
    bool bConstrainAspectRatio = false;
    ECameraProjectionMode ProjectionMode = ECameraProjectionMode::Perspective;
    float OrthoWidth = 512.f;
    // Follow the controlling player's view rotation instead of the component's own.
    bool bUsePawnControlRotation = false;
    float PostProcessBlendWeight = 1.f;
    FPostProcessSettings PostProcessSettings;
};
