/*
 * Base of components that can be drawn or collided with. It keeps two largely separate sets of
 * state: render flags, whose setters go through SetRenderFlag and mark the render state dirty on a
 * real change, and collision settings, set one by one or from a named built-in profile.
 * Registration creates both the physics and the render state, and unregistration ends both.
 * Listeners follow the render side through a static delegate, while PhysicsStateGeneration counts
 * the times the physics state was set up.
 */
#include "Components/PrimitiveComponent.h"

#include "CollisionShape.h"

#include "EngineLog.h"

#include "Materials/MaterialInterface.h"
#include "Misc/AssertionMacros.h"
#include "ThreadingBase.h"
#include "UObject/ReflectionBuilder.h"

#include <algorithm>
#include <string_view>

// Shared by every primitive component; the broadcast carries the component concerned and the kind
// of change.
FOnPrimitiveRenderStateChanged FPrimitiveRenderStateDelegates::OnRenderStateChanged;

VELMORA_REGISTER_CLASS(UPrimitiveComponent, "Engine")
{
    // Registered as ReadOnly because a direct write would skip MarkRenderStateDirty; the setter
    // functions below are the way to change these.
    Class.Property("CastShadow", &UPrimitiveComponent::CastShadow, EPropertyFlags::ReadOnly)
        .Property("bRenderCustomDepth", &UPrimitiveComponent::bRenderCustomDepth, EPropertyFlags::ReadOnly)
        .Property("CustomDepthStencilValue", &UPrimitiveComponent::CustomDepthStencilValue,
                  EPropertyFlags::ReadOnly)
        .Property("bRenderInMainPass", &UPrimitiveComponent::bRenderInMainPass, EPropertyFlags::ReadOnly)
        .Property("bVisibleInRayTracing", &UPrimitiveComponent::bVisibleInRayTracing,
                  EPropertyFlags::ReadOnly)
        .Property("bReceivesDecals", &UPrimitiveComponent::bReceivesDecals, EPropertyFlags::ReadOnly)
        .Property("TranslucencySortPriority", &UPrimitiveComponent::TranslucencySortPriority,
                  EPropertyFlags::ReadOnly);
    Class.Function("SetCollisionEnabled", &UPrimitiveComponent::SetCollisionEnabled, {"NewType"});
    Class.Function("GetCollisionEnabled", &UPrimitiveComponent::GetCollisionEnabled);
    Class.Function("SetCollisionObjectType", &UPrimitiveComponent::SetCollisionObjectType, {"Channel"});
    Class.Function("GetCollisionObjectType", &UPrimitiveComponent::GetCollisionObjectType);
    Class.Function("SetCollisionResponseToChannel", &UPrimitiveComponent::SetCollisionResponseToChannel,
                   {"Channel", "NewResponse"});
    Class.Function("SetCollisionResponseToAllChannels",
                   &UPrimitiveComponent::SetCollisionResponseToAllChannels, {"NewResponse"});
    Class.Function("GetCollisionResponseToChannel", &UPrimitiveComponent::GetCollisionResponseToChannel,
                   {"Channel"});
    Class
        .Function("SetCollisionProfileName", &UPrimitiveComponent::SetCollisionProfileName,
                  {"InCollisionProfileName", "bUpdateOverlaps"})
        .Default("bUpdateOverlaps", "true");
    Class.Function("GetCollisionProfileName", &UPrimitiveComponent::GetCollisionProfileName);
    Class.Function("SetGenerateOverlapEvents", &UPrimitiveComponent::SetGenerateOverlapEvents,
                   {"bInGenerateOverlapEvents"});
    Class.Function("SetCastShadow", &UPrimitiveComponent::SetCastShadow, {"NewCastShadow"});
    Class.Function("SetRenderCustomDepth", &UPrimitiveComponent::SetRenderCustomDepth, {"bValue"});
    Class.Function("SetCustomDepthStencilValue", &UPrimitiveComponent::SetCustomDepthStencilValue, {"Value"});
    Class.Function("SetRenderInMainPass", &UPrimitiveComponent::SetRenderInMainPass, {"bValue"});
    Class.Function("SetVisibleInRayTracing", &UPrimitiveComponent::SetVisibleInRayTracing,
                   {"bNewVisibleInRayTracing"});
    Class.Function("SetReceivesDecals", &UPrimitiveComponent::SetReceivesDecals, {"bNewReceivesDecals"});
    Class.Function("SetTranslucentSortPriority", &UPrimitiveComponent::SetTranslucentSortPriority,
                   {"NewTranslucentSortPriority"});
    Class.Function("GetNumMaterials", &UPrimitiveComponent::GetNumMaterials);
    Class.Function("GetMaterial", &UPrimitiveComponent::GetMaterial, {"ElementIndex"});
    Class.Function("SetMaterial", &UPrimitiveComponent::SetMaterial, {"ElementIndex", "Material"});
}

