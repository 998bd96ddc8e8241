/*
 * Registers the collision, depth priority and stencil enums with reflection under their text
 * names, and implements the per-channel response table. Each registration block pairs a name with
 * its enumerator, so a new enumerator stays unknown to reflection until it is added here as well.
 * The response container keeps one response per channel in an array indexed directly by the
 * channel value. Its single-channel accessors check against ECC_MAX before they index.
 */
#include "Engine/EngineTypes.h"

#include "UObject/ReflectionBuilder.h"

VELMORA_REGISTER_ENUM(ECollisionChannel, "Engine")
{
    // These channels are listed by hand; the numbered trace channels below are added in loops.
    Enum.Value("ECC_WorldStatic", ECC_WorldStatic)
        .Value("ECC_WorldDynamic", ECC_WorldDynamic)
        .Value("ECC_Pawn", ECC_Pawn)
        .Value("ECC_Visibility", ECC_Visibility)
        .Value("ECC_Camera", ECC_Camera)
        .Value("ECC_PhysicsBody", ECC_PhysicsBody)
        .Value("ECC_Vehicle", ECC_Vehicle)
        .Value("ECC_Destructible", ECC_Destructible);
    // Order matters: the position in this array is added to the first channel's value, so a name
    // in the wrong place would be bound to another channel.
    static const char* const EngineTraceNames[] = {"ECC_EngineTraceChannel1", "ECC_EngineTraceChannel2",
                                                   "ECC_EngineTraceChannel3", "ECC_EngineTraceChannel4",
                                                   "ECC_EngineTraceChannel5", "ECC_EngineTraceChannel6"};
    for (int32 Index = 0; Index < 6; ++Index)
    {
        // Relies on the six enumerators having consecutive values. Index 2, for example, binds
        // "ECC_EngineTraceChannel3" to ECC_EngineTraceChannel1 + 2.
        Enum.Value(EngineTraceNames[Index], static_cast<ECollisionChannel>(ECC_EngineTraceChannel1 + Index));
    }
    static const char* const GameTraceNames[] = {
        "ECC_GameTraceChannel1",  "ECC_GameTraceChannel2",  "ECC_GameTraceChannel3",
        "ECC_GameTraceChannel4",  "ECC_GameTraceChannel5",  "ECC_GameTraceChannel6",
        "ECC_GameTraceChannel7",  "ECC_GameTraceChannel8",  "ECC_GameTraceChannel9",
        "ECC_GameTraceChannel10", "ECC_GameTraceChannel11", "ECC_GameTraceChannel12",
        "ECC_GameTraceChannel13", "ECC_GameTraceChannel14", "ECC_GameTraceChannel15",
        "ECC_GameTraceChannel16", "ECC_GameTraceChannel17", "ECC_GameTraceChannel18"};
    // The bound must equal the number of names above. The last pass, Index 17, binds
    // "ECC_GameTraceChannel18" to ECC_GameTraceChannel1 + 17.
    for (int32 Index = 0; Index < 18; ++Index)
    {
        Enum.Value(GameTraceNames[Index], static_cast<ECollisionChannel>(ECC_GameTraceChannel1 + Index));
    }
}

VELMORA_REGISTER_ENUM(ECollisionResponse, "Engine")
{
    Enum.Value("ECR_Ignore", ECR_Ignore).Value("ECR_Overlap", ECR_Overlap).Value("ECR_Block", ECR_Block);
}

VELMORA_REGISTER_ENUM(ECollisionEnabled, "Engine")
{
    // The names are registered without the enum's scope, so the text form is "QueryOnly" rather
    // than "ECollisionEnabled::QueryOnly".
    Enum.Value("NoCollision", ECollisionEnabled::NoCollision)
        .Value("QueryOnly", ECollisionEnabled::QueryOnly)
        .Value("PhysicsOnly", ECollisionEnabled::PhysicsOnly)
        .Value("QueryAndPhysics", ECollisionEnabled::QueryAndPhysics)
        .Value("ProbeOnly", ECollisionEnabled::ProbeOnly)
        .Value("QueryAndProbe", ECollisionEnabled::QueryAndProbe);
}

VELMORA_REGISTER_ENUM(ESceneDepthPriorityGroup, "Engine")
{
    Enum.Value("SDPG_World", SDPG_World).Value("SDPG_Foreground", SDPG_Foreground);
}

VELMORA_REGISTER_ENUM(ERendererStencilMask, "Engine")
{
    Enum.Value("ERSM_Default", ERendererStencilMask::ERSM_Default)
        .Value("ERSM_255", ERendererStencilMask::ERSM_255)
        .Value("ERSM_1", ERendererStencilMask::ERSM_1)
        .Value("ERSM_2", ERendererStencilMask::ERSM_2)
        .Value("ERSM_4", ERendererStencilMask::ERSM_4)
        .Value("ERSM_8", ERendererStencilMask::ERSM_8)
        .Value("ERSM_16", ERendererStencilMask::ERSM_16)
        .Value("ERSM_32", ERendererStencilMask::ERSM_32)
        .Value("ERSM_64", ERendererStencilMask::ERSM_64)
        .Value("ERSM_128", ERendererStencilMask::ERSM_128);
}

bool CollisionEnabledHasQuery(ECollisionEnabled CollisionEnabled)
{
    // Lists the query modes by name instead of testing bits, so a new mode that allows queries
    // must be added here. PhysicsOnly, ProbeOnly and NoCollision give false.
    return CollisionEnabled == ECollisionEnabled::QueryOnly ||
           CollisionEnabled == ECollisionEnabled::QueryAndPhysics ||
           CollisionEnabled == ECollisionEnabled::QueryAndProbe;
}

void FCollisionResponseContainer::SetResponse(ECollisionChannel Channel, ECollisionResponse NewResponse)
{
    // ECC_MAX and above would index past the array, so such a channel is ignored and the caller is
    // not told.
    if (Channel < ECC_MAX)
    {
        EnumArray[Channel] = NewResponse;
    }
}

void FCollisionResponseContainer::SetAllChannels(ECollisionResponse NewResponse)
{
    // Overwrites every channel, so exceptions made with SetResponse must come after this call, not
    // before it.
    EnumArray.fill(NewResponse);
}

ECollisionResponse FCollisionResponseContainer::GetResponse(ECollisionChannel Channel) const
{
    // An out-of-range channel reads as ECR_Ignore, which matches SetResponse dropping writes to
    // it.
    return Channel < ECC_MAX ? EnumArray[Channel] : ECR_Ignore;
}
