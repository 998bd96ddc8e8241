/*
 * Common base of the lights: holds intensity, colour and shadow settings, and tells listeners when
 * the light's render state is created, becomes dirty or is destroyed. RenderState tracks the
 * current stage, and its return values decide whether a dirty or destroyed event is sent.
 * Registration creates the state, a transform update marks it dirty, and unregistration ends it.
 */
#include "Components/LightComponentBase.h"

#include "Misc/AssertionMacros.h"
#include "ThreadingBase.h"
#include "UObject/CoreStructs.h"
#include "UObject/ReflectionBuilder.h"

// One static delegate serves every light, so listeners tell lights apart by the component passed
// in the broadcast.
FOnLightRenderStateChanged FLightRenderStateDelegates::OnRenderStateChanged;

VELMORA_REGISTER_CLASS(ULightComponentBase, "Engine")
{
    Class.Property("Intensity", &ULightComponentBase::Intensity, EPropertyFlags::ReadOnly)
        .Property("LightColor", &ULightComponentBase::LightColor, EPropertyFlags::ReadOnly)
        .Property("bAffectsWorld", &ULightComponentBase::bAffectsWorld, EPropertyFlags::ReadOnly)
        .Property("CastShadows", &ULightComponentBase::CastShadows, EPropertyFlags::ReadOnly);
    Class.Function("SetIntensity", &ULightComponentBase::SetIntensity, {"NewIntensity"});
    Class.Function("SetLightColor", &ULightComponentBase::SetLightColor, {"NewLightColor", "bSRGB"})
        .Default("bSRGB", "true");
    Class.Function("SetCastShadows", &ULightComponentBase::SetCastShadows, {"bNewValue"});
    Class.Function("SetAffectsWorld", &ULightComponentBase::SetAffectsWorld, {"bNewValue"});
    Class.Function("GetLightColor", &ULightComponentBase::GetLightColor);
}

ULightComponentBase::ULightComponentBase() = default;

void ULightComponentBase::SetIntensity(float NewIntensity)
{
    SetLightParameter(Intensity, NewIntensity);
}

void ULightComponentBase::SetLightColor(const FLinearColor& NewLightColor, bool bSRGB)
{
    // The colour is stored as an FColor with 8 bits per channel, so two nearly equal linear
    // colours can end up as the same stored value.
    SetLightParameter(LightColor, NewLightColor.ToFColor(bSRGB));
}

void ULightComponentBase::SetCastShadows(bool bNewValue)
{
    SetLightParameter(CastShadows, bNewValue);
}

void ULightComponentBase::SetAffectsWorld(bool bNewValue)
{
    SetLightParameter(bAffectsWorld, bNewValue);
}

void ULightComponentBase::MarkRenderStateDirty()
{
    checkf(IsInGameThread(), "%s", "Render-state changes are announced on the game thread");
    // Broadcasts only when MarkDirty returns true, which lets RenderState hold back needless
    // events.
    if (RenderState.MarkDirty())
    {
        FLightRenderStateDelegates::OnRenderStateChanged.Broadcast(this, ERenderStateChange::Dirty);
    }
}

void ULightComponentBase::OnRegister()
{
    Super::OnRegister();
    // The state exists before the broadcast, so a listener can already work with it.
    RenderState.Create();
    FLightRenderStateDelegates::OnRenderStateChanged.Broadcast(this, ERenderStateChange::Created);
}

void ULightComponentBase::OnUnregister()
{
    // Listeners hear of the end before the base class unregisters, while the component still has
    // its world.
    if (RenderState.Destroy())
    {
        FLightRenderStateDelegates::OnRenderStateChanged.Broadcast(this, ERenderStateChange::Destroyed);
    }
    Super::OnUnregister();
}

void ULightComponentBase::OnUpdateTransform()
{
    Super::OnUpdateTransform();
    MarkRenderStateDirty();
}
