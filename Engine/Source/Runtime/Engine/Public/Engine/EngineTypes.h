// Collision channels, responses and enablement, and the rendering enumerations primitives use.
// Values follow the engine's numbering, since scripts pass them as numbers.
#pragma once
#include "CoreTypes.h"
#include "UObject/PropertyTraits.h"
#include <array>

enum ECollisionChannel : uint8
{
    ECC_WorldStatic = 0,
    ECC_WorldDynamic = 1,
    ECC_Pawn = 2,
    ECC_Visibility = 3,
    ECC_Camera = 4,
    ECC_PhysicsBody = 5,
    ECC_Vehicle = 6,
    ECC_Destructible = 7,
    ECC_EngineTraceChannel1 = 8,
    ECC_EngineTraceChannel2 = 9,
    ECC_EngineTraceChannel3 = 10,
    ECC_EngineTraceChannel4 = 11,
    ECC_EngineTraceChannel5 = 12,
    ECC_EngineTraceChannel6 = 13,
    ECC_GameTraceChannel1 = 14,
    ECC_GameTraceChannel2 = 15,
    ECC_GameTraceChannel3 = 16,
    ECC_GameTraceChannel4 = 17,
    ECC_GameTraceChannel5 = 18,
    ECC_GameTraceChannel6 = 19,
    ECC_GameTraceChannel7 = 20,
    ECC_GameTraceChannel8 = 21,
    ECC_GameTraceChannel9 = 22,
    ECC_GameTraceChannel10 = 23,
    ECC_GameTraceChannel11 = 24,
    ECC_GameTraceChannel12 = 25,
    ECC_GameTraceChannel13 = 26,
    ECC_GameTraceChannel14 = 27,
    ECC_GameTraceChannel15 = 28,
    ECC_GameTraceChannel16 = 29,
    ECC_GameTraceChannel17 = 30,
    ECC_GameTraceChannel18 = 31,
    // Number of channels; not a channel.
    ECC_MAX = 32,
};
VELMORA_DECLARE_ENUM(ECollisionChannel);

enum ECollisionResponse : uint8
{
    ECR_Ignore = 0,
    ECR_Overlap = 1,
    ECR_Block = 2,
};
VELMORA_DECLARE_ENUM(ECollisionResponse);

enum class ECollisionEnabled : uint8
{
    NoCollision,
    QueryOnly,
    PhysicsOnly,
    QueryAndPhysics,
    ProbeOnly,
    QueryAndProbe,
};
VELMORA_DECLARE_ENUM(ECollisionEnabled);

// True when traces and sweeps see a component with this setting.
bool CollisionEnabledHasQuery(ECollisionEnabled CollisionEnabled);

// The response of one object to each channel.
struct FCollisionResponseContainer
{
    std::array<ECollisionResponse, ECC_MAX> EnumArray;

    FCollisionResponseContainer() { SetAllChannels(ECR_Block); }
    explicit FCollisionResponseContainer(ECollisionResponse Response) { SetAllChannels(Response); }

    // Channels outside the channel range are ignored; GetResponse answers Ignore for them.
    void SetResponse(ECollisionChannel Channel, ECollisionResponse NewResponse);
    void SetAllChannels(ECollisionResponse NewResponse);
    ECollisionResponse GetResponse(ECollisionChannel Channel) const;
    bool operator==(const FCollisionResponseContainer& Other) const = default;
};

enum ESceneDepthPriorityGroup : uint8
{
    SDPG_World = 0,
    SDPG_Foreground = 1,
};
VELMORA_DECLARE_ENUM(ESceneDepthPriorityGroup);

// Which stencil bits a custom-depth write touches; Default writes the whole value.
enum class ERendererStencilMask : uint8
{
    ERSM_Default = 0,
    ERSM_255 = 1,
    ERSM_1 = 2,
    ERSM_2 = 3,
    ERSM_4 = 4,
    ERSM_8 = 5,
    ERSM_16 = 6,
    ERSM_32 = 7,
    ERSM_64 = 8,
    ERSM_128 = 9,
};
VELMORA_DECLARE_ENUM(ERendererStencilMask);

// Whether a move carries physics along (a teleport does not sweep velocity into bodies).
enum class ETeleportType : uint8
{
    None,
    TeleportPhysics,
    ResetPhysics,
};
