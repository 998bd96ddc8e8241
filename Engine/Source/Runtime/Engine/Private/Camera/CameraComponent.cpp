/*
 * Makes the camera component and its projection mode known to the reflection system by string
 * name, so that code holding just a name can reach the fields and setters.
 */
#include "Camera/CameraComponent.h"

#include "UObject/ReflectionBuilder.h"

VELMORA_REGISTER_ENUM(ECameraProjectionMode, "Engine")
{
    // Each string is the name by which its value is looked up, so it has to match the spelling
    // used by whoever looks it up.
    Enum.Value("Perspective", ECameraProjectionMode::Perspective)
        .Value("Orthographic", ECameraProjectionMode::Orthographic);
}

VELMORA_REGISTER_CLASS(UCameraComponent, "Engine")
{
    // Fields are bound by member pointer, so access through a property reads or writes the field
    // itself and does not pass through the setters registered below.
    Class.Property("FieldOfView", &UCameraComponent::FieldOfView)
        .Property("AspectRatio", &UCameraComponent::AspectRatio)
        .Property("bConstrainAspectRatio", &UCameraComponent::bConstrainAspectRatio)
        .Property("ProjectionMode", &UCameraComponent::ProjectionMode)
        .Property("OrthoWidth", &UCameraComponent::OrthoWidth)
        .Property("bUsePawnControlRotation", &UCameraComponent::bUsePawnControlRotation)
        .Property("PostProcessBlendWeight", &UCameraComponent::PostProcessBlendWeight)
        .Property("PostProcessSettings", &UCameraComponent::PostProcessSettings);
    Class.Function("SetFieldOfView", &UCameraComponent::SetFieldOfView, {"InFieldOfView"});
    Class.Function("SetAspectRatio", &UCameraComponent::SetAspectRatio, {"InAspectRatio"});
    Class.Function("SetConstraintAspectRatio", &UCameraComponent::SetConstraintAspectRatio,
                   {"bInConstrainAspectRatio"});
    Class.Function("SetProjectionMode", &UCameraComponent::SetProjectionMode, {"InProjectionMode"});
    Class.Function("SetOrthoWidth", &UCameraComponent::SetOrthoWidth, {"InOrthoWidth"});
    Class.Function("SetPostProcessBlendWeight", &UCameraComponent::SetPostProcessBlendWeight,
                   {"InPostProcessBlendWeight"});
}

UCameraComponent::UCameraComponent() = default;