namespace
{
// One named preset. Response is applied to every channel, so exceptions for single channels have
// to be coded in SetCollisionProfileName.
struct FCollisionProfile
{
    std::string_view Name;
    ECollisionEnabled Enabled;
    ECollisionChannel ObjectType;
    ECollisionResponse Response;
};

// Names are matched exactly, including case. NoCollision both disables collision and ignores every
// channel.
constexpr FCollisionProfile BuiltInProfiles[] = {
    {"NoCollision", ECollisionEnabled::NoCollision, ECC_WorldStatic, ECR_Ignore},
    {"BlockAll", ECollisionEnabled::QueryAndPhysics, ECC_WorldStatic, ECR_Block},
    {"BlockAllDynamic", ECollisionEnabled::QueryAndPhysics, ECC_WorldDynamic, ECR_Block},
    // The user's pawn: blocked by the world, unseen by clicks (Visibility) and by the gizmo's
    // move-collision sweeps (the first game channel).
    {"CapsuleComponent", ECollisionEnabled::QueryAndPhysics, ECC_Pawn, ECR_Block},
};
} // namespace

UPrimitiveComponent::UPrimitiveComponent() = default;

// Shared body of the render setters. Comparing first means that writing the current value costs no
// render update. T is deduced from both arguments, so the field and the new value must have the
// same type.
template <typename T> void UPrimitiveComponent::SetRenderFlag(T& Field, T NewValue)
{
    if (Field != NewValue)
    {
        Field = NewValue;
        MarkRenderStateDirty();
    }
}

void UPrimitiveComponent::InvalidateCollisionProfileName()
{
    // Marks settings that were changed by hand, so the component no longer claims to follow a
    // profile.
    CollisionProfileName = "Custom";
}

void UPrimitiveComponent::SetCollisionEnabled(ECollisionEnabled NewType)
{
    // There is no comparison with the old value: after the BlockAll profile, setting
    // QueryAndPhysics again still turns the name into Custom.
    CollisionEnabled = NewType;
    InvalidateCollisionProfileName();
}

void UPrimitiveComponent::SetCollisionObjectType(ECollisionChannel Channel)
{
    // ECC_MAX is the channel count, not a channel. Returning here keeps both the object type and
    // the profile name.
    if (Channel >= ECC_MAX)
    {
        UE_LOG(LogEngine, Warning, "%s: collision object type %d is not a channel; kept %d.", GetName(),
               static_cast<int>(Channel), static_cast<int>(ObjectType));
        return;
    }
    ObjectType = Channel;
    InvalidateCollisionProfileName();
}

void UPrimitiveComponent::SetCollisionResponseToChannel(ECollisionChannel Channel,
                                                        ECollisionResponse NewResponse)
{
    // Checked before Responses is touched, so a bad channel neither changes a response nor turns
    // the profile name into Custom.
    if (Channel >= ECC_MAX)
    {
        UE_LOG(LogEngine, Warning, "%s: collision channel %d does not exist; responses unchanged.", GetName(),
               static_cast<int>(Channel));
        return;
    }
    Responses.SetResponse(Channel, NewResponse);
    InvalidateCollisionProfileName();
}

void UPrimitiveComponent::SetCollisionResponseToAllChannels(ECollisionResponse NewResponse)
{
    // Overwrites responses set earlier for single channels, so call this first and add the
    // exceptions afterwards.
    Responses.SetAllChannels(NewResponse);
    InvalidateCollisionProfileName();
}

ECollisionResponse UPrimitiveComponent::GetCollisionResponseToChannel(ECollisionChannel Channel) const
{
    return Responses.GetResponse(Channel);
}

void UPrimitiveComponent::SetCollisionProfileName(const FString& InCollisionProfileName,
                                                  bool /*bUpdateOverlaps*/)
{
    const auto Found = std::find_if(std::begin(BuiltInProfiles), std::end(BuiltInProfiles),
                                    [&](const FCollisionProfile& Profile)
                                    { return Profile.Name == InCollisionProfileName; });
    // An unknown name leaves the previous settings and profile name in force. Custom is not in the
    // table either, so it cannot be applied as a profile.
    if (Found == std::end(BuiltInProfiles))
    {
        UE_LOG(LogEngine, Warning, "%s: unknown collision profile \"%s\"; collision settings unchanged.",
               GetName(), InCollisionProfileName);
        return;
    }
    CollisionEnabled = Found->Enabled;
    ObjectType = Found->ObjectType;
    // Must come before the single-channel exceptions below, which it would otherwise overwrite.
    Responses.SetAllChannels(Found->Response);
    if (Found->Name == "CapsuleComponent")
    {
        Responses.SetResponse(ECC_Visibility, ECR_Ignore);
        Responses.SetResponse(ECC_GameTraceChannel1, ECR_Ignore);
    }
    // Set last and directly. The fields above are written without the public setters, since those
    // would change the name to Custom.
    CollisionProfileName = InCollisionProfileName;
}

FCollisionShape UPrimitiveComponent::GetCollisionShape() const
{
    // Default shape for components without their own geometry; shaped components such as the
    // capsule override this.
    return FCollisionShape();
}

