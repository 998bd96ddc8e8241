// ULightComponentBase: what every light shares: intensity, colour, whether it lights the world
// and casts shadows, and the render-state events the renderer's scene listens to. Game thread.
#pragma once
#include "Components/RenderStateEvents.h"
#include "Components/SceneComponent.h"
#include "CoreTypes.h"
#include "Delegates/DelegateCombinations.h"
#include "Math/Color.h"

class ULightComponentBase;

DECLARE_MULTICAST_DELEGATE_TwoParams(FOnLightRenderStateChanged, ULightComponentBase*, ERenderStateChange);

// The renderer's scene subscribes here. Game thread.
struct FLightRenderStateDelegates
{
    static FOnLightRenderStateChanged OnRenderStateChanged;
};

class ULightComponentBase : public USceneComponent
{
    VELMORA_CLASS(ULightComponentBase, USceneComponent)
    ULightComponentBase();

    // Each setter marks the render state dirty when the value changes.
    void SetIntensity(float NewIntensity);
    // bSRGB: the colour is stored as 8-bit sRGB, so a linear colour is encoded first.
    void SetLightColor(const FLinearColor& NewLightColor, bool bSRGB = true);
    void SetCastShadows(bool bNewValue);
    void SetAffectsWorld(bool bNewValue);
    // LightColor decoded to linear.
    FLinearColor GetLightColor() const { return FLinearColor(LightColor); }

    void MarkRenderStateDirty() override;
    bool IsRenderStateCreated() const { return RenderState.IsCreated(); }
    bool IsRenderStateDirty() const { return RenderState.IsDirty(); }
    // Called by the renderer once it has taken up the change.
    void ClearRenderStateDirty() { RenderState.ClearDirty(); }

    float Intensity = 3.1415926f;
    FColor LightColor = FColor::White;
    bool bAffectsWorld = true;
    bool CastShadows = true;

protected:
    void OnRegister() override;
    void OnUnregister() override;
    void OnUpdateTransform() override;
    // For subclasses' setters.
    template <typename T> void SetLightParameter(T& Field, T NewValue)
    {
        if (Field != NewValue)
        {
            Field = NewValue;
            MarkRenderStateDirty();
        }
    }

private:
    FComponentRenderState RenderState;
};