void UPrimitiveComponent::RecreatePhysicsState()
{
    // An unregistered component has no physics state to rebuild; OnRegister will set it up.
    if (!IsRegistered())
    {
        return;
    }
    bPhysicsStateCreated = true;
    // A holder of an older number can tell by comparison that the state was rebuilt since.
    // Unregistering does not change the count, but registering again raises it by one.
    ++PhysicsStateGeneration;
}

void UPrimitiveComponent::SetCastShadow(bool bNewCastShadow)
{
    SetRenderFlag(CastShadow, bNewCastShadow);
}

void UPrimitiveComponent::SetRenderCustomDepth(bool bValue)
{
    SetRenderFlag(bRenderCustomDepth, bValue);
}

// Values are clamped before they are compared: 300 is stored as 255, -5 as 0, and passing 300
// again then counts as no change.
void UPrimitiveComponent::SetCustomDepthStencilValue(int32 Value)
{
    // The stencil buffer holds 8 bits.
    SetRenderFlag(CustomDepthStencilValue, std::clamp(Value, 0, 255));
}

void UPrimitiveComponent::SetCustomDepthStencilWriteMask(ERendererStencilMask WriteMaskBit)
{
    // Selects the write mask only; the stencil value has its own setter.
    SetRenderFlag(CustomDepthStencilWriteMask, WriteMaskBit);
}

void UPrimitiveComponent::SetRenderInMainPass(bool bValue)
{
    SetRenderFlag(bRenderInMainPass, bValue);
}

void UPrimitiveComponent::SetRenderInDepthPass(bool bValue)
{
    SetRenderFlag(bRenderInDepthPass, bValue);
}

void UPrimitiveComponent::SetVisibleInRayTracing(bool bNewVisibleInRayTracing)
{
    SetRenderFlag(bVisibleInRayTracing, bNewVisibleInRayTracing);
}

void UPrimitiveComponent::SetReceivesDecals(bool bNewReceivesDecals)
{
    SetRenderFlag(bReceivesDecals, bNewReceivesDecals);
}

void UPrimitiveComponent::SetTranslucentSortPriority(int32 NewTranslucentSortPriority)
{
    // The setter's name says Translucent while the field says Translucency; both mean the same
    // value.
    SetRenderFlag(TranslucencySortPriority, NewTranslucentSortPriority);
}

void UPrimitiveComponent::SetDepthPriorityGroup(ESceneDepthPriorityGroup NewDepthPriorityGroup)
{
    SetRenderFlag(DepthPriorityGroup, NewDepthPriorityGroup);
}

UMaterialInterface* UPrimitiveComponent::GetMaterial(int32 /*ElementIndex*/) const
{
    // The base class stores no materials, so it answers null and its SetMaterial does nothing.
    // UMeshComponent supplies real storage.
    return nullptr;
}

void UPrimitiveComponent::SetMaterial(int32 /*ElementIndex*/, UMaterialInterface* /*Material*/) {}

void UPrimitiveComponent::GetUsedMaterials(std::vector<UMaterialInterface*>& OutMaterials) const
{
    // Uses the virtual-style pair of count and getter rather than any storage, and skips slots
    // whose material is null.
    for (int32 Index = 0; Index < GetNumMaterials(); ++Index)
    {
        UMaterialInterface* Material = GetMaterial(Index);
        // Entries already in OutMaterials count as duplicates too, so one list can be gathered
        // over several components. Slots A, B, A add A and B, in that order.
        if (Material && std::find(OutMaterials.begin(), OutMaterials.end(), Material) == OutMaterials.end())
        {
            OutMaterials.push_back(Material);
        }
    }
}

void UPrimitiveComponent::MarkRenderStateDirty()
{
    // Listeners are called directly from the broadcast, so it has to happen on the game thread.
    checkf(IsInGameThread(), "%s", "Render-state changes are announced on the game thread");
    // MarkDirty decides whether this change needs announcing; when it returns false, listeners
    // hear nothing.
    if (RenderState.MarkDirty())
    {
        FPrimitiveRenderStateDelegates::OnRenderStateChanged.Broadcast(this, ERenderStateChange::Dirty);
    }
}

void UPrimitiveComponent::OnRegister()
{
    Super::OnRegister();
    // Physics state is ready before the Created broadcast, so listeners see a component that is
    // fully set up.
    bPhysicsStateCreated = true;
    ++PhysicsStateGeneration;
    RenderState.Create();
    FPrimitiveRenderStateDelegates::OnRenderStateChanged.Broadcast(this, ERenderStateChange::Created);
}

void UPrimitiveComponent::OnUnregister()
{
    bPhysicsStateCreated = false;
    // Destroyed is sent only if there was a state to destroy, and before the base class
    // unregisters.
    if (RenderState.Destroy())
    {
        FPrimitiveRenderStateDelegates::OnRenderStateChanged.Broadcast(this, ERenderStateChange::Destroyed);
    }
    Super::OnUnregister();
}

void UPrimitiveComponent::OnUpdateTransform()
{
    Super::OnUpdateTransform();
    // A move changes what is drawn, so it is announced in the same way as a changed render flag.
    MarkRenderStateDirty();
}
